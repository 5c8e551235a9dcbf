# Shared frame of the desktop tests: a private network namespace (so the
# program may hold its fixed ports and nothing leaves the machine), a private
# session bus and a virtual X server. Source it from a test run as
#   desktop_begin "$@"   (re-executes the test inside the namespace and bus)
# then use the helpers below. Sets work, failures; every started pid in pids
# ends on exit.
# shellcheck shell=bash

desktop_begin() {
  if [ -z "${ZARAVU_DESKTOP_INSIDE:-}" ]; then
    for tool in Xvfb dbus-run-session xdotool gdbus; do
      command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
    done
    if ! unshare -rn true 2>/dev/null; then
      echo "SKIPPED: cannot make a private network namespace here (unshare -rn)"
      exit 77
    fi
    ZARAVU_DESKTOP_INSIDE=1 exec unshare -rn dbus-run-session -- bash "$0" "$@"
  fi
  ip link set lo up
  failures=0
  pids=()
  work=$(mktemp -d)
  trap desktop_end EXIT
  if [ -n "${ZARAVU_DESKTOP_KEEP:-}" ]; then trap 'cp -r "$work" "$ZARAVU_DESKTOP_KEEP"; desktop_end' EXIT; fi
  # A display of our own: Xvfb picks a free number and tells it. -noreset:
  # an X server resets when its last client leaves, and a client that comes
  # during the reset (a loaded machine makes it long) cannot open the display.
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset 5>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  wait_for test -s "$work/display" || { echo "FAIL: Xvfb did not start"; exit 1; }
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
  wait_for xdotool getdisplaygeometry
  # Services the bus starts (a notification server) draw on this display.
  dbus-update-activation-environment DISPLAY 2>/dev/null
  unset QT_QPA_PLATFORM
}

desktop_end() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

# Waits for a condition: up to 20 s, polling every 0.1 s.
wait_for() { for _ in $(seq 1 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }

bus_has() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true; }

boxes_mapped() { xdotool search --onlyvisible --name '^Boxes$' >/dev/null 2>&1; }
