#!/usr/bin/env bash
# Workstations that find each other through real avahi-daemons: three
# network namespaces, a (sala-norte) joined to b (sala-sur) and to c
# (sala-este) by veth pairs, each with a system bus and an avahi-daemon of
# its own. The program as shipped announces itself; --discover, the window
# (discovery_view_peer) and avahi-browse find it; the service goes when the
# program ends; "#anunciar no" publishes nothing; without a daemon or a bus
# --discover says why and the program starts as before.
# Usage: discovery_e2e.sh ZARAVU VIEW_PEER [SHOT.png]
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../e2e/netns.sh
. "$here/../e2e/netns.sh"
shot=${3:-}
for tool in avahi-daemon avahi-browse dbus-daemon unshare; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: discovery needs $tool (scripts/setup.sh installs it)"
    exit 77
  fi
done
e2e_begin discovery zdsc$$ 61 "$2" "$1"
c_ip=10.204.$net.2
declare -A hosts=([a]=sala-norte [b]=sala-sur [m]=sala-este)
declare -A program=()
daemons=()

cleanup() {
  for side in "${!program[@]}"; do kill "${program[$side]}" 2>/dev/null; done
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null; done
  ip netns del "${prefix}m" 2>/dev/null || true
  e2e_cleanup
}
trap cleanup EXIT

# c (namespace "m", which the stale clean-up knows) hangs off a on a link of its own.
ip netns add "${prefix}m"
ip link add "${prefix}xc" type veth peer name "${prefix}vc"
ip link set "${prefix}xc" netns "${prefix}a"
ip link set "${prefix}vc" netns "${prefix}m"
ip -n "${prefix}a" addr add "10.204.$net.1/24" dev "${prefix}xc"
ip -n "${prefix}m" addr add "$c_ip/24" dev "${prefix}vc"
ip -n "${prefix}m" link set lo up
# mDNS is multicast: every link carries it.
ip -n "${prefix}a" link set "${prefix}xc" up multicast on
ip -n "${prefix}a" link set "${prefix}va" multicast on
ip -n "${prefix}b" link set "${prefix}vb" multicast on
ip -n "${prefix}m" link set "${prefix}vc" up multicast on

bus_of() { echo "unix:path=$work/$1.sock"; }
on() { local side=$1; shift; ip netns exec "${prefix}${side}" env QT_QPA_PLATFORM=offscreen DBUS_SYSTEM_BUS_ADDRESS="$(bus_of "$side")" "$@"; }
zaravu_in() { local side=$1; shift; (cd "$work/$side" && on "$side" "$zaravu" "$@"); }
browse() { on "$1" avahi-browse -rtp _zaravu._tcp 2>/dev/null; }
started() { grep -q "Server startup complete" "$work/$1-avahi.log" 2>/dev/null; }

start_daemons() {
  local side=$1
  ip netns exec "${prefix}${side}" unshare -mu --propagation private \
    bash "$here/avahi_host.sh" "$work" "$side" "${hosts[$side]}" & daemons+=("$!")
  wait_for started "$side" || { fail "avahi-daemon did not start in $side"; cat "$work/$side-avahi.log"; exit 1; }
}

# The program as shipped in SIDE's folder, under the host name HOST.
start_zaravu() {
  local side=$1 host=${2:-${hosts[$1]}}
  # shellcheck disable=SC2016  # expanded by the inner shell
  (cd "$work/$side" && exec ip netns exec "${prefix}${side}" env QT_QPA_PLATFORM=offscreen \
     DBUS_SYSTEM_BUS_ADDRESS="$(bus_of "$side")" unshare -u \
     bash -c 'hostname "$1" && exec "$2"' _ "$host" "$zaravu") > "$work/$side-zaravu.log" 2>&1 &
  program[$side]=$!
  wait_for listening_in "$side" 6711 || fail "the program in $side does not listen"
}

stop_zaravu() {
  local side=$1 code
  kill -TERM "${program[$side]}"
  wait "${program[$side]}"; code=$?
  unset "program[$side]"
  [ "$code" -eq 0 ] && pass "the program in $side ended with 0" || fail "the program in $side ended with $code"
}

# Whether SIDE's daemon lists a service named NAME (avahi-browse writes a
# blank as \032 and "#" as \035).
lists() {
  local label=${2// /\\\\032}
  browse "$1" | grep -q "^=;[^;]*;IPv4;${label//#/\\\\035};"
}
lists_not() { ! lists "$@"; }
# Each browse takes the daemon's second or so: fewer, longer tries.
wait_browse() { for _ in $(seq 1 40); do "$@" && return 0; sleep 0.2; done; return 1; }

for side in a b m; do
  mkdir -p "$work/$side/inbox" "$work/$side/outbox"
  : > "$work/$side/users.cfg"
  start_daemons "$side"
  zaravu_in "$side" --keygen > "$work/$side-key.txt" || fail "--keygen in $side"
done
printf '%s Sala Sur\r\n' "$b_ip" > "$work/a/users.cfg"
printf '%s Sala Norte\r\n' "$a_ip" > "$work/b/users.cfg"
fingerprint_a=$(sed -n 's/^Huella de este equipo: //p' "$work/a-key.txt" | tr -d ' ')

for side in a b m; do start_zaravu "$side"; done
name_a="root en sala-norte"
name_b="root en sala-sur"
name_c="root en sala-este"

# A client nobody here wrote sees the announcement, its port and its records.
if wait_browse lists b "$name_a"; then
  line=$(browse b | grep "^=;[^;]*;IPv4;root\\\\032en\\\\032sala-norte;")
  case $line in
    *";$a_ip;6711;"*) pass "avahi-browse in b sees a's service on $a_ip port 6711" ;;
    *) fail "avahi-browse's line for a: $line" ;;
  esac
  [[ $line == *'"version=0.1"'* ]] && pass "the TXT records hold version=0.1" || fail "no version record: $line"
  [[ $line == *"\"huella=SHA256:$fingerprint_a\""* ]] && pass "and a's fingerprint" || fail "no huella=SHA256:$fingerprint_a: $line"
else
  fail "avahi-browse in b never sees a's service"
fi
wait_browse lists a "$name_b" && wait_browse lists a "$name_c" || fail "a's daemon does not see b and c"

# --discover, both ways.
out=$(zaravu_in a --discover); code=$?
[ $code -eq 0 ] && pass "--discover in a exits 0" || fail "--discover in a exits $code"
grep -qxF "$(printf '%s\t%s\tcifrado\ten la libreta' "$b_ip" "$name_b")" <<< "$out" \
  && pass "a finds b, encrypted and in its book" || fail "a's --discover: $out"
grep -qxF "$(printf '%s\t%s\tcifrado\t' "$c_ip" "$name_c")" <<< "$out" \
  && pass "a finds c, not in its book" || fail "a's --discover: $out"
grep -q "^$a_ip" <<< "$out" && fail "a lists itself" || pass "a does not list itself"
out=$(zaravu_in b --discover --wait 2); code=$?
grep -qxF "$(printf '%s\t%s\tcifrado\ten la libreta' "$a_ip" "$name_a")" <<< "$out" && [ $code -eq 0 ] \
  && pass "b finds a" || fail "b's --discover ($code): $out"

status_has() { zaravu_in "$1" --status 2>&1 | grep -cxF "$2" | grep -qx 1; }
wait_for status_has a "Descubrimiento: anunciado como «$name_a»." \
  && pass "--status says once what a announces" || fail "a's --status: $(zaravu_in a --status 2>&1 | grep -i descubr)"

# The window, in a beside the program there, finds b and c.
# shellcheck disable=SC2016  # expanded by the inner shell
if (cd "$work" && on a unshare -u bash -c 'hostname sala-norte && exec "$@"' _ "$peer_bin" "$b_ip" "$c_ip" ${shot:+"$shot"}) \
     > "$work/view.log" 2>&1; then
  pass "the view finds both and offers what it should"
else
  fail "the view"
fi
sed 's/^/  view /' "$work/view.log"

# The service goes with the program.
stop_zaravu b
wait_browse lists_not a "$name_b" && pass "b's service is gone from a once b ended" || fail "a still lists b"
lists_not b "$name_b" && pass "and from b's own daemon" || fail "b's daemon still has it"

# "#anunciar no": nothing published, browsing stays.
printf '#anunciar no\r\n' >> "$work/b/users.cfg"
start_zaravu b
wait_for status_has b "Descubrimiento: este equipo no se anuncia (#anunciar no); busca los demás." \
  && pass "--status says b does not announce" || fail "b's --status: $(zaravu_in b --status 2>&1 | grep -i descubr)"
lists_not b "$name_b" && lists_not a "$name_b" && pass "b publishes nothing" || fail "b announced all the same"
out=$(zaravu_in b --discover); code=$?
[ $code -eq 0 ] && grep -q "^$a_ip	" <<< "$out" && pass "b still finds a" || fail "b's --discover ($code): $out"
stop_zaravu b

# A name another workstation holds: the later one takes the daemon's
# alternative (seen from a, which c's link reaches).
stop_zaravu m
start_zaravu m sala-norte
wait_browse lists a "$name_a #2" && lists a "$name_a" && pass "a second \"$name_a\" is announced as \"$name_a #2\"" \
  || fail "a's view of the names: $(browse a)"
stop_zaravu m
stop_zaravu a
# The daemons learn of the ends from the goodbyes, which a loaded machine
# may carry a moment later: nobody is announcing once nobody is listed.
wait_browse lists_not a "$name_a #2" && wait_browse lists_not a "$name_a" ||
  fail "a's daemon still lists: $(browse a)"

out=$(zaravu_in a --discover --wait 1); code=$?
[ $code -eq 1 ] && [ -z "$out" ] && pass "with nobody announcing, --discover exits 1" || fail "--discover exits $code: $out"

# Without the daemon, and without a bus.
avahi_a=$(cat "$work/a-avahi.pid")
kill "$avahi_a"
gone() { ! kill -0 "$1" 2>/dev/null; }
wait_for gone "$avahi_a" || fail "avahi-daemon in a did not end"
err=$( (cd "$work/a" && on a "$zaravu" --discover) 2>&1 >/dev/null); code=$?
[ $code -eq 2 ] && [ "$err" = "zaravu: descubrimiento no disponible: avahi-daemon no responde" ] \
  && pass "without avahi-daemon --discover exits 2 with the reason" || fail "--discover exits $code: $err"
err=$( (cd "$work/a" && ip netns exec "${prefix}a" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/none.sock" "$zaravu" --discover) 2>&1 >/dev/null); code=$?
[ $code -eq 2 ] && [[ $err == *"descubrimiento no disponible: no hay bus del sistema"* ]] \
  && pass "without a system bus too" || fail "--discover without a bus exits $code: $err"
start_zaravu a
listening_in a 6712 && pass "without avahi-daemon the program starts and listens as before" || fail "the program does not listen on 6712"
wait_for status_has a "Descubrimiento no disponible: avahi-daemon no responde." \
  && pass "and its --status says why discovery is off, once" || fail "a's --status: $(zaravu_in a --status 2>&1 | grep -i descubr)"
stop_zaravu a

e2e_finish
