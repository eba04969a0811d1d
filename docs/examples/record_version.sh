#!/bin/sh
# An updater's last step in a shell script: version N is in versions/N, moved there whole (see
# docs/sdk.md). Promote it: vornix-state checks it as the bootstrap will and records it as current
# and pending until its launcher confirms it, the old current kept to roll back to. The players'
# tools lie in the install root, beside the bootstrap. vornix-state takes the state lock itself:
# never run it under flock.
# Usage: record_version.sh INSTALL_ROOT N
set -eu
root=$1
version=$2

state=$("$root/vornix-state" promote "$root" "$version") || exit 1
eval "$state"
echo "promoted version $version (previous: $previous, pending: $pending)"
