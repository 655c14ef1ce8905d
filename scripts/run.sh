#!/usr/bin/env bash
# `make run`: boots the driver in QEMU on a settings record and shows the
# variable MTRRs before and after, with a verdict.
#
#   scripts/run.sh [--firmware ovmf|uboot] [FILE]
#
# FILE is a record in any form `mtrr-settings decode` reads (text, payload,
# HOB, HOB list, a Linux boot log or /proc/mtrr); without it,
# examples/desktop.mtrr. `mtrr-settings verify` writes the payload and judges
# the boot. Exits 0 when the driver left every range as the record says and
# the record is sound for the processor QEMU gave it, 1 when not or when the
# boot gave no result, 2 when FILE cannot be used.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/mtrr-settings
app=$root/build/VariableMtrrFirmwareTest.efi
work=$root/build/run
qemu_phys_bits=40  # QEMU's default processor model; the application reports it if it differs
[[ ",${QEMU_CPU:-}," =~ ,phys-bits=([0-9]+), ]] && qemu_phys_bits=${BASH_REMATCH[1]}  # CPU=...,phys-bits=N
firmware=ovmf
settings=

while [ $# -gt 0 ]; do
  case "$1" in
    --firmware) firmware=${2:-}; shift 2 ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) settings=$1; shift ;;
  esac
done
case "$firmware" in ovmf | uboot) ;; *) echo "run: FIRMWARE must be ovmf or uboot, not '$firmware'" >&2; exit 2 ;; esac
for built in "$tool" "$app"; do
  [ -x "$built" ] || [ -f "$built" ] || { echo "run: $built is missing; 'make run' builds it" >&2; exit 2; }
done

rm -rf "$work"
mkdir -p "$work"

if [ -z "$settings" ]; then
  settings=$root/examples/desktop.mtrr
  echo "(no SETTINGS=FILE: the sample record)"
else
  [ -e "$settings" ] || { echo "run: $settings: no such file" >&2; exit 2; }
  [ -f "$settings" ] && [ -r "$settings" ] || { echo "run: $settings: not a readable file" >&2; exit 2; }
fi

# The tool writes the payload to boot; a record that states no width is
# encoded for QEMU's. A file it cannot read stops here, with its message.
"$tool" verify --prepare "$work" --assume-phys-bits "$qemu_phys_bits" "$settings" ||
  { echo "run: $settings cannot be used as a settings record" >&2; exit 2; }
files=("settings.bin=$work/settings.bin")
[ ! -f "$work/phys-bits" ] || files+=("phys-bits=$work/phys-bits")

echo "Booting the driver under $firmware in QEMU..."
QEMU_TIMEOUT=${QEMU_TIMEOUT:-60} "$root/scripts/run-qemu.sh" "$firmware" "$app" "$work" "${files[@]}" ||
  { echo "run: the boot gave no result" >&2; exit 1; }
console=$work/console.txt
grep -q '^run: finished$' "$console" || {
  echo "run: the application did not run the record:" >&2
  grep '^run: ' "$console" >&2 || tail -n 10 "$console" >&2
  exit 1
}

# The tool reads what the application printed and judges it: the record
# against the processor that booted it, the registers before and after.
echo
status=0
"$tool" verify --assume-phys-bits "$qemu_phys_bits" "$settings" "$console" || status=$?
[ "$status" -le 1 ] || exit 1
exit "$status"
