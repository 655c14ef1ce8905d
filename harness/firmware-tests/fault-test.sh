#!/usr/bin/env bash
# The harness sees a fault at once: the application loads a driver that
# executes UD2 in place of the real one, OVMF prints its exception dump, and
# the firmware test must fail with that dump and the scenario it stopped in,
# not wait out QEMU's time limit.
#
#   harness/firmware-tests/fault-test.sh APP DRIVER FAULTING_DRIVER WORKDIR
set -euo pipefail
app=$1
driver=$2
faulting=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"

[ -f "$faulting" ] || fail "$faulting is missing"
mkdir -p "$work"
if FIRMWARE_TEST_LOAD_DRIVER=$faulting "$here/firmware-test.sh" ovmf "$app" "$driver" "$work/boot" \
  >"$work/out.txt" 2>&1; then
  cat "$work/out.txt"
  fail "the firmware test passed with a faulting driver"
fi
cat "$work/out.txt"
grep -qF "the firmware reported a processor exception" "$work/out.txt" ||
  fail "the fault was not reported as a processor exception"
grep -qE '^  !!!! X64 Exception Type - 06\(#UD - Invalid Opcode\)' "$work/out.txt" ||
  fail "the exception dump was not shown"
grep -qF "it stopped in scenario a" "$work/out.txt" || fail "the scenario it stopped in was not named"
echo "fault test: the faulting driver's #UD was seen and named in scenario a"
