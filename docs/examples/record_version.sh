#!/bin/sh
# An updater's last step in a shell script: record version N as current, keeping the old current
# version to roll back to. vornix-state takes the state lock itself: never run it under flock.
# Usage: record_version.sh INSTALL_ROOT N
set -eu
root=$1
version=$2

# Read the record (the lock= line is left out; it names the lock file for flock users).
state=$(vornix-state show "$root") || exit 1
eval "$(printf '%s\n' "$state" | grep -v '^lock=')"
highest=$(( highest > version ? highest : version ))
if [ "$current" = "$version" ]; then previous_now=$previous; else previous_now=$current; fi

# Saved only when no other program changed current or previous since the read above.
vornix-state set "$root" --if current="$current" --if previous="$previous" \
  current="$version" previous="$previous_now" pending=0 attempts=0 highest="$highest"
echo "recorded version $version (previous: $previous_now)"
