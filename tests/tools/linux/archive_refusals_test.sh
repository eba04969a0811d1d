#!/usr/bin/env bash
# vornix-installer refuses, while building the players' archive, a baseline the players' install
# could not use (none given, a relative path, one without a baseline file) and a version the
# install program could not compare. Each time it says why and writes no archive.
# Usage: archive_refusals_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d /tmp/vornix-archive-refusals-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

mkdir -p "$work/baseline"
for file in vornix.tarnwick.exe launcher.exe updater.exe; do echo "$file" >"$work/baseline/$file"; done
# expect_refusal <what> <baseline directory> <version> <text the refusal must hold>
expect_refusal() {
  local archive="$work/out/vornix-test.tar.gz" output
  if output=$(cmake "-DVORNIX_BUILD_DIR=$build" "-DVORNIX_WORK_DIR=$work/work" \
    "-DVORNIX_ARCHIVE=$archive" "-DVORNIX_BASELINE_DIR=$2" "-DVORNIX_VERSION=$3" \
    "-DVORNIX_SOURCE_DIR=$source" "-DVORNIX_FOLDER_CHECK=$build/bin/vornix-folder-check" \
    -P "$source/installer/make_archive.cmake" 2>&1); then
    echo "FAILED: $1: the archive was made"
    failures=$((failures + 1))
  # CMake breaks its messages over lines.
  elif [[ "$(printf '%s' "$output" | tr -s ' \n' '  ')" != *"$4"* ]]; then
    echo "FAILED: $1: the refusal does not say \"$4\": $output"
    failures=$((failures + 1))
  fi
  if [ -e "$archive" ] || [ -e "$archive.tmp" ]; then
    echo "FAILED: $1: an archive file was left"
    failures=$((failures + 1))
  fi
}

expect_refusal "no baseline" "" 1.0.0 "VORNIX_BASELINE_DIR is not set"
expect_refusal "a relative baseline" "baseline" 1.0.0 "is not an absolute path"
expect_refusal "a version that is not numbers" "$work/baseline" 1.0.0-beta "is not a version"
rm "$work/baseline/launcher.exe"
expect_refusal "no launcher.exe" "$work/baseline" 1.0.0 "has no file launcher.exe"
[ "$failures" -eq 0 ] || exit 1
echo "every unusable baseline and version was refused"
