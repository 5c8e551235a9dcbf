#!/usr/bin/env bash
# The program as shipped: it starts, listens on its fixed ports, stays hidden
# in the tray (or shows its window where there is no tray), and ends with exit
# code 0 on "&Salir"-like ends: a close command from the window system and a
# termination request. Runs in a private network namespace of its own, so the
# fixed ports are ours and nothing leaves the machine.
# Usage: program_test.sh path/to/zaravu path/to/sendclose
set -u
zaravu=$(readlink -f "$1")
sendclose=$(readlink -f "$2")

if [ -z "${ZARAVU_IN_NAMESPACE:-}" ]; then
  if ! unshare -rn true 2>/dev/null; then
    echo "SKIPPED: cannot make a private network namespace here (unshare -rn)"
    exit 77
  fi
  ZARAVU_IN_NAMESPACE=1 exec unshare -rn bash "$0" "$@"
fi
ip link set lo up

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/inbox" "$work/outbox"
printf '127.0.0.1 Este equipo\n' > "$work/users.cfg"
cd "$work" || exit 1

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_for() { for _ in $(seq 1 100); do "$@" && return 0; sleep 0.1; done; return 1; }
# Ends a process: a termination request, up to 10 s to end, then a kill.
# Its exit status, or 137 after the kill.
stop() {
  kill -TERM "$1" 2>/dev/null
  for _ in $(seq 1 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null
  wait "$1"
}

# 1. Offscreen: it listens on both ports, and a termination request ends it with 0.
QT_QPA_PLATFORM=offscreen "$zaravu" >"$work/log1" 2>&1 &
pid=$!
if wait_for listening 6711 && wait_for listening 6712; then pass "listens on 6711 and 6712"; else fail "does not listen"; fi
stop $pid; code=$?
[ $code -eq 0 ] && pass "termination request ends it with exit code 0" || fail "exit code $code after SIGTERM"

# 2. A second instance on another folder cannot have the ports: the start-up
# error shows in a message box, and the program ends with 0 when the box is
# answered. (On the same folder a second start shows the first one instead.)
QT_QPA_PLATFORM=offscreen "$zaravu" >"$work/log2" 2>&1 &
first=$!
wait_for listening 6711
mkdir -p "$work/other/inbox" "$work/other/outbox"
QT_QPA_PLATFORM=offscreen "$zaravu" --dir "$work/other" >"$work/log3" 2>&1 &
second=$!
error_logged() { grep -q "puerto 6711" "$work/log3"; }
if wait_for error_logged && kill -0 $second 2>/dev/null; then
  pass "a start-up error is logged and waits in its message box"
else
  fail "second instance ended or logged no start-up error: $(cat "$work/log3")"
fi
stop $second; code=$?
[ $code -eq 0 ] && pass "start-up error ends with exit code 0" || fail "exit code $code after a start-up error"
stop $first

# 3. A pipe as users.cfg holds nothing up: the start ends, the running
# instance answers the command line, and a termination request ends it with 0.
mkdir -p "$work/pipe/inbox" "$work/pipe/outbox"
mkfifo "$work/pipe/users.cfg"
QT_QPA_PLATFORM=offscreen "$zaravu" --dir "$work/pipe" >"$work/log6" 2>&1 &
pid=$!
wait_for listening 6711
# Each try is bounded: a start held on the pipe would hold "--status" as well.
answered=0
for _ in $(seq 1 50); do
  timeout 10 "$zaravu" --dir "$work/pipe" --status >"$work/status" 2>&1; code=$?
  [ $code -eq 124 ] && break
  grep -q "está en marcha" "$work/status" && { answered=1; break; }
  sleep 0.1
done
[ $answered -eq 1 ] && pass "a pipe as users.cfg: the start ends and the instance answers" \
  || fail "a pipe as users.cfg holds the start (--status: $(head -c 200 "$work/status"))"
grep -q "(0 equipos)" "$work/status" && pass "a pipe as users.cfg gives an empty book" \
  || fail "the book from a pipe: $(grep -a equipos "$work/status")"
stop $pid; code=$?
[ $code -eq 0 ] && pass "then a termination request ends it with 0" || fail "exit code $code after SIGTERM"

# 4. A start held anywhere ends on a termination request, with 0: here the
# display takes the connection and never answers (an abstract socket, which
# belongs to this network namespace alone).
python3 - "$work/display-ready" "$work/display-held" <<'PY' &
import socket, sys, time
server = socket.socket(socket.AF_UNIX)
server.bind("\0/tmp/.X11-unix/X77")
server.listen(4)
open(sys.argv[1], "w").close()
client, _ = server.accept()
open(sys.argv[2], "w").close()
time.sleep(600)
PY
silent=$!
wait_for test -e "$work/display-ready"
(unset WAYLAND_DISPLAY; DISPLAY=:77 QT_QPA_PLATFORM=xcb exec "$zaravu" >"$work/log7" 2>&1) &
pid=$!
if wait_for test -e "$work/display-held"; then
  stop $pid; code=$?
  [ $code -eq 0 ] && pass "a start held by its display ends on SIGTERM with 0" \
    || fail "exit code $code after SIGTERM while the display held the start"
else
  fail "the start never reached the silent display: $(cat "$work/log7")"; stop $pid
fi
kill $silent 2>/dev/null

# 5. On a real X server: hidden in the tray, or shown without one.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  # The server picks a free display and tells it once it accepts clients.
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset 5>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  display_told() { grep -q '^[0-9]' "$work/display"; }
  wait_for display_told || fail "Xvfb told no display"
  DISPLAY=":$(head -n1 "$work/display")"
  export DISPLAY
  boxes_mapped() { xdotool search --onlyvisible --name '^Boxes$' >/dev/null 2>&1; }

  unset QT_QPA_PLATFORM
  "$zaravu" >"$work/log4" 2>&1 &
  pid=$!
  if wait_for boxes_mapped; then pass "without a tray the main window shows"; else fail "no window without a tray"; fi
  # A close command from the window system ends it like "&Salir".
  "$sendclose" Boxes || fail "no window named Boxes to close"
  for _ in $(seq 1 50); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then fail "close command did not end it"; fi
  stop $pid; code=$?
  [ $code -eq 0 ] && pass "a close command ends it with exit code 0" || fail "exit code $code after a close command"

  if command -v trayer >/dev/null; then
    trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
    tray=$!
    tray_up() { xdotool search --class trayer >/dev/null 2>&1; }
    wait_for tray_up || fail "the tray did not come up"
    "$zaravu" >"$work/log5" 2>&1 &
    pid=$!
    # Docked: the icon's window sits in the tray's tree.
    docked() { xwininfo -root -tree 2>/dev/null | grep -qi 'zaravu'; }
    wait_for docked
    if boxes_mapped; then fail "with a tray the main window shows at start"; else pass "with a tray no window is mapped"; fi
    children=$(xwininfo -root -tree 2>/dev/null | grep -ci 'zaravu')
    [ "$children" -ge 1 ] && pass "the icon sits in the tray" || fail "no tray icon window found"
    stop $pid; code=$?
    [ $code -eq 0 ] && pass "ends with 0 from the tray" || fail "exit code $code"
    kill $tray 2>/dev/null
  fi
  kill $xvfb 2>/dev/null
else
  echo "note: Xvfb or xdotool missing, the X checks were not run"
fi

[ $failures -eq 0 ] || exit 1
