#!/usr/bin/env bash
# Characters beyond Windows-1252 across a real network: two network
# namespaces joined by a veth pair, a recorder on the link.
#  1. b, a main window, waits; a's compose view sends "Reunión 😀 Łódź" with
#     a Cyrillic body, then the program as shipped in a sends the same by
#     --send and a chat line by --chat; b shows all of it whole (its own
#     checks) and answers the chat line;
#  2. both stored messages are the expected Windows-1252 bytes, every
#     character the code page lacks as its decimal reference;
#  3. --find 😀 (and the same in another letter case) finds both in b's inbox
#     and prints them in UTF-8;
#  4. the recorder saw exactly those bytes on the plain ports, and no UTF-8.
# Needs root, tcpdump; skipped without them.
# Usage: chars_e2e.sh path/to/chars_e2e_peer path/to/zaravu
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=netns.sh
. "$here/netns.sh"
e2e_begin chars zk$$ "$(( ($$ % 200) + 20 ))" "$1" "$2"
if ! command -v tcpdump >/dev/null; then echo "SKIPPED: needs tcpdump"; exit 77; fi
export LC_ALL=C.UTF-8

subject='Reunión 😀 Łódź'
chat_in='Привет 😀'
# As they go on the wire and into the files.
subject_bytes=$'Reuni\xf3n &#128512; &#321;\xf3d&#378;'
line1_bytes='&#1055;&#1088;&#1080;&#1074;&#1077;&#1090;, &#1082;&#1086;&#1083;&#1083;&#1077;&#1075;&#1080;!'
line2_bytes='&#1042;&#1089;&#1090;&#1088;&#1077;&#1095;&#1072; &#1074; 10:00 &#10003;'
chat_in_bytes='&#1055;&#1088;&#1080;&#1074;&#1077;&#1090; &#128512;'
chat_out_bytes='&#1057;&#1087;&#1072;&#1089;&#1080;&#1073;&#1086; &#10003; &#128077;'

e2e_fresh_folders "$b_ip Bea Bravo" --
# b's book as a person may save it today: UTF-8.
printf '%s Łucja Żak\r\n' "$a_ip" > "$work/b/users.cfg"
mkdir "$work/a/chat"
printf 'Привет, коллеги!\nВстреча в 10:00 ✓\n' > "$work/body.txt"
expected() { printf '%s\r\n%s\r\n%s\r\n%s\r\n' "$a_ip" "$subject_bytes" "$line1_bytes" "$line2_bytes"; }
cli() { local side=$1; shift; (cd "$work/$side" && in_ns "$side" "$zaravu" "$@"); }
inbox_count() { find "$work/b/inbox" -maxdepth 1 -name '*.txt' | wc -l; }

ip netns exec "${prefix}a" tcpdump -Z root --immediate-mode -i "${prefix}va" -U -w "$work/link.pcap" \
  > "$work/tcpdump.log" 2>&1 &
pid_dump=$!; pids+=("$pid_dump")
wait_for grep -q "listening on" "$work/tcpdump.log" || fail "the recorder did not start"

# 1. The window, then --send and --chat.
in_ns b "$peer_bin" receive "$work/b" > "$work/b.log" 2>&1 & pb=$!; pids+=("$pb")
wait_for test -e "$work/b/ready" || fail "b is not up"
if in_ns a "$peer_bin" send "$work/a" > "$work/a.log" 2>&1; then pass "a's compose view delivered it"
else fail "a's compose view"; cat "$work/a.log"; fi
e2e_start_program a
wait_for listening_in a 6712 || fail "the program in a does not listen"
cli a --send --to "Bea Bravo" --subject "$subject" --body-file "$work/body.txt" > "$work/send.log" 2>&1 \
  && pass "--send took it" || { fail "--send"; cat "$work/send.log"; }
two_arrived() { [ "$(inbox_count)" -eq 2 ]; }
wait_for two_arrived || fail "--send's message did not arrive"
cli a --chat --to "Bea Bravo" "$chat_in" > "$work/chat.log" 2>&1 \
  && pass "--chat took the line" || { fail "--chat"; cat "$work/chat.log"; }
wait "$pb"; cb=$?
[ $cb -eq 0 ] && pass "b showed everything whole and answered" || fail "b's checks"
cat "$work/b.log"
answer_in_history() { grep -rqF -- "$chat_out_bytes" "$work/a/chat"; }
wait_for answer_in_history && pass "a's history holds b's answer as references" \
  || { fail "a's history: $(cat "$work"/a/chat/* 2>/dev/null)"; }
e2e_stop_program

# 2. The stored bytes.
for file in "$work"/b/inbox/*.txt; do
  if cmp -s "$file" <(expected); then pass "stored byte for byte: $(basename "$file")"
  else fail "stored bytes differ"; od -c "$file" | head -12; fi
done

# 3. --find in b's inbox, printed in UTF-8.
for text in '😀' 'łÓDŹ' 'встреча'; do
  out=$(cli b --find "$text"); code=$?
  matches=$(grep -c $'\tŁucja Żak\tReunión 😀 Łódź\t' <<<"$out")
  [ $code -eq 0 ] && [ "$matches" -eq 2 ] && pass "--find $text finds both and prints them whole" \
    || fail "--find $text: $code $out"
done

# 4. The plain wire.
answer_on_wire() { [ -s "$work/link.pcap" ] && grep -aqF -- "$chat_out_bytes" "$work/link.pcap"; }
wait_for answer_on_wire
kill -INT "$pid_dump"; wait "$pid_dump" 2>/dev/null
count() { grep -aoF -- "$1" "$work/link.pcap" | wc -l; }
for what in subject_bytes line1_bytes line2_bytes; do
  n=$(LC_ALL=C count "${!what}")
  [ "$n" -eq 2 ] && pass "the wire carried $what twice, byte for byte" || fail "$what $n times on the wire"
done
[ "$(LC_ALL=C count "$chat_in_bytes")" -eq 1 ] && [ "$(LC_ALL=C count "$chat_out_bytes")" -eq 1 ] \
  && pass "each chat line went once, as references" || fail "the chat lines on the wire"
utf8=$(LC_ALL=C count $'\xf0\x9f\x98\x80')
cyrillic=$(LC_ALL=C count $'\xd0\x9f')
[ "$utf8" -eq 0 ] && [ "$cyrillic" -eq 0 ] && pass "no UTF-8 on the wire" \
  || fail "UTF-8 on the wire: $utf8 emoji, $cyrillic Cyrillic"
private=$(tcpdump -r "$work/link.pcap" -nn 'tcp dst port 6713 and tcp[tcpflags] & tcp-push != 0' 2>/dev/null | wc -l)
[ "$private" -eq 0 ] && pass "no data went to the private channel" || fail "$private data packets to 6713"

e2e_finish
