#!/usr/bin/env bash
# How long `zaravu --send` takes to hand a message over: to a running
# instance (connect, request, the instance checks and saves it, reply) and,
# with none running, into the outbox. The baseline is `zaravu --version` in
# the same run: the cost of starting the program at all, which both pay.
# Runs in a private network namespace. Usage: send_handover.sh path/to/zaravu [N]
set -u
zaravu=$(readlink -f "$1")
runs=${2:-40}
if [ -z "${ZARAVU_IN_NAMESPACE:-}" ]; then
  ZARAVU_IN_NAMESPACE=1 exec unshare -rn bash "$0" "$@"
fi
ip link set lo up
work=$(mktemp -d)
trap 'kill "${pz:-}" 2>/dev/null; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work
mkdir -p "$work/f/inbox" "$work/f/outbox"
# An address with no route here: each transmission fails at once, so the
# instance is idle when the next request comes and only the handover is timed.
printf '10.1.1.1 Yo\r\n' > "$work/f/users.cfg"
head -c 2000 /dev/urandom | base64 > "$work/body.txt"

# Median and 90th percentile in milliseconds of running the command N times.
measure() {
  local start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(( (end - start) / 1000 ))
  done | sort -n | awk '{ v[NR] = $1 } END { printf "%.2f %.2f\n", v[int((NR + 1) / 2)] / 1000, v[int(NR * 0.9)] / 1000 }'
}
send() { "$zaravu" --dir "$work/f" --send --to Yo --subject bench --body-file "$work/body.txt"; }

read -r base base90 < <(measure "$zaravu" --version)
read -r alone alone90 < <(measure send)
rm -f "$work"/f/outbox/*.txt
(cd "$work/f" && exec env QT_QPA_PLATFORM=offscreen "$zaravu") >/dev/null 2>&1 & pz=$!
for _ in $(seq 100); do ls "$work"/zaravu-* >/dev/null 2>&1 && break; sleep 0.1; done
read -r handed handed90 < <(measure send)

printf '%-40s %9s %9s %7s\n' "runs: $runs" "median ms" "p90 ms" "ratio"
printf '%-40s %9s %9s %7s\n' "zaravu --version (baseline)" "$base" "$base90" "1.00"
printf '%-40s %9s %9s %7.2f\n' "--send, nothing running (to outbox/)" "$alone" "$alone90" "$(echo "$alone / $base" | bc -l)"
printf '%-40s %9s %9s %7.2f\n' "--send to the running instance" "$handed" "$handed90" "$(echo "$handed / $base" | bc -l)"
printf '%-40s %9.2f\n' "handover itself (instance - baseline)" "$(echo "$handed - $base" | bc -l)"
