#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on a fresh Debian machine.
# Usage: bash scripts/install-deps.sh [--log FILE] [group...]
#   groups: format, build, tidy, clang, windows; none given: every group.
# Prints one line: what is missing and being installed, or that nothing is. With --log, the
# package manager's own output goes to FILE (appended), which a failure names.
set -euo pipefail

log=""
if [ "${1:-}" = "--log" ]; then
  log=$2
  shift 2
fi

# Each group is what one kind of check needs; scripts/test.sh installs the groups of the stages
# it runs, so that `format` alone does not want Wine.
declare -A group_packages
# clang-format over the files git lists.
group_packages[format]="clang-format git"
# The Linux build, its tests and the demo; for the delivery of versions libcurl, zlib
# and nginx (the origin and mirror in the updater's tests); for the Debian packages for
# developers dpkg-dev, fakeroot and lintian.
group_packages[build]="cmake ninja-build g++ git
  libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  help2man
  xdg-utils desktop-file-utils libglib2.0-bin
  nodejs python3 pkg-config
  libcurl4-openssl-dev zlib1g-dev nginx-light
  dpkg-dev fakeroot lintian
  shellcheck"
# clang-tidy over the Linux build's sources.
group_packages[tidy]="clang-tidy"
# The fuzz targets and their sanitizers.
group_packages[clang]="clang libclang-rt-14-dev"
# The Windows image: the cross compiler, GoogleTest's sources for it, zlib for the Windows
# updater, Wine to run the tests, and wixl, which makes the players' installer.
group_packages[windows]="g++-mingw-w64-i686 googletest libz-mingw-w64-dev wine wine32 wixl"
all_groups=(format build tidy clang windows)

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=("${all_groups[@]}")
packages=()
for group in "${groups[@]}"; do
  if [ -z "${group_packages[$group]+set}" ]; then
    echo "install-deps: unknown group $group; groups: ${all_groups[*]}" >&2
    exit 2
  fi
  # shellcheck disable=SC2206
  packages+=(${group_packages[$group]})
done

missing=()
for package in "${packages[@]}"; do
  [[ " ${missing[*]} " == *" $package "* ]] && continue
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: every package of ${groups[*]} is installed"
  exit 0
fi
echo "install-deps: installing ${#missing[@]} packages for ${groups[*]}: ${missing[*]}"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# Runs the package manager, its output into the log when there is one.
apt() {
  if [ -z "$log" ]; then
    "$@"
  elif ! "$@" >>"$log" 2>&1; then
    echo "install-deps: failed: $*; the full output is in $log" >&2
    return 1
  fi
}
# wine32 is a 32-bit package: the machine must accept i386 packages before the update.
if [[ " ${missing[*]} " == *" wine32 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  apt $sudo dpkg --add-architecture i386
fi
apt $sudo apt-get update -qq
apt $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
