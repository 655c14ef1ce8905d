#!/usr/bin/env bash
# `make run FLASH=1 [OS=linux]`: boots `make flash`'s image, in which the
# publisher PEIM and the driver run from flash with nothing of ours on the
# drive doing any publishing or loading, and beside it Debian's own image on
# the same QEMU command line (QEMU_CPU, QEMU_SMP, QEMU_MEMORY and QEMU_ARGS
# reach both). Shows the PEIM's lines from the debug console (port 0x402),
# the published payload, and the MTRRs as the firmware's own dispatch left
# them: read by the test application in its read-only mode and judged by
# `mtrr-settings verify` against the payload; or, with --os linux, Linux
# booted by the firmware itself (QEMU's -kernel), its /proc/mtrr compared
# with the payload as an effective map (`mtrr-settings compare`). Then the
# platform's verdict (harness/scripts/platform-verdict.sh): ours against what the
# stock image keeps uncached, usable RAM, and with Linux its PCI windows and
# BARs.
#
#   harness/scripts/run-flash.sh [--os linux] [--image 4m|4m-secboot|2m]
#
# --image picks the flash image (default 4m, build/flash/OVMF_CODE_4M.fd).
# Exits 0 when the MTRRs give the payload's map where the firmware added
# nothing of its own and the platform's verdict holds, 1 when not or when a
# boot gave no result, 2 on bad use.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=harness/lib.sh
. "$root/harness/lib.sh"
tool=$root/build/mtrr-settings
app=$root/build/VariableMtrrFirmwareTest.efi
flash=${RUN_FLASH_DIR:-$root/build/flash}  # the matrix test boots other images too
work=${RUN_WORKDIR:-$root/build/run-flash}
os=
image=4m
while [ $# -gt 0 ]; do
  case "$1" in
    --os | --image) needs_value "$1" $# ;;&
    --os) os=${2:-}; shift 2 ;;
    --image) image=${2:-}; shift 2 ;;
    -h | --help) show_help 21; exit 0 ;;
    *) refuse "unknown argument '$1' with FLASH=1" ;;
  esac
done
case "$os" in '' | linux) ;; *) refuse "OS must be linux or empty, not '$os'" ;; esac
case "$image" in
  4m) firmware=ovmf code=OVMF_CODE_4M.fd vars=OVMF_VARS_4M.fd ;;
  4m-secboot) firmware=ovmf-secureboot code=OVMF_CODE_4M.secboot.fd vars=OVMF_VARS_4M.snakeoil.fd ;;
  2m) firmware=ovmf code=OVMF_CODE.fd vars=OVMF_VARS.fd ;;
  *) refuse "--image must be 4m, 4m-secboot or 2m, not '$image'" ;;
esac
for built in "$tool" "$flash/$code" "$flash/$vars" $([ -n "$os" ] || echo "$app"); do
  [ -f "$built" ] || refuse "$built is missing; 'make run FLASH=1' builds it ('make flash')"
done
package_file() { dpkg -L ovmf 2>/dev/null | grep -E "/$1\$" | head -n 1 || true; }
stock_code=$(package_file "$code")
stock_vars=$(package_file "$vars")
[ -f "$stock_code" ] && [ -f "$stock_vars" ] || refuse "the ovmf package has no $code or $vars; run 'make deps'"

rm -rf "$work"
mkdir -p "$work/stock"
files=()
boot=$app
closing=
what="firmware, PEIM, driver, test application"
if [ "$os" = linux ]; then
  "$root/harness/scripts/linux-guest.sh" "$root/build/linux" >/dev/null || exit 1
  boot=none
  closing='^linux: (end|not started: .*)$'
  what="firmware, PEIM, driver, Linux"
  export QEMU_KERNEL=$root/build/linux/vmlinuz QEMU_INITRD=$root/build/linux/initrd.img
  export QEMU_APPEND='console=ttyS0 rdinit=/init panic=-1 quiet'
else
  echo 1 >"$work/read-only"
  files=("read-only=$work/read-only")
  if [ "$firmware" = ovmf-secureboot ]; then
    # The test key's passphrase is public ("snakeoil", in Debian's ovmf README).
    cert=$(dpkg -L ovmf | grep -E '/PkKek-1-snakeoil\.pem$' | head -n 1)
    openssl pkey -in "${cert%.pem}.key" -passin pass:snakeoil -out "$work/snakeoil.key"
    "$root/scripts/sign.sh" "$work/snakeoil.key" "$cert" "$work/signed" "$app" >/dev/null
    boot=$work/signed/$(basename "$app")
  fi
fi

# Ours and the stock image side by side, on the same command line.
echo "Booting $flash/$code and, beside it, Debian's $stock_code${os:+, each then Linux from the firmware}..."
export QEMU_TIMEOUT=${QEMU_TIMEOUT:-240} QEMU_CLOSING=${closing:-${QEMU_CLOSING:-}}
start=$(date +%s.%N)
QEMU_FLASH_CODE=$stock_code QEMU_FLASH_VARS=$stock_vars \
  "$root/harness/scripts/run-qemu.sh" "$firmware" "$boot" "$work/stock" "${files[@]}" >"$work/stock/run.txt" 2>&1 &
stock_boot=$!
ours_status=0
QEMU_FLASH_CODE=$flash/$code QEMU_FLASH_VARS=$flash/$vars QEMU_DEBUGCON=$work/debug.txt \
  "$root/harness/scripts/run-qemu.sh" "$firmware" "$boot" "$work" "${files[@]}" || ours_status=$?
end=$(date +%s.%N)
stock_status=0
wait "$stock_boot" || stock_status=$?
[ "$ours_status" -eq 0 ] || die "the boot of $flash/$code gave no result"
[ "$stock_status" -eq 0 ] ||
  { echo "${0##*/}: the boot of Debian's $stock_code gave no result:" >&2; sed 's/^/  /' "$work/stock/run.txt" >&2; exit 1; }
console=$work/console.txt
stock_console=$work/stock/console.txt
tr -d '\r' <"$work/debug.txt" >"$work/peim.txt" 2>/dev/null || : >"$work/peim.txt"

echo
echo "The PEIM's lines (debug console, port 0x402):"
if [ -s "$work/peim.txt" ]; then
  sed 's/^/  /' "$work/peim.txt"
else
  echo "  (none: the PEIM did not run)"
fi
# Its warnings once more, where nobody reading the verdict misses them.
sed -n 's/^VariableMtrrPublisherPei: warning: /warning: /p' "$work/peim.txt"
hex=$(sed -n 's/^VariableMtrrSettings: \([0-9a-f]*\)$/\1/p' "$work/peim.txt" | tail -n 1)
[ -n "$hex" ] || die "the PEIM published no payload (no 'VariableMtrrSettings: ' line)"
payload=$work/published.bin
printf '%s' "$hex" | xxd -r -p >"$payload"

# The processor's figures and the firmware's IA32_MTRR_DEF_TYPE, as the PEIM
# read them before anything of ours ran; the stock image's are the same.
read_line=$(grep -m 1 -E ': read phys-bits [0-9]+, mtrrcap 0x[0-9a-f]+ \(vcnt [0-9]+\), def-type 0x[0-9a-f]+' \
  "$work/peim.txt" || true)
[[ "$read_line" =~ phys-bits\ ([0-9]+),\ mtrrcap\ (0x[0-9a-f]+).*def-type\ (0x[0-9a-f]+) ]] ||
  die "no 'read phys-bits N, mtrrcap V (vcnt N), def-type V' line from the PEIM"
bits=${BASH_REMATCH[1]}
vcnt=$((BASH_REMATCH[2] & 0xFF))
def_type_msr=${BASH_REMATCH[3]}
types=(UC WC - - WT WP WB)
default_type=${types[$((def_type_msr & 0xFF))]:-}
[ -n "$default_type" ] && [ "$default_type" != - ] ||
  die "the firmware's IA32_MTRR_DEF_TYPE $def_type_msr names no memory type"
origin="the firmware's IA32_MTRR_DEF_TYPE $def_type_msr, as the PEIM read it"

echo
echo "The published payload ($(stat -c %s "$payload") bytes, $payload):"
"$tool" decode --default-type "$default_type" "$payload" | sed "s/(from --default-type)/($origin)/; s/^/  /"
# A fit gave up caching somewhere: where, from the PEIM's own map planned exactly.
if grep -qE '^VariableMtrrPublisherPei: fit ' "$work/peim.txt"; then
  sed -n 's/^VariableMtrrPublisherPei: map //p' "$work/peim.txt" >"$work/peim-map.txt"
  echo
  if "$tool" plan --map -o "$work/exact.txt" "$work/peim-map.txt" 2>"$work/exact.err" &&
    ! "$tool" compare --map --phys-bits "$bits" --default-type "$default_type" --as "the published payload" \
      "$work/exact.txt" "$payload" >"$work/lost.txt" 2>&1; then
    echo "What the fit gave up (the PEIM's map planned exactly, against the payload):"
    sed "s/(from --default-type)/($origin)/; s/^/  /" "$work/lost.txt"
  else
    echo "What the fit gave up: not shown ($(head -n 1 "$work/exact.err" "$work/lost.txt" 2>/dev/null | grep -v '^==' | head -n 1))"
  fi
fi
echo
awk -v s="$start" -v e="$end" -v w="$what" 'BEGIN { printf "Boot to result (%s): %.1f s\n\n", w, e - s }'

# The variable ranges in the text form, from the application's "run: after" lines.
app_ranges() {
  local console=$1 line index base mask
  echo "phys-bits $bits"
  while read -r index base mask; do
    [ $((mask & 0x800)) -ne 0 ] || continue
    printf '0x%x 0x%x %s\n' $((base & ~0xFFF)) $((((~mask & ((1 << bits) - 1)) | 0xFFF) + 1)) \
      "${types[$((base & 0xFF))]}"
  done < <(run_lines after "$console" | grep -E '^[0-9]+ 0x[0-9a-fA-F]+ 0x[0-9a-fA-F]+$')
}
section() { awk -v b="linux: $1 begin" -v e="linux: $1 end" '$0 == e { on = 0 } on { print } $0 == b { on = 1 }' "$2"; }

status=0
if [ "$os" = linux ]; then
  for each in "$console" "$stock_console"; do
    grep -q '^linux: end$' "$each" || { echo "${0##*/}: Linux gave no result on $each:" >&2; tail -n 15 "$each" >&2; exit 1; }
  done
  section /proc/mtrr "$console" >"$work/proc-mtrr.txt"
  section /proc/mtrr "$stock_console" >"$work/stock/proc-mtrr.txt"
  section /proc/iomem "$console" >"$work/proc-iomem.txt"
  section log "$console" >"$work/linux-log.txt"
  echo "Linux $(sed -n 's/^linux: kernel //p' "$console" | head -n 1), /proc/mtrr:"
  sed 's/^/  /' "$work/proc-mtrr.txt"
  echo
  if "$tool" compare --map --vcnt "$vcnt" --phys-bits "$bits" --default-type "$default_type" \
    --as Linux "$payload" "$work/proc-mtrr.txt" >"$work/compare.out" 2>&1; then
    echo "Linux agrees with the published payload: the same memory type at every address."
  else
    echo "Linux and the published payload differ (the firmware's own ranges after the driver, below, are UC):"
  fi
  sed "s/(from --default-type)/($origin)/; s/^/  /" "$work/compare.out"
  echo
  "$root/harness/scripts/linux-messages.sh" "$work/linux-log.txt" "$bits"
  echo
  awk -F' : ' '/^[0-9a-f]/ && $2 == "System RAM" { split($1, r, "-"); print "0x" r[1], "0x" r[2] }' \
    "$work/proc-iomem.txt" >"$work/usable-ram.txt"
  echo "Usable RAM: the System RAM of Linux's /proc/iomem."
  "$root/harness/scripts/platform-verdict.sh" "$work/stock/proc-mtrr.txt" "$work/proc-mtrr.txt" "$payload" "$bits" \
    "$default_type" "$work/usable-ram.txt" "$work/proc-iomem.txt" || status=1
  exit "$status"
fi

for each in "$console" "$stock_console"; do
  run_finished "$each" || { echo "${0##*/}: the application gave no result on $each:" >&2; tail -n 10 "$each" >&2; exit 1; }
done
echo "The test application (read-only; the firmware's dispatcher started the driver from flash):"
grep -E "^run: (settings HOB|no settings HOB|driver dispatched|secure boot)" "$console" | sed 's/^run: /  /'
echo
verified=0
"$tool" verify "$payload" "$console" || verified=$?
[ "$verified" -le 1 ] || exit 1
echo
app_ranges "$console" >"$work/mtrrs.txt"
app_ranges "$stock_console" >"$work/stock/mtrrs.txt"
sed -n 's/^VariableMtrrPublisherPei: map \(0x[0-9a-f]*\) \(0x[0-9a-f]*\) WB  # system memory$/\1 \2/p' \
  "$work/peim.txt" | while read -r base size; do printf '0x%x 0x%x\n' "$base" $((base + size - 1)); done \
  >"$work/usable-ram.txt"
echo "Usable RAM: the system memory of the firmware's resource HOBs, as the PEIM read them."
echo "PCI windows and BARs: judged with OS=linux (Linux's /proc/iomem)."
"$root/harness/scripts/platform-verdict.sh" "$work/stock/mtrrs.txt" "$work/mtrrs.txt" "$payload" "$bits" "$default_type" \
  "$work/usable-ram.txt" >"$work/verdict.txt" || status=1
cat "$work/verdict.txt"
# verify's verdict is the record's ranges as they stand: it counts where the
# firmware added none of its own after the driver.
if [ "$verified" -ne 0 ] && grep -qxF '  (none)' "$work/verdict.txt"; then
  status=1
fi
exit "$status"
