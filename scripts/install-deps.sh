#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on a fresh Debian machine.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format clang-tidy git
  libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  help2man
  xdg-utils desktop-file-utils libglib2.0-bin
  nodejs python3 pkg-config
  # The Windows image: the cross compiler, GoogleTest's sources for it, Wine to run the tests, and
  # wixl, which makes the players' installer.
  g++-mingw-w64-i686 googletest wine wine32 wixl
  # Delivery of versions: libcurl and the compressors on Linux, zlib for the Windows updater, and
  # nginx as the origin and mirror in the updater's tests.
  libcurl4-openssl-dev zlib1g-dev libzstd-dev libz-mingw-w64-dev nginx-light
  # The Debian packages for developers and their checks.
  dpkg-dev fakeroot lintian
  # shellcheck checks the players' install programs, which are POSIX shell scripts.
  shellcheck
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# wine32 is a 32-bit package: the machine must accept i386 packages before the update.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
