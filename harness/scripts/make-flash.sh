#!/usr/bin/env bash
# `make flash`: Debian's OVMF images with the publisher PEIM and the driver
# put into them by firmware-image, each beside the variable store it boots
# with, in OUTDIR:
#   OVMF_CODE_4M.fd          + OVMF_VARS_4M.fd           (IA-32 PEI: the IA32 PEIM)
#   OVMF_CODE_4M.secboot.fd  + OVMF_VARS_4M.snakeoil.fd  (Secure Boot, SMM; the IA32 PEIM)
#   OVMF_CODE.fd             + OVMF_VARS.fd              (x86-64 PEI: the X64 PEIM)
#
#   harness/scripts/make-flash.sh OUTDIR FIRMWARE_IMAGE DRIVER_FFS PEIM_IA32_FFS PEIM_X64_FFS
#
# Each image's firmware-image report is left in OUTDIR/NAME.txt.
set -euo pipefail
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"
[ $# -eq 5 ] || { echo "usage: $0 OUTDIR FIRMWARE_IMAGE DRIVER_FFS PEIM_IA32_FFS PEIM_X64_FFS" >&2; exit 2; }
out=$1
tool=$2
driver=$3
peim_ia32=$4
peim_x64=$5

package_file() {
  local path
  path=$(dpkg -L ovmf 2>/dev/null | grep -E "/$1\$" | head -n 1 || true)
  [ -n "$path" ] && [ -f "$path" ] || refuse "the ovmf package has no $1; run 'make deps'"
  echo "$path"
}

mkdir -p "$out"
while read -r code vars peim; do
  "$tool" insert "$(package_file "$code")" -o "$out/$code" "$peim" "$driver" >"$out/$code.txt"
  cp "$(package_file "$vars")" "$out/$vars"
  echo "$out/$code (with $vars): $(basename "$peim") and $(basename "$driver")"
  sed 's/^/  /' "$out/$code.txt"
done <<LIST
OVMF_CODE_4M.fd OVMF_VARS_4M.fd $peim_ia32
OVMF_CODE_4M.secboot.fd OVMF_VARS_4M.snakeoil.fd $peim_ia32
OVMF_CODE.fd OVMF_VARS.fd $peim_x64
LIST
