#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", build/fuzz) and runs each one for a
# bounded time against its seed corpus in fuzz/corpus/<target>.
#   usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 60 s, all targets)
# Inputs the fuzzer finds go to build/fuzz/corpus/<target>; a crash, leak or undefined
# behaviour leaves its input in build/fuzz/crashes/<target>/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
case "$seconds" in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2; exit 2 ;; esac

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

status=0
summary=()
for t in "${targets[@]}"; do
  bin=build/fuzz/fuzz/fuzz_$t
  if [ ! -x "$bin" ]; then echo "no fuzz target $t" >&2; status=1; continue; fi
  work=build/fuzz/corpus/$t crashes=build/fuzz/crashes/$t log=build/fuzz/$t.log
  mkdir -p "$work" "$crashes"
  echo "== fuzz $t (${seconds} s)"
  # The targets' own output (logs of refused inputs) is closed; the fuzzer's and the
  # sanitizers' reports still reach the terminal and the log.
  rc=0
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$work" "fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$rc" -ne 0 ]; then
    status=1
    grep -E "ERROR: |SUMMARY: |runtime error|Test unit written" "$log" | head -20 >&2 || true
    summary+=("$t: FAILED after ${execs:-?} executions (log: $log)")
  else
    summary+=("$t: ${execs:-?} executions, no failure")
  fi
done
echo "== fuzz summary"
printf '  %s\n' "${summary[@]}"
exit $status
