#!/usr/bin/env bash
# harness/scripts/platform-verdict.sh on small fixtures, no machine: the phys-bits=36
# line as Debian's OVMF lays it out (RAM 0-2G, its window 0x800000000 32G UC
# with a BAR in it), ours judged against the stock image's MTRRs, and a
# case for each way the verdict fails. Then `make run FLASH=1`'s refusals.
#
#   tests/harness/scripts/platform-verdict-test.sh WORKDIR
set -euo pipefail
work=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../../../harness/lib.sh"
rm -rf "$work"
mkdir -p "$work"

cat >"$work/stock.txt" <<'TEXT'
reg00: base=0x080000000 ( 2048MB), size= 2048MB, count=1: uncachable
reg01: base=0x800000000 (32768MB), size=32768MB, count=1: uncachable
TEXT
cat >"$work/iomem.txt" <<'TEXT'
00000000-00000fff : Reserved
00001000-0009ffff : System RAM
000a0000-000bffff : PCI Bus 0000:00
00100000-7fffffff : System RAM
80000000-afffffff : PCI Bus 0000:00
c0000000-febfffff : PCI Bus 0000:00
  c0000000-c0ffffff : 0000:00:01.0
  c1011000-c1011fff : 0000:00:02.0
800000000-fffffffff : PCI Bus 0000:00
  800000000-800003fff : 0000:00:02.0
TEXT
printf '0x1000 0x9ffff\n0x100000 0x7fffffff\n' >"$work/ram.txt"
printf 'phys-bits 36\n0x80000000 2G UC\n' >"$work/payload.txt"

# NAME STATUS OURS-RANGES PAYLOAD-RANGES [LINE the output must hold]
check() {
  local name=$1 want=$2 ours=$3 payload=$4 line=${5:-}
  printf 'phys-bits 36\n%b' "$ours" >"$work/$name-ours.txt"
  printf 'phys-bits 36\n%b' "$payload" >"$work/$name-payload.txt"
  local status=0
  "$root/harness/scripts/platform-verdict.sh" "$work/stock.txt" "$work/$name-ours.txt" "$work/$name-payload.txt" 36 WB \
    "$work/ram.txt" "$work/iomem.txt" >"$work/$name.out" 2>&1 || status=$?
  [ "$status" -eq "$want" ] || { cat "$work/$name.out"; fail "$name: exited $status, not $want"; }
  [ -z "$line" ] || grep -qxF -- "$line" "$work/$name.out" || { cat "$work/$name.out"; fail "$name: no line '$line'"; }
}
hole='0x80000000 2G UC\n'
window='0x800000000 32G UC\n'
# The firmware added its window after the driver: named as the firmware's.
check window-added 0 "$hole$window" "$hole" '  0x800000000 32G UC'
# The record replaced the firmware's window (the driver after PCI enumeration).
check window-lost 1 "$hole" "$hole" '  0x800000000-0xfffffffff: UC with the stock image, WB with ours (not usable RAM)'
grep -qxF '  0x800000000-0x800003fff: 0000:00:02.0 in /proc/iomem, WB with ours' "$work/window-lost.out" ||
  fail "window-lost: the BAR not named"
# WC over a prefetchable BAR is not caching it.
check window-wc 0 "$hole${window/UC/WC}" "$hole${window/UC/WC}"
# Usable RAM left UC.
check ram-uc 1 "0x0 256M UC\n$hole$window" "0x0 256M UC\n$hole" '  0x100000-0xfffffff: usable RAM, UC with ours'
# The 32-bit window's upper half left WB: the stock image's UC there and
# the BARs in it are named.
check bar-wb 1 "0x80000000 1G UC\n$window" "0x80000000 1G UC\n$window" \
  '  0xc1011000-0xc1011fff: 0000:00:02.0 in /proc/iomem, WB with ours'
grep -qxF '  0xc0000000-0xffffffff: UC with the stock image, WB with ours (not usable RAM)' "$work/bar-wb.out" ||
  fail "bar-wb: the stock image's UC not named"
# Ours cacheable where the payload is not: not the record, whatever the firmware did.
check not-the-record 1 "$window" "$hole$window" \
  '  0x80000000-0xffffffff: UC in the published payload, WB with ours'
# Below 1 MiB the fixed ranges rule: the legacy VGA window is not judged.
check below-1m 0 "0x0 1M WB\n$hole$window" "0x0 1M WB\n$hole$window"

# make run FLASH=1 takes no record nor map of ours, nor U-Boot: one line, exit 2, before building anything.
for given in SETTINGS=examples/desktop.mtrr MAP=examples/desktop.map PLAN=boot FIT=1 FIRMWARE=uboot; do
  status=0
  make -s -n -C "$root" run FLASH=1 "$given" >"$work/make.out" 2>&1 || status=$?
  [ "$status" -eq 2 ] || { cat "$work/make.out"; fail "make run FLASH=1 $given exited $status, not 2"; }
  [ "$(wc -l <"$work/make.out")" -eq 1 ] && grep -qF "run: FLASH=1 boots make flash's OVMF image, whose PEIM plans the record" \
    "$work/make.out" || { cat "$work/make.out"; fail "make run FLASH=1 $given: not one line saying why"; }
done
make -s -n -C "$root" run FLASH=1 FIRMWARE=ovmf >"$work/make.out" 2>&1 || { cat "$work/make.out"; fail "FIRMWARE=ovmf refused"; }
echo "scripts.platform-verdict: the verdict's cases and FLASH=1's refusals"
