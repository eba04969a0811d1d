#!/usr/bin/env bash
# The publisher's journey as the documents tell it, from the key to a player's start: build the
# tools, make the key, build with it (docs/publish.md, docs/install.md), install the players'
# component, lay out a shared install root (docs/install.md), publish a version with manifest,
# sign and verify, then start it as a player (another user) before and after a rollback. At every
# start vornix-doctor, run by that player first, must foresee the bootstrap's exit code.
#
# Needs root (to start the game as another user, uid and gid 4242) and setpriv; without them it
# says why it did not run and ends with exit code 77, which scripts/test.sh reports as "not run"
# (never as passed). The two builds take most of the time; see the timings it prints.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

not_run=77
if [ "$(id -u)" -ne 0 ]; then
  echo "journey: NOT RUN: starting the game as another user needs root (sudo bash scripts/journey.sh)"
  exit "$not_run"
fi
if ! command -v setpriv >/dev/null; then
  echo "journey: NOT RUN: setpriv (util-linux) is missing"
  exit "$not_run"
fi

player=4242
work=$(mktemp -d /tmp/vornix-journey-XXXXXX)
chmod 0755 "$work"
# The player's home, which holds the object directory (the state lock) without a runtime
# directory; fresh for every run.
player_home="$work/player-home"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
mkdir -m 0700 "$player_home"
chown "$player:$player" "$player_home"

failures=0
fail() { echo "journey: FAILED: $*"; failures=$((failures + 1)); }
step() { echo "== journey: $*"; }
# Runs a documented command quietly; its output is shown when it fails.
timed() {
  local start=$SECONDS
  if ! eval "$1" >"$work/command.log" 2>&1; then
    tail -40 "$work/command.log"
    echo "journey: FAILED: $1"
    exit 1
  fi
  echo "   $1 ($((SECONDS - start)) s)"
}

# The commands as the documents print them; the blob's path stands in for /path/to/publisher.blob.
tools_configure="cmake -S . -B build-tools -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNIX_BUILD_TESTS=OFF -DVORNIX_BUILD_BENCHMARKS=OFF"
tools_build="cmake --build build-tools --target vornix-publish"
release_configure="cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNIX_BUILD_TESTS=OFF -DVORNIX_BUILD_BENCHMARKS=OFF -DVORNIX_PUBLIC_KEY_BLOB=/path/to/publisher.blob"
release_build="cmake --build build-release"
install_players="cmake --install build-release --component bootstrap --prefix /opt/vornix-game"
windows_configure="cmake -S . -B build-windows-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DVORNIX_BUILD_TESTS=OFF -DVORNIX_PUBLIC_KEY_BLOB=/path/to/publisher.blob -DVORNIX_BASELINE_DIR=/path/to/baseline"
windows_build="cmake --build build-windows-release"
windows_installer="cmake --build build-windows-release --target vornix-installer"
windows_install_players="cmake --install build-windows-release --component bootstrap --prefix <folder>"
windows_install_sdk="cmake --install build-windows-release --component sdk --prefix PREFIX"
windows_tools_configure="cmake -S . -B build-windows-tools -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DVORNIX_BUILD_TESTS=OFF -DVORNIX_BUILD_BENCHMARKS=OFF"
windows_tools_build="cmake --build build-windows-tools --target vornix-publish"
root_keygen="vornix-publish root-keygen --private-key root.pem --public-key root.pub.pem --blob root.blob"
root_option="-DVORNIX_ROOT_KEY_BLOB=/path/to/root.blob"
# The documents break long commands over lines; compare them joined.
joined() { sed -e ':a' -e '/\\$/N; s/\\\n *//; ta' "$1" | tr -s ' '; }
publish_doc=$(joined docs/publish.md)
install_doc=$(joined docs/install.md)
for command in "$tools_configure" "$tools_build" "$release_configure" "$release_build" \
  "$windows_tools_configure" "$windows_tools_build" "$root_keygen" "$root_option"; do
  [[ "$publish_doc" == *"$command"* ]] || fail "docs/publish.md does not show: $command"
done
for command in "$release_configure" "$release_build" "$install_players" "$windows_configure" \
  "$windows_build" "$windows_installer" "$windows_install_players"; do
  [[ "$install_doc" == *"$command"* ]] || fail "docs/install.md does not show: $command"
done
sdk_doc=$(joined docs/sdk.md)
[[ "$sdk_doc" == *"$windows_install_sdk"* ]] || fail "docs/sdk.md does not show: $windows_install_sdk"

step "build the tools first (docs/publish.md)"
timed "$tools_configure"
timed "$tools_build"

step "make the signing key"
publish="$repo/build-tools/bin/vornix-publish"
keys="$work/keys"
mkdir "$keys"
"$publish" keygen --private-key "$keys/publisher.pem" --public-key "$keys/publisher.pub.pem" \
  --blob "$keys/publisher.blob" | tee "$work/keygen.txt"
fingerprint=$(sed -n 's/^fingerprint: //p' "$work/keygen.txt")
[ "$fingerprint" = "$(sha256sum "$keys/publisher.blob" | cut -d' ' -f1)" ] ||
  fail "keygen printed another fingerprint than its blob's"

step "build the bootstrap with the key"
timed "${release_configure//\/path\/to\/publisher.blob/$keys/publisher.blob}"
timed "$release_build"
release=$(sed -n 's/^project(vornix_bootstrap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for tool in vornix-doctor vornix-ready vornix-publish; do
  version=$("build-release/bin/$tool" --version)
  [ "$version" = "$(printf '%s %s\nembedded key: %s' "$tool" "$release" "$fingerprint")" ] ||
    fail "$tool --version: $version"
done

step "the end-to-end suite on the release image, every version signed with the publisher's key"
# The suite's own Release test build (preset release), told which image and keys through the
# environment, runs every test of tests/e2e/ against the image just built.
timed "cmake --preset release"
timed "cmake --build --preset release"
e2e_suites=$(grep -ho 'TEST_[FP]([A-Za-z0-9_]*' tests/e2e/*.cc tests/e2e/linux/*.cc | sed 's/^TEST_[FP](//' |
  sort -u | sed 's/.*/*&.*/' | paste -sd: -)
start_e2e=$SECONDS
if VORNIX_E2E_BOOTSTRAP="$repo/build-release/bin/vornix-bootstrap" \
  VORNIX_E2E_PRIVATE_KEY="$keys/publisher.pem" VORNIX_E2E_PUBLIC_KEY_BLOB="$keys/publisher.blob" \
  build-release-tests/bin/vornix_tests --gtest_filter="$e2e_suites" >"$work/e2e.log" 2>&1; then
  echo "   $(grep -E '^\[  PASSED  \]' "$work/e2e.log") ($((SECONDS - start_e2e)) s)"
else
  # The failures' own lines first: the log's end names the failed tests but not why.
  grep -A12 -E ': Failure$' "$work/e2e.log" | head -120 || true
  tail -20 "$work/e2e.log"
  fail "the end-to-end suite on the release image"
fi

step "build the Windows image and its installer with the key and a baseline (docs/install.md)"
# The baseline the publisher ships: stand-in files will do, since nothing runs them here.
windows_baseline="$work/windows-baseline"
mkdir "$windows_baseline"
for file in vornix.tarnwick.exe launcher.exe updater.exe; do
  printf '%s of the baseline\r\n' "$file" >"$windows_baseline/$file"
done
windows_configure=${windows_configure//\/path\/to\/publisher.blob/$keys/publisher.blob}
timed "${windows_configure//\/path\/to\/baseline/$windows_baseline}"
timed "$windows_build"
timed "$windows_installer"
installers=$(ls build-windows-release/installer)
[ "$installers" = "vornix-$release.msi" ] || fail "build-windows-release/installer/ holds: $installers"
# Each image must carry the publisher's blob (its RCDATA 101), not the development key.
for image in vornix-bootstrap.exe vornix-doctor.exe vornix-ready.exe vornix_client.dll; do
  python3 - "build-windows-release/bin/$image" "$keys/publisher.blob" \
    "keys/development_public_key.blob" <<'PY' || fail "$image does not embed the publisher's key"
import sys
image, blob, development = (open(path, "rb").read() for path in sys.argv[1:])
sys.exit(0 if image[:2] == b"MZ" and blob in image and development not in image else 1)
PY
done
# The documented installs of that build, each into a folder of its own.
timed "${windows_install_players//<folder>/$work/windows-players}"
timed "${windows_install_sdk//PREFIX/$work/windows-sdk}"
[ -e "$work/windows-players/share/applications" ] && fail "the Windows install holds a desktop entry"
for file in windows-players/bin/vornix-state.exe windows-players/bin/vornix_client.dll \
  windows-sdk/bin/vornix_client.dll \
  windows-sdk/lib/cmake/VornixClient/VornixClientConfig.cmake \
  windows-sdk/lib/pkgconfig/vornix-client.pc; do
  [ -f "$work/$file" ] || fail "the documented Windows install lacks $file"
done

step "build the publisher's tool for Windows (docs/publish.md)"
timed "$windows_tools_configure"
timed "$windows_tools_build"
python3 - build-windows-tools/bin/vornix-publish.exe <<'PY' || fail "vornix-publish.exe is no Windows image"
import sys
sys.exit(0 if open(sys.argv[1], "rb").read(2) == b"MZ" else 1)
PY

step "build the bootstrap with the signing key and a root key (docs/publish.md, key ceremony)"
# The root key is made as the ceremony says, in a folder of its own, and the release build
# configured again with both keys; its images must then name the root key too.
root_keys="$work/root-keys"
mkdir "$root_keys"
(cd "$root_keys" && eval "${root_keygen/vornix-publish/$publish}") >"$work/root-keygen.txt"
root_fingerprint=$(sha256sum "$root_keys/root.blob" | cut -d' ' -f1)
timed "${release_configure//\/path\/to\/publisher.blob/$keys/publisher.blob} ${root_option//\/path\/to\/root.blob/$root_keys/root.blob}"
timed "$release_build"
build-release/bin/vornix-doctor --version | grep -q "$root_fingerprint" ||
  fail "the release build with a root key does not name it"
# The rest of the journey runs the release image with the signing key alone, as most publishers
# ship it: back to that configuration.
timed "${release_configure//\/path\/to\/publisher.blob/$keys/publisher.blob} -DVORNIX_ROOT_KEY_BLOB="
timed "$release_build"

step "install the players' component"
prefix="$work/opt/vornix-game"
timed "${install_players//\/opt\/vornix-game/$prefix}"
root="$prefix/bin"
[ -e "$root/vornix-publish" ] && fail "the players' component holds vornix-publish"
for program in vornix-bootstrap vornix-doctor vornix-ready; do
  [ -x "$root/$program" ] || fail "the players' component lacks $program"
done

# The baseline and a later version; every launcher reports readiness through the helper the
# install holds beside the bootstrap (docs/contracts.md) and notes which version ran.
make_version() {
  local dir=$1 sequence=$2
  mkdir -p "$dir/resources"
  printf 'game client %s\n' "$sequence" >"$dir/vornix.tarnwick.exe"
  printf 'updater %s\n' "$sequence" >"$dir/updater.exe"
  printf 'resources %s\n' "$sequence" >"$dir/resources/app.asar"
  printf '#!/bin/sh\necho %s >>../../launches.log\nexec ../../vornix-ready\n' "$sequence" \
    >"$dir/launcher.exe"
  chmod 0755 "$dir/launcher.exe"
}
make_version "$root/versions/1" 1

step "publish version 2: manifest, sign, verify"
make_version "$root/versions/2" 2
"$publish" manifest "$root/versions/2" --sequence 2 --version 1.0.0.2
"$publish" sign "$root/versions/2" --private-key "$keys/publisher.pem"
"$publish" verify "$root/versions/2" --public-key "$keys/publisher.blob" | tee "$work/verify.txt"
grep -qF "(fingerprint $fingerprint)" "$work/verify.txt" || fail "verify did not name the key"

step "lay out a root the players share (docs/install.md)"
# As docs/install.md: the players' group owns the install root and may write it.
chgrp -R "$player" "$root"
chmod -R g+w "$root"
find "$root" -type d -exec chmod g+s {} +

as_player() { setpriv --reuid="$player" --regid="$player" --clear-groups -- env -u XDG_RUNTIME_DIR HOME="$player_home" "$@"; }

# Writes the state as an updater would (docs/contracts.md), under the state lock whose file the
# doctor's report names.
write_state() {
  local lock text
  lock=$(as_player "$root/vornix-doctor" --json | sed -n 's/^ *"path": "\(.*\.vornix-runtime\/VornixMicroClient-state-[0-9]*\)",$/\1/p')
  [ -n "$lock" ] || { fail "the doctor's report names no lock file"; return; }
  text=$(printf 'VORNIX-STATE-1\ncurrent=%s\nprevious=%s\npending=0\nbad=0\nhighest=%s\nattempts=0' "$@")
  printf '%s\nchecksum=%s\n' "$text" "$(printf '%s\n' "$text" | sha256sum | cut -d' ' -f1)" \
    >"$work/state.txt"
  as_player flock -w 5 "$lock" sh -c "cp '$work/state.txt' '$root/state.new' && mv '$root/state.new' '$root/state.txt'"
}

# A player's start: the doctor's exit code first, then the bootstrap's; both must be expected.
start() {
  local what=$1 expected=$2 launched=$3 doctor bootstrap
  : >"$root/launches.log"
  chmod g+w "$root/launches.log" 2>/dev/null || true
  set +e
  as_player "$root/vornix-doctor" >"$work/doctor.txt"
  doctor=$?
  as_player "$root/vornix-bootstrap"
  bootstrap=$?
  set -e
  echo "   $what: doctor $doctor, bootstrap $bootstrap, launched: $(tr '\n' ' ' <"$root/launches.log")"
  [ "$doctor" -eq "$bootstrap" ] || { fail "$what: the doctor foresaw $doctor"; cat "$work/doctor.txt"; }
  [ "$bootstrap" -eq "$expected" ] || fail "$what: the bootstrap exited $bootstrap, not $expected"
  [ "$(cat "$root/launches.log")" = "$launched" ] || fail "$what: launched '$(cat "$root/launches.log")', not '$launched'"
}

step "start as a player"
: >"$root/launches.log"
chgrp "$player" "$root/launches.log"
start "fresh install" 0 1
grep -qF "trusts the key $fingerprint, the same key." "$work/doctor.txt" ||
  fail "the doctor did not name the bootstrap's key"
grep -q "development key" "$work/doctor.txt" && fail "the doctor calls the publisher's key a development key"
# The shared layout lets every member of the group run code as the player: the doctor says so.
grep -qF "Warning: $root can be changed by the members of group $player" "$work/doctor.txt" ||
  fail "the doctor did not warn that the group can change the install root"
write_state 2 1 2
start "version 2 promoted" 0 2

step "damage version 2: the bootstrap rolls back"
echo damaged >>"$root/versions/2/resources/app.asar"
start "rollback" 0 1
grep -q '^bad=2$' "$root/state.txt" || fail "the rollback did not record version 2 as bad"
start "after the rollback" 0 1

step "an install root the player cannot write"
write_state 2 1 2
chmod g-w "$root"
start "rollback needed, root not writable" 1 ""
grep -qF "cannot create or rename files there" "$work/doctor.txt" || fail "the doctor did not say why"
chmod g+w "$root"
rm -f "$root/state.txt" "$root/state.bak"
chmod g-w "$root"
start "fresh install, root not writable" 1 ""
chmod g+w "$root"

if [ "$failures" -ne 0 ]; then
  echo "journey: $failures step(s) failed"
  exit 1
fi
echo "journey: every step as the documents say"
