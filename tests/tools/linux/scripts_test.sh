#!/usr/bin/env bash
# A check that cannot run says so and never passes: scripts/journey.sh without root ends with
# exit code 77 and "NOT RUN", and scripts/test.sh then reports the stage as not run and ends
# with exit code 1. Run as an unprivileged user (nobody) when the test has root.
# Usage: scripts_test.sh SOURCE_DIR
set -euo pipefail
source=$1
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

runner=()
if [ "$(id -u)" -eq 0 ]; then
  runner=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi

set +e
output=$(timeout 120 "${runner[@]}" env HOME=/nonexistent bash "$source/scripts/journey.sh" 2>&1)
code=$?
set -e
[ "$code" -eq 77 ] || fail "journey.sh without root ended with $code: $output"
[[ "$output" == *"journey: NOT RUN: "*"needs root"* ]] || fail "journey.sh did not say why: $output"

set +e
output=$(timeout 120 "${runner[@]}" env HOME=/nonexistent bash "$source/scripts/test.sh" journey 2>&1)
code=$?
set -e
[ "$code" -eq 1 ] || fail "test.sh journey without root ended with $code: $output"
[[ "$output" == *"== journey: NOT RUN"* ]] || fail "test.sh did not report journey as not run: $output"
[[ "$output" == *"passed"*"journey"* || "$output" == *"journey: passed"* ]] &&
  fail "test.sh called journey passed: $output"

[ "$failures" -eq 0 ] || exit 1
echo "a stage that cannot run is reported as not run"
