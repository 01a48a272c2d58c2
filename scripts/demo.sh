#!/usr/bin/env bash
# Starts the device simulator with the demo recordings on 127.0.0.1 and the program beside it.
# Both run in a private network namespace when possible, so only loopback can be reached.
set -euo pipefail
bin=${1:-build/bin}
root=$(cd "$(dirname "$0")/.." && pwd)
recordings="$root/demo-recordings"

# As root, or where unprivileged user namespaces are allowed.
if [ -z "${MIROVAN_IN_NETNS:-}" ] && "$root/scripts/netns-run.sh" true 2>/dev/null; then
  export MIROVAN_IN_NETNS=1
  exec "$root/scripts/netns-run.sh" bash "$0" "$bin"
fi
[ -n "${MIROVAN_IN_NETNS:-}" ] ||
  echo "Note: no private network namespace here; only type 127.0.0.1 in the IP field."

if [ ! -f "$recordings/.complete" ]; then
  echo "Making the demo recordings in $recordings (once) ..."
  "$bin/mirovan-devicesim" --make-demo "$recordings"
  touch "$recordings/.complete"
fi

"$bin/mirovan-devicesim" --recordings "$recordings" &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
sleep 0.5

echo
echo "The demo device is running on 127.0.0.1."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No screen to show a window on: the same work from the command line.
  downloads="$root/demo-downloads"
  echo "No display found: listing and downloading today's recordings with mirovan-cli."
  echo
  echo "\$ mirovan-cli list --device 127.0.0.1"
  "$bin/mirovan-cli" list --device 127.0.0.1
  echo
  echo "\$ mirovan-cli download --device 127.0.0.1 --out $downloads"
  "$bin/mirovan-cli" download --device 127.0.0.1 --out "$downloads" >/dev/null
  echo
  ls -l "$downloads"
else
  echo "In Mirovan (its IP field shows 127.0.0.1) press connect, then Query, pick a recording, Play;"
  echo "Download opens the download dialog."
  echo
  "$bin/mirovan" --device 127.0.0.1
fi
