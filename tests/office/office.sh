#!/usr/bin/env bash
# The office: N stations (default 45), each the shipped program in a network
# namespace of its own, all on one bridge in a hub namespace, mailing and
# chatting among themselves through `zaravu --send`/`--chat` while the network
# and the machines fail. Every fault is bounded and ended here; then the
# checker (office_check.py) accounts for every message and chat line.
# Needs root (namespaces, nftables, mounts); exits 77 without it.
# Usage: office.sh path/to/zaravu [N]
#   OFFICE_RETRY_MS  the test-only retry interval handed to every station (15000)
#   OFFICE_GAP       seconds between two traffic rounds (2)
#   OFFICE_KEEP=1    keep the work folder (its path is printed)
set -u
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
zaravu=$(readlink -f "$1")
N=${2:-45}
R=${OFFICE_RETRY_MS:-15000}
export OFFICE_RETRY_MS=$R OFFICE_N=$N
Rs=$(awk "BEGIN { print $R / 1000 }")
# The rounds of traffic last until the last fault has ended.
GAP=${OFFICE_GAP:-$(awk "BEGIN { g = (20 + 2.5 * $Rs) / ($N - 1); print (g < 2 ? 2 : g) }")}

for tool in ip nft vde_switch wirefilter nsenter; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: the office needs $tool"; exit 77; }
done
if [ "$(id -u)" -ne 0 ]; then echo "SKIPPED: the office needs root"; exit 77; fi
if ! ip netns add "zop$$" 2>/dev/null; then echo "SKIPPED: no network namespaces here"; exit 77; fi
# The traffic goes through the program's own command line, and the run needs the
# test-only retry interval. The help is asked in an empty namespace, so that a
# program without a command line that starts instead binds nothing that counts.
usage=$(ip netns exec "zop$$" env QT_QPA_PLATFORM=offscreen timeout 10 "$zaravu" --help 2>&1)
ip netns del "zop$$"
if ! grep -q -- '--send' <<<"$usage" || ! grep -q -- '--chat' <<<"$usage" \
  || ! grep -qa ZARAVU_TEST_RETRY_INTERVAL_MS "$zaravu"; then
  echo "SKIPPED: this zaravu has no --send/--chat or no ZARAVU_TEST_RETRY_INTERVAL_MS"; exit 77
fi
if [ "$N" -lt 12 ]; then echo "the office needs at least 12 stations"; exit 2; fi

tag=zo$$
hub=${tag}h
work=$(mktemp -d /tmp/office.XXXXXX) && [ -d "$work" ] || { echo "no work folder"; exit 1; }
mkdir -p "$work/log" "$work/status" "$work/vde"
t0=$(date +%s.%N | cut -c1-14)
declare -a pid
extra_pids=()
failures=0

now() { date +%s.%N | cut -c1-14; }
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
holds() { awk "BEGIN { exit !($*) }"; }
log() { printf '[%6.1f] %s\n' "$(calc "$(now) - $t0")" "$*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
event() { printf '%s\t%s\t%s\n' "$(now)" "$1" "$2" >> "$work/events.tsv"; log "$1 $2"; }
ns() { echo "${tag}n$1"; }
addr() { echo "10.77.0.$1"; }
in_ns() { local i=$1; shift; ip netns exec "$(ns "$i")" "$@"; }
hubx() { ip -n "$hub" "$@"; }
# Roles, as office_check.py's roles() has them.
delayed=(1 2); lossy=(3 4); long_from=5; killed=6; readonly_st=7; full_st=8
stopped=(); for ((i = N - N / 4 + 1; i <= N; i++)); do stopped+=("$i"); done
side_a=(); for ((i = 1; i <= N / 2; i++)); do side_a+=("$i"); done

cleanup() {
  touch "$work/stop"
  for i in $(seq 1 "$N"); do [ -n "${pid[$i]:-}" ] && kill -KILL "${pid[$i]}" 2>/dev/null; done
  for p in "${extra_pids[@]}"; do kill -- "-$p" 2>/dev/null || kill "$p" 2>/dev/null; done
  for f in "$work"/vde/wf*.pid; do [ -f "$f" ] && kill -- "-$(cat "$f")" 2>/dev/null; done
  for f in "$work"/vde/sw*.pidfile; do [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null; done
  wait 2>/dev/null
  umount -l "$work/w$full_st" 2>/dev/null
  for i in $(seq 1 "$N"); do ip netns del "$(ns "$i")" 2>/dev/null; done
  ip netns del "$hub" 2>/dev/null
  if [ "${OFFICE_KEEP:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap "exit 1" INT TERM

# --- the network: one bridge in the hub namespace, a veth per station -------
ip netns add "$hub"
hubx link add br0 type bridge
hubx link set br0 up
hubx link set lo up
neigh=$(mktemp)
for i in $(seq 1 "$N"); do
  printf 'neigh replace %s lladdr 02:77:00:00:00:%02x dev eth0 nud permanent\n' "$(addr "$i")" "$i" >> "$neigh"
done
for i in $(seq 1 "$N"); do
  ip netns add "$(ns "$i")"
  ip link add "${tag}s$i" type veth peer name "${tag}b$i"
  ip link set "${tag}s$i" netns "$(ns "$i")"
  ip link set "${tag}b$i" netns "$hub"
  ip -n "$(ns "$i")" link set "${tag}s$i" name eth0
  ip -n "$(ns "$i")" link set eth0 address "$(printf '02:77:00:00:00:%02x' "$i")"
  ip -n "$(ns "$i")" addr add "$(addr "$i")/24" dev eth0
  ip -n "$(ns "$i")" link set eth0 up
  ip -n "$(ns "$i")" link set lo up
  grep -v " $(addr "$i") " "$neigh" | ip -n "$(ns "$i")" -batch -
  hubx link set "${tag}b$i" master br0 up
  # Each chat line a station takes is answered by one 16-byte reply from its
  # port 6712: counted per peer, they tell which lines reached its pane.
  {
    echo "table inet office_chat {"
    for j in $(seq 1 "$N"); do [ "$j" -ne "$i" ] && echo "  counter c$j { }"; done
    echo "  chain out { type filter hook output priority 0;"
    for j in $(seq 1 "$N"); do
      [ "$j" -eq "$i" ] && continue
      # The 16-byte reply: 20 + 32 + 16 bytes with TCP timestamps, 20 + 20 + 16 without.
      echo "    ip daddr $(addr "$j") tcp sport 6712 ip length 68 tcp doff 8 counter name c$j"
      echo "    ip daddr $(addr "$j") tcp sport 6712 ip length 56 tcp doff 5 counter name c$j"
    done
    echo "  }"
    echo "}"
  } | ip netns exec "$(ns "$i")" nft -f -
done
rm -f "$neigh"

# Delay with jitter and loss: the station's link goes through a vde hub and a
# wirefilter (the kernel here has no netem) until the faults end.
filter_link() {
  local i=$1 how=$2
  hubx tuntap add dev "${tag}x$i" mode tap
  hubx tuntap add dev "${tag}y$i" mode tap
  hubx link add "${tag}f$i" type bridge
  hubx link set "${tag}f$i" up
  hubx link set "${tag}b$i" master "${tag}f$i"
  hubx link set "${tag}x$i" master "${tag}f$i" up
  hubx link set "${tag}y$i" master br0 up
  ip netns exec "$hub" vde_switch --daemon --hub --tap "${tag}x$i" --sock "$work/vde/s$i" \
    --pidfile "$work/vde/sw$i.pidfile" </dev/null >"$work/log/vde$i.log" 2>&1
  for _ in $(seq 50); do [ -e "$work/vde/s$i/ctl" ] && break; sleep 0.1; done
  # shellcheck disable=SC2016  # $$ is the inner shell's, on purpose
  ip netns exec "$hub" setsid -f sh -c 'echo $$ > "$1"; sleep infinity | wirefilter -v "$2:tap://$3" $4' \
    sh "$work/vde/wf$i.pid" "$work/vde/s$i" "${tag}y$i" "$how" </dev/null >"$work/log/wf$i.log" 2>&1
}
unfilter_link() {
  local i=$1
  hubx link set "${tag}b$i" master br0
  [ -f "$work/vde/wf$i.pid" ] && kill -- "-$(cat "$work/vde/wf$i.pid")" 2>/dev/null
  [ -f "$work/vde/sw$i.pidfile" ] && kill "$(cat "$work/vde/sw$i.pidfile")" 2>/dev/null
  rm -f "$work/vde/wf$i.pid" "$work/vde/sw$i.pidfile"
}

# --- the working folders ------------------------------------------------------
mkdir -p "$work/w$full_st"
mount -t tmpfs -o size=2m tmpfs "$work/w$full_st" || fail "no tmpfs for station $full_st"
for i in $(seq 1 "$N"); do
  d=$work/w$i
  mkdir -p "$d"
  : > "$d/users.cfg"
  for j in $(seq 1 "$N"); do
    [ "$j" -ne "$i" ] && printf '%s Puesto %02d\r\n' "$(addr "$j")" "$j" >> "$d/users.cfg"
  done
  bash "$repo/scripts/make-demo.sh" "$d" >/dev/null
  # The office speaks the plain wire: its chat accounting counts the replies
  # on 6712, which the private channel (clave/) would carry on 6713 instead.
  rmdir "$d/clave"
done
python3 "$here/office_check.py" plan "$work" "$N" "$GAP"

# --- the stations -----------------------------------------------------------
start_station() {
  local i=$1
  (cd "$work/w$i" && exec ip netns exec "$(ns "$i")" env QT_QPA_PLATFORM=offscreen \
    ZARAVU_TEST_RETRY_INTERVAL_MS="$R" "$zaravu" --dir "$work/w$i") >> "$work/log/z$i.log" 2>&1 &
  pid[i]=$!
}
listening() { in_ns "$1" ss -ltnH 2>/dev/null | grep -q "0.0.0.0:6711 " && in_ns "$1" ss -ltnH | grep -q "0.0.0.0:6712 "; }
wait_listening() { for _ in $(seq 1 300); do listening "$1" && return 0; sleep 0.1; done; return 1; }
# Peak resident memory and CPU seconds of a station's process, before it ends.
account() {
  local i=$1 p=${pid[$1]} hwm cpu
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$p/status" 2>/dev/null) || return
  cpu=$(awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / hz}' "/proc/$p/stat" 2>/dev/null)
  printf '%s\t%s\t%s\t%s\n' "$i" "$p" "${hwm:-0}" "${cpu:-0}" >> "$work/usage.tsv"
}
# A station about to stop or start: its worker finishes what it handed over first.
quiesce() { touch "$work/stopping$1" "$work/down$1"; while [ -e "$work/busy$1" ]; do sleep 0.05; done; }
stop_station() {
  local i=$1 code
  account "$i"
  kill -TERM "${pid[$i]}"
  wait "${pid[$i]}"; code=$?
  [ "$code" -eq 0 ] || fail "station $i ended with exit code $code on SIGTERM"
  pid[i]=
}

for i in "${delayed[@]}"; do filter_link "$i" "-d 15+10"; done
for i in "${lossy[@]}"; do filter_link "$i" "-l 3"; done
event delay-loss start
for i in $(seq 1 "$N"); do start_station "$i"; done
for i in $(seq 1 "$N"); do wait_listening "$i" || fail "station $i does not listen"; done
log "$N stations listening"

python3 "$here/office_check.py" sample "$work" "$N" & extra_pids+=($!)

# --- the traffic: one worker per station, each at its plan's times ----------
traffic_start=$(now)
at() { calc "$traffic_start + $1"; }
sleep_until() { local d; d=$(calc "$(at "$1") - $(now)"); holds "$d > 0" && sleep "$d"; return 0; }
run_worker() {
  local i=$1 t kind from to text body rc out
  while IFS=$'\t' read -r t kind from to text body; do
    [ "$from" = "$i" ] || continue
    sleep_until "$t"
    # The full disk refuses the station's own outbox too: its sends wait for space.
    while [ -e "$work/hold$i" ]; do sleep 0.2; done
    # Nothing is handed over while the station is being stopped or started.
    touch "$work/busy$i"
    while [ -e "$work/stopping$i" ]; do rm -f "$work/busy$i"; sleep 0.1; touch "$work/busy$i"; done
    out=
    if [ "$kind" = chat ] && [ -e "$work/down$i" ]; then
      rc=down    # a chat line needs its station running
    elif [ "$kind" = mail ]; then
      in_ns "$i" env QT_QPA_PLATFORM=offscreen timeout 60 "$zaravu" --dir "$work/w$i" --send \
        --to "$to" --subject "$text" --body-file "$body" >> "$work/log/send$i.log" 2>&1; rc=$?
    else
      out=$(in_ns "$i" env QT_QPA_PLATFORM=offscreen timeout 60 "$zaravu" --dir "$work/w$i" --chat \
        --to "$to" "$text" 2>&1); rc=$?
      echo "$out" >> "$work/log/send$i.log"
    fi
    rm -f "$work/busy$i"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(now)" "$kind" "$i" "$to" "$text" "$rc" "$(echo "$out" | tr '\t\n' '  ')" >> "$work/sent.tsv"
  done < "$work/plan.tsv"
}
for i in $(seq 1 "$N"); do run_worker "$i" & extra_pids+=($!); done
workers=("${extra_pids[@]:1}")

# --- the faults, each bounded and ended here --------------------------------
# SIGKILL the receiver of the long message once a few hundred of its lines came in.
in_ns "$killed" nft -f - <<RULES
table inet office_count {
  counter long { }
  chain in { type filter hook input priority 0; ip saddr $(addr "$long_from") tcp dport 6711 tcp flags & (syn | ack) == syn counter name long; }
}
RULES
lines_in=0
for _ in $(seq 1 1200); do
  lines_in=$(in_ns "$killed" nft list counter inet office_count long | awk '/packets/ {print $2}')
  [ "${lines_in:-0}" -ge 400 ] && break
  sleep 0.05
done
quiesce "$killed"
account "$killed"
kill -KILL "${pid[$killed]}"; wait "${pid[$killed]}" 2>/dev/null
event "down-$killed" start
log "station $killed killed after $lines_in lines of the long message"
[ "${lines_in:-0}" -ge 400 ] && [ "$lines_in" -lt 3000 ] \
  || fail "station $killed was not killed in the middle of the long message ($lines_in lines in)"
in_ns "$killed" nft delete table inet office_count
rm -f "$work/stopping$killed"
printf 'long_lines_before_kill\t%s\n' "$lines_in" >> "$work/figures.tsv"
# The other faults are timed from here: the long message may have waited.
fault_base=$(calc "$(now) - $traffic_start - 2")
holds "$fault_base < 0" && fault_base=0
fault_at() { sleep_until "$(calc "$fault_base + $1")"; }

fault_at 3
event readonly start
nsenter -t "${pid[$readonly_st]}" -m sh -c "mount --bind '$work/w$readonly_st/inbox' '$work/w$readonly_st/inbox' && mount -o remount,bind,ro '$work/w$readonly_st/inbox'" \
  || fail "could not make station $readonly_st's inbox read-only"

fault_at 5
quiesce "$killed"
start_station "$killed"; wait_listening "$killed" || fail "station $killed did not come back"
event "down-$killed" end
rm -f "$work/down$killed" "$work/stopping$killed"
event full start
touch "$work/hold$full_st"
# Only ever inside the small tmpfs.
if mountpoint -q "$work/w$full_st"; then
  dd if=/dev/zero of="$work/w$full_st/filler" bs=16k 2>/dev/null
else
  fail "station $full_st's folder is no tmpfs: its disk cannot be filled"
fi

fault_at 8
for i in "${stopped[@]}"; do quiesce "$i"; stop_station "$i"; event "down-$i" start; rm -f "$work/stopping$i"; done
# While they are off, every station sends at once, and each of them eight at
# once into its own outbox, with no instance to take the names in turn.
burst_one() {
  local i=$1 j=$2 text="Oficina $1 a $2: todos a la vez $3" rc
  in_ns "$i" env QT_QPA_PLATFORM=offscreen timeout 60 "$zaravu" --dir "$work/w$i" --send \
    --to "$(addr "$j")" --subject "$text" --body-file "$work/bodies/$i-$j.txt" >> "$work/log/burst$i.log" 2>&1; rc=$?
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(now)" mail "$i" "$(addr "$j")" "$text" "$rc" "" >> "$work/sent.tsv"
}
event burst start
burst_pids=()
for i in $(seq 1 "$N"); do
  [ "$i" -eq "$full_st" ] && continue  # its full disk holds its sends back
  count=1; [[ " ${stopped[*]} " == *" $i "* ]] && count=8
  for k in $(seq 1 "$count"); do burst_one "$i" "$(( (i - 1 + k) % N + 1 ))" "$k" & burst_pids+=($!); done
done
for p in "${burst_pids[@]}"; do wait "$p"; done
event burst end

fault_at "$(calc "3 + $Rs + 3")"
nsenter -t "${pid[$readonly_st]}" -m umount "$work/w$readonly_st/inbox" || fail "could not end the read-only inbox"
event readonly end

fault_at "$(calc "5 + $Rs + 3")"
rm -f "$work/w$full_st/filler" "$work/hold$full_st"
event full end

fault_at "$(calc "8 + $Rs + 4")"
for i in "${stopped[@]}"; do quiesce "$i"; start_station "$i"; done
for i in "${stopped[@]}"; do
  wait_listening "$i" || fail "station $i did not come back"; event "down-$i" end; rm -f "$work/down$i" "$work/stopping$i"
done

# The partition: side A drops everything to and from side B, in A's namespaces,
# for one and a half retry intervals.
part_start=$(calc "8 + $Rs + 6")
fault_at "$part_start"
b_set=$(for ((j = N / 2 + 1; j <= N; j++)); do printf '%s, ' "$(addr "$j")"; done)
event partition start
for i in "${side_a[@]}"; do
  in_ns "$i" nft -f - <<RULES
table inet office_cut {
  set far { type ipv4_addr; elements = { ${b_set%, } } }
  chain in { type filter hook input priority 0; ip saddr @far drop; }
  chain out { type filter hook output priority 0; ip daddr @far drop; }
}
RULES
done
fault_at "$(calc "$part_start + 1.5 * $Rs")"
for i in "${side_a[@]}"; do in_ns "$i" nft delete table inet office_cut; done
event partition end

fault_at "$(calc "$part_start + 1.5 * $Rs + 2")"
for i in "${delayed[@]}" "${lossy[@]}"; do unfilter_link "$i"; done
event delay-loss end
faults_end=$(now)
for w in "${workers[@]}"; do wait "$w"; done
event traffic end

# --- the end: every outbox empty within a few retry intervals ---------------
empty_at=
deadline=$(calc "$faults_end + 6 * $Rs + 120")
while holds "$(now) < $deadline"; do
  if [ -z "$(find "$work"/w*/outbox -maxdepth 1 -iname '*.txt' -print -quit)" ]; then empty_at=$(now); break; fi
  sleep 0.5
done
# One more retry interval: nothing must come back or change.
sleep "$Rs"
touch "$work/stop"
if [ -n "$empty_at" ]; then
  printf 'faults_end_to_empty_s\t%.1f\n' "$(calc "$empty_at - $faults_end")" >> "$work/figures.tsv"
else
  fail "outboxes still hold $(find "$work"/w*/outbox -maxdepth 1 -iname '*.txt' | wc -l) messages $(calc "$deadline - $faults_end") s after the faults ended"
fi

# Every station answers a probe: both ports from a neighbour, and --status through its local socket.
for i in $(seq 1 "$N"); do
  if ! kill -0 "${pid[$i]}" 2>/dev/null; then fail "station $i is gone"; continue; fi
  k=$(( i % N + 1 ))
  for port in 6711 6712; do
    in_ns "$k" timeout 5 bash -c "exec 3<>/dev/tcp/$(addr "$i")/$port" 2>/dev/null || fail "station $i does not accept on $port"
  done
  in_ns "$i" env QT_QPA_PLATFORM=offscreen timeout 20 "$zaravu" --dir "$work/w$i" --status > "$work/status/$i.txt" 2>&1 \
    || fail "station $i does not answer --status"
done
for i in $(seq 1 "$N"); do
  in_ns "$i" nft list table inet office_chat | awk -v to="$i" '/counter c[0-9]+ \{/ {c = substr($2, 2)} /packets/ {print to "\t" c "\t" $2}' >> "$work/chat_replies.tsv"
done
for i in $(seq 1 "$N"); do stop_station "$i"; done
duration=$(calc "$(now) - $t0")
printf 'run_duration_s\t%.0f\n' "$duration" >> "$work/figures.tsv"
awk -F'\t' 'BEGIN {m = 0; c = 0} {if ($3 > m) m = $3; if ($4 > c) c = $4} END {printf "peak_rss_kib\t%d\nmax_cpu_s\t%.2f\n", m, c}' "$work/usage.tsv" >> "$work/figures.tsv"
peak=$(awk -F'\t' '$1 == "peak_rss_kib" {print $2}' "$work/figures.tsv")
[ "${peak:-0}" -le "${OFFICE_RSS_LIMIT_KIB:-262144}" ] || fail "a station's peak RSS of $peak KiB passes the bound"

python3 "$here/office_check.py" verify "$work" "$N" || failures=$((failures + 1))
if [ -n "${OFFICE_RESULTS:-}" ]; then mkdir -p "$OFFICE_RESULTS"; cp "$work"/{samples,events,sent,figures,usage,chat_replies}.tsv "$work/figures.json" "$OFFICE_RESULTS/" 2>/dev/null; fi
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
