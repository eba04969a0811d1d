#!/usr/bin/env bash
# Every check CI runs, in named stages:
#   format    clang-format over every C++ file
#   tidy      clang-tidy (.clang-tidy) over the project's sources of the Linux build
#   plain     the plain build (preset default) and all its tests
#   journey   the publisher's journey (scripts/journey.sh): builds Release with a publisher's key
#             exactly as the documents say, and runs the end-to-end suite on that image from a
#             Release test build of its own (preset release)
#   asan      the AddressSanitizer/UndefinedBehaviorSanitizer build and all its tests
#   tsan      the ThreadSanitizer build of the multi-threaded version checks
#   windows   the Windows image cross-built with mingw-w64, its tests under Wine in a fresh prefix
#   fuzz      each fuzz target over its seed corpus, then fuzzed for a bounded time
# With no argument every stage runs, in that order; `bash scripts/test.sh windows` (or several
# names) runs only those. What the stages that run need and a fresh machine lacks is installed
# first (scripts/install-deps.sh, the groups of those stages; every group with no argument).
# Each stage builds its own tree (build/, build-<preset>/) from the presets in CMakePresets.json,
# which treat warnings as errors. A stage that cannot run here (journey without root) says why
# and counts as not run: the script then ends with exit code 1, never "passed".
set -euo pipefail
cd "$(dirname "$0")/.."

stages=(format tidy plain journey asan tsan windows fuzz)
usage() {
  echo "usage: bash scripts/test.sh [stage...]; stages: ${stages[*]}" >&2
  exit 2
}
selected=("$@")
[ ${#selected[@]} -eq 0 ] && selected=("${stages[@]}")
for stage in "${selected[@]}"; do
  [[ " ${stages[*]} " == *" $stage "* ]] || usage
done

# The groups of scripts/install-deps.sh each stage needs.
declare -A stage_groups=(
  [format]="format" [tidy]="build tidy" [plain]="build" [journey]="build windows"
  [asan]="build" [tsan]="build" [windows]="build windows" [fuzz]="build clang"
)
if [ $# -eq 0 ]; then
  bash scripts/install-deps.sh
else
  groups=()
  for stage in "${selected[@]}"; do
    for group in ${stage_groups[$stage]}; do
      [[ " ${groups[*]} " == *" $group "* ]] || groups+=("$group")
    done
  done
  bash scripts/install-deps.sh "${groups[@]}"
fi

# As root, the tests run their players as uid and gid 65534 from this tree: a clone inside a
# folder only root can enter (mktemp -d makes 0700 ones) fails each of those tests with exit 127.
# Say so once, before any stage, instead.
if [[ " ${selected[*]} " =~ \ (plain|asan)\  ]] && [ "$(id -u)" -eq 0 ] &&
  command -v setpriv >/dev/null &&
  ! setpriv --reuid=65534 --regid=65534 --clear-groups -- test -r "$PWD/CMakeLists.txt"; then
  echo "test.sh: uid 65534 cannot reach $PWD, where the tests start their players from;" \
    "clone into a folder every user may enter (e.g. chmod 0755 its parents)" >&2
  exit 1
fi

# VORNIX_JOBS caps the parallel jobs of builds and tests on a shared machine.
jobs=${VORNIX_JOBS:-$(nproc)}
# The same cap for the builds that scripts/journey.sh and scripts/fuzz.sh make.
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"

stage_format() {
  local unformatted
  unformatted=$(git ls-files '*.cc' '*.h' | xargs clang-format --dry-run 2>&1 | grep 'warning:' |
    cut -d: -f1 | sort -u || true)
  if [ -n "$unformatted" ]; then
    echo "$unformatted"
    echo "files above are not clang-formatted"
    return 1
  fi
}

stage_tidy() {
  # The configure alone gives compile_commands.json and the generated headers.
  cmake --preset default >/dev/null
  # The sources of src/ and tools/ that the Linux build compiles; their headers by HeaderFilterRegex.
  run-clang-tidy -quiet -p build -j "$jobs" "^$PWD/(src|tools)/" >build/clang-tidy.log 2>&1 || {
    grep -E 'warning:|error:' build/clang-tidy.log | sort -u | head -100
    echo "clang-tidy found the problems above (whole log: build/clang-tidy.log)"
    return 1
  }
}

stage_plain() {
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$jobs"
  ctest --preset default -j "$jobs"
}

stage_journey() {
  bash scripts/journey.sh
}

stage_asan() {
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$jobs"
  ctest --preset asan -j "$jobs"
}

stage_tsan() {
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs"
  TSAN_OPTIONS=halt_on_error=1 timeout 600 build-tsan/bin/vornix_tests --gtest_repeat=5 \
    --gtest_filter='*VerifyVersion*:*Sha256*:*AvailableCpu*'
}

stage_windows() {
  local start=$SECONDS
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs"
  # A fresh Wine prefix of the build's own, prepared once; nothing of the user's is touched. The
  # test preset names the same prefix.
  export WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all WINEARCH=win32
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  # One persistent server, and Wine's own services started here with their output elsewhere: the
  # first test program would otherwise start them, they would hold that test's output open, and
  # CTest would count the whole run against that one test's time-out.
  wineserver -p
  wineboot </dev/null >/dev/null 2>&1
  local rc=0
  ctest --preset windows -j "$jobs" || rc=$?
  wineserver -k || true
  echo "windows stage: $((SECONDS - start)) s"
  return "$rc"
}

stage_fuzz() {
  bash scripts/fuzz.sh "${VORNIX_FUZZ_SECONDS:-60}"
}

# A stage's script ends with this exit code when it cannot run here; it has said why.
not_run_code=77
not_run=()
for stage in "${selected[@]}"; do
  echo "== $stage"
  start=$SECONDS
  # In a subshell of its own, so that the stage's first failing command ends it (a stage called
  # as part of `||` would run on past its failures).
  set +e
  (
    set -e
    "stage_$stage"
  )
  rc=$?
  set -e
  if [ "$rc" -eq "$not_run_code" ]; then
    echo "== $stage: NOT RUN"
    not_run+=("$stage")
  elif [ "$rc" -ne 0 ]; then
    echo "== $stage: FAILED (exit code $rc) after $((SECONDS - start)) s"
    exit "$rc"
  else
    echo "== $stage: passed in $((SECONDS - start)) s"
  fi
done
if [ ${#not_run[@]} -ne 0 ]; then
  echo "not run: ${not_run[*]} (see why above); every other stage passed"
  exit 1
fi
