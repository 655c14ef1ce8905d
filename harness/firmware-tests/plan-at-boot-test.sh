#!/usr/bin/env bash
# firmware.ovmf-plan-at-boot: what `make run PLAN=boot OS=linux` does, on
# QEMU's board-like machine under OVMF. Passes only when the record planned
# at boot takes more than one range, OVMF's dispatcher loaded the driver from
# VOLUME (`make ffs`'s), the application found every boundary of its map as
# planned, the tool plans the same record from the printed
# map, verify's verdict holds, and Linux's /proc/mtrr agrees with the record
# range by range.
#
#   harness/firmware-tests/plan-at-boot-test.sh APP DRIVER VOLUME WORKDIR
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 APP DRIVER VOLUME WORKDIR" >&2; exit 2; }
app=$1
driver=$2
volume=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"

[ -f "$app" ] || fail "$app is missing; run 'make' (the image preset builds it)"
[ ! "$driver" -nt "$app" ] || fail "$app embeds an older $driver; run 'make'"
[ -f "$volume" ] || fail "$volume is missing; run 'make ffs'"

mkdir -p "$work"
status=0
RUN_WORKDIR="$work/run" "$here/../scripts/run-plan.sh" --os linux --volume "$volume" >"$work/run.out" 2>&1 || status=$?
cat "$work/run.out"
[ "$status" -eq 0 ] || fail "make run PLAN=boot OS=linux exited $status"

ranges=$(grep -cE '^0x[0-9A-Fa-f]+ ' "$work/run/plan.mtrr" || true)
[ "$ranges" -ge 2 ] || fail "the plan takes $ranges ranges: the board's map should need more than one"
grep -qE '^plan: dispatched from .*, 1 image from the driver.s FFS file$' "$work/run/console.txt" ||
  fail "OVMF did not dispatch the driver from $volume"
grep -q '^plan: check passed$' "$work/run/console.txt" ||
  fail "the application's check of the MTRRs against the map did not pass"
grep -q 'on the same map gives the same record\.$' "$work/run.out" || fail "the tool plans another record from the map"
grep -qE '^  Linux agrees with the record on [0-9]+ valid ranges?$' "$work/run.out" ||
  fail "no agreement line from Linux's comparison"
if [ -z "${QEMU_CPU:-}" ]; then
  "$here/../../tests/docs/excerpt.sh" docs/make-run.md firmware.ovmf-plan-at-boot "$work/run.out" ||
    fail "docs/make-run.md's excerpt of this run no longer holds"
fi
echo "firmware.ovmf-plan-at-boot: $ranges ranges planned at boot, as the map and as Linux sees them"
