#!/usr/bin/env bash
# `make run`: boots the driver in QEMU on a settings record and shows the
# variable MTRRs before and after, with a verdict.
#
#   scripts/run.sh [--firmware ovmf|uboot] [--os linux] [FILE]
#
# FILE is a record in text form, a payload or a settings HOB (whatever
# `mtrr-settings decode` reads); without it, examples/desktop.mtrr. With
# --os linux a Linux kernel boots after the driver and shows what it makes of
# the MTRRs (scripts/linux-report.sh). Exits 0 when the driver left every
# range as the record says (and Linux agrees), 1 when it did not or the boot
# gave no result, 2 when FILE cannot be used.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/mtrr-settings
app=$root/build/VariableMtrrFirmwareTest.efi
work=${RUN_WORKDIR:-$root/build/run}  # the firmware.linux test keeps its own
qemu_phys_bits=40  # QEMU's default processor model; the application reports it if it differs
[[ ",${QEMU_CPU:-}," =~ ,phys-bits=([0-9]+), ]] && qemu_phys_bits=${BASH_REMATCH[1]}  # CPU=...,phys-bits=N
firmware=ovmf
os=
settings=

while [ $# -gt 0 ]; do
  case "$1" in
    --firmware) firmware=${2:-}; shift 2 ;;
    --os) os=${2:-}; shift 2 ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) settings=$1; shift ;;
  esac
done
case "$firmware" in ovmf | uboot) ;; *) echo "run: FIRMWARE must be ovmf or uboot, not '$firmware'" >&2; exit 2 ;; esac
case "$os" in '' | linux) ;; *) echo "run: OS must be linux or empty, not '$os'" >&2; exit 2 ;; esac
for built in "$tool" "$app"; do
  [ -x "$built" ] || [ -f "$built" ] || { echo "run: $built is missing; 'make run' builds it" >&2; exit 2; }
done

rm -rf "$work"
mkdir -p "$work"
payload=$work/settings.bin

if [ -z "$settings" ]; then
  settings=$root/examples/desktop.mtrr
  echo "Record: $settings (sample)"
else
  [ -e "$settings" ] || { echo "run: $settings: no such file" >&2; exit 2; }
  [ -f "$settings" ] && [ -r "$settings" ] || { echo "run: $settings: not a readable file" >&2; exit 2; }
  echo "Record: $settings"
fi

# What decode makes of the file; a file it cannot read stops here, with its
# message, before anything boots.
# A text record without a phys-bits line is encoded for QEMU's width.
width_args=()
if ! "$tool" decode --json "$settings" >"$work/record.json" 2>"$work/record.err"; then
  if grep -q 'physical address width' "$work/record.err" &&
    "$tool" decode --json --phys-bits "$qemu_phys_bits" "$settings" >"$work/record.json" 2>"$work/record.err"; then
    width_args=(--phys-bits "$qemu_phys_bits")
    echo "  (no phys-bits line: encoded for $qemu_phys_bits physical address bits)"
  else
    echo "run: $settings cannot be used as a settings record:" >&2
    sed 's/^/  /' "$work/record.err" >&2
    exit 2
  fi
fi
json_field() { sed -n "s/^  \"$1\": \"\{0,1\}\([^\",]*\)\"\{0,1\},\{0,1\}\$/\1/p" "$work/record.json" | head -n 1; }
source_form=$(json_field source)
record_bits=$(json_field physBits)

echo "mtrr-settings check:"
check_args=(--vcnt 8)
if [ "$source_form" = text ]; then
  check_args+=("${width_args[@]}")
else
  check_args+=(--phys-bits "$qemu_phys_bits")
fi
if "$tool" check "${check_args[@]}" "$settings" >"$work/check.out" 2>&1; then
  sed 's/^/  /' "$work/check.out"
else
  sed 's/^/  /' "$work/check.out"
  echo "  (the record has the problems above; booting it anyway to show what the driver does with it)"
fi

case "$source_form" in
  text)
    "$tool" encode "${width_args[@]}" -o "$payload" "$settings"
    ;;
  hob)
    # The payload is what follows the 24-byte header and name, up to HobLength.
    hob_length=$(od -An -tu2 -j2 -N2 --endian=little "$settings" | tr -d ' ')
    tail -c +25 "$settings" | head -c $((hob_length - 24)) >"$payload"
    ;;
  *)
    cp "$settings" "$payload"
    ;;
esac
[ -n "$record_bits" ] && [ "$record_bits" != null ] || record_bits=$qemu_phys_bits
echo "$record_bits" >"$work/phys-bits"

guest=()
timeout=60
closing=
if [ "$os" = linux ]; then
  "$root/scripts/linux-guest.sh" "$root/build/linux" || exit 1
  cmdline='console=ttyS0 initrd=\mtrr-run\initrd.img rdinit=/init panic=-1 quiet'
  # U-Boot's x86 runtime services fault in SetVirtualAddressMap.
  [ "$firmware" != uboot ] || cmdline+=' efi=noruntime'
  echo "$cmdline" >"$work/linux-cmdline"
  guest=("vmlinuz=$root/build/linux/vmlinuz" "initrd.img=$root/build/linux/initrd.img"
    "linux-cmdline=$work/linux-cmdline")
  timeout=240
  # Linux's closing line, or the application's when the kernel did not start.
  closing='^(run: finished|linux: end)$'
fi

echo "Booting the driver under $firmware in QEMU${os:+, then Linux}..."
boot_start=$(date +%s.%N)
QEMU_TIMEOUT=${QEMU_TIMEOUT:-$timeout} QEMU_CLOSING=${closing:-${QEMU_CLOSING:-}} \
  "$root/scripts/run-qemu.sh" "$firmware" "$app" "$work" "settings.bin=$payload" "phys-bits=$work/phys-bits" \
  "${guest[@]}" || { echo "run: the boot gave no result" >&2; exit 1; }
boot_end=$(date +%s.%N)
console=$work/console.txt
grep -qE '^(run: finished|linux: end)$' "$console" || {
  echo "run: the application did not run the record:" >&2
  grep '^run: ' "$console" >&2 || tail -n 10 "$console" >&2
  exit 1
}
grep '^run: warning: ' "$console" | sed 's/^run: /  /' || true

value() { sed -n "s/^run: $1 //p" "$console" | head -n 1; }
mtrrcap=$(value mtrrcap)
def_type=$(value def-type)
status=$(value status)
vcnt=$((mtrrcap & 0xFF))
type_names=(UC WC ? ? WT WP WB)
default_type=${type_names[$((def_type & 0xFF))]:-UC}
echo "Processor: IA32_MTRRCAP $mtrrcap ($vcnt variable ranges), IA32_MTRR_DEF_TYPE $def_type" \
  "(default $default_type), $(value physical-address-width) physical address bits"

# The ranges the console shows, as a payload decode can read.
le64() {
  local hex bytes="" k
  printf -v hex '%016x' $(($1))
  for ((k = 7; k >= 0; k--)); do bytes+="\\x${hex:2*k:2}"; done
  printf "$bytes"
}
write_payload() {
  local when=$1 out=$2 i
  local -a bases=() masks=()
  while read -r i base mask; do
    bases[i]=$base
    masks[i]=$mask
  done < <(sed -n "s/^run: $when //p" "$console")
  {
    le64 0
    for ((i = 0; i < 20; i++)); do le64 "${bases[i]:-0}"; done
    for ((i = 0; i < vcnt && i < 20; i++)); do le64 "${masks[i]:-0}"; done
  } >"$out"
}
table() { "$tool" decode --default-type "$default_type" "$1" | awk '/^range /{on=1} on && /^$/{on=0; done=1} on && !done'; }
write_payload before "$work/before.bin"
write_payload after "$work/after.bin"

echo
echo "Before the driver:"
table "$work/before.bin"
echo
echo "After the driver (StartImage returned $status):"
table "$work/after.bin"
echo
# The other processors after the driver, shown and not judged: the driver
# programs only the processor it runs on.
previous=
for ap in $(sed -n 's/^run: ap \([0-9]*\) \(status\|[0-9]\).*/\1/p' "$console" | uniq); do
  if grep -q "^run: ap $ap status " "$console"; then
    echo "Processor $ap: not read ($(value "ap $ap status"))."
    continue
  fi
  write_payload "ap $ap" "$work/ap$ap.bin"
  match="not the same as"
  ! cmp -s "$work/ap$ap.bin" "$work/after.bin" || match="the same as"
  if [ -n "$previous" ] && cmp -s "$work/ap$ap.bin" "$work/ap$previous.bin"; then
    echo "Processor $ap after the driver: as processor $previous ($match the boot processor's)."
  else
    echo "Processor $ap after the driver ($match the boot processor's):"
    table "$work/ap$ap.bin"
  fi
  previous=$ap
done
[ -z "$previous" ] || echo
# A broken mask can cut the map into thousands of intervals; the first ones say enough.
"$tool" decode --default-type "$default_type" "$work/after.bin" |
  awk '/^Effective memory map/{on=1} on && ++n <= 34 {print} END {if (n > 34) printf "(%d more lines)\n", n - 34}'
echo

# What the record says: ranges below n = min(VCNT, 20, whole mask slots) take
# its values, the others keep theirs.
mapfile -t words < <(od -An -v -tx8 -w8 --endian=little "$payload" | tr -d ' ')
size=$(stat -c %s "$payload")
slots=0
[ "$size" -lt 168 ] || slots=$(((size - 168) / 8))
n=$vcnt
[ "$n" -le 20 ] || n=20
[ "$n" -le "$slots" ] || n=$slots
mapfile -t before < <(od -An -v -tx8 -w8 --endian=little "$work/before.bin" | tr -d ' ')
mapfile -t after < <(od -An -v -tx8 -w8 --endian=little "$work/after.bin" | tr -d ' ')
wrong=()
for ((i = 0; i < vcnt && i < 20; i++)); do
  if [ "$i" -lt "$n" ]; then
    want_base=${words[1 + i]}
    want_mask=${words[21 + i]}
  else
    want_base=${before[1 + i]}
    want_mask=${before[21 + i]}
  fi
  if [ "${after[1 + i]}" != "$want_base" ] || [ "${after[21 + i]}" != "$want_mask" ]; then
    wrong+=("range $i holds 0x${after[1 + i]}/0x${after[21 + i]}, expected 0x$want_base/0x$want_mask")
  fi
done
[ "$status" = EFI_SUCCESS ] || wrong+=("StartImage returned $status")

kept=""
[ "$n" -ge "$vcnt" ] || kept=", ranges $n-$((vcnt - 1)) kept their values"
programmed="ranges 0-$((n - 1)) hold the record's values"
[ "$n" -gt 0 ] || programmed="no range programmed (the record has no whole mask slot)"
exit_status=0
if [ ${#wrong[@]} -eq 0 ]; then
  echo "Verdict: as the record says: $programmed$kept."
else
  echo "Verdict: NOT as the record says: ${wrong[0]}$([ ${#wrong[@]} -gt 1 ] && echo " (and $((${#wrong[@]} - 1)) more)")."
  exit_status=1
fi

if [ "$os" = linux ]; then
  echo
  "$root/scripts/linux-report.sh" "$console" "$payload" "$vcnt" "$(value physical-address-width)" "$work" || exit_status=1
  awk -v s="$boot_start" -v e="$boot_end" 'BEGIN { printf "\nBoot to result (firmware, driver, Linux): %.1f s\n", e - s }'
fi
exit $exit_status
