# The demo's channel step (sourced by scripts/demo.sh, which defines say, make_version_files,
# run_bootstrap, make_windows_version and run_windows_bootstrap): a publisher adds version 3 to a
# channel of static files, nginx serves it on 127.0.0.1 (started unprivileged from a configuration
# of its own, tests/servers/test_servers.sh), and the install's vornix-update fetches, checks,
# places and promotes it; then the bootstrap starts the new version.

# Started once for both steps, stopped when the demo ends.
channel_servers=""
start_channel_servers() {
  [ -n "$channel_servers" ] && return 0
  channel_servers=$(mktemp -d /tmp/vornix-demo-channel-XXXXXX)
  # nginx runs as nobody when the demo runs as root: it must reach the folder it serves.
  chmod 0755 "$channel_servers"
  sh "$repo/tests/servers/test_servers.sh" start "$channel_servers/servers" >/dev/null
  channel_origin=$(sed -n 's/^origin //p' "$channel_servers/servers/servers.txt")
  channel_www=$(sed -n 's/^origin_root //p' "$channel_servers/servers/servers.txt")
}
stop_channel_servers() {
  [ -n "$channel_servers" ] || return 0
  sh "$repo/tests/servers/test_servers.sh" stop "$channel_servers/servers" >/dev/null 2>&1 || true
  rm -rf "$channel_servers"
  channel_servers=""
}

# Shows the updater at work: its progress bar on a terminal, else its JSON progress events.
run_updater() {
  set +e
  if [ -t 2 ]; then
    "$@"
  else
    "$@" --json | sed 's/^/  | /'
  fi
  code=${PIPESTATUS[0]}
  set -e
  say "  vornix-update exit code: $code"
}

# publish_version_three NAME MAKE_VERSION: publishes version 3 (made by MAKE_VERSION DIR 3) to
# the channel NAME on the demo's nginx.
publish_version_three() {
  local name=$1 make_version=$2
  local publisher=$channel_servers/publisher-$name
  "$make_version" "$publisher/versions/3" 3
  "$bin/vornix-publish" manifest "$publisher/versions/3" --sequence 3 --version 1.0.0.3 >/dev/null
  "$bin/vornix-publish" sign "$publisher/versions/3" \
    --private-key "$repo/keys/development_private_key.pem" >/dev/null
  "$bin/vornix-publish" channel add "$channel_www/$name" "$publisher/versions/3" \
    --private-key "$repo/keys/development_private_key.pem" | sed 's/^/  | /'
  chmod -R a+rX "$channel_www/$name"
}

channel_step_linux() {
  local label=$1
  say ""
  say "$label Update the install from a channel: vornix-publish channel add puts version 3 into a"
  say "   channel of static files, nginx serves it on 127.0.0.1, and vornix-update (beside the"
  say "   bootstrap in the install) checks the signed pointer and manifest, fetches what no installed"
  say "   version holds, verifies, places and promotes version 3."
  start_channel_servers
  publish_version_three linux make_version_files
  say "   vornix-update --channel $channel_origin/linux"
  cp "$bin/vornix-update" "$install/"
  run_updater "$install/vornix-update" --channel "$channel_origin/linux" "$install"
  say "  state afterwards (version 3 current, pending its launcher's confirmation):"
  show_state
  say "   The next start runs version 3:"
  run_bootstrap
}

channel_step_windows() {
  local label=$1
  say ""
  say "$label The same update with vornix-update.exe under Wine (WinHTTP against the same nginx):"
  build_phase "  building vornix-update.exe" cmake --build build-windows -j "$(nproc)" --target vornix-update
  start_channel_servers
  publish_version_three windows make_windows_version
  say "   wine vornix-update.exe --channel $channel_origin/windows"
  cp "$winbin/vornix-update.exe" "$wininstall/"
  run_updater wine "$wininstall/vornix-update.exe" --channel "$channel_origin/windows" \
    "$(winepath -w "$wininstall")"
  say "  state afterwards:"
  show_windows_state
  say "   The next start runs version 3:"
  run_windows_bootstrap
}
