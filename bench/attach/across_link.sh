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
link=$(dirname "$(realpath "$0")")/../support/link.sh
# shellcheck source=bench/support/link.sh
. "$link"
link_possible || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/send/inbox" "$work/send/outbox" "$work/recv/inbox" "$work/recv/outbox"
export QT_QPA_PLATFORM=offscreen
unshare -rn bash -s "$link" "$bench" "$work" "$rounds" <<'INNER'
set -euo pipefail
link=$1 bench=$2 work=$3 rounds=$4
. "$link"
link_up 'touch "$work/recv/stop"'
in_receiver "$bench" receive "$work/recv" > "$work/recv.log" 2>&1 &
receiver=$!
for _ in $(seq 100); do [ -e "$work/recv/ready" ] && break; sleep 0.1; done
"$bench" send "$work/send" "$work/recv" "$receiver" 10.201.0.2 "$rounds"
touch "$work/recv/stop"
wait "$receiver"
INNER
