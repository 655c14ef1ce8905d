#!/usr/bin/env bash
# `make run PLAN=boot`: the record planned at boot, as a platform's publishing
# stage plans it. Boots a machine with a board's memory map (run-qemu.sh's
# QEMU_MEMORY_MAP=board) under OVMF; the test application builds the map from
# the firmware's resource descriptor HOBs, the GOP frame buffer and the
# prefetchable 64-bit PCI BARs, plans it with the planner library within the
# processor's VCNT, publishes the settings HOB and has the firmware's
# dispatcher load the driver from VOLUME (default build/VariableMtrrDriver.fv,
# `make ffs`'s).
#
#   harness/scripts/run-plan.sh [--os linux] [--volume VOLUME]
#
# Shows the map, the plan beside the firmware's own MTRRs (their count, and
# what `mtrr-settings plan` makes of them), the application's check of the
# MTRRs against the map, `mtrr-settings verify`'s verdict on the planned
# record, and with --os linux Linux's /proc/mtrr against it range by range.
# Leaves boot.map, plan.mtrr and firmware.bin in the work folder. Exits 0
# when all of them agree, 1 when one does not or the boot gave no result.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=harness/lib.sh
. "$root/harness/lib.sh"
# shellcheck source=harness/scripts/boot.sh
. "$root/harness/scripts/boot.sh"
tool=$root/build/mtrr-settings
app=$root/build/VariableMtrrFirmwareTest.efi
work=${RUN_WORKDIR:-$root/build/run-plan}
os=
volume=$root/build/VariableMtrrDriver.fv

while [ $# -gt 0 ]; do
  case "$1" in
    --os | --volume) needs_value "$1" $# ;;&
    --os) os=${2:-}; shift 2 ;;
    --volume) volume=${2:-}; shift 2 ;;
    -h | --help) show_help 18; exit 0 ;;
    *) refuse "unknown argument '$1'" ;;
  esac
done
case "$os" in '' | linux) ;; *) refuse "OS must be linux or empty, not '$os'" ;; esac
for built in "$tool" "$app" "$volume"; do
  [ -f "$built" ] || refuse "$built is missing; 'make run PLAN=boot' builds it"
done

rm -rf "$work"
mkdir -p "$work"
echo 1 >"$work/plan-at-boot"
files=("plan-at-boot=$work/plan-at-boot" "driver.fv=$volume")
QEMU_MEMORY_MAP=board boot_and_wait ovmf 90 \
  "Booting a board's memory map (6 GiB, a 1 GiB 64-bit BAR) under OVMF in QEMU: the record planned at boot${os:+, then Linux}..." \
  finish '^(run|plan): ' "$os" "$app" "$work" "${files[@]}"
console=$work/console.txt

plan_lines() { sed -n "s/^plan: $1 \{0,1\}//p" "$console"; }
bits=$(run_value physical-address-width "$console")
vcnt=$(($(run_value mtrrcap "$console") & 0xFF))
vcnt=$((vcnt < 20 ? vcnt : 20))
default_type=$(plan_lines 'map default-type' | head -n 1)

echo
echo "What the firmware reports:"
plan_lines found | sed 's/^/  /'
plan_lines map >"$work/boot.map"
echo
echo "The memory map built from it (mtrr-settings plan's map, $work/boot.map):"
sed 's/^/  /' "$work/boot.map"

echo
status=0
plan_lines record >"$work/plan.mtrr"
echo "The record planned at boot for $vcnt variable ranges ($work/plan.mtrr):"
grep -E '^plan: (exact|fit|the exact plan|failed)' "$console" | sed 's/^plan: /  /'
if [ ! -s "$work/plan.mtrr" ]; then
  echo "run-plan.sh: the application planned no record" >&2
  exit 1
fi
sed 's/^/  /' "$work/plan.mtrr"
"$tool" encode -o "$work/plan.bin" "$work/plan.mtrr" || die "the planned record does not encode"

# The firmware's own variable MTRRs, as the application found them, as a
# payload that the tool reads.
le64() {
  local value=$1 byte
  for byte in 0 1 2 3 4 5 6 7; do
    printf "\\$(printf %03o $(((value >> (8 * byte)) & 0xFF)))"
  done
}
{
  le64 0
  for kind in base mask; do
    for range in $(seq 0 19); do
      line=$(run_lines before "$console" | awk -v r="$range" '$1 == r { print }')
      if [ -z "$line" ]; then
        le64 0
      elif [ "$kind" = base ]; then
        le64 "$(echo "$line" | awk '{ print $2 }')"
      else
        le64 "$(echo "$line" | awk '{ print $3 }')"
      fi
    done
  done
} >"$work/firmware.bin"
echo
echo "Beside it, what the firmware used: $(plan_lines firmware | head -n 1); mtrr-settings plan makes of their map:"
"$tool" plan --phys-bits "$bits" --default-type "$default_type" -o "$work/firmware-plan.mtrr" "$work/firmware.bin" ||
  status=1
sed 's/^/  /' "$work/firmware-plan.mtrr" 2>/dev/null || true
ranges() { grep -cE '^0x[0-9A-Fa-f]+ ' "$1" 2>/dev/null || true; }
lost=$(sed -n 's/^plan: fit [0-9]* ranges lost \([0-9]*\) bytes$/\1/p' "$console")
echo
echo "Ranges: $(ranges "$work/plan.mtrr") planned at boot for $vcnt${lost:+ (caching given up on $lost bytes)};" \
  "the firmware's own $(plan_lines firmware | awk '{ print $1 }');" \
  "mtrr-settings plan of the firmware's map $(ranges "$work/firmware-plan.mtrr")"

# The same map planned on the host gives the same record.
echo
fit=
! grep -q '^plan: fit ' "$console" || fit=--fit
if "$tool" plan --vcnt "$vcnt" $fit -o "$work/host-plan.mtrr" "$work/boot.map" 2>"$work/host-plan.err" &&
  "$tool" encode -o "$work/host-plan.bin" "$work/host-plan.mtrr" && cmp -s "$work/host-plan.bin" "$work/plan.bin"; then
  echo "mtrr-settings plan${fit:+ $fit} on the same map gives the same record."
else
  echo "mtrr-settings plan${fit:+ $fit} on the same map gives another record:"
  sed 's/^/  /' "$work/host-plan.mtrr" "$work/host-plan.err" 2>/dev/null || true
  status=1
fi

echo
plan_lines 'dispatched from' | sed 's/^/The driver, dispatched by OVMF from /' | sed 's/$/./'
plan_lines 'no ' | sed 's/^/The driver: no /'
grep -q '^plan: dispatched from .*, 1 image from the driver.s FFS file$' "$console" || status=1
echo
echo "The application's check of the MTRRs after the driver against the map:"
plan_lines check | sed 's/^/  /'
grep -q '^plan: check passed$' "$console" || status=1

echo
verdict=0
"$tool" verify "$work/plan.mtrr" "$console" || verdict=$?
[ "$verdict" -le 1 ] || exit 1
[ "$verdict" -eq 0 ] || status=1

if [ "$os" = linux ]; then
  echo
  "$root/harness/scripts/linux-report.sh" "$console" "$work/plan.bin" "$work" || status=1
fi
awk -v t="$(cat "$work/boot-seconds")" -v os="$os" \
  'BEGIN { printf "\nBoot to result (firmware, plan, driver%s): %.1f s\n", os == "" ? "" : ", Linux", t }'
exit "$status"
