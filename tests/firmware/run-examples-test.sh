#!/usr/bin/env bash
# firmware.run-examples: `make run SETTINGS=` on every record in examples/,
# booted under OVMF on a processor of the record's width (no CPU=), and the
# README's `make run CPU=qemu64,phys-bits=36` on the sample record. Each must
# pass its verdict, but examples/server.mtrr, which needs more variable
# ranges than QEMU's processor has: refused before booting (exit 2).
#
#   tests/firmware/run-examples-test.sh APP DRIVER WORKDIR EXAMPLES_DIR
set -euo pipefail
app=$1
driver=$2
work=$3
examples=$4
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -f "$app" ] || fail "$app is missing; run 'make' (the image preset builds it)"
[ ! "$driver" -nt "$app" ] || fail "$app embeds an older $driver; run 'make'"
mkdir -p "$work"

# run NAME WANT CPU [FILE]: scripts/run.sh with QEMU_CPU=CPU; its status must be WANT.
run() {
  local name=$1 want=$2 cpu=$3 status=0
  shift 3
  echo "=== $name"
  QEMU_CPU=$cpu RUN_WORKDIR="$work/$name" "$here/../../scripts/run.sh" "$@" >"$work/$name.out" 2>&1 || status=$?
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
run sample-36 0 qemu64,phys-bits=36
grep -qE '^Processor: .*, 36 physical address bits$' "$work/sample-36.out" || fail "sample-36: not booted at 36 bits"
grep -qE '^Verdict: as the record says: ' "$work/sample-36.out" || fail "sample-36: no passing verdict"
echo "firmware.run-examples: $count examples and the sample at 36 bits booted and passed, server.mtrr refused"
