#!/usr/bin/env bash
# The driver dispatched by OVMF from a firmware volume: boots the firmware
# test application with `make ffs`'s volume and the two broken ones on its
# boot volume (scenario g, harness/app/DispatchScenario.cpp), and passes
# only when the firmware refused both broken volumes with nothing
# programmed, and dispatched the driver from its FFS file, which programmed
# the record. Under U-Boot (FIRMWARE uboot), which has no dispatcher, it
# passes when the application said so and started the driver with LoadImage.
#
#   harness/firmware-tests/dispatch-test.sh APP FV BROKEN_HEADER_FV BROKEN_FILE_FV WORKDIR [FIRMWARE]
set -euo pipefail
app=$1
fv=$2
broken_header=$3
broken_file=$4
work=$5
firmware=${6:-ovmf}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"

[ -f "$app" ] || fail "$app is missing; run 'make' (the image preset builds it)"
for volume in "$fv" "$broken_header" "$broken_file"; do
  [ -f "$volume" ] || fail "$volume is missing; run 'make ffs'"
done

mkdir -p "$work"
start=$(date +%s.%N)
"$root/harness/scripts/run-qemu.sh" "$firmware" "$app" "$work" "driver.fv=$fv" "broken-header.fv=$broken_header" \
  "broken-file.fv=$broken_file" || fail "no result from the application under $firmware"
end=$(date +%s.%N)
console=$work/console.txt

grep -E '^(PASS|FAIL|- |scenario )' "$console" || true
closing=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$console" | tail -n 1)
echo "$closing"
awk -v s="$start" -v e="$end" 'BEGIN { printf "Boot to result (firmware, dispatch, driver): %.1f s\n", e - s }'

failed=${closing#*, }
failed=${failed%% failed}
[ "$failed" -eq 0 ] || fail "$failed checks failed"
require() { grep -qE -- "$1" "$console" || fail "missing: $1"; }
require '^scenario g: the driver dispatched by the firmware from a firmware volume$'
if [ "$firmware" = uboot ]; then
  require '^- this firmware has no DXE services table and so no dispatcher: the driver is started with LoadImage and StartImage$'
  require '^PASS g: LoadImage and StartImage of the driver returned EFI_SUCCESS$'
  require '^PASS g: the driver started with LoadImage programmed every variable MTRR pair from the record$'
  require '^PASS the variable MTRRs, IA32_MTRR_DEF_TYPE, CR0 and the interrupt flag are as the firmware left them$'
  echo "U-Boot has no dispatcher: the application said so and started the driver with LoadImage"
  exit 0
fi
for what in "the volume with its header checksum broken" "the volume with the driver file's checksum broken"; do
  require "^PASS g: the firmware refused $what: ProcessFirmwareVolume returned EFI_[A-Z_]+, Dispatch EFI_[A-Z_]+, images from the driver file 0$"
  require "^PASS g: nothing programmed from $what: every variable MTRR unchanged$"
done
require '^PASS g: the driver.s volume: DispatchDriverVolume returned EFI_SUCCESS, ProcessFirmwareVolume EFI_SUCCESS, Dispatch EFI_SUCCESS$'
require '^PASS g: the dispatched driver programmed every variable MTRR pair from the record$'
require '^PASS g: IA32_MTRR_DEF_TYPE .* unchanged$'
require '^PASS g: 1 loaded image.s file path names the FFS file [0-9A-F-]{36}, on the volume.s handle '
require '^PASS g: the firmware loaded it \(parent 0x[0-9A-F]+, not this application\)'
require '^PASS the variable MTRRs, IA32_MTRR_DEF_TYPE, CR0 and the interrupt flag are as the firmware left them$'
echo "the firmware refused both broken volumes and dispatched the driver from its FFS file"
