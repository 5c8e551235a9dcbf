#!/bin/bash
# Messages with a 1, 10 and 40 MiB attachment between two main windows
# across a real link: two network namespaces of this run (a user namespace
# of its own, so no root is needed) joined by a veth pair, the receiver on
# port 6711 in one, the sender in the other; the bare sender of the same
# pairs to the same receiver in the same run is the baseline.
#
#   bench/attach/across_link.sh build/bench/attach/attach_bench [ROUNDS]
set -euo pipefail
bench=$(realpath "${1:?usage: $0 path/to/attach_bench [ROUNDS]}")
rounds=${2:-3}
if ! unshare -rn true 2>/dev/null; then
  echo "no network namespaces here; nothing measured"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/send/inbox" "$work/send/outbox" "$work/recv/inbox" "$work/recv/outbox"
export QT_QPA_PLATFORM=offscreen
unshare -rn bash -s "$bench" "$work" "$rounds" <<'INNER'
set -euo pipefail
bench=$1 work=$2 rounds=$3
ip link set lo up
# The receiver's namespace: a child of this one, held open by a sleeper.
unshare -n sleep 3600 &
holder=$!
trap 'touch "$work/recv/stop"; kill "$holder" 2>/dev/null || true' EXIT
sleep 0.2
ip link add zasend$$ type veth peer name zarecv$$
ip link set zarecv$$ netns "$holder"
ip addr add 10.201.0.1/24 dev zasend$$
ip link set zasend$$ up
nsenter -t "$holder" -n sh -c "ip link set lo up && ip addr add 10.201.0.2/24 dev zarecv$$ && ip link set zarecv$$ up"
nsenter -t "$holder" -n "$bench" receive "$work/recv" > "$work/recv.log" 2>&1 &
receiver=$!
for _ in $(seq 100); do [ -e "$work/recv/ready" ] && break; sleep 0.1; done
"$bench" send "$work/send" "$work/recv" "$receiver" 10.201.0.2 "$rounds"
touch "$work/recv/stop"
wait "$receiver"
INNER
