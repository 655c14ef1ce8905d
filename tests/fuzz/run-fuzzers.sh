#!/usr/bin/env bash
# Runs every fuzzer in BUILD_DIR side by side for SECONDS each, starting from
# the seeds the build wrote. New inputs collect in BUILD_DIR/corpus/<name>
# (kept between runs); a finding is written to BUILD_DIR/artifacts/ and fails
# the run.
set -uo pipefail
build=${1:?usage: run-fuzzers.sh BUILD_DIR SECONDS}
seconds=${2:?usage: run-fuzzers.sh BUILD_DIR SECONDS}

names=()
pids=()
for seeds in "$build"/tests/fuzz/seeds/*/; do
  [ -d "$seeds" ] || { echo "no seed corpora in $build/tests/fuzz/seeds: build the fuzz preset first" >&2; exit 1; }
  name=$(basename "$seeds")
  fuzzer=$build/tests/fuzz/${name}_fuzzer
  [ -x "$fuzzer" ] || { echo "missing $fuzzer: build the fuzz preset first" >&2; exit 1; }
  mkdir -p "$build/corpus/$name" "$build/artifacts"
  "$fuzzer" "$build/corpus/$name" "$seeds" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" >"$build/$name-fuzz.log" 2>&1 &
  names+=("$name")
  pids+=($!)
done

status=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  log=$build/$name-fuzz.log
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "$name: $runs executions in ${seconds}s ($rate/s), no finding"
  else
    status=1
    echo "$name: FINDING (log $log)"
    grep -v '^INFO:\|^#[0-9]' "$log" | head -60
  fi
done
exit $status
