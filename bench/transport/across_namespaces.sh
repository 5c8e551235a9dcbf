#!/bin/bash
# Posts pair after pair across a real link: two network namespaces of this
# run (a user namespace of its own, so no root is needed) joined by a veth
# pair, 1,000 and then 50,000 pairs, and prints the cost per pair of each.
# A sender that left a TIME_WAIT socket per pair would run out of local
# ports in the long run; here the kernel does not reuse them as on loopback.
# Then the client against a bare blocking client, on the same link and server.
#
#   bench/transport/across_namespaces.sh build/bench/transport/transport_bench
set -euo pipefail
bench=$(realpath "${1:?usage: $0 path/to/transport_bench}")
link=$(dirname "$(realpath "$0")")/../support/link.sh
# shellcheck source=bench/support/link.sh
. "$link"
link_possible || exit 0
export QT_QPA_PLATFORM=offscreen
exec unshare -rn bash -s "$link" "$bench" <<'INNER'
set -euo pipefail
link=$1 bench=$2
. "$link"
link_up '[ -n "${server:-}" ] && kill "$server" 2>/dev/null'
in_receiver "$bench" serve 6711 > /dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
  "$bench" post 10.201.0.2 6711 1 > /dev/null 2>&1 && break
  sleep 0.1
done
echo "local ports: $(cat /proc/sys/net/ipv4/ip_local_port_range)"
"$bench" post 10.201.0.2 6711 1000 2>/dev/null | tee /tmp/zaravu-across-$$-short
"$bench" post 10.201.0.2 6711 50000 2>/dev/null | tee /tmp/zaravu-across-$$-long
short=$(sed -n 's/.*: \([0-9.]*\) us\/post.*/\1/p' /tmp/zaravu-across-$$-short)
long=$(sed -n 's/.*: \([0-9.]*\) us\/post.*/\1/p' /tmp/zaravu-across-$$-long)
rm -f /tmp/zaravu-across-$$-short /tmp/zaravu-across-$$-long
echo "per-pair cost of 50,000 / 1,000: $(echo "scale=2; $long / $short" | bc) (goal <= 1.2)"
# The client against a bare blocking one, to the same server, taking turns.
for round in 1 2 3; do
  "$bench" barepost 10.201.0.2 6711 1000 2>/dev/null | tee -a /tmp/zaravu-across-$$-bare
  "$bench" post 10.201.0.2 6711 1000 2>/dev/null | tee -a /tmp/zaravu-across-$$-ours
done
median() { sed -n 's/.*: \([0-9.]*\) us\/post.*/\1/p' "$1" | sort -n | sed -n 2p; }
bare=$(median /tmp/zaravu-across-$$-bare)
ours=$(median /tmp/zaravu-across-$$-ours)
rm -f /tmp/zaravu-across-$$-bare /tmp/zaravu-across-$$-ours
echo "TNMMsg / bare client, same server, medians of 3 x 1,000: $(echo "scale=2; $ours / $bare" | bc)"
echo "sockets in TIME_WAIT on the sender: $(ss -tan state time-wait | tail -n +2 | wc -l)"
INNER
