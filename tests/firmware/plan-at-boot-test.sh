#!/usr/bin/env bash
# firmware.ovmf-plan-at-boot: what `make run PLAN=boot OS=linux` does, on
# QEMU's board-like machine under OVMF. Passes only when the record planned
# at boot takes more than one range, the application found every boundary
# of its map as planned, the tool plans the same record from the printed
# map, verify's verdict holds, and Linux's /proc/mtrr agrees with the record
# range by range.
#
#   tests/firmware/plan-at-boot-test.sh APP DRIVER WORKDIR
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 APP DRIVER WORKDIR" >&2; exit 2; }
app=$1
driver=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -f "$app" ] || fail "$app is missing; run 'make' (the image preset builds it)"
[ ! "$driver" -nt "$app" ] || fail "$app embeds an older $driver; run 'make'"

mkdir -p "$work"
status=0
RUN_WORKDIR="$work/run" "$here/../../scripts/run-plan.sh" --os linux >"$work/run.out" 2>&1 || status=$?
cat "$work/run.out"
[ "$status" -eq 0 ] || fail "make run PLAN=boot OS=linux exited $status"

ranges=$(grep -cE '^0x[0-9A-Fa-f]+ ' "$work/run/plan.mtrr" || true)
[ "$ranges" -ge 2 ] || fail "the plan takes $ranges ranges: the board's map should need more than one"
grep -q '^plan: check passed$' "$work/run/console.txt" ||
  fail "the application's check of the MTRRs against the map did not pass"
grep -q 'on the same map gives the same record\.$' "$work/run.out" || fail "the tool plans another record from the map"
grep -qE '^  Linux agrees with the record on [0-9]+ valid ranges?$' "$work/run.out" ||
  fail "no agreement line from Linux's comparison"
echo "firmware.ovmf-plan-at-boot: $ranges ranges planned at boot, as the map and as Linux sees them"
