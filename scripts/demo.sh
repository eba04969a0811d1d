#!/usr/bin/env bash
# Builds the project, makes a throw-away install and lets the real bootstrap start it twice: once
# as published, once after a file of the new version was damaged; then the Linux players' package,
# installed by a throw-away player and started through its vornixgame: handler; then the same with
# the Windows image under Wine, and the Windows installer: a silent per-user install, a start
# through the command its vornixgame: handler registered, and a silent uninstall. The bootstrap
# itself is silent; everything printed here comes from this script. The installs of packages and
# the builds print one line per phase (a build its progress); their whole output goes to a log
# file, which a failure names.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

log=$(mktemp /tmp/vornix-demo-XXXXXX.log)
echo "The whole output of the installs and builds below goes to $log"
wine_started=0
on_exit() {
  local code=$?
  if [ "$wine_started" -eq 1 ]; then wineserver -k >/dev/null 2>&1 || true; fi
  if declare -F stop_channel_servers >/dev/null; then stop_channel_servers; fi
  if [ "$code" -ne 0 ]; then echo "demo: a step failed; the whole output is in $log" >&2; fi
}
trap on_exit EXIT

# phase <what> <command...>: runs a quiet step, its output into the log.
phase() {
  local what=$1
  shift
  echo "$what"
  "$@" >>"$log" 2>&1
}
# build_phase <what> <command...>: runs a build, its output into the log, showing how far ninja
# has come: in place on a terminal, else a line at each quarter.
build_phase() {
  local what=$1 shown=-25 line percent
  shift
  printf '%s:' "$what"
  set +e
  NINJA_STATUS='[%f/%t] ' "$@" 2>&1 | tee -a "$log" | while IFS= read -r line; do
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\  ]] || continue
    percent=$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]))
    if [ -t 1 ]; then
      printf '\r%s: %3d%%' "$what" "$percent"
    elif [ $((percent - shown)) -ge 25 ]; then
      printf ' %d%%' "$percent"
      shown=$percent
    fi
  done
  local code=${PIPESTATUS[0]}
  set -e
  if [ "$code" -ne 0 ]; then
    echo " failed"
    return "$code"
  fi
  if [ -t 1 ]; then printf '\r%s: done\n' "$what"; else echo " done"; fi
}

# The demo builds and runs the Linux and the Windows images: the groups of those two.
bash scripts/install-deps.sh --log "$log" build windows
phase "Configuring the Linux build (build/)" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
build_phase "Building it" cmake --build build -j "$(nproc)"
bin="$repo/build/bin"

install=$(mktemp -d /tmp/vornix-demo-XXXXXX)
export XDG_RUNTIME_DIR="$install/.runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

say() { printf '%s\n' "$*"; }
# The channel step: publish, serve with nginx, update through vornix-update.
source "$repo/scripts/demo_channel.sh"
show_state() {
  if [ -f "$install/state.txt" ]; then
    sed -n 's/^\(current\|previous\|pending\|bad\|highest\|attempts\)=/  \1 = /p' "$install/state.txt"
  else
    say "  (no state.txt)"
  fi
}

# Writes the state the way the install's updater would: under the state lock, checked and saved
# with the bootstrap's backup rotation.
write_state() {
  "$bin/vornix-state" set "$install" current="$1" previous="$2" pending="$3" bad="$4" \
    highest="$5" attempts="$6"
}

# A launcher that writes where it runs and with which arguments, then reports readiness.
make_version_files() {
  local dir=$1 sequence=$2
  mkdir -p "$dir/resources"
  printf 'game client of version %s\n' "$sequence" >"$dir/vornix.tarnwick.exe"
  printf 'updater of version %s\n' "$sequence" >"$dir/updater.exe"
  printf 'packed resources of version %s\n' "$sequence" >"$dir/resources/app.asar"
  cat >"$dir/launcher.exe" <<LAUNCHER
#!/bin/sh
echo "the launcher of version $sequence ran in \$(pwd) with arguments: \${*:-(none)}" >>"$install/launcher.log"
exec "$bin/vornix-ready"
LAUNCHER
  chmod +x "$dir/launcher.exe"
}

run_bootstrap() {
  : >"$install/launcher.log"
  set +e
  "$install/vornix-bootstrap" "$@"
  code=$?
  set -e
  say "  exit code: $code ($([ $code -eq 0 ] && echo "a launcher reported that it is up" || echo "the game could not be started"))"
  if [ -s "$install/launcher.log" ]; then sed 's/^/  /' "$install/launcher.log"; else say "  no launcher ran"; fi
}

cp "$bin/vornix-bootstrap" "$install/"
make_version_files "$install/versions/1" 1
make_version_files "$install/versions/2" 2
"$bin/vornix-publish" manifest "$install/versions/2" --sequence 2 --version 1.0.0.2 >/dev/null
"$bin/vornix-publish" sign "$install/versions/2" --private-key "$repo/keys/development_private_key.pem" >/dev/null
write_state 2 1 0 0 2 0

say "A demo install in $install:"
say "  vornix-bootstrap, versions/1 (the baseline) and versions/2 (an update signed with the"
say "  development key, whose public half is built into this bootstrap)."
say ""
say "The state the updater left: version 2 is current, version 1 is the one to fall back to."
show_state
say ""
say "1. Start the game: vornix-bootstrap --resume"
say "   The bootstrap checks the signature of version 2's manifest and the size and digest of every"
say "   file it lists, then starts version 2's launcher and waits for it to report readiness."
run_bootstrap --resume
say "  state afterwards (unchanged, since version 2 passed):"
show_state
say ""
say "2. Damage one file of version 2 (resources/app.asar gains a byte) and start the game again."
printf 'x' >>"$install/versions/2/resources/app.asar"
say "   Before starting it, vornix-doctor (read-only) says what the bootstrap will find:"
set +e
"$bin/vornix-doctor" "$install" | sed 's/^/   | /'
set -e
say "   Now the real start:"
run_bootstrap
say "  state afterwards: version 2 failed its check, so the bootstrap rolled back to version 1 and"
say "  recorded version 2 as bad:"
show_state
say "  the backup state.bak holds the state from before the rollback."
say ""
say "3. Start it with an argument it does not accept: vornix-bootstrap --Resume"
run_bootstrap --Resume
channel_step_linux "4."
say ""
say "The demo install stays in $install; remove it with: rm -rf $install"

# The player's way on Linux: the archive vornix-installer makes, with a baseline whose launcher
# writes down how it was started, installed by a throw-away player (a home of its own, no desktop)
# and started through the vornixgame: handler its install registered, then uninstalled.
demo_linux_package() {
  local baseline="$repo/build/demo-baseline" player archive package root
  say ""
  say "L1. Install the game from its Linux package, as a player: tar -xzf vornix-*-linux-*.tar.gz, then install"
  rm -rf "$baseline"
  mkdir -p "$baseline"
  printf 'game client of version 1\n' >"$baseline/vornix.tarnwick.exe"
  printf 'updater of version 1\n' >"$baseline/updater.exe"
  cat >"$baseline/launcher.exe" <<'LAUNCHER'
#!/bin/sh
echo "the launcher of version 1 ran in $(pwd) with arguments: ${*:-(none)}" >>launcher.log
exec ../../vornix-ready
LAUNCHER
  chmod +x "$baseline/launcher.exe"
  phase "  configuring the build with that baseline" cmake -S . -B build \
    -DVORNIX_BASELINE_DIR="$baseline"
  build_phase "  building the package" cmake --build build -j "$(nproc)" --target vornix-installer
  archive=$(ls "$repo"/build/installer/vornix-*-linux-*.tar.gz)
  say "  package: $archive ($(du -k "$archive" | cut -f1) KiB)"
  player=$(mktemp -d /tmp/vornix-demo-player-XXXXXX)
  mkdir -m 0700 "$player/home" "$player/run"
  # No desktop session: xdg-open then takes its own way, which asks only for a display's name.
  as_player() {
    env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DATA_DIRS -u XDG_CURRENT_DESKTOP \
      -u DESKTOP_SESSION -u DISPLAY HOME="$player/home" XDG_RUNTIME_DIR="$player/run" \
      WAYLAND_DISPLAY=vornix-demo BROWSER=/bin/false "$@"
  }
  tar -xzf "$archive" -C "$player/home"
  package=$(ls -d "$player"/home/vornix-*-linux-*/)
  as_player "${package}install" | sed 's/^/  /'
  root="$player/home/.local/share/vornix-game"
  say "  installed into $root:"
  (cd "$root" && find . -mindepth 1 -maxdepth 2 | sort | sed 's|^\./|    |')
  say "  the desktop entries: $(cd "$player/home/.local/share/applications" && echo *.desktop)"
  say "  the vornixgame: handler (xdg-mime query default x-scheme-handler/vornixgame): $(as_player xdg-mime query default x-scheme-handler/vornixgame)"
  say "  its Exec line: $(sed -n 's/^Exec=//p' "$player/home/.local/share/applications/vornix-bootstrap.desktop")"
  say ""
  say "L2. Open the link vornixgame://resume as a desktop would: xdg-open vornixgame://resume"
  as_player xdg-open vornixgame://resume || say "  xdg-open failed"
  for _ in $(seq 100); do
    [ -s "$root/bin/versions/1/launcher.log" ] && break
    sleep 0.1
  done
  if [ -s "$root/bin/versions/1/launcher.log" ]; then
    sed 's/^/  /' "$root/bin/versions/1/launcher.log"
  else
    say "  no launcher ran"
  fi
  say "  the state the first start wrote:"
  install="$root/bin" show_state
  say ""
  say "L3. Uninstall it: $root/uninstall"
  as_player "$root/uninstall" | sed 's/^/  /'
  say "  the vornixgame: handler: $(as_player xdg-mime query default x-scheme-handler/vornixgame | grep . || echo "none")"
  say "  left in $root (what the game wrote; uninstall --remove-state removes it too):"
  (cd "$root" && find . -mindepth 1 -type f | sort | sed 's|^\./|    |')
  say "The player's home stays in $player; remove it with: rm -rf $player"
}
demo_linux_package

# The same story for the Windows image, run under Wine in a throw-away prefix: its launcher is the
# test launcher built for Windows, which writes down how it was started and then reports ready.
say ""
say "Windows: vornix-bootstrap.exe (32-bit GUI image) under Wine"
phase "  configuring the Windows build (build-windows/)" cmake -S . -B build-windows -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-i686.cmake"
build_phase "  building its programs" cmake --build build-windows -j "$(nproc)" \
  --target vornix-bootstrap test-launcher vornix-ready vornix-publish
winbin="$repo/build-windows/bin"
wininstall=$(mktemp -d /tmp/vornix-demo-windows-XXXXXX)
export WINEPREFIX="$wininstall/.wineprefix" WINEDEBUG=-all
say "  preparing a fresh Wine prefix (wineboot -i)..."
wineboot -i >/dev/null 2>&1
wine_started=1

make_windows_version() {
  local dir=$1 sequence=$2
  mkdir -p "$dir/resources"
  printf 'game client of version %s\r\n' "$sequence" >"$dir/vornix.tarnwick.exe"
  printf 'updater of version %s\r\n' "$sequence" >"$dir/updater.exe"
  printf 'packed resources of version %s\r\n' "$sequence" >"$dir/resources/app.asar"
  cp "$winbin/test-launcher.exe" "$dir/launcher.exe"
  printf 'signal\n' >"$dir/behaviour.txt"
}
# Starts the bootstrap of $wininstall, or the program $bootstrap_program names, under Wine.
run_windows_bootstrap() {
  rm -f "$wininstall"/versions/*/launcher-record.txt
  set +e
  wine "${bootstrap_program:-$wininstall/vornix-bootstrap.exe}" "$@" </dev/null >/dev/null 2>&1
  code=$?
  set -e
  say "  exit code: $code ($([ $code -eq 0 ] && echo "a launcher reported that it is up" || echo "the game could not be started"))"
  local ran=0
  for record in "$wininstall"/versions/*/launcher-record.txt; do
    [ -f "$record" ] || continue
    ran=1
    say "  the launcher of version $(basename "$(dirname "$record")") ran with this command line and working directory:"
    sed -n 's/^\(cmdline\|cwd\)=/    \1: /p' "$record" | tr -d '\r'
  done
  [ $ran -eq 1 ] || say "  no launcher ran"
}
show_windows_state() { install=$wininstall show_state; }

cp "$winbin/vornix-bootstrap.exe" "$wininstall/"
make_windows_version "$wininstall/versions/1" 1
make_windows_version "$wininstall/versions/2" 2
# The Linux tool takes the MZ launcher for what it is, a Windows version's, and does not warn; the
# Windows tool, under Wine, signs it with the same key and writes the same bytes as the Linux one.
"$bin/vornix-publish" manifest "$wininstall/versions/2" --sequence 2 --version 1.0.0.2 >/dev/null
"$bin/vornix-publish" sign "$wininstall/versions/2" --private-key "$repo/keys/development_private_key.pem" >/dev/null
cp "$wininstall/versions/2/manifest.sig" "$wininstall/linux-manifest.sig"
wine "$winbin/vornix-publish.exe" sign "$wininstall/versions/2" \
  --private-key "$repo/keys/development_private_key.pem" >/dev/null
cmp -s "$wininstall/versions/2/manifest.sig" "$wininstall/linux-manifest.sig" ||
  { say "  vornix-publish.exe wrote another manifest.sig than the Linux tool"; exit 1; }
say "  versions\\2 signed by vornix-publish.exe under Wine: the same manifest.sig as the Linux tool's"
rm -f "$wininstall/linux-manifest.sig"
install=$wininstall write_state 2 1 0 0 2 0
say "  install: $wininstall (versions\\1 the baseline, versions\\2 signed with the development key)"
say ""
say "W1. wine vornix-bootstrap.exe --resume"
run_windows_bootstrap --resume
say "  state afterwards (unchanged):"
show_windows_state
say ""
say "W2. Damage resources\\app.asar of version 2 and start it again: wine vornix-bootstrap.exe"
printf 'x' >>"$wininstall/versions/2/resources/app.asar"
run_windows_bootstrap
say "  state afterwards: rolled back to version 1, version 2 recorded as bad:"
show_windows_state
channel_step_windows "W2b."
say ""
say "The Windows demo install stays in $wininstall; remove it with: rm -rf $wininstall"

# The player's way on Windows: the installer, built here with a baseline whose launcher is the
# same test launcher, installed silently for this user in the demo's Wine prefix.
say ""
say "W3. Install the game with its Windows installer (per user, silent): msiexec /i vornix-*.msi /qn"
baseline="$repo/build-windows/demo-baseline"
rm -rf "$baseline"
make_windows_version "$baseline" 1
rm -rf "$baseline/resources"
phase "  configuring the installer's baseline" cmake -S . -B build-windows \
  -DVORNIX_BASELINE_DIR="$baseline"
build_phase "  building the installer" cmake --build build-windows -j "$(nproc)" \
  --target vornix-installer
msi=$(ls "$repo"/build-windows/installer/*.msi)
say "  installer: $msi"
run_msiexec() {
  set +e
  wine msiexec "$1" "$(winepath -w "$msi")" /qn </dev/null >/dev/null 2>&1
  code=$?
  set -e
  say "  msiexec exit code: $code"
}
run_msiexec /i
localappdata=$(wine cmd /c echo %LOCALAPPDATA% </dev/null 2>/dev/null | tr -d '\r')
installed=$(winepath -u "$localappdata\\Programs\\Vornix")
say "  installed into $localappdata\\Programs\\Vornix:"
(cd "$installed" && find . -mindepth 1 -maxdepth 3 | sort | sed 's|^\./|    |')
handler_key='HKCU\Software\Classes\vornixgame\shell\open\command'
registered_command() {
  wine reg query "$handler_key" /ve </dev/null 2>/dev/null | sed -n 's/^ *(Default) *REG_SZ *//p' |
    tr -d '\r'
}
appdata=$(wine cmd /c echo %APPDATA% </dev/null 2>/dev/null | tr -d '\r')
shortcut=$(winepath -u "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\Vornix.lnk")
say "  the Start-menu shortcut: $([ -f "$shortcut" ] && echo "$appdata\\...\\Programs\\Vornix.lnk" || echo "missing")"
command=$(registered_command)
say "  the vornixgame: handler ($handler_key): $command"
say ""
say "W4. Open the link vornixgame://resume as the shell would: the registered command with %1"
say "    replaced by the link (Wine's own 'start' looks for handlers under HKLM only)"
program=$(printf '%s\n' "$command" | sed -n 's/^"\([^"]*\)" "%1"$/\1/p')
if [ -z "$program" ]; then
  say "  the registered command is not of the form \"<program>\" \"%1\""
  exit 1
fi
wininstall=$installed bootstrap_program=$program run_windows_bootstrap "vornixgame://resume"
say ""
say "W5. Uninstall it (silent): msiexec /x vornix-*.msi /qn"
run_msiexec /x
say "  the Start-menu shortcut: $([ -f "$shortcut" ] && echo "still there" || echo "removed")"
say "  the link handler: $(registered_command | grep -q . && echo "still registered" || echo "removed")"
say "  left in the install root (what the game wrote after the install):"
(cd "$installed" && find . -mindepth 1 -type f | sort | sed 's|^\./|    |')
