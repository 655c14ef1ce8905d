#!/usr/bin/env bash
# `make run`: boots the driver in QEMU on a settings record and shows the
# variable MTRRs before and after, with a verdict.
#
#   harness/scripts/run.sh [--firmware ovmf|uboot] [--os linux] [FILE | --map MAP [--fit] | --plan boot]
#
# FILE is a record in any form `mtrr-settings decode` reads (text, payload,
# HOB, HOB list, a Linux boot log or /proc/mtrr); without it,
# examples/desktop.mtrr. Without QEMU_CPU, QEMU's processor gets the record's
# physical address width; a record needing more variable ranges than QEMU's
# 8 is refused before booting. With --map, `mtrr-settings plan` writes the record
# for the memory map MAP within QEMU's ranges and width (--fit: giving up
# caching where they are too few) and that record is booted. `mtrr-settings
# verify` writes the payload and judges the boot. With --os linux a Linux
# kernel boots after the driver and shows what it makes of the MTRRs
# (harness/scripts/linux-report.sh). Exits 0 when the driver left every range as the
# record says, the record is sound for the processor QEMU gave it (and Linux
# agrees with it), 1 when not or when the boot gave no result, 2 when FILE or
# MAP cannot be used. --plan boot plans the record at boot from the
# firmware's memory instead (harness/scripts/run-plan.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=harness/lib.sh
. "$root/harness/lib.sh"
# shellcheck source=harness/scripts/boot.sh
. "$root/harness/scripts/boot.sh"
tool=$root/build/mtrr-settings
app=$root/build/VariableMtrrFirmwareTest.efi
work=${RUN_WORKDIR:-$root/build/run}  # the firmware.linux test keeps its own
qemu_phys_bits=40  # QEMU's default processor model; the application reports it if it differs
[[ ",${QEMU_CPU:-}," =~ ,phys-bits=([0-9]+), ]] && qemu_phys_bits=${BASH_REMATCH[1]}  # CPU=...,phys-bits=N
sample_bits=36  # the fewest address bits examples/desktop.mtrr's ranges fit in; embedded.mtrr's fit 32
qemu_vcnt=8  # IA32_MTRRCAP.VCNT of QEMU's processors (the application prints it as run: mtrrcap)
firmware=ovmf
os=
settings=
map=
fit=
plan=

while [ $# -gt 0 ]; do
  case "$1" in
    --firmware | --os | --map | --plan) needs_value "$1" $# ;;&
    --firmware) firmware=${2:-}; shift 2 ;;
    --os) os=${2:-}; shift 2 ;;
    --map) map=${2:-}; shift 2 ;;
    --fit) fit=--fit; shift ;;
    --plan) plan=${2:-}; shift 2 ;;
    -h | --help) show_help 20; exit 0 ;;
    *) settings=$1; shift ;;
  esac
done
case "$firmware" in ovmf | uboot) ;; *) refuse "FIRMWARE must be ovmf or uboot, not '$firmware'" ;; esac
case "$os" in '' | linux) ;; *) refuse "OS must be linux or empty, not '$os'" ;; esac
if [ -n "$plan" ]; then
  [ "$plan" = boot ] || refuse "PLAN must be boot or empty, not '$plan'"
  [ "$firmware" = ovmf ] || refuse "PLAN=boot needs OVMF: U-Boot has no PI HOB list to find the memory in, nor a dispatcher"
  [ -z "$settings" ] || refuse "PLAN=boot plans its own record: no SETTINGS="
  [ -z "$map$fit" ] || refuse "PLAN=boot builds its own map and fits it when it must: no MAP= or FIT=1"
  exec "$root/harness/scripts/run-plan.sh" ${os:+--os "$os"}
fi
for built in "$tool" "$app"; do
  [ -x "$built" ] || [ -f "$built" ] || refuse "$built is missing; 'make run' builds it"
done

[ -z "$map" ] || [ -z "$settings" ] || refuse "give SETTINGS=FILE or MAP=FILE, not both"
[ -z "$fit" ] || [ -n "$map" ] || refuse "FIT=1 is for MAP=FILE, which plans a record"
for file in "$settings" "$map"; do
  [ -z "$file" ] || [ -e "$file" ] || refuse "$file: no such file"
  [ -z "$file" ] || { [ -f "$file" ] && [ -r "$file" ]; } || refuse "$file: not a readable file"
done

rm -rf "$work"
mkdir -p "$work"

if [ -n "$map" ]; then
  # The record is planned for the processor that boots it: QEMU's ranges
  # and width. A map's own phys-bits line gives way (commented out, so that
  # the tool's messages keep their line numbers).
  plan_input=$map
  map_bits=$(LC_ALL=C sed -nE 's/^[[:space:]]*phys-bits[[:space:]]+([0-9]+).*/\1/p' "$map" | head -n 1)
  if [ -n "$map_bits" ] && [ "$map_bits" != "$qemu_phys_bits" ]; then
    plan_input=$work/map-$(basename "$map")
    LC_ALL=C sed -E 's/^([[:space:]]*)phys-bits/\1# phys-bits/' "$map" >"$plan_input"
    echo "(the map is for $map_bits-bit physical addresses: planned for the $qemu_phys_bits bits of QEMU's" \
      "processor; CPU=qemu64,phys-bits=$map_bits boots one of the map's width)"
  fi
  settings=$work/planned.mtrr
  status=0
  "$tool" plan --vcnt "$qemu_vcnt" --phys-bits "$qemu_phys_bits" ${fit:+"$fit"} -o "$settings" "$plan_input" || status=$?
  if [ "$status" -eq 1 ] && [ -z "$fit" ]; then
    echo "run.sh: $map needs more ranges than QEMU's $qemu_vcnt: FIT=1 plans it within them, uncached where it must" >&2
  fi
  [ "$status" -eq 0 ] || { [ "$status" -eq 1 ] && [ -z "$fit" ] || echo "run.sh: $map: no record to boot" >&2; exit 2; }
  echo "The record planned for the map, $qemu_vcnt variable ranges at most ($settings):"
  sed 's/^/  /' "$settings"
  echo
elif [ -z "$settings" ]; then
  # The sample record, for the width CPU= gives when it names one.
  settings=$root/examples/desktop.mtrr
  [ "$qemu_phys_bits" -ge "$sample_bits" ] || settings=$root/examples/embedded.mtrr
  if [ -n "${QEMU_CPU:-}" ]; then
    LC_ALL=C sed -E "s/^phys-bits[[:space:]]+[0-9]+/phys-bits $qemu_phys_bits/" "$settings" >"$work/sample.mtrr"
    echo "(no SETTINGS=FILE: the sample record, examples/${settings##*/}, for the $qemu_phys_bits physical address" \
      "bits of CPU=$QEMU_CPU)"
    settings=$work/sample.mtrr
  else
    echo "(no SETTINGS=FILE: the sample record)"
  fi
fi

if [ -z "$map" ]; then
  # What the record asks of the processor, as the tool reads it: its width
  # (none for /proc/mtrr) and the ranges up to its last valid one.
  width=
  needed=0
  if record_json=$("$tool" decode --json "$settings" 2>/dev/null); then
    width=$(jq -r '.physBits // empty' <<<"$record_json")
    needed=$(jq -r '[.ranges[] | select(.valid) | .range + 1] | max // 0' <<<"$record_json")
  fi
  if [ "$needed" -gt "$qemu_vcnt" ]; then
    echo "run.sh: $settings needs $needed variable ranges, more than the $qemu_vcnt of QEMU's processor:" \
      "MAP=$settings FIT=1 plans the memory it describes within $qemu_vcnt, giving up caching where it must" >&2
    exit 2
  fi
  if [ -z "${QEMU_CPU:-}" ] && [ -n "$width" ]; then
    export QEMU_CPU=qemu64,phys-bits=$width
    qemu_phys_bits=$width
    echo "(QEMU's processor gets the record's $width physical address bits: CPU=$QEMU_CPU; CPU= chooses another)"
  fi
fi

# The tool writes the payload to boot; a record that states no width is
# encoded for QEMU's. A file it cannot read stops here, with its message,
# unless it is a memory map (which plan reads and encode does not).
if ! "$tool" verify --prepare "$work" --assume-phys-bits "$qemu_phys_bits" "$settings" 2>"$work/prepare.err"; then
  status=0
  "$tool" plan -o - "$settings" >/dev/null 2>&1 || status=$?
  if [ "$status" -le 1 ]; then  # 1: a map, over plan's budget
    echo "run.sh: $settings is a memory map, not a settings record: MAP=$settings plans and boots it" \
      "(mtrr-settings plan $settings writes the record)" >&2
  else
    cat "$work/prepare.err" >&2
    echo "run.sh: $settings cannot be used as a settings record" >&2
  fi
  exit 2
fi
files=("settings.bin=$work/settings.bin")
[ ! -f "$work/phys-bits" ] || files+=("phys-bits=$work/phys-bits")
[ ! -f "$work/default-type" ] || files+=("default-type=$work/default-type")

boot_and_wait "$firmware" 60 "Booting the driver under $firmware in QEMU${os:+, then Linux}..." \
  "run the record" '^run: ' "$os" "$app" "$work" "${files[@]}"
console=$work/console.txt

# The tool reads what the application printed and judges it: the record
# against the processor that booted it, the registers before and after.
echo
status=0
"$tool" verify --assume-phys-bits "$qemu_phys_bits" "$settings" "$console" || status=$?
[ "$status" -le 1 ] || exit 1

if [ "$os" = linux ]; then
  echo
  "$root/harness/scripts/linux-report.sh" "$console" "$work/settings.bin" "$work" || status=1
  awk -v t="$(cat "$work/boot-seconds")" 'BEGIN { printf "\nBoot to result (firmware, driver, Linux): %.1f s\n", t }'
fi
exit "$status"
