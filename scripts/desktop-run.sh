#!/usr/bin/env bash
# Runs a command on a private X server with a real window manager (jwm), so that stacking, focus
# and full-screen faults show as they do on a desktop. Usage: desktop-run.sh [-s WxH] CMD [ARGS...]
# The X server and the window manager end with the command, whose exit code is kept.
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

# The display number is taken here, not by the X server's own search: each test runs in a network
# namespace of its own (netns-run.sh), where the server's socket for :0 is always free, so every
# server would pick :0, and what they share across namespaces (the keymap file each compiles,
# named after its display; the socket file) would break one another under parallel tests: the
# server dies with "Failed to compile keymap" and the window manager finds no display. A number
# is ours while we hold the lock on its file here, which the server and everything started
# under it inherit, so it is free again only once they have all ended.
lock_dir=/tmp/mirovan-displays
mkdir -p "$lock_dir"
first=$((100 + RANDOM % 800))
display_number=''
for offset in $(seq 0 899); do
  n=$((100 + (first - 100 + offset) % 900))
  [ -e "/tmp/.X$n-lock" ] && continue  # an X server of someone else's
  exec {lock_fd}>"$lock_dir/$n.lock"
  if ! flock -n "$lock_fd"; then
    exec {lock_fd}>&-
    continue
  fi
  rm -f "$work/display"
  mkfifo "$work/display"
  # The server writes the number to descriptor 3 once it accepts clients; it ends at once when
  # it cannot have the display. -noreset: by default it starts itself over whenever its last
  # client leaves, and a client that comes meanwhile (the window manager after the first check
  # below) finds no display.
  Xvfb ":$n" -displayfd 3 -noreset -screen 0 "${size}x24" -nolisten tcp 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  read -r display_number <"$work/display" || true
  [ -n "$display_number" ] && break
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=''
  exec {lock_fd}>&-
done
[ -n "$display_number" ] || { echo "desktop-run: no X server started" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display_number"
# Ready once a client gets in (bounded only for a server that will never answer).
x_ready() { timeout 10 xprop -root -len 0 _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1; }
# wait_until CHECK PID MESSAGE LOG: polls CHECK for up to 30 s while PID lives; fails saying
# MESSAGE, with LOG, when CHECK never passes.
wait_until() {
  for _ in $(seq 1 600); do
    "$1" && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.05
  done
  "$1" || { echo "desktop-run: $3" >&2; cat "$4" >&2; exit 1; }
}
wait_until x_ready "$xvfb_pid" "the X server does not answer" "$work/xvfb.log"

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
# Ready once the window manager has announced itself on the root window. A loaded machine may
# take a while to start it; the bound is only for a window manager that will never come.
wm_ready() { timeout 10 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until wm_ready "$wm_pid" "the window manager did not start" "$work/wm.log"

set +e
"$@"
status=$?
set -e
exit "$status"
