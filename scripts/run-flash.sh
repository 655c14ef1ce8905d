#!/usr/bin/env bash
# `make run FLASH=1 [OS=linux]`: boots `make flash`'s image, in which the
# publisher PEIM and the driver run from flash with nothing of ours on the
# drive doing any publishing or loading. Shows the PEIM's lines from the
# debug console (port 0x402), then the MTRRs as the firmware's own dispatch
# left them: read by the test application in its read-only mode and judged
# by `mtrr-settings verify` against the payload the PEIM published (its
# "VariableMtrrSettings: " line); or, with --os linux, Linux booted by the
# firmware itself (QEMU's -kernel) and its /proc/mtrr compared with the
# payload as an effective map (`mtrr-settings compare`).
#
#   scripts/run-flash.sh [--os linux] [--image 4m|4m-secboot|2m]
#
# --image picks the flash image (default 4m, build/flash/OVMF_CODE_4M.fd).
# Exits 0 when the MTRRs give the payload's map, 1 when not or when the boot
# gave no result, 2 on bad use.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/mtrr-settings
app=$root/build/VariableMtrrFirmwareTest.efi
flash=$root/build/flash
work=${RUN_WORKDIR:-$root/build/run-flash}
os=
image=4m
while [ $# -gt 0 ]; do
  case "$1" in
    --os) os=${2:-}; shift 2 ;;
    --image) image=${2:-}; shift 2 ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run: unknown argument '$1' with FLASH=1" >&2; exit 2 ;;
  esac
done
case "$os" in '' | linux) ;; *) echo "run: OS must be linux or empty, not '$os'" >&2; exit 2 ;; esac
case "$image" in
  4m) firmware=ovmf code=OVMF_CODE_4M.fd vars=OVMF_VARS_4M.fd ;;
  4m-secboot) firmware=ovmf-secureboot code=OVMF_CODE_4M.secboot.fd vars=OVMF_VARS_4M.snakeoil.fd ;;
  2m) firmware=ovmf code=OVMF_CODE.fd vars=OVMF_VARS.fd ;;
  *) echo "run: --image must be 4m, 4m-secboot or 2m, not '$image'" >&2; exit 2 ;;
esac
for built in "$tool" "$flash/$code" "$flash/$vars" $([ -n "$os" ] || echo "$app"); do
  [ -f "$built" ] || { echo "run: $built is missing; 'make run FLASH=1' builds it ('make flash')" >&2; exit 2; }
done

rm -rf "$work"
mkdir -p "$work"
files=()
boot=$app
closing=
if [ "$os" = linux ]; then
  "$root/scripts/linux-guest.sh" "$root/build/linux" >/dev/null || exit 1
  boot=none
  closing='^linux: (end|not started: .*)$'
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

echo "Booting $flash/$code${os:+, then Linux from the firmware}..."
start=$(date +%s.%N)
QEMU_FLASH_CODE=$flash/$code QEMU_FLASH_VARS=$flash/$vars QEMU_DEBUGCON=$work/debug.txt \
  QEMU_TIMEOUT=${QEMU_TIMEOUT:-240} QEMU_CLOSING=${closing:-${QEMU_CLOSING:-}} \
  "$root/scripts/run-qemu.sh" "$firmware" "$boot" "$work" "${files[@]}" ||
  { echo "run: the boot gave no result" >&2; exit 1; }
end=$(date +%s.%N)
console=$work/console.txt
tr -d '\r' <"$work/debug.txt" >"$work/peim.txt" 2>/dev/null || : >"$work/peim.txt"

echo
echo "The PEIM's lines (debug console, port 0x402):"
if [ -s "$work/peim.txt" ]; then
  sed 's/^/  /' "$work/peim.txt"
else
  echo "  (none: the PEIM did not run)"
fi
hex=$(sed -n 's/^VariableMtrrSettings: \([0-9a-f]*\)$/\1/p' "$work/peim.txt" | tail -n 1)
[ -n "$hex" ] || { echo "run: the PEIM published no payload (no 'VariableMtrrSettings: ' line)" >&2; exit 1; }
payload=$work/published.bin
printf '%s' "$hex" | xxd -r -p >"$payload"
echo
echo "The published payload ($(stat -c %s "$payload") bytes, $payload):"
# The default type the PEIM planned under, which a payload does not carry.
default_type=$(sed -n 's/^.*: map default-type \([A-Za-z]*\).*$/\1/p' "$work/peim.txt" | head -n 1)
"$tool" decode ${default_type:+--default-type "$default_type"} "$payload" | sed 's/^/  /'
echo
awk -v s="$start" -v e="$end" 'BEGIN { printf "boot to result: %.1f s\n\n", e - s }'

if [ "$os" = linux ]; then
  section() { awk -v b="linux: $1 begin" -v e="linux: $1 end" '$0 == e { on = 0 } on { print } $0 == b { on = 1 }' "$console"; }
  grep -q '^linux: end$' "$console" || { echo "run: Linux gave no result:" >&2; tail -n 15 "$console" >&2; exit 1; }
  section /proc/mtrr >"$work/proc-mtrr.txt"
  echo "Linux $(sed -n 's/^linux: kernel //p' "$console" | head -n 1), /proc/mtrr:"
  sed 's/^/  /' "$work/proc-mtrr.txt"
  echo
  # The processor's figures, as the PEIM read them.
  read_line=$(grep -m 1 -E ': read phys-bits [0-9]+, mtrrcap 0x[0-9a-f]+' "$work/peim.txt" || true)
  [[ "$read_line" =~ phys-bits\ ([0-9]+),\ mtrrcap\ (0x[0-9a-f]+) ]] ||
    { echo "run: no 'read phys-bits N, mtrrcap V' line from the PEIM" >&2; exit 1; }
  bits=${BASH_REMATCH[1]}
  vcnt=$((BASH_REMATCH[2] & 0xFF))
  if "$tool" compare --map --vcnt "$vcnt" --phys-bits "$bits" ${default_type:+--default-type "$default_type"} \
    --as Linux "$payload" "$work/proc-mtrr.txt" \
    >"$work/compare.out" 2>&1; then
    echo "Linux agrees with the published payload: the same memory type at every address."
    sed 's/^/  /' "$work/compare.out"
    exit 0
  fi
  echo "Linux and the published payload differ:"
  sed 's/^/  /' "$work/compare.out"
  exit 1
fi

grep -q '^run: finished$' "$console" || { echo "run: the application gave no result:" >&2; tail -n 10 "$console" >&2; exit 1; }
echo "The test application (read-only):"
grep -E "^run: (settings HOB|no settings HOB|driver dispatched|secure boot)" "$console" | sed 's/^run: /  /'
echo
"$tool" verify "$payload" "$console"
