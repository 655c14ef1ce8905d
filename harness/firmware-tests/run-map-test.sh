#!/usr/bin/env bash
# firmware.run-map: what `make run MAP=examples/desktop.map` does. The map is
# planned for QEMU's processor, the planned record shown, then booted under
# OVMF; passes only when the driver left every range as the planned record
# says and the verdict passes. The processor is QEMU's default model whatever
# CPU= says: the map's regions reach above 36 bits.
#
#   harness/firmware-tests/run-map-test.sh APP DRIVER WORKDIR MAP
set -euo pipefail
app=$1
driver=$2
work=$3
map=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"

[ -f "$app" ] || fail "$app is missing; run 'make' (the image preset builds it)"
[ ! "$driver" -nt "$app" ] || fail "$app embeds an older $driver; run 'make'"
mkdir -p "$work"
status=0
QEMU_CPU='' RUN_WORKDIR="$work/run" "$here/../scripts/run.sh" --map "$map" >"$work/out.txt" 2>&1 || status=$?
cat "$work/out.txt"
[ "$status" -eq 0 ] || fail "make run MAP=$map exited $status"
planned=$(grep -n '^The record planned for the map' "$work/out.txt" | cut -d: -f1)
booted=$(grep -n '^Booting the driver' "$work/out.txt" | cut -d: -f1)
if [ -z "$planned" ] || [ -z "$booted" ] || [ "$planned" -gt "$booted" ]; then
  fail "the planned record was not shown first"
fi
grep -qE '^Verdict: as the record says: ' "$work/out.txt" || fail "no passing verdict"
grep -qE '^Record: .*/planned\.mtrr: ' "$work/out.txt" || fail "the boot was not of the planned record"
echo "firmware.run-map: $map planned and booted"
