#!/usr/bin/env bash
# Runs a command in a private network namespace where only loopback exists, so nothing it
# starts can reach an address outside this machine. Needs root (or unprivileged user namespaces).
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- /bin/sh -c 'ip link set lo up && exec "$@"' netns-run "$@"
fi
exec unshare --map-root-user --net -- /bin/sh -c 'ip link set lo up && exec "$@"' netns-run "$@"
