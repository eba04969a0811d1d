#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer and UndefinedBehaviorSanitizer), runs
# every test in both builds, checks the formatting, builds Release with a publisher's key exactly
# as docs/install.md says and runs the end-to-end suite on that image, and runs each fuzz target
# for a bounded time. Every build here treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

echo "== formatting"
unformatted=$(git ls-files '*.cc' '*.h' | xargs clang-format --dry-run 2>&1 | grep -c 'warning:' || true)
if [ "$unformatted" -ne 0 ]; then
  git ls-files '*.cc' '*.h' | xargs clang-format --dry-run 2>&1 | grep 'warning:' | cut -d: -f1 | sort -u
  echo "files above are not clang-formatted"
  exit 1
fi

echo "== plain build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNIX_WARNINGS_AS_ERRORS=ON \
  >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

echo "== sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORNIX_SANITIZE=ON \
  -DVORNIX_BUILD_BENCHMARKS=OFF -DVORNIX_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure

echo "== release build with a publisher's key"
# A throw-away publisher key made with the publishing tool of the plain build; the commands are
# those of docs/install.md section 2 (this run's key and build directory), plus warnings as errors.
publisher=$(mktemp -d)
trap 'rm -rf "$publisher"' EXIT
build/bin/vornix-publish keygen --private-key "$publisher/publisher.pem" \
  --public-key "$publisher/publisher.pub.pem" --blob "$publisher/publisher_public_key.blob"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVORNIX_PUBLIC_KEY_BLOB="$publisher/publisher_public_key.blob" \
      -DVORNIX_WARNINGS_AS_ERRORS=ON >/dev/null
ninja -C build-release
# The end-to-end suite (every test of tests/e2e/) on the release image, signing every version
# with the publisher's key.
e2e_suites=$(grep -ho 'TEST_[FP]([A-Za-z0-9_]*' tests/e2e/*.cc | sed 's/^TEST_[FP](//' | sort -u |
  sed 's/.*/*&.*/' | paste -sd: -)
VORNIX_E2E_BOOTSTRAP="$PWD/build-release/bin/vornix-bootstrap" \
VORNIX_E2E_PRIVATE_KEY="$publisher/publisher.pem" \
VORNIX_E2E_PUBLIC_KEY_BLOB="$publisher/publisher_public_key.blob" \
  build-release/bin/vornix_tests --gtest_filter="$e2e_suites"

echo "== fuzzing"
bash scripts/fuzz.sh "${VORNIX_FUZZ_SECONDS:-60}"
