#!/usr/bin/env bash
# scripts/run.sh and scripts/run-qemu.sh without a machine: QEMU is
# fake-qemu/qemu-system-x86_64, which writes the console a boot would. Checks
# run.sh's exit status (2 for a file it cannot use, 1 for a failed verdict, 0
# for a passed one), what it says of a memory map given as a record, MAP=,
# FIT= and PLAN=boot's refusals, and that run-qemu.sh stops at once on a
# firmware's failed ASSERT.
#
#   tests/firmware/scripts-test.sh WORKDIR
set -euo pipefail
work=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
export PATH="$here/fake-qemu:$PATH"
rm -rf "$work"
mkdir -p "$work"

# Runs scripts/run.sh with FAKE_QEMU=$1 and the other arguments; the status
# must be $2. Output in $work/out.txt (stdout) and $work/err.txt.
run() {
  local mode=$1 want=$2 status=0
  shift 2
  FAKE_QEMU=$mode RUN_WORKDIR=$work/run QEMU_CPU='' QEMU_ACCEL=tcg "$root/scripts/run.sh" "$@" >"$work/out.txt" 2>"$work/err.txt" ||
    status=$?
  if [ "$status" -ne "$want" ]; then
    cat "$work/out.txt" "$work/err.txt"
    fail "run.sh $* exited $status, not $want"
  fi
}
has() { grep -qxF -- "$2" "$work/$1" || { cat "$work/$1"; fail "no line '$2' in $1"; }; }

# A memory map given as a record: one line saying what it is and what to use.
run works 2 "$root/examples/desktop.map"
[ "$(cat "$work/err.txt")" = "run: $root/examples/desktop.map is a memory map, not a settings record:\
 MAP=$root/examples/desktop.map plans and boots it (mtrr-settings plan $root/examples/desktop.map writes the record)" ] ||
  { cat "$work/err.txt"; fail "SETTINGS= given a map did not say so in one line"; }

# An option given last with no value: 2, naming it.
run works 2 --map
has err.txt "run: --map needs a value"

# A record that cannot be used: 2, with the tool's message.
printf 'phys-bits 40\n0 4G XB\n' >"$work/bad.mtrr"
run works 2 "$work/bad.mtrr"
has err.txt "mtrr-settings: $work/bad.mtrr:2: expected a memory type (UC, WC, WT, WP or WB), found 'XB'"
has err.txt "run: $work/bad.mtrr cannot be used as a settings record"

# A boot whose verdict fails: 1; one that passes: 0.
run broken 1 "$root/examples/desktop.mtrr"
grep -q '^Verdict: NOT as the record says: range 0 holds 0x0/0x0' "$work/out.txt" ||
  { cat "$work/out.txt"; fail "no failed verdict"; }
run works 0 "$root/examples/desktop.mtrr"
has out.txt "Verdict: as the record says: ranges 0-7 hold the record's values."

# MAP=: the planned record first, then the boot of it.
run works 0 --map "$root/examples/desktop.map"
has out.txt "  0xfe000000     32M  UC"
[ "$(grep -n '^The record planned for the map' "$work/out.txt" | cut -d: -f1)" -lt \
  "$(grep -n '^Booting the driver' "$work/out.txt" | cut -d: -f1)" ] || fail "the planned record was not shown first"
has out.txt "Verdict: as the record says: ranges 0-7 hold the record's values."
run works 2 --map "$root/examples/desktop.map" "$root/examples/desktop.mtrr"
has err.txt "run: give SETTINGS=FILE or MAP=FILE, not both"

# Nine separate pages take nine ranges, one more than QEMU's processors have.
{
  echo "phys-bits 40"
  echo "default-type UC"
  for page in 0 2 4 6 8 10 12 14 16; do echo "$((page * 4096)) 4K WB"; done
} >"$work/nine.map"
run works 2 --map "$work/nine.map"
has err.txt "run: $work/nine.map needs more ranges than QEMU's 8: FIT=1 plans it within them, uncached where it must"
run works 0 --map "$work/nine.map" --fit
grep -q '^  # --fit: the map needs 9 ranges; the 8 below fit the budget of 8' "$work/out.txt" ||
  { cat "$work/out.txt"; fail "FIT=1 did not plan within 8 ranges"; }

# PLAN=boot plans its own record from its own map, under OVMF only.
run works 2 --plan board
has err.txt "run: PLAN must be boot or empty, not 'board'"
run works 2 --plan boot --firmware uboot
has err.txt "run: PLAN=boot needs OVMF: U-Boot has no PI HOB list to find the memory in, nor a dispatcher"
run works 2 --plan boot "$root/examples/desktop.mtrr"
has err.txt "run: PLAN=boot plans its own record: no SETTINGS="
for given in "--map $root/examples/desktop.map" --fit; do
  # shellcheck disable=SC2086 # the option and its value, split
  run works 2 --plan boot $given
  has err.txt "run: PLAN=boot builds its own map and fits it when it must: no MAP= or FIT=1"
done

# A failed ASSERT ends the boot at once, named, long before the time limit.
status=0
FAKE_QEMU=assert QEMU_TIMEOUT=60 QEMU_ACCEL=tcg "$root/scripts/run-qemu.sh" ovmf "$root/build/VariableMtrrFirmwareTest.efi" \
  "$work/assert" >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 1 ] || { cat "$work/err.txt"; fail "run-qemu.sh exited $status on a failed ASSERT, not 1"; }
grep -q ': the firmware stopped on a failed assertion after [0-9]*s under ovmf:$' "$work/err.txt" ||
  { cat "$work/err.txt"; fail "the failed ASSERT was not named"; }
has err.txt "  ASSERT [DxeCore] /build/MdeModulePkg/Core/Dxe/Mem/Page.c(1023): !EFI_ERROR (Status)"
echo "scripts test: run.sh's statuses, map messages, MAP=, FIT= and PLAN=boot's refusals, and run-qemu.sh's stop on ASSERT hold"
