#!/usr/bin/env bash
# The Windows build of the parts that need neither Qt nor FFmpeg (link/ with its Winsock file,
# mp4/, the media units, the YUY2 conversion, the download rules), cross-compiled with Debian's
# mingw-w64 toolchain against GoogleTest built from Debian's googletest sources, and their tests
# run under Wine. Everything Wine runs (its server included, which owns the sockets) lives in one
# private network namespace with only loopback. Needs root (see netns-run.sh).
# usage: scripts/windows-tests.sh [build dir, default build-windows]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-windows}")
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Debug -DMIROVAN_PORTABLE_ONLY=ON >/dev/null
cmake --build "$build" -j "$jobs"

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# A server of this prefix left from an interrupted run would live outside the new namespace.
"$wineserver" -k 2>/dev/null || true
exec "$root/scripts/netns-run.sh" bash -c '
  set -u
  wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
  "$wine" wineboot --init >/dev/null 2>&1 || true  # the prefix, made once before tests run in parallel
  # One wine server for the whole run: a server that exits after each test can drop the next
  # test that connects while it shuts down ("recvmsg: Connection reset by peer"). A test that
  # fails is run once more, for the same reason; a real fault fails both times.
  "$3" -p
  ctest --test-dir "$1" -j "$2" --output-on-failure --timeout 300 --repeat until-pass:2
  status=$?
  "$3" -k 2>/dev/null || true
  exit $status' windows-tests "$build" "$jobs" "$wineserver"
