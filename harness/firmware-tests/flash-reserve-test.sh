#!/usr/bin/env bash
# The range reserve on a machine: a board map that needs every variable
# range (the [2G, 4G) hole and seven WT pages apart above RAM: eight of
# QEMU's eight), packed into Debian's 4M image twice, without a
# reserve-ranges line (the default, 3) and with reserve-ranges 0, each
# booted at 36 bits with a 64-bit BAR beside the stock image (`make run
# FLASH=1 OS=linux`'s script). The firmware's 64-bit window, programmed
# after the driver, lands UC only where ranges were left free: the default
# passes the platform's verdict, reserve 0 leaves the window and its BAR WB.
#
#   harness/firmware-tests/flash-reserve-test.sh WORKDIR MAKE_FFS FIRMWARE_IMAGE PEIM_IA32_EFI DRIVER_FFS
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: $0 WORKDIR MAKE_FFS FIRMWARE_IMAGE PEIM_IA32_EFI DRIVER_FFS" >&2; exit 2; }
work=$1
make_ffs=$2
firmware_image=$3
peim=$4
driver=$5
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"
package_file() { dpkg -L ovmf | grep -E "/$1\$" | head -n 1; }

rm -rf "$work"
mkdir -p "$work"
"$root/harness/scripts/linux-guest.sh" "$root/build/linux" >/dev/null || fail "no Linux guest"
build() { # RESERVE: an image directory whose board map leaves RESERVE ranges free (default: no line)
  local dir=$work/reserve-$1
  mkdir -p "$dir"
  {
    echo "phys-bits 36"
    [ "$1" = default ] || echo "reserve-ranges $1"
    echo "default-type WB"
    for page in 0 1 2 3 4 5 6; do printf '0x%x 4K WT\n' $((0x100000000 + page * 0x10000)); done
  } >"$dir/board.map"
  "$make_ffs" --peim "$peim" --board "$dir/board.map" --ffs "$dir/peim.ffs"
  "$firmware_image" insert "$(package_file OVMF_CODE_4M.fd)" -o "$dir/OVMF_CODE_4M.fd" "$dir/peim.ffs" "$driver" \
    >"$dir/insert.txt"
  cp "$(package_file OVMF_VARS_4M.fd)" "$dir/OVMF_VARS_4M.fd"
}
boot() { # RESERVE
  local status=0
  QEMU_CPU=qemu64,phys-bits=36 QEMU_MEMORY=2G QEMU_SMP=2 QEMU_ARGS='-device virtio-rng-pci' \
    RUN_WORKDIR=$work/run-$1 RUN_FLASH_DIR=$work/reserve-$1 \
    "$root/harness/scripts/run-flash.sh" --os linux >"$work/run-$1.txt" 2>&1 || status=$?
  echo "$status" >"$work/run-$1.status"
}
build default &
build 0 &
wait
boot default &
boot 0 &
wait

has() { grep -qE -- "$2" "$work/run-$1.txt" || { cat "$work/run-$1.txt"; fail "reserve $1: missing: $2"; }; }
has default 'VariableMtrrPublisherPei: leaving 3 of 8 variable ranges free .*planning within 5$'
has default 'VariableMtrrPublisherPei: fit 5 ranges of 5 \(the exact plan needs 8\)'
has default '^  0x800000000 32G UC$'
has default '^Platform verdict: as the stock image keeps it'
[ "$(cat "$work/run-default.status")" -eq 0 ] ||
  { cat "$work/run-default.txt"; fail "reserve default: run-flash.sh exited $(cat "$work/run-default.status")"; }
has 0 'VariableMtrrPublisherPei: exact 8 ranges of 8,'
has 0 '^Platform verdict: NOT as the stock image keeps it:$'
has 0 '^  0x800000000-0xfffffffff: UC with the stock image, WB with ours \(not usable RAM\)$'
[ "$(cat "$work/run-0.status")" -eq 1 ] || fail "reserve 0: run-flash.sh exited $(cat "$work/run-0.status"), not 1"
echo "firmware test flash-reserve: with the default reserve the firmware's window lands UC; with none it stays WB"
