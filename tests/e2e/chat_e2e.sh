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
peer_bin=$(readlink -f "$1")
zaravu=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=netns.sh
. "$here/netns.sh"

if ! netns_available; then
  echo "SKIPPED: the chat end-to-end test needs root and network namespaces (ip netns)"
  exit 77
fi

prefix=zch$$
net=$(( ($$ % 18) + 2 ))   # 2 to 19: apart from the mail test's networks
a_ip=10.201.$net.1
b_ip=10.201.$net.2
down_ip=10.201.$net.3
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  netns_down "$prefix"
  rm -rf "$work"
}
trap cleanup EXIT
netns_up "$prefix" "$net"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
in_ns() { local side=$1; shift; ip netns exec "${prefix}${side}" env QT_QPA_PLATFORM=offscreen "$@"; }
wait_for() { for _ in $(seq 1 300); do "$@" && return 0; sleep 0.1; done; return 1; }
listening_in() { ip netns exec "${prefix}$1" ss -ltnH 2>/dev/null | grep -q "0.0.0.0:$2 "; }

fresh() {
  rm -rf "$work/a" "$work/b"
  mkdir -p "$work/a/inbox" "$work/a/outbox" "$work/b/inbox" "$work/b/outbox"
  printf '%s Beto\r\n%s Caido\r\n%s Beto otra vez\r\n' "$b_ip" "$down_ip" "$b_ip" > "$work/a/users.cfg"
  printf '%s Ana\r\n' "$a_ip" > "$work/b/users.cfg"
}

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
(cd "$work/b" && exec ip netns exec "${prefix}b" env QT_QPA_PLATFORM=offscreen "$zaravu") \
  > "$work/zaravu.log" 2>&1 & pz=$!; pids+=("$pz")
if wait_for listening_in b 6712; then
  if in_ns a "$peer_bin" one "$work/a" > "$work/a.log" 2>&1; then pass "the program took a chat line"
  else fail "sending to the program"; cat "$work/a.log"; fi
else
  fail "the program does not listen on 6712"; cat "$work/zaravu.log"
fi
kill -TERM "$pz"; wait "$pz"; cz=$?
[ $cz -eq 0 ] && pass "the program ended with exit code 0" || fail "the program's exit code $cz"

echo "$failures failure(s)"
[ $failures -eq 0 ]
