#!/usr/bin/env bash
# vornix-installer refuses, while building, a baseline the players' install could not use: none
# given, one without a baseline file, one with a name Windows cannot hold, a Linux launcher. Each
# time it says why, writes no package and keeps the last good one it made where it was; a build
# that succeeds leaves its folder holding the new package alone.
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
msi="$work/out/vornix.msi"
make_package() {
  cmake "-DVORNIX_BUILD_DIR=$build" "-DVORNIX_WORK_DIR=$work/work" "-DVORNIX_MSI=$msi" \
    "-DVORNIX_BASELINE_DIR=$1" -DVORNIX_WIXL=/usr/bin/wixl -DVORNIX_VERSION=1.0.0 \
    -DVORNIX_MSI_ALONE=ON -P "$source/installer/make_installer.cmake" 2>&1
}
# The last good package, as an earlier build left it.
mkdir -p "$work/out"
echo "the last good package" >"$msi"
# expect_refusal <what> <baseline directory> <text the refusal must hold>
expect_refusal() {
  local output
  if output=$(make_package "$2"); then
    echo "FAILED: $1: the package was made"
    failures=$((failures + 1))
  # CMake breaks its messages over lines.
  elif [[ "$(printf '%s' "$output" | tr -s ' \n' '  ')" != *"$3"* ]]; then
    echo "FAILED: $1: the refusal does not say \"$3\": $output"
    failures=$((failures + 1))
  fi
  if [ "$(cat "$msi" 2>/dev/null)" != "the last good package" ]; then
    echo "FAILED: $1: the last good package is gone"
    failures=$((failures + 1))
  fi
  if [ -e "$msi.tmp" ]; then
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
# The Windows bootstrap cannot start a Linux launcher: every start of such a package would fail.
baseline
printf '#!/bin/sh\nexec ./vornix.tarnwick.exe\n' >"$work/baseline/launcher.exe"
expect_refusal "a #! launcher" "$work/baseline" "launcher.exe is a #! script, a Linux launcher"
baseline
printf '\177ELF\002\001\001' >"$work/baseline/launcher.exe"
expect_refusal "an ELF launcher" "$work/baseline" "launcher.exe is an ELF program, a Linux launcher"

# A good baseline: the new package replaces the old one and is all its folder holds.
baseline
echo "left by someone" >"$work/out/other.txt"
if ! output=$(make_package "$work/baseline"); then
  echo "FAILED: a good baseline was refused: $output"
  failures=$((failures + 1))
elif [ "$(head -c 8 "$msi" | od -An -tx1 | tr -d ' \n')" != d0cf11e0a1b11ae1 ] ||
  [ "$(ls "$work/out")" != vornix.msi ]; then
  echo "FAILED: the folder holds $(ls "$work/out"), not the new package alone"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "every unusable baseline was refused"
