#!/usr/bin/env bash
# vornix-installer refuses, while building, a baseline the players' install could not use: none
# given, one without a baseline file, one with a name Windows cannot hold. Each time it says why
# and writes no package.
# Usage: installer_refusals_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d /tmp/vornix-installer-refusals-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

baseline() {
  rm -rf "$work/baseline"
  mkdir -p "$work/baseline"
  for file in vornix.tarnwick.exe launcher.exe updater.exe; do echo "$file" >"$work/baseline/$file"; done
}
# expect_refusal <what> <baseline directory> <text the refusal must hold>
expect_refusal() {
  local msi="$work/out/vornix.msi" output
  if output=$(cmake "-DVORNIX_BUILD_DIR=$build" "-DVORNIX_WORK_DIR=$work/work" "-DVORNIX_MSI=$msi" \
    "-DVORNIX_BASELINE_DIR=$2" -DVORNIX_WIXL=/usr/bin/wixl -DVORNIX_VERSION=1.0.0 \
    -P "$source/installer/make_installer.cmake" 2>&1); then
    echo "FAILED: $1: the package was made"
    failures=$((failures + 1))
  # CMake breaks its messages over lines.
  elif [[ "$(printf '%s' "$output" | tr -s ' \n' '  ')" != *"$3"* ]]; then
    echo "FAILED: $1: the refusal does not say \"$3\": $output"
    failures=$((failures + 1))
  fi
  if [ -e "$msi" ] || [ -e "$msi.tmp" ]; then
    echo "FAILED: $1: a package file was left"
    failures=$((failures + 1))
  fi
}

expect_refusal "no baseline" "" "VORNIX_BASELINE_DIR is not set"
expect_refusal "a relative baseline" "baseline" "is not an absolute path"
baseline
rm "$work/baseline/updater.exe"
expect_refusal "no updater.exe" "$work/baseline" "has no file updater.exe"
for name in 'a|b' 'a:b' 'a\b' 'ends with a dot.'; do
  baseline
  mkdir -p "$work/baseline/resources"
  echo data >"$work/baseline/resources/$name"
  expect_refusal "a file named $name" "$work/baseline" "Windows allows no such file name"
done
[ "$failures" -eq 0 ] || exit 1
echo "every unusable baseline was refused"
