#!/usr/bin/env bash
# The program in its tray on both kinds of notification area, each on a
# private bus and X server: trayer (XEmbed), where a double-click opens the
# window and a right click the menu; and status-notifier-watcher with
# gtk-sni-tray-standalone (StatusNotifierItem), where the item's activation
# opens the window, the item carries the menu, and "Salir" from it ends the
# program with 0. ZARAVU_SCREENSHOTS=FOLDER keeps a picture of each tray.
# Usage: tray_test.sh path/to/zaravu path/to/make-demo.sh path/to/selection_owner
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/desktop/desktop_session.sh
. "$here/desktop_session.sh"
desktop_begin "$@"
zaravu=$(readlink -f "$1")
make_demo=$(readlink -f "$2")
selection_owner=$(readlink -f "$3")
"$make_demo" "$work/demo" >/dev/null
cd "$work/demo" || exit 1

listening() { (exec 3<>"/dev/tcp/127.0.0.1/6711") 2>/dev/null; }
ended() { ! kill -0 "$1" 2>/dev/null; }
shot() { [ -n "${ZARAVU_SCREENSHOTS:-}" ] && import -window root "$ZARAVU_SCREENSHOTS/$1"; }
# Our own tray item on the bus, by the watcher's list.
sni_items() {
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
    RegisteredStatusNotifierItems
}

# The watcher names items by their connection: ours is the one of our pid.
our_item() {
  local name
  for name in $(sni_items | grep -oE ':[0-9]+\.[0-9]+'); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null |
      grep -q "uint32 $pid," && echo "$name" && return 0
  done
  return 1
}

# --- XEmbed: trayer -----------------------------------------------------------
command -v trayer >/dev/null || { echo "SKIPPED: trayer is missing"; exit 77; }
trayer --edge bottom --align right --widthtype pixel --width 120 --height 32 \
  --transparent false --tint 0x203050 >"$work/trayer.log" 2>&1 &
tray=$!
# Without the tray every later wait would run to its end: stop here.
wait_for "$selection_owner" _NET_SYSTEM_TRAY_S0 && pass "trayer claims the tray" ||
  { fail "trayer claims the tray: $(cat "$work/trayer.log")"; exit 1; }
"$zaravu" >"$work/xembed.log" 2>&1 &
pid=$!
check "listens on its port under trayer" wait_for listening
icon_window() { xdotool search --classname zaravu 2>/dev/null | while read -r w; do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Width: \(16\|2[0-9]\|3[0-2]\)$' && echo "$w"; done | head -1; }
docked() { test -n "$(icon_window)"; }
check "the icon docks in trayer" wait_for docked
iconwin=$(icon_window)
[ -n "$iconwin" ] || { echo "FAIL: no icon to click"; exit 1; }
check "no window is mapped at start" test "$(boxes_mapped && echo shown)" = ""
check "no StatusNotifierItem without a watcher" test "$(bus_has org.kde.StatusNotifierWatcher && echo yes)" = ""
shot tray-xembed.png
# The right click opens the menu at the cursor, without the window.
eval "$(xdotool getwindowgeometry --shell "$iconwin")"
xdotool mousemove $((X + 8)) $((Y + 8)) click 3
# The menu: a mapped override-redirect window of ours, taller than the
# icon's tip, which also shows while the pointer rests on the icon.
menu_mapped() { xdotool search --onlyvisible --classname zaravu 2>/dev/null | while read -r w; do
    xwininfo -id "$w" | grep -q 'Override Redirect State: yes' &&
      [ "$(xwininfo -id "$w" | sed -n 's/.*Height: //p')" -gt 50 ] && echo "$w"; done | grep -q .; }
check "a right click on the icon opens the menu" wait_for menu_mapped
check "the menu opens without the window" test "$(boxes_mapped && echo shown)" = ""
shot tray-xembed-menu.png
xdotool key Escape
menu_closed() { ! menu_mapped; }
check "Escape closes the menu" wait_for menu_closed
# A double click opens the window.
xdotool mousemove $((X + 8)) $((Y + 8)) click --repeat 2 --delay 80 1
check "a double click on the icon maps the window" wait_for boxes_mapped
win=$(xdotool search --onlyvisible --name '^Boxes$' | head -1)
check "WM_CLASS is zaravu" bash -c "xprop -id $win WM_CLASS | grep -q '\"zaravu\", \"zaravu\"'"
check "the window carries the program's icon" bash -c "xprop -id $win _NET_WM_ICON | grep -q 'Icon'"
kill -TERM $pid; wait_for ended $pid || kill -9 "$pid"; wait $pid; code=$?
check "ends with 0 from trayer" test $code -eq 0
kill $tray; wait $tray 2>/dev/null

# --- A tray started after the program: XEmbed, then StatusNotifierItem --------
# The window shows for lack of a tray; a tray that comes 3 s later gets the
# icon, the window keeps the state the user left it in, and from then on the
# hide button hides it (no longer minimises) and the icon brings it back.
hide_button() { eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + 459)) $((Y + 26)) click 1; }
boxes_unmapped() { ! boxes_mapped; }
"$zaravu" >"$work/late-xembed.log" 2>&1 &
pid=$!
check "listens with no tray at all" wait_for listening
check "without a tray the window shows" wait_for boxes_mapped
sleep 3
trayer --edge bottom --align right --widthtype pixel --width 120 --height 32 \
  --transparent false --tint 0x203050 >"$work/trayer-late.log" 2>&1 &
tray=$!
wait_for "$selection_owner" _NET_SYSTEM_TRAY_S0
check "the icon docks in a tray started 3 s later" wait_for docked
check "the window stays as the user left it" boxes_mapped
hide_button "$(xdotool search --onlyvisible --name '^Boxes$' | head -1)"
check "now the hide button hides the window" wait_for boxes_unmapped
eval "$(xdotool getwindowgeometry --shell "$(icon_window)")"
xdotool mousemove $((X + 8)) $((Y + 8)) click --repeat 2 --delay 80 1
check "a double click on the late icon maps the window" wait_for boxes_mapped
kill -TERM $pid; wait_for ended $pid || kill -9 "$pid"; wait $pid
kill $tray; wait $tray 2>/dev/null

# --- StatusNotifierItem: status-notifier-watcher + gtk-sni-tray-standalone ----
for tool in status-notifier-watcher gtk-sni-tray-standalone; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
done
# The panel's watcher and host come 3 s after the program.
"$zaravu" >"$work/late-sni.log" 2>&1 &
late=$!
check "listens before any panel" wait_for listening
check "without a panel the window shows" wait_for boxes_mapped
sleep 3
status-notifier-watcher >"$work/watcher.log" 2>&1 &
pids+=($!)
wait_for bus_has org.kde.StatusNotifierWatcher
gtk-sni-tray-standalone --bottom >"$work/host.log" 2>&1 &
pids+=($!)
host_registered() { gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered | grep -q true; }
check "the panel registers as a host" wait_for host_registered
pid=$late
check "the item of a program started before the panel registers" wait_for our_item
hide_button "$(xdotool search --onlyvisible --name '^Boxes$' | head -1)"
check "the hide button hides the window once the panel is there" wait_for boxes_unmapped
gdbus call --session --dest "$(our_item)" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
check "activating the late item opens the window" wait_for boxes_mapped
kill -TERM $late; wait_for ended $late || kill -9 "$late"; wait $late

QT_LOGGING_RULES="qt.qpa.tray.debug=true" "$zaravu" >"$work/sni.log" 2>&1 &
pid=$!
check "listens on its port under the StatusNotifierItem panel" wait_for listening
check "the icon registers as a StatusNotifierItem" wait_for our_item
item=$(our_item)
prop() { gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"; }
# The menu comes with a second registration once the window has made it.
menu_path_now() { prop Menu | grep -o "'/[^']*'" | tr -d "'"; }
has_menu() { [ "$(menu_path_now)" = /MenuBar ]; }
check "the item carries a menu" wait_for has_menu
menu_path=$(menu_path_now)
has_pixmap() { prop IconPixmap | grep -q '[1-9]'; }
check "the item has the icon's picture" wait_for has_pixmap
check "no window is mapped at start" test "$(boxes_mapped && echo shown)" = ""
sleep 1
shot tray-sni.png
layout=$(gdbus call --session --dest "$item" --object-path "$menu_path" \
  --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
echo "$layout" >"$work/layout.txt"
for label in _Propiedades 'Acerca de...' _Salir; do
  check "the menu holds \"$label\"" grep -qF "'label': <'$label'>" "$work/layout.txt"
done
check "the menu has its separator" grep -qF "'type': <'separator'>" "$work/layout.txt"
# Activation maps the window.
gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
check "Activate maps the main window" wait_for boxes_mapped
# "Salir" through the menu ends the program with 0.
salir=$(grep -oE "\(([0-9]+), \{[^}]*'label': <'_Salir'>" "$work/layout.txt" | grep -oE '^\([0-9]+' | tr -d '(')
gdbus call --session --dest "$item" --object-path "$menu_path" \
  --method com.canonical.dbusmenu.Event "$salir" clicked '<0>' 0 >/dev/null
check "\"Salir\" from the menu ends the program" wait_for ended $pid || kill -9 "$pid"
wait $pid; code=$?
check "and its exit code is 0" test $code -eq 0

[ $failures -eq 0 ] || { echo "logs:"; tail -n 20 "$work"/*.log; exit 1; }
echo "tray test passed"
