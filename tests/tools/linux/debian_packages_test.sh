#!/usr/bin/env bash
# The Debian packages for developers as a developer gets them: made by CPack from this build,
# resolved by apt-get against this machine's packages (a simulation, which changes nothing), then
# installed and removed with dpkg in a throw-away root whose package database is a copy of this
# machine's, so that their dependencies are checked against Debian's own libraries; in between, a
# program is built against the installed -dev package with find_package and with pkg-config, and
# run.
# Usage: debian_packages_test.sh BUILD_DIR CPACK_COMMAND CMAKE_COMMAND C_COMPILER
set -euo pipefail
build=$1 cpack=$2 cmake=$3 cc=$4
work=$(mktemp -d /tmp/vornix-debian-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAILED: cpack"; exit 1; }
runtime=$(ls "$work"/out/libvornix-client1_*.deb)
dev=$(ls "$work"/out/libvornix-client-dev_*.deb)
publish=$(ls "$work"/out/vornix-publish_*.deb)
version=$(dpkg-deb -f "$runtime" Version)

# The dependencies: dpkg-shlibdeps's, on the libraries the programs link, and the -dev package's
# own on the run-time package of its version.
for package in "$runtime" "$publish"; do
  depends=$(dpkg-deb -f "$package" Depends)
  for library in libc6 libssl3 libstdc++6; do
    [[ "$depends" == *"$library "* ]] || fail "$(basename "$package") does not depend on $library: $depends"
  done
done
[[ "$(dpkg-deb -f "$dev" Depends)" == *"libvornix-client1 (= $version)"* ]] ||
  fail "the -dev package does not depend on libvornix-client1 (= $version)"
dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./shlibs 2>/dev/null | grep -q '^libvornix_client 1 libvornix-client1' ||
  fail "the run-time package has no shlibs line for libvornix_client.so.1"

# apt-get resolves the three files on this machine with nothing missing; a simulation locks and
# writes nothing.
if ! apt-get install -s -o Debug::NoLocking=1 -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
  "$runtime" "$dev" "$publish" >"$work/apt.log" 2>&1; then
  cat "$work/apt.log"
  fail "apt-get install -s refused the packages"
fi
for name in libvornix-client1 libvornix-client-dev vornix-publish; do
  grep -q "^Inst $name " "$work/apt.log" || fail "apt-get would not install $name: $(cat "$work/apt.log")"
done

# A package database that knows what this machine has installed, without its files lists or
# triggers; the packages' maintainer scripts run outside the throw-away root, with an ldconfig
# that only says it ran.
admin=$work/dpkg root=$work/root
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$root" "$work/stub"
cp /var/lib/dpkg/status "$admin/status"
: >"$admin/available"
dpkg-query --admindir="$admin" -W -f='${db:Status-Status} ${binary:Package}\n' |
  sed -n 's/^installed //p' | while read -r name; do : >"$admin/info/$name.list"; done
printf '#!/bin/sh\necho ldconfig >>"%s/ldconfig.log"\n' "$work" >"$work/stub/ldconfig"
chmod +x "$work/stub/ldconfig"
dpkg_here() {
  PATH="$work/stub:$PATH" dpkg --admindir="$admin" --instdir="$root" --log=/dev/null \
    --force-script-chrootless "$@"
}

# The -dev package alone is refused: it needs the run-time package.
if dpkg_here -i "$dev" >"$work/dpkg.log" 2>&1; then
  fail "dpkg installed the -dev package without libvornix-client1"
fi
grep -q "depends on libvornix-client1" "$work/dpkg.log" || fail "no dependency refusal: $(cat "$work/dpkg.log")"
dpkg_here --purge libvornix-client-dev >/dev/null 2>&1 || true

dpkg_here -i "$runtime" "$dev" "$publish" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg -i"; }
[ -s "$work/ldconfig.log" ] || fail "the run-time package's scripts did not update the loader's cache"
library=$(find "$root/usr/lib" -name libvornix_client.so.1 -print -quit)
[ -n "$library" ] || fail "no libvornix_client.so.1 installed"
libdir=$(dirname "$library")
for file in usr/include/vornix/client.h usr/bin/vornix-publish \
  usr/share/doc/libvornix-client1/copyright usr/share/man/man1/vornix-publish.1.gz; do
  [ -e "$root/$file" ] || fail "$file is not installed"
done
"$root/usr/bin/vornix-publish" --version | grep -q "^vornix-publish $version" ||
  fail "the installed vornix-publish does not run"

# A launcher author's program, built against the installed package both ways.
mkdir -p "$work/consumer"
cat >"$work/consumer/main.c" <<'C'
#include <stdio.h>
#include <vornix/client.h>
int main(void) {
  printf("%s\n", vornix_client_version());
  return 0;
}
C
cat >"$work/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(VornixClient 1 REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE VornixClient::client)
CMAKE
if "$cmake" -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$root/usr" >"$work/consumer.log" 2>&1 &&
  "$cmake" --build "$work/consumer/build" >>"$work/consumer.log" 2>&1; then
  [ "$(LD_LIBRARY_PATH="$libdir" "$work/consumer/build/consumer")" = "$version" ] ||
    fail "the program built with find_package does not print $version"
else
  cat "$work/consumer.log"
  fail "find_package(VornixClient) against the installed package"
fi
# libcrypto, which the package requires, comes from this machine.
pc_dir=$(dirname "$(find "$root/usr/lib" -name vornix-client.pc -print -quit)")
# shellcheck disable=SC2086 # the flags are words
if flags=$(PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$pc_dir:$(pkg-config --variable pc_path pkg-config)" pkg-config --cflags --libs vornix-client) &&
  "$cc" -o "$work/consumer/with-pkg-config" "$work/consumer/main.c" $flags; then
  [ "$(LD_LIBRARY_PATH="$libdir" "$work/consumer/with-pkg-config")" = "$version" ] ||
    fail "the program built with pkg-config does not print $version"
else
  fail "pkg-config vornix-client against the installed package"
fi

dpkg_here --purge vornix-publish libvornix-client-dev libvornix-client1 >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg --purge"; }
left=$(find "$root" -mindepth 1 ! -type d)
[ -z "$left" ] || fail "dpkg --purge left: $left"

[ "$failures" -eq 0 ] || exit 1
echo "the Debian packages install, build a program and go again"
