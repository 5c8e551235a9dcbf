#!/usr/bin/env bash
# Runs every fuzz target of a ZARAVU_FUZZ build for a bounded time, from the
# seed corpus in fuzz/corpus/<target>/, and prints each target's figures.
# Usage: scripts/fuzz.sh BUILD_DIR [SECONDS_PER_TARGET] [PARALLEL_TARGETS]
# New inputs go to BUILD_DIR/fuzz-corpus/, a crashing input to
# BUILD_DIR/fuzz-artifacts/; the seed corpus in the tree is only read.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-20}
parallel=${3:-2}
mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts" "$build/fuzz-logs"

run_one() {
  local name=$1 target="fuzz_$1"
  mkdir -p "$build/fuzz-corpus/$name"
  # Leaks are not looked for here: the reader under test frees all it makes,
  # and Qt keeps caches for the life of the process that LeakSanitizer would
  # report at every exit of the sign's target.
  if ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/$target" -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-" \
      "$build/fuzz-corpus/$name" "$here/fuzz/corpus/$name" > "$build/fuzz-logs/$name.log" 2>&1; then
    # The last status line holds the totals: "#N DONE cov: C ft: F ... exec/s: E".
    local done_line execs
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$build/fuzz-logs/$name.log" | tail -1 || true)
    execs=$(grep -E 'stat::number_of_executed_units' "$build/fuzz-logs/$name.log" | awk '{print $2}')
    rate=$(grep -E "stat::average_exec_per_sec" "$build/fuzz-logs/$name.log" | awk '{print $2}')
    echo "fuzz $name: ${execs:-?} runs in ${seconds} s (${rate:-?}/s), $(echo "$done_line" | grep -oE "cov: [0-9]+ ft: [0-9]+ corp: [0-9]+")"
  else
    echo "fuzz $name: FAILED, see $build/fuzz-logs/$name.log"
    tail -n 40 "$build/fuzz-logs/$name.log"
    return 1
  fi
}

names=()
for dir in "$here"/fuzz/corpus/*/; do names+=("$(basename "$dir")"); done

status=0
pids=()
for name in "${names[@]}"; do
  run_one "$name" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
