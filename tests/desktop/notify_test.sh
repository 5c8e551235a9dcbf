#!/usr/bin/env bash
# Runs the notification tests on a private session bus with a real
# notification server (dunst) drawing on a virtual X server managed by
# openbox, dbus-monitor logging the calls, and a second bare bus without any
# service.
# Usage: notify_test.sh path/to/test_desktop_notify
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/desktop/desktop_session.sh
. "$here/desktop_session.sh"
for tool in dunst dunstctl dbus-monitor dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
done
desktop_begin "$@"
test_program=$(readlink -f "$1")
# On the X server, not the test programs' offscreen default: the keyboard
# test needs the window mapped where the window manager sees it.
export QT_QPA_PLATFORM=xcb

if command -v openbox >/dev/null; then
  openbox >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
  wait_for wm_running && export ZARAVU_TEST_WINDOW_MANAGER=openbox
fi

cat >"$work/dunstrc" <<'CONF'
[global]
    mouse_left_click = do_action, close_current
    timeout = 0
CONF
dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
pids+=($!)
check "dunst serves notifications" wait_for bus_has org.freedesktop.Notifications
dbus-monitor --session "interface='org.freedesktop.Notifications'" \
  "type='method_return'" >"$work/monitor.log" 2>&1 &
pids+=($!)
wait_for grep -q NameAcquired "$work/monitor.log"
export ZARAVU_TEST_MONITOR_LOG="$work/monitor.log"

# The bare bus: no service files, nothing to activate.
cat >"$work/bare.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/bare.conf" --print-address=6 --nofork 6>"$work/bare.address" &
pids+=($!)
wait_for test -s "$work/bare.address"
ZARAVU_TEST_BARE_BUS=$(head -1 "$work/bare.address")
export ZARAVU_TEST_BARE_BUS

"$test_program" || fail "the notification tests"
[ -n "${ZARAVU_DESKTOP_KEEP:-}" ] && cp "$work/monitor.log" "$ZARAVU_DESKTOP_KEEP.monitor.log"
[ $failures -eq 0 ] || { tail -n 30 "$work/dunst.log" "$work/monitor.log"; exit 1; }
