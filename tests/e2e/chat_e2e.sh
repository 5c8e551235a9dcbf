#!/usr/bin/env bash
# The chat across a real network: two network namespaces joined by a veth
# pair, each with its own address, working folder and users.cfg.
#  1. a main window in each: lines both ways, ticks set by incoming lines,
#     a ticked user whose host is down (unticked, the note in the pane, the
#     others still receive the line);
#  2. the other side's host is up but nothing listens there;
#  3. the program as shipped, started in one, takes a line from the other.
# Needs root; skipped without it.
# Usage: chat_e2e.sh path/to/chat_e2e_peer path/to/zaravu
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=netns.sh
. "$here/netns.sh"
# Networks 2 to 19: apart from the mail test's.
e2e_begin chat zch$$ "$(( ($$ % 18) + 2 ))" "$1" "$2"
down_ip=10.201.$net.3

fresh() { e2e_fresh_folders "$b_ip Beto" "$down_ip Caido" "$b_ip Beto otra vez" -- "$a_ip Ana"; }

# 1. Both ways between two main windows.
fresh
in_ns b "$peer_bin" answer "$work/b" "$work/a" > "$work/b.log" 2>&1 & pb=$!; pids+=("$pb")
if wait_for test -e "$work/b/ready"; then
  in_ns a "$peer_bin" start "$work/a" > "$work/a.log" 2>&1 & pa=$!; pids+=("$pa")
  wait "$pa"; ca=$?
else
  ca=1; echo "b never got ready"
fi
wait "$pb"; cb=$?
[ $ca -eq 0 ] && pass "a: lines both ways, the host that is down noted, ticks from the answer" \
  || { fail "side a"; cat "$work/a.log"; }
[ $cb -eq 0 ] && pass "b: the lines arrived and the answer went out" || { fail "side b"; cat "$work/b.log"; }
# The panes at the end, Windows-1252 shown in the terminal's UTF-8.
for side in a b; do
  echo "--- $side's pane:"
  iconv -f WINDOWS-1252 -t UTF-8 "$work/$side/pane.txt" 2>/dev/null | tr -d '\r'
done

# 2. Nobody listening on the peer's host.
fresh
if in_ns a "$peer_bin" alone "$work/a" > "$work/a.log" 2>&1; then
  pass "with nothing listening both entries are unticked with their notes"
else
  fail "nobody listening"; cat "$work/a.log"
fi

# 3. The program as shipped takes a line.
fresh
e2e_start_program b
if wait_for listening_in b 6712; then
  if in_ns a "$peer_bin" one "$work/a" > "$work/a.log" 2>&1; then pass "the program took a chat line"
  else fail "sending to the program"; cat "$work/a.log"; fi
else
  fail "the program does not listen on 6712"; cat "$work/zaravu.log"
fi
e2e_stop_program

e2e_finish
