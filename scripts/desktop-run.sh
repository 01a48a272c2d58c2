#!/usr/bin/env bash
# Runs a command on a private X server with a real window manager (jwm), so that stacking, focus
# and full-screen faults show as they do on a desktop. Usage: desktop-run.sh [-s WxH] CMD [ARGS...]
# The X server picks a free display itself; both end with the command, whose exit code is kept.
set -euo pipefail
size=1280x1024
if [ "${1:-}" = -s ]; then
  size=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [-s WxH] CMD [ARGS...]" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid='' wm_pid=''
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The display number is chosen here, not by the server (-displayfd alone): in a private network
# namespace the server sees no other server's socket and would take a number in use, sharing its
# files in /tmp (the socket path, the compiled keymap) with the servers of concurrent runs. With
# a number given, the server's lock file refuses a taken one; then another is tried.
display_number=''
for _ in $(seq 1 50); do
  candidate=$((1000 + RANDOM % 30000))
  rm -f "$work/display"
  mkfifo "$work/display"
  # -noreset: a server that resets when its last client leaves refuses connections for a moment,
  # and the window manager's first one can fall into it.
  Xvfb ":$candidate" -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  ready=''
  read -r ready <"$work/display" || true
  if [ "$ready" = "$candidate" ]; then
    display_number=$candidate
    break
  fi
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=''
done
[ -n "$display_number" ] || { cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display_number"

# A minimal jwm set-up: no tray, no menus, focus follows clicks; windows are managed and stacked.
cat >"$work/jwmrc" <<'EOF'
<?xml version="1.0"?>
<JWM>
  <FocusModel>click</FocusModel>
  <Desktops width="1" height="1"/>
</JWM>
EOF
HOME="$work" jwm -f "$work/jwmrc" >"$work/wm.log" 2>&1 &
wm_pid=$!
# Ready once the window manager has announced itself on the root window.
for _ in $(seq 1 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { echo "desktop-run: the window manager did not start" >&2; cat "$work/wm.log" >&2; exit 1; }

set +e
"$@"
status=$?
set -e
exit "$status"
