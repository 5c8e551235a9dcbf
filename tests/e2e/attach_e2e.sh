#!/usr/bin/env bash
# Attachments across a real network: two network namespaces joined by a
# veth pair, each with its own address, working folder and users.cfg.
#  1. a 10 MiB random file attached in one window's compose view arrives in
#     the other's and is saved back byte for byte from its reading view;
#  2. the program as shipped receives it, and --extract gives it back byte
#     for byte; a damaged copy is refused with exit code 2;
#  3. sent to a recorder that speaks only the wire, the message is lines of
#     at most 9999 bytes, all text;
#  4. zaravu --send --attach hands it to the program running in one, and the
#     other's window saves it back byte for byte.
# Needs root; skipped without it.
# Usage: attach_e2e.sh path/to/attach_e2e_peer path/to/zaravu
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=netns.sh
. "$here/netns.sh"
e2e_begin attachments za$$ "$(( ($$ % 200) + 20 ))" "$1" "$2"

export XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
fresh() { e2e_fresh_folders "$b_ip Bea Bravo" -- "$a_ip Ana Alba"; }
head -c $((10 * 1024 * 1024)) /dev/urandom > "$work/big.bin"

sent_from_a() {
  if in_ns a "$peer_bin" send "$work/a" "$work/big.bin" > "$work/a.log" 2>&1; then
    pass "$1: a attached the file in the compose view and it was delivered"
  else
    fail "$1: sending from a"; cat "$work/a.log"
  fi
}

# 1. Window to window.
fresh
in_ns b "$peer_bin" receive "$work/b" > "$work/b.log" 2>&1 & pb=$!; pids+=("$pb")
wait_for test -e "$work/b/ready" || fail "b did not start"
sent_from_a "window to window"
wait "$pb" && pass "b read it and saved the attachment" || { fail "b's reading view"; cat "$work/b.log"; }
cmp -s "$work/big.bin" "$work/b/saved.bin" && pass "saved from the reading view byte for byte" \
  || fail "the saved attachment differs"

# 2. The program as shipped receives; --extract gives the file back.
fresh
e2e_start_program b
wait_for listening_in b 6711 || { fail "the program does not listen"; cat "$work/zaravu.log"; }
sent_from_a "to the program"
e2e_stop_program
mapfile -t stored < <(find "$work/b/inbox" -maxdepth 1 -name '*.txt')
if [ "${#stored[@]}" -eq 1 ]; then
  mkdir -p "$work/out"
  if "$zaravu" --extract "${stored[0]}" "$work/out" > "$work/extract.log" 2>&1; then
    pass "--extract ended with 0"
  else
    fail "--extract failed"; cat "$work/extract.log"
  fi
  [ "$(wc -l < "$work/extract.log")" -eq 1 ] && pass "--extract printed one line" \
    || { fail "--extract's lines"; cat "$work/extract.log"; }
  cmp -s "$work/big.bin" "$work/out/big.bin" && pass "--extract gave it back byte for byte" \
    || fail "the extracted file differs"
  # The first base64 line (the tenth of the file) with every symbol moved on by one.
  sed '10y/ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+\//BCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+\/A/' \
    "${stored[0]}" > "$work/damaged.txt"
  mkdir -p "$work/out2"
  "$zaravu" --extract "$work/damaged.txt" "$work/out2" > "$work/extract2.log" 2>&1; code=$?
  [ "$code" -eq 2 ] && pass "a damaged copy is refused with exit code 2" \
    || { fail "the damaged copy: exit code $code"; cat "$work/extract2.log"; }
  [ -z "$(ls -A "$work/out2")" ] && pass "nothing was written for it" || fail "files from a damaged copy"
else
  fail "${#stored[@]} messages in the program's inbox"
fi

# 3. What any peer sees on the wire.
fresh
in_ns b "$peer_bin" record "$work/b" > "$work/b.log" 2>&1 & pb=$!; pids+=("$pb")
wait_for test -e "$work/b/ready" || fail "the recorder did not start"
sent_from_a "to the recorder"
wait "$pb" || { fail "the recorder"; cat "$work/b.log"; }
recorded=$work/b/recorded.txt
longest=$(LC_ALL=C awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }' "$recorded")
[ "$longest" -le 9999 ] && pass "the longest of $(wc -l < "$recorded") texts has $longest bytes" \
  || fail "a text of $longest bytes"
# Printable ASCII, the line ends between texts and the header's n with tilde.
other=$(LC_ALL=C tr -d '\040-\176\n\361' < "$recorded" | wc -c)
[ "$other" -eq 0 ] && pass "every text is plain text" || fail "$other bytes that are not text"

# 4. The command line, through the program running in a.
fresh
in_ns b "$peer_bin" receive "$work/b" > "$work/b.log" 2>&1 & pb=$!; pids+=("$pb")
wait_for test -e "$work/b/ready" || fail "b did not start"
e2e_start_program a
socket_up() { ls "$XDG_RUNTIME_DIR"/zaravu-* >/dev/null 2>&1; }
wait_for listening_in a 6711 && wait_for socket_up || { fail "the program does not listen"; cat "$work/zaravu.log"; }
out=$(echo "Va adjunto." | in_ns a "$zaravu" --dir "$work/a" --send --to 'Bea Bravo' --subject 'Un archivo' \
  --attach "$work/big.bin"); code=$?
if [ $code -eq 0 ] && grep -q 'Entregado al Zaravu en marcha' <<<"$out"; then
  pass "--send --attach handed the message to the running program"
else
  fail "--send --attach: $code $out"
fi
wait "$pb" && pass "b read it and saved the attachment" || { fail "b's reading view"; cat "$work/b.log"; }
cmp -s "$work/big.bin" "$work/b/saved.bin" && pass "the command line's attachment arrived byte for byte" \
  || fail "the command line's attachment differs"
e2e_stop_program

e2e_finish
