#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer and UndefinedBehaviorSanitizer), runs
# every test in both builds, runs the version checks under ThreadSanitizer, checks the formatting,
# runs the publisher's journey (which builds Release with a publisher's key exactly as the
# documents say and runs the end-to-end suite on that image), cross-builds the Windows image and
# runs its tests under Wine, and runs each fuzz target for a bounded time. Every build here treats
# warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
# Warnings are errors in every build made here (CMake takes VORNIX_WARNINGS_AS_ERRORS's default
# from this variable), also in the documented commands that journey.sh runs exactly as printed.
export VORNIX_WARNINGS_AS_ERRORS=ON

echo "== formatting"
unformatted=$(git ls-files '*.cc' '*.h' | xargs clang-format --dry-run 2>&1 | grep -c 'warning:' || true)
if [ "$unformatted" -ne 0 ]; then
  git ls-files '*.cc' '*.h' | xargs clang-format --dry-run 2>&1 | grep 'warning:' | cut -d: -f1 | sort -u
  echo "files above are not clang-formatted"
  exit 1
fi

echo "== plain build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

echo "== the publisher's journey, as docs/publish.md and docs/install.md tell it"
bash scripts/journey.sh

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORNIX_SANITIZE=ON \
  -DVORNIX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure

echo "== thread sanitizer build (the multi-threaded version checks)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORNIX_SANITIZE_THREAD=ON \
  -DVORNIX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target vornix_tests
TSAN_OPTIONS=halt_on_error=1 timeout 600 build-tsan/bin/vornix_tests --gtest_repeat=5 \
  --gtest_filter='*VerifyVersion*:*Sha256*:*AvailableCpu*'

echo "== windows build (mingw-w64, tests under wine)"
windows_start=$(date +%s)
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake >/dev/null
cmake --build build-windows -j "$jobs"
# A fresh Wine prefix of the build's own, prepared once; nothing of the user's is touched.
export WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all WINEARCH=win32
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
# One persistent server, and Wine's own services started here with their output elsewhere: the
# first test program would otherwise start them, they would hold that test's output open, and
# CTest would count the whole run against that one test's time-out.
wineserver -p
wineboot </dev/null >/dev/null 2>&1
ctest --test-dir build-windows -j "$jobs" --output-on-failure
wineserver -k || true
echo "windows section: $(($(date +%s) - windows_start)) s"

echo "== fuzzing"
bash scripts/fuzz.sh "${VORNIX_FUZZ_SECONDS:-60}"
