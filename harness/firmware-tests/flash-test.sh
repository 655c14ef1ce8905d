#!/usr/bin/env bash
# The firmware tests of `make flash`'s images: each boots through
# harness/scripts/run-flash.sh, with nothing of ours on the drive publishing or
# loading, and passes only when the PEIM in flash ran and published the
# settings HOB, the MTRRs after the firmware's own dispatch give the
# payload's map, and the platform's verdict against Debian's image booted
# beside it holds:
#   flash             the 4M image (IA-32 PEI): the test application finds
#                     the HOB and the driver's loaded image, verify agrees
#   flash-secureboot  the 4M Secure Boot image, Secure Boot on
#   flash-2m          the 2M image (x86-64 PEI)
#   flash-linux       the 4M image, Linux booted by the firmware: its
#                     /proc/mtrr gives the payload's map
#
#   harness/firmware-tests/flash-test.sh flash|flash-secureboot|flash-2m|flash-linux WORKDIR
set -euo pipefail
test=$1
work=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"

args=()
case "$test" in
  flash) ;;
  flash-secureboot) args=(--image 4m-secboot) ;;
  flash-2m) args=(--image 2m) ;;
  flash-linux) args=(--os linux) ;;
  *) fail "unknown test $test" ;;
esac
for image in OVMF_CODE_4M.fd OVMF_CODE_4M.secboot.fd OVMF_CODE.fd; do
  [ -f "$root/build/flash/$image" ] || fail "build/flash/$image is missing; run 'make flash'"
done

mkdir -p "$work"
status=0
RUN_WORKDIR=$work/run "$root/harness/scripts/run-flash.sh" "${args[@]}" >"$work/run.txt" 2>&1 || status=$?
cat "$work/run.txt"
[ "$status" -eq 0 ] || fail "harness/scripts/run-flash.sh ${args[*]} exited $status"

require() { grep -qE -- "$1" "$work/run.txt" || fail "missing from the run: $1"; }
require '^  VariableMtrrPublisherPei: read phys-bits [0-9]+, mtrrcap 0x[0-9a-f]+'
require '^  VariableMtrrPublisherPei: published the settings HOB at 0x[0-9a-f]+, [0-9]+ bytes$'
require '^  VariableMtrrSettings: [0-9a-f]{656}$'
require '^The published payload \(328 bytes, '
require "^Booting .* and, beside it, Debian's "
require '^The stock image.s MTRRs \(Debian.s image on the same command line\):$'
require '^Platform verdict: as the stock image keeps it: '
# Where the firmware added its own ranges after the driver (its 64-bit
# window at 36 to 39 bits), the MTRRs are no longer the record's alone.
firmware_added=true
if grep -qxF '  (none)' <(sed -n '/^The firmware.s ranges after the driver/,/^Usable RAM: [0-9]/p' "$work/run.txt"); then
  firmware_added=false
fi
if [ "$test" = flash-linux ]; then
  if $firmware_added; then
    require "^Linux and the published payload differ \(the firmware's own ranges after the driver, below, are UC\):$"
  else
    require '^Linux agrees with the published payload: the same memory type at every address\.$'
  fi
else
  require '^  settings HOB 328 bytes of payload at 0x[0-9A-F]+$'
  require '^  driver dispatched from flash: 1 loaded images of its file$'
  $firmware_added || require '^Verdict: as the record says: ranges 0-7 hold the record.s values\.$'
  if [ "$test" = flash-secureboot ]; then
    require '^  secure boot on$'
  else
    require '^  secure boot off$'
  fi
fi
# The page's excerpt is of the default processor's run.
if [ "$test" = flash-linux ] && [ -z "${QEMU_CPU:-}" ]; then
  "$root/tests/docs/excerpt.sh" docs/firmware-image.md firmware.flash-linux "$work/run.txt" ||
    fail "docs/firmware-image.md's excerpt of this run no longer holds"
fi
echo "firmware test $test: the PEIM published the record and the MTRRs give its map"
