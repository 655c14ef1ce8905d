#!/usr/bin/env bash
# One firmware test: boots the firmware test application under OVMF or U-Boot
# and passes only when its closing line shows every check passed, every
# scenario reported, and each scenario ran in the form this firmware allows.
#
#   tests/firmware/firmware-test.sh ovmf|uboot APP DRIVER WORKDIR
set -euo pipefail
firmware=$1
app=$2
driver=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -f "$app" ] || fail "$app is missing; run 'make' (the image preset builds it)"
[ ! "$driver" -nt "$app" ] || fail "$app embeds an older $driver; run 'make'"

mkdir -p "$work"
start=$(date +%s.%N)
if ! "$here/../../scripts/run-qemu.sh" "$firmware" "$app" "$work"; then
  # The scenario of the last check reported is the one that never finished.
  last=$(sed -n 's/^\(PASS\|FAIL\) \([a-f]\): .*/\2/p' "$work/console.txt" 2>/dev/null | tail -n 1)
  fail "no result from the application under $firmware${last:+: it stopped in scenario $last}"
fi
end=$(date +%s.%N)
console=$work/console.txt

grep -E '^(PASS|FAIL|- )' "$console"
closing=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$console" | tail -n 1)
echo "$closing"
awk -v s="$start" -v e="$end" -v f="$firmware" 'BEGIN { printf "boot to result under %s: %.1f s\n", f, e - s }'

passed=${closing%% passed*}
failed=${closing#*, }
failed=${failed%% failed}
[ "$failed" -eq 0 ] || fail "$failed checks failed under $firmware"
[ "$passed" -gt 0 ] || fail "no check ran under $firmware"
for scenario in a b c d e f; do
  grep -qE "^PASS $scenario: " "$console" || fail "scenario $scenario reported no passing check under $firmware"
done

# The lines that show each scenario ran in full where the firmware allows it,
# and in its stand-in form where the firmware lacks what it needs.
require() { grep -qF -- "$1" "$console" || fail "missing under $firmware: $1"; }
forbid() { ! grep -qF -- "$1" "$console" || fail "unexpected under $firmware: $1"; }
case "$firmware" in
  ovmf)
    require "PASS a: the firmware's HOB list at"
    require "PASS b: the interrupt flag is as the caller left it when the entry point returns (set)"
    require "PASS e: a probe started on processor 1 through the wrapped protocol ran there and was seen"
    require "PASS e: the driver started 0 procedures on other processors, 0 of which changed their MTRRs"
    require "PASS f: CpuEnableInterrupts set IF"
    require "PASS f: CpuHalt returned, interrupts still enabled"
    forbid "this firmware"
    ;;
  uboot)
    require "PASS a: this firmware publishes no HOB list"
    require "PASS e: this firmware has no MP services protocol (EFI_NOT_FOUND)"
    require "- f: CpuEnableInterrupts and CpuHalt not run"
    ;;
  *) fail "unknown firmware $firmware" ;;
esac
require "PASS b: every variable MTRR pair equals the first settings HOB's record"
require "PASS c: no HOB-list entry: every variable MTRR unchanged"
require "PASS d: a 192-byte payload changes ranges 0-2 only"
require "PASS d: a 100-byte payload changes nothing"
require "PASS f: CpuIdentify leaf 0: vendor"
echo "firmware test under $firmware: all $passed checks passed"
