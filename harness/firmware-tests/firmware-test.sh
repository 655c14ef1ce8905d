#!/usr/bin/env bash
# One firmware test: boots the firmware test application under OVMF, OVMF
# with Secure Boot, or U-Boot, and passes only when its closing line shows
# every check passed, every scenario reported, and each scenario ran in the
# form this firmware allows.
#
#   harness/firmware-tests/firmware-test.sh ovmf|ovmf-secureboot|uboot APP DRIVER WORKDIR
#
# ovmf-secureboot signs APP and DRIVER with Debian's test key (the one its
# secure-boot OVMF variable store has enrolled) and boots the signed
# application with the signed driver beside it; the unsigned driver the
# application embeds must be refused. QEMU_CPU, QEMU_SMP and QEMU_ACCEL choose
# the processor (harness/scripts/run-qemu.sh); FIRMWARE_TEST_LOAD_DRIVER=FILE gives
# the application a driver image to load in place of the one it embeds.
set -euo pipefail
firmware=$1
app=$2
driver=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"

[ -f "$app" ] || fail "$app is missing; run 'make' (the image preset builds it)"
[ ! "$driver" -nt "$app" ] || fail "$app embeds an older $driver; run 'make'"

mkdir -p "$work"
files=()
[ -z "${FIRMWARE_TEST_LOAD_DRIVER:-}" ] || files=("driver.efi=$FIRMWARE_TEST_LOAD_DRIVER")
if [ "$firmware" = ovmf-secureboot ]; then
  # The test key's passphrase is public ("snakeoil", in Debian's ovmf README).
  key=$work/snakeoil.key
  cert=$(dpkg -L ovmf | grep -E '/PkKek-1-snakeoil\.pem$' | head -n 1)
  openssl pkey -in "${cert%.pem}.key" -passin pass:snakeoil -out "$key"
  "$root/scripts/sign.sh" "$key" "$cert" "$work/signed" "$app" "$driver" | sed 's/^/- /'
  app=$work/signed/$(basename "$app")
  files=("driver.efi=$work/signed/$(basename "$driver")")
fi

start=$(date +%s.%N)
if ! "$root/harness/scripts/run-qemu.sh" "$firmware" "$app" "$work" "${files[@]}"; then
  # The last scenario begun is the one that never finished.
  last=$(sed -n 's/^scenario \([a-f]\): .*/\1/p' "$work/console.txt" 2>/dev/null | tail -n 1)
  fail "no result from the application under $firmware${last:+: it stopped in scenario $last}"
fi
end=$(date +%s.%N)
console=$work/console.txt

grep -E '^(PASS|FAIL|- |scenario )' "$console" || true
closing=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$console" | tail -n 1)
echo "$closing"
awk -v s="$start" -v e="$end" -v f="$firmware" 'BEGIN { printf "Boot to result (%s, driver, tests): %.1f s\n", f, e - s }'

nothing=$(grep -E ': nothing to test$' "$console" | head -n 1 || true)
[ -z "$nothing" ] || fail "no check ran under $firmware: $nothing"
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
  ovmf | ovmf-secureboot)
    require "PASS a: the firmware's HOB list at"
    require "PASS b: the interrupt flag is as the caller left it when the entry point returns (set)"
    if [ "${QEMU_SMP:-2}" -gt 1 ]; then
      require "PASS e: a probe started on processor 1 through the wrapped protocol ran there and was seen"
      require "PASS e: the driver started 0 procedures on other processors, 0 of which changed their MTRRs"
      require "PASS e: every other processor's variable MTRRs read after the driver (EFI_SUCCESS)"
    fi
    require "PASS f: CpuEnableInterrupts set IF"
    require "PASS f: CpuHalt returned, interrupts still enabled"
    forbid "this firmware"
    ;;
  uboot)
    require "PASS a: this firmware publishes no HOB list"
    require "PASS e: this firmware has no MP services protocol (EFI_NOT_FOUND)"
    require "- f: CpuEnableInterrupts and CpuHalt not run"
    require "- this firmware has no DXE services table and so no dispatcher: the driver is started with LoadImage"
    ;;
  *) fail "unknown firmware $firmware" ;;
esac
if [ "$firmware" = ovmf-secureboot ]; then
  require "- driver image: \\mtrr-run\\driver.efi from the boot volume"
  require "- a: Secure Boot is on"
  grep -qE "^PASS a: Secure Boot refused the embedded unsigned driver: LoadImage returned (EFI_SECURITY_VIOLATION|EFI_ACCESS_DENIED)$" \
    "$console" || fail "under $firmware the unsigned driver was not refused by name"
else
  require "- a: Secure Boot is off"
fi
require "PASS b: every variable MTRR pair equals the first settings HOB's record"
require "PASS c: no HOB-list entry: every variable MTRR unchanged"
require "PASS d: a 192-byte payload changes ranges 0-2 only"
require "PASS d: a 100-byte payload changes nothing"
require "PASS f: CpuIdentify leaf 0: vendor"
require "PASS the variable MTRRs, IA32_MTRR_DEF_TYPE, CR0 and the interrupt flag are as the firmware left them"
echo "firmware test under $firmware: all $passed checks passed"
