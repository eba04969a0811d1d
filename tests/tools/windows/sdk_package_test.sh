#!/usr/bin/env bash
# The Windows client package as a launcher author uses it (docs/sdk.md): `cmake --install` of the
# sdk component, the C examples cross-built against it through find_package and through
# pkg-config, and each launcher started by the real vornix-bootstrap.exe under Wine, which exits 0
# only when the launcher reported that it is up. Also: the whole Windows install tree holds no
# Linux desktop entry.
# Usage: sdk_package_test.sh BUILD_DIR SOURCE_DIR C_COMPILER
set -euo pipefail
build=$1 source=$2 cc=$3
work=$(mktemp -d /tmp/vornix-sdk-windows-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
quiet() { "$@" >"$work/log" 2>&1 || { cat "$work/log"; return 1; }; }

prefix="$work/prefix"
quiet cmake --install "$build" --component sdk --prefix "$prefix"
for file in bin/vornix_client.dll lib/libvornix_client.dll.a lib/libvornix_client.a \
  include/vornix/client.h lib/cmake/VornixClient/VornixClientConfig.cmake \
  lib/pkgconfig/vornix-client.pc lib/pkgconfig/vornix-client-static.pc \
  lib/cmake/VornixClient/mingw-w64-i686.cmake; do
  [ -f "$prefix/$file" ] || fail "the sdk component has no $file"
done

all="$work/all"
quiet cmake --install "$build" --prefix "$all"
[ -e "$all/share/applications" ] && fail "the Windows install tree holds a desktop entry"
[ -f "$all/bin/vornix-state.exe" ] || fail "the Windows install tree has no vornix-state.exe"

examples="$source/docs/examples/c"
# docs/sdk.md joined into one line per command, as the documents break long commands over lines.
sdk_doc=$(sed -e ':a' -e '/\\$/N; s/\\\n *//; ta' "$source/docs/sdk.md" | tr -s ' ')
# Through find_package, with the commands docs/sdk.md prints, run from another source tree than
# this project's: a copy of the examples' own CMakeLists.txt and sources.
tree="$work/tree"
mkdir -p "$tree/docs/examples"
cp -r "$examples" "$tree/docs/examples/c"
configure_doc="cmake -S docs/examples/c -B build-examples-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=PREFIX/lib/cmake/VornixClient/mingw-w64-i686.cmake -DVornixClient_DIR=PREFIX/lib/cmake/VornixClient"
build_doc="cmake --build build-examples-windows"
for command in "$configure_doc" "$build_doc"; do
  [[ "$sdk_doc" == *"$command"* ]] || fail "docs/sdk.md does not show: $command"
  (cd "$tree" && quiet eval "${command//PREFIX/$prefix}") || fail "as docs/sdk.md shows it: $command"
done
ln -s "$tree/build-examples-windows" "$work/cmake-build"
# Through pkg-config, looking at this package alone (never at the build machine's own .pc files).
mkdir "$work/pkg-config-build"
flags() { PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config "$@" vornix-client; }
# shellcheck disable=SC2046
quiet "$cc" -std=c11 -Wall -Wextra -Werror -o "$work/pkg-config-build/launcher.exe" \
  "$examples/launcher.c" $(flags --cflags --static --libs)
# shellcheck disable=SC2046
quiet "$cc" -std=c11 -Wall -Wextra -Werror -o "$work/pkg-config-build/install_version.exe" \
  "$examples/install_version.c" $(flags --cflags --libs)

# Starts the bootstrap of an install whose baseline launcher is the given program; a launcher
# linked with the DLL ships it beside itself. Its exit code is the bootstrap's.
start_with_launcher() {
  local launcher=$1 with_dll=$2 root="$work/root"
  rm -rf "$root"
  mkdir -p "$root/versions/1"
  cp "$build/bin/vornix-bootstrap.exe" "$root/"
  printf 'game client\r\n' >"$root/versions/1/vornix.tarnwick.exe"
  printf 'updater\r\n' >"$root/versions/1/updater.exe"
  cp "$launcher" "$root/versions/1/launcher.exe"
  [ "$with_dll" = dll ] && cp "$prefix/bin/vornix_client.dll" "$root/versions/1/"
  # Version 1 is recorded as not yet confirmed, in state.txt and in state.bak.
  for _ in 1 2; do
    timeout 120 wine "$build/bin/vornix-state.exe" set "$(winepath -w "$root")" pending=1 \
      </dev/null >/dev/null 2>&1
  done
  timeout 120 wine "$root/vornix-bootstrap.exe" --resume </dev/null >/dev/null 2>&1
}
for build_dir in "$work/cmake-build" "$work/pkg-config-build"; do
  start_with_launcher "$build_dir/launcher.exe" static ||
    fail "$build_dir/launcher.exe: the bootstrap did not see it report readiness"
  objdump_dlls=$(i686-w64-mingw32-objdump -p "$build_dir/launcher.exe" | sed -n 's/^\tDLL Name: //p')
  [ "$(echo "$objdump_dlls" | sort | tr '\n' ' ')" = "KERNEL32.dll msvcrt.dll " ] ||
    fail "$build_dir/launcher.exe, linked with the static library, imports $objdump_dlls"
  # Once it has signalled, the launcher confirms its version, which the record had as not yet
  # confirmed: the confirm saves twice, so both files end up without the pending mark.
  for _ in $(seq 100); do
    grep -qsx pending=0 "$work/root/state.txt" && grep -qsx pending=0 "$work/root/state.bak" && break
    sleep 0.1
  done
  grep -qsx pending=0 "$work/root/state.bak" ||
    fail "$build_dir/launcher.exe did not confirm version 1: $(cat "$work/root/state.txt")"
  # The updater example, linked with the DLL beside it, refuses a staged version that is not
  # signed, and moves and records nothing.
  cp "$prefix/bin/vornix_client.dll" "$build_dir/"
  mkdir -p "$work/root/staging/2"
  printf 'launcher\r\n' >"$work/root/staging/2/launcher.exe"
  output=$(timeout 120 wine "$build_dir/install_version.exe" "$(winepath -w "$work/root")" \
    "$(winepath -w "$work/root/staging/2")" 2 </dev/null 2>&1) &&
    fail "$build_dir/install_version.exe installed an unsigned version: $output"
  [[ "$output" == *"install_version: checking the staged version: "* ]] ||
    fail "$build_dir/install_version.exe printed: $output"
  [ -e "$work/root/versions/2" ] && fail "$build_dir/install_version.exe moved the version"
done
# The static library with the key put into the program as docs/sdk.md shows: the updater example
# then checks a version signed with that key. The build's key signs here only when it is the
# development key, whose private half the repository holds.
key_blob=$(sed -n 's/^VORNIX_EMBEDDED_KEY_BLOB:INTERNAL=//p' "$build/CMakeCache.txt")
if cmp -s "$key_blob" "$source/keys/development_public_key.blob"; then
  keyed="$work/keyed"
  mkdir "$keyed"
  cp "$key_blob" "$keyed/publisher.blob"
  # shellcheck disable=SC2016
  for line in '101 RCDATA "publisher.blob"' 'i686-w64-mingw32-windres key.rc -O coff -o key.o' \
    'i686-w64-mingw32-gcc-posix -o install_version.exe install_version.c key.o $(pkg-config --cflags --libs vornix-client-static)'; do
    grep -qF -- "$line" "$source/docs/sdk.md" || fail "docs/sdk.md does not show: $line"
  done
  printf '101 RCDATA "publisher.blob"\n' >"$keyed/key.rc"
  cp "$examples/install_version.c" "$keyed/"
  # shellcheck disable=SC2046
  (cd "$keyed" && quiet i686-w64-mingw32-windres key.rc -O coff -o key.o &&
    quiet "$cc" -o install_version.exe install_version.c key.o $(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags --libs vornix-client-static) &&
    quiet "$cc" -o keyless.exe install_version.c $(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags --libs vornix-client-static)) ||
    fail "the updater example did not build with the key as docs/sdk.md shows"
  start_with_launcher "$work/cmake-build/launcher.exe" static || true
  staging="$work/root/staging/2"
  rm -rf "$staging"
  mkdir -p "$staging/resources"
  printf 'resources 2\r\n' >"$staging/resources/app.asar"
  printf 'game client 2\r\n' >"$staging/vornix.tarnwick.exe"
  printf 'updater 2\r\n' >"$staging/updater.exe"
  cp "$work/cmake-build/launcher.exe" "$staging/launcher.exe"
  if ! timeout 120 wine "$build/bin/vornix-publish.exe" manifest "$(winepath -w "$staging")" \
    --sequence 2 --version 1.0.0.2 </dev/null >/dev/null 2>&1 ||
    ! timeout 120 wine "$build/bin/vornix-publish.exe" sign "$(winepath -w "$staging")" \
      --private-key "$(winepath -w "$source/keys/development_private_key.pem")" \
      </dev/null >/dev/null 2>&1; then
    fail "vornix-publish.exe did not sign the staged version"
  fi
  output=$(timeout 120 wine "$keyed/keyless.exe" "$(winepath -w "$work/root")" \
    "$(winepath -w "$staging")" 2 </dev/null 2>&1) &&
    fail "the updater example without the key accepted a signed version: $output"
  output=$(timeout 120 wine "$keyed/install_version.exe" "$(winepath -w "$work/root")" \
    "$(winepath -w "$staging")" 2 </dev/null 2>&1) ||
    fail "the updater example with the key refused a signed version: $output"
  [[ "$output" == *"now: current=2"* ]] || fail "the updater example with the key printed: $output"
else
  echo "the build's key is not the development key: the keyed static updater is not signed for"
fi

# The control: a launcher that never reports readiness (the updater, which exits 2 without its
# arguments) is not counted as started.
start_with_launcher "$work/cmake-build/install_version.exe" dll &&
  fail "a launcher that never reported readiness counted as started"

[ "$failures" -eq 0 ] || exit 1
echo "the Windows client package builds and runs as docs/sdk.md shows"
