#!/usr/bin/env bash
# A check that cannot run says so and never passes: scripts/journey.sh without root ends with
# exit code 77 and "NOT RUN", and scripts/test.sh then reports the stage as not run and ends
# with exit code 1. Run as an unprivileged user (nobody) when the test has root. And a stage
# installs only the packages it needs.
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

# A stage installs only what it needs: `test.sh format` asks the package manager for clang-format,
# not for Wine or wixl. The package tools are stand-ins that find nothing installed and write
# down what they were asked for; clang-format and git are stand-ins too, so the stage is quick.
shims=$(mktemp -d /tmp/vornix-scripts-test-XXXXXX)
trap 'rm -rf "$shims"' EXIT
for tool in dpkg-query clang-format; do printf '#!/bin/sh\nexit 1\n' >"$shims/$tool"; done
printf '#!/bin/sh\necho i386\n' >"$shims/dpkg"
printf '#!/bin/sh\nexec "$@"\n' >"$shims/sudo"
printf '#!/bin/sh\necho "$*" >>"%s/apt-get.log"\n' "$shims" >"$shims/apt-get"
printf '#!/bin/sh\nexit 0\n' >"$shims/git"
chmod 0755 "$shims"/*
PATH="$shims:$PATH" timeout 120 bash "$source/scripts/test.sh" format >"$shims/output" 2>&1 || true
installed=$(grep '^install ' "$shims/apt-get.log" 2>/dev/null || true)
[[ " $installed " == *" clang-format "* ]] ||
  fail "test.sh format did not install clang-format: $installed $(cat "$shims/output")"
for package in wine wine32 wixl g++-mingw-w64-i686; do
  [[ " $installed " == *" $package "* ]] && fail "test.sh format installed $package: $installed"
done

[ "$failures" -eq 0 ] || exit 1
echo "a stage that cannot run is reported as not run"
