#!/usr/bin/env bash
# The test launcher of the Windows build: runs a Windows program under Wine, but only inside a
# private network namespace where loopback is all there is (scripts/windows-tests.sh makes it and
# sets WINEPREFIX), so a Windows test can reach nothing but 127.0.0.1.
set -euo pipefail
links=$(ip -o link show | awk -F': ' '{print $2}')
if [ "$links" != lo ]; then
  echo "wine-run.sh: not inside a private network namespace; use scripts/windows-tests.sh" >&2
  exit 1
fi
: "${WINEPREFIX:?wine-run.sh: WINEPREFIX is not set; use scripts/windows-tests.sh}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec "$(command -v wine64 || echo /usr/lib/wine/wine64)" "$@"
