#!/bin/sh
# A launcher in a shell script: tell the bootstrap the launcher is up, then run the game client.
# The bootstrap starts it in <install root>/versions/<n>, and vornix-ready lies in the install
# root. Without a bootstrap waiting (started by hand), vornix-ready says so and the launcher goes on.
../../vornix-ready || echo "launcher: no bootstrap is waiting" >&2
exec "$(pwd)/vornix.tarnwick.exe" "$@"
