#!/usr/bin/env bash
# firmware.run-examples: `make run SETTINGS=` on every record in examples/,
# booted under OVMF on a processor of the record's width (no CPU=), and the
# README's `make run CPU=qemu64,phys-bits=36` on the sample record (and the
# same at 32 bits). Each must
# pass its verdict, but examples/server.mtrr, which needs more variable
# ranges than QEMU's processor has: refused before booting (exit 2).
#
#   harness/firmware-tests/run-examples-test.sh APP DRIVER WORKDIR EXAMPLES_DIR
set -euo pipefail
app=$1
driver=$2
work=$3
examples=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"

[ -f "$app" ] || fail "$app is missing; run 'make' (the image preset builds it)"
[ ! "$driver" -nt "$app" ] || fail "$app embeds an older $driver; run 'make'"
mkdir -p "$work"

# run NAME WANT CPU [FILE]: harness/scripts/run.sh with QEMU_CPU=CPU; its status must be WANT.
run() {
  local name=$1 want=$2 cpu=$3 status=0
  shift 3
  echo "=== $name"
  QEMU_CPU=$cpu RUN_WORKDIR="$work/$name" "$here/../scripts/run.sh" "$@" >"$work/$name.out" 2>&1 || status=$?
  cat "$work/$name.out"
  [ "$status" -eq "$want" ] || fail "$name: make run exited $status, not $want"
}

count=0
for example in "$examples"/*.mtrr; do
  name=$(basename "$example" .mtrr)
  if [ "$name" = server ]; then
    run "$name" 2 '' "$example"
    grep -q '^Booting' "$work/$name.out" && fail "server: booted though it needs more ranges than QEMU's"
    continue
  fi
  run "$name" 0 '' "$example"
  bits=$(sed -nE 's/^phys-bits[[:space:]]+([0-9]+).*/\1/p' "$example")
  grep -qE "^Processor: .*, $bits physical address bits$" "$work/$name.out" || fail "$name: not booted at $bits bits"
  grep -qE '^Verdict: as the record says: ' "$work/$name.out" || fail "$name: no passing verdict"
  count=$((count + 1))
done
# The sample record at 36 bits (the README's example) and at 32, the width
# below which it is examples/embedded.mtrr.
for bits in 36 32; do
  run "sample-$bits" 0 "qemu64,phys-bits=$bits"
  grep -qE "^Processor: .*, $bits physical address bits$" "$work/sample-$bits.out" ||
    fail "sample-$bits: not booted at $bits bits"
  grep -qE '^Verdict: as the record says: ' "$work/sample-$bits.out" || fail "sample-$bits: no passing verdict"
done
echo "firmware.run-examples: $count examples and the sample at 36 and 32 bits booted and passed, server.mtrr refused"
