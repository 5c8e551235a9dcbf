#!/usr/bin/env bash
# The program on a Wayland compositor without X: a headless sway, run by a
# user of its own (sway refuses root), the program in a private network
# namespace so it may hold its fixed ports. Checks that outside the skin's
# region the desktop shows, that a drag on the skin moves the window, and
# that the chat user list stays above the main window once that has the
# focus. A virtual pointer (wl_pointer.py) and wtype stand in for the
# user's hands. ZARAVU_SCREENSHOTS=FOLDER keeps the pictures.
# Usage: wayland_test.sh path/to/zaravu path/to/make-demo.sh path/to/wl_pointer.py
set -u
if [ "$(id -u)" != 0 ]; then echo "SKIPPED: needs root for another uid and a namespace"; exit 77; fi
for tool in sway swaymsg grim wtype convert python3 setpriv unshare; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
done
zaravu=$(readlink -f "$1")
make_demo=$(readlink -f "$2")
pointer=$(readlink -f "$3")
uid=${ZARAVU_WAYLAND_UID:-64711}
work=$(mktemp -d)
chmod 755 "$work"
failures=0
pids=()
finish() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
wait_for() { for _ in $(seq 1 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }

# The desktop is one colour the skin never has, so a pixel tells which it is.
desktop=c83232
mkdir -p "$work/run" "$work/home"
cat >"$work/sway.cfg" <<CFG
output HEADLESS-1 resolution 1024x768 bg #$desktop solid_color
default_border none
CFG
"$make_demo" "$work/demo" >/dev/null
# A message with an attachment in the inbox, for the save dialog below:
# written by the command line with no instance running, then moved in.
printf 'plano' >"$work/plano.txt"
(cd "$work/demo" && echo "adjunto" | QT_QPA_PLATFORM=offscreen "$zaravu" --send --to "Este equipo" \
  --subject "Con adjunto" --attach "$work/plano.txt") >/dev/null 2>&1
mv "$work"/demo/outbox/*.txt "$work/demo/inbox/2027-01-04 @ 09.00'000.txt" ||
  { echo "FAIL: no message with an attachment was written"; exit 1; }
chown -R "$uid:$uid" "$work/run" "$work/home" "$work/demo"
chmod 700 "$work/run"
as_user=(setpriv "--reuid=$uid" "--regid=$uid" --clear-groups env -i PATH=/usr/bin:/bin
  HOME="$work/home" XDG_RUNTIME_DIR="$work/run" WAYLAND_DISPLAY=wayland-1 ZARAVU_OUTPUT_SIZE=1024x768)
"${as_user[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$work/sway.cfg" >"$work/sway.log" 2>&1 &
pids+=($!)
# shellcheck disable=SC2012  # one socket of a name sway chose
socket() { ls "$work"/run/sway-ipc.*.sock 2>/dev/null | head -1; }
wait_for test -S "$work/run/wayland-1" && wait_for test -n "$(socket)" ||
  { echo "FAIL: sway did not start: $(tail -5 "$work/sway.log")"; exit 1; }
export SWAYSOCK
SWAYSOCK=$(socket)

# No X server is offered: the program runs on the compositor itself.
# shellcheck disable=SC2016  # expanded by the inner shell
unshare -n bash -c 'ip link set lo up; cd "$1"; shift; exec "$@"' _ "$work/demo" \
  "${as_user[@]}" QT_QPA_PLATFORM=wayland "$zaravu" >"$work/zaravu.log" 2>&1 &
pids+=($!)
# x y of the main window as sway has it, empty until it is mapped.
where() { swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("app_id") == "zaravu" and n.get("name") == "Boxes": print(n["rect"]["x"], n["rect"]["y"])
    for c in n.get("nodes", []) + n.get("floating_nodes", []): walk(c)
walk(json.load(sys.stdin))'; }
mapped() { test -n "$(where)"; }
check "the main window maps on the compositor" wait_for mapped
shot() { "${as_user[@]}" grim "$work/run/shot.png" && cp "$work/run/shot.png" "$work/$1"; }
pixel() { convert "$work/$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6 | tr 'A-F' 'a-f'; }
read -r wx wy <<<"$(where)"
# Its first frame is on screen once the skin shows in the middle of its top.
drawn() { shot shaped.png && test "$(pixel shaped.png $((wx + 240)) $((wy + 30)))" != $desktop; }
check "the window draws its first frame" wait_for drawn
# Corners outside the skin's region, and points on the skin.
for at in "4 4" "4 410" "10 300" "470 240" "40 20"; do
  read -r x y <<<"$at"
  check "outside the region ($x, $y) the desktop shows" test "$(pixel shaped.png $((wx + x)) $((wy + y)))" = $desktop
done
for at in "20 180" "240 30" "300 410"; do
  read -r x y <<<"$at"
  check "on the skin ($x, $y) the window shows" test "$(pixel shaped.png $((wx + x)) $((wy + y)))" != $desktop
done
# A drag from the skin between the inbox button and the top edge moves the
# window with it: the program hands the move to the compositor.
"${as_user[@]}" python3 "$pointer" drag $((wx + 30)) $((wy + 120)) 60 40
moved() { test "$(where)" = "$((wx + 60)) $((wy + 40))"; }
check "a drag on the skin moves the window by the drag ($(where))" wait_for moved
read -r wx wy <<<"$(where)"

# The chat view by keyboard; its list shows beside the window.
"${as_user[@]}" wtype -s 300 -M ctrl -k 3 -m ctrl
listed() { shot list.png && test "$(pixel list.png $((wx + 481 + 30)) $((wy + 80)))" != $desktop; }
check "Ctrl+3 shows the chat user list beside the window" wait_for listed
# The main window takes the focus (a click on its skin): the list stays.
"${as_user[@]}" python3 "$pointer" click $((wx + 30)) $((wy + 120))
focused_main() { swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("focused"): sys.exit(0 if n.get("name") == "Boxes" else 1)
    for c in n.get("nodes", []) + n.get("floating_nodes", []): walk(c)
walk(json.load(sys.stdin)); sys.exit(1)'; }
check "the main window takes the focus" wait_for focused_main
shot focused.png
check "the list stays above once the main window has the focus" \
  test "$(pixel focused.png $((wx + 481 + 30)) $((wy + 80)))" != $desktop


# A dialog beside the chat list, the list shown and hidden: the compositor
# dismisses the list's pop-up when a dialog takes the keyboard, which is no
# close the user asked for. The program lives, the list comes back, and the
# text being written is still there: it goes out when the box is closed.
zaravu_pid=${pids[1]}
alive() { kill -0 "$zaravu_pid" 2>/dev/null; }
key() { "${as_user[@]}" wtype -s 300 "$@"; }
click() { "${as_user[@]}" python3 "$pointer" click $((wx + $1)) $((wy + $2)); }
# A window of the program other than the two of the skin.
dialog_open() { swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("app_id") == "zaravu" and n.get("name") not in ("Boxes", None, "DizeZuzuList"): sys.exit(0)
    for c in n.get("nodes", []) + n.get("floating_nodes", []): walk(c)
walk(json.load(sys.stdin)); sys.exit(1)'; }
list_shown() { shot list-now.png && test "$(pixel list-now.png $((wx + 481 + 30)) $((wy + 80)))" != $desktop; }
list_hidden() { ! list_shown; }
stored() { grep -rqs -- "$1" "$work/demo/inbox"; }
list=shown
for state in shown hidden; do
  if [ $list != $state ]; then
    click 30 120
    key -M ctrl -k 3 -m ctrl
    check "the list is $state by Ctrl+3" wait_for "list_$state"
    list=$state
  fi
  for dialog in recipient attach about save; do
    case_name="$dialog, list $state"
    text="texto-$dialog-$state"
    key -M ctrl -k n -m ctrl
    click 280 238
    key "$text"
    case $dialog in
      recipient) key -M alt -k e -m alt ;;
      attach) click 127 396 ;;
      about) key -k F1 ;;
      save)
        # The inbox's message read, its attachment's "Guardar…".
        key -M ctrl -k 1 -m ctrl
        sleep 1
        click 150 72
        key -k Return
        sleep 1
        click 150 315
        click 389 290
        ;;
    esac
    check "$case_name: the dialog opens" wait_for dialog_open
    check "$case_name: the program lives with the dialog open" alive
    key -k Escape
    gone() { ! dialog_open; }
    check "$case_name: the dialog closes" wait_for gone
    check "$case_name: the program lives after the dialog" alive
    check "$case_name: the list is $state again" wait_for "list_$state"
    # The text written before the dialog is sent to this workstation itself
    # (the save dialog's was left for the inbox: a new one is written).
    if [ $dialog = save ]; then
      key -M ctrl -k n -m ctrl
      click 280 238
      key "$text"
    fi
    click 240 84
    key -M ctrl -k a -m ctrl
    key "Este equipo"
    key -M alt -k e -m alt
    check "$case_name: the text written before arrives" wait_for stored "$text"
  done
done


if [ -n "${ZARAVU_SCREENSHOTS:-}" ]; then
  cp "$work/shaped.png" "$ZARAVU_SCREENSHOTS/wayland-shaped.png"
  cp "$work/focused.png" "$ZARAVU_SCREENSHOTS/wayland-chat-list.png"
fi
[ $failures -eq 0 ] || { echo "logs:"; tail -n 20 "$work"/*.log; exit 1; }
echo "wayland test passed"
