#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/, runs each over its seed corpus once, and runs every bin/fuzz-* target for the
# given number of seconds (default 60) on a copy of its seed corpus in a temporary directory, all
# targets at once. Fails when a target crashes or does not finish; prints the executions per
# target and in total. Run it from the repository root.
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [seconds-per-target]" >&2
  exit 2
fi
repo=$(pwd)
build="$repo/build-fuzz"

# The fuzz preset of CMakePresets.json: clang, the sanitizers, no tests or benchmarks.
cmake -S "$repo" --preset fuzz >/dev/null
shopt -s nullglob
# Only the fuzz targets are built: the rest of the tree is built and tested by the other builds.
names=()
for source in "$repo"/fuzz/*_fuzzer.cc; do
  name=$(basename "$source" _fuzzer.cc)
  names+=("fuzz-${name//_/-}")
done
if [ ${#names[@]} -eq 0 ]; then
  echo "no fuzz targets in fuzz/" >&2
  exit 1
fi
cmake --build "$build" --target "${names[@]}"
# Every input of the seed corpora once, before any time is spent fuzzing.
ctest --test-dir "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --output-on-failure
targets=()
for name in "${names[@]}"; do
  targets+=("$build/bin/$name")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pids=()
for target in "${targets[@]}"; do
  program=$(basename "$target")
  name=${program#fuzz-}
  name=${name//-/_}
  dir="$work/$program"
  mkdir -p "$dir/corpus"
  if [ -d "$repo/fuzz/corpus/$name" ]; then
    cp -R "$repo/fuzz/corpus/$name/." "$dir/corpus/"
  fi
  options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=10 -artifact_prefix="$dir/")
  if [ -f "$repo/fuzz/$name.dict" ]; then
    options+=(-dict="$repo/fuzz/$name.dict")
  fi
  # The outer limit bounds a target that stops honouring its own time budget.
  (
    cd "$dir"
    rc=0
    timeout --kill-after=10 $((seconds + 120)) "$target" "${options[@]}" corpus >log 2>&1 || rc=$?
    echo "$rc" >rc
  ) &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid"
done

failed=0
total=0
for target in "${targets[@]}"; do
  program=$(basename "$target")
  dir="$work/$program"
  rc=$(cat "$dir/rc")
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9][0-9]*\).*/\1/p' "$dir/log" | tail -1)
  if [ "$rc" -ne 0 ] || [ -z "$runs" ]; then
    failed=1
    echo "$program: FAILED (exit code $rc)"
    tail -n 60 "$dir/log"
    kept="$build/fuzz-artifacts/$program"
    mkdir -p "$kept"
    for artifact in "$dir"/crash-* "$dir"/timeout-* "$dir"/leak-* "$dir"/oom-*; do
      cp "$artifact" "$kept/"
      echo "$program: input kept in $kept/$(basename "$artifact")"
    done
    continue
  fi
  echo "$program: $runs executions in ${seconds} s"
  total=$((total + runs))
done
echo "fuzzing: $total executions in total"
exit "$failed"
