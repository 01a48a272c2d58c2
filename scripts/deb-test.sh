#!/usr/bin/env bash
# Installs the Debian package into a fresh Debian 12 root (mmdebstrap; apt resolves the package's
# dependencies from the archive, as on a user's machine) and starts each program there, inside a
# private network namespace with only loopback: mirovan-cli --help, mirovan-devicesim --help, and
# the window under xvfb-run with --device 127.0.0.1 for a few seconds. Needs root.
# usage: scripts/deb-test.sh build-package/mirovan_VERSION_ARCH.deb
set -euo pipefail
deb=$(realpath "$1")
root=$(mktemp -d "${TMPDIR:-/tmp}/mirovan-debroot.XXXXXX")
trap 'rm -rf --one-file-system "$root"' EXIT

echo "Making a fresh Debian 12 root with $(basename "$deb") installed ..."
# The archive's own mirrors; Check-Valid-Until as on this machine, whose clock may lag a snapshot.
if ! mmdebstrap --quiet --variant=apt --aptopt='Acquire::Check-Valid-Until "false"' \
  --include=xvfb,xauth --include="$deb" \
  --hook-dir=/usr/share/mmdebstrap/hooks/file-mirror-automount \
  bookworm "$root" >"$root.log" 2>&1; then
  cat "$root.log"
  rm -f "$root.log"
  echo "FAIL: the package does not install on a fresh Debian 12" >&2
  exit 1
fi
rm -f "$root.log"

# The checks run in the fresh root; the window gets a few seconds and must still be running.
cat >"$root/check.sh" <<'CHECK'
set -eu
fail() { echo "FAIL: $*" >&2; exit 1; }
for p in mirovan mirovan-cli mirovan-devicesim; do
  libs=$(ldd "/usr/bin/$p")
  case $libs in *"not found"*) echo "$libs"; fail "$p: a library is missing" ;; esac
done
case $(ldd /usr/bin/mirovan-cli) in
  *"libortivel.so.0 => "*"/lib/x86_64-linux-gnu/libortivel.so.0 "*) ;;
  *) ldd /usr/bin/mirovan-cli; fail "libortivel.so.0 is not found in /usr/lib/x86_64-linux-gnu" ;;
esac
mirovan-cli --help | grep -q "usage: mirovan-cli" || fail "mirovan-cli --help"
mirovan-devicesim --help | grep -q "mirovan-devicesim --recordings" || fail "mirovan-devicesim --help"
xvfb-run -a sh -c '
  mirovan --device 127.0.0.1 2>/tmp/mirovan.err & pid=$!
  sleep 4
  if kill -0 $pid 2>/dev/null; then kill $pid; wait $pid 2>/dev/null; exit 0; fi
  cat /tmp/mirovan.err; exit 1' || fail "the window did not stay up"
echo "mirovan-cli, mirovan-devicesim and the window start in a fresh Debian 12 root: ok"
CHECK
unshare --net --mount --pid --fork -- sh -c '
  ip link set lo up
  mount -t proc proc "$1/proc"
  mount -t tmpfs tmpfs "$1/tmp"
  exec chroot "$1" /bin/sh /check.sh' deb-test "$root"
