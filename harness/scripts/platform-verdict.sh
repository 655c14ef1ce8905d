#!/usr/bin/env bash
# `make run FLASH=1`'s judgement against the platform: the MTRRs `make
# flash`'s image left, beside those Debian's own image keeps on the same
# QEMU command line.
#
#   harness/scripts/platform-verdict.sh STOCK OURS PAYLOAD BITS DEFAULT_TYPE RAM [IOMEM]
#
# STOCK, OURS: each boot's variable MTRRs in a form `mtrr-settings decode`
# reads (Linux's /proc/mtrr, the text form). PAYLOAD: the record the PEIM
# published. BITS, DEFAULT_TYPE: the processor's width and the firmware's
# default memory type (its IA32_MTRR_DEF_TYPE). RAM: what the firmware calls
# usable RAM, a line "START END" (hex, END inclusive) each. IOMEM: Linux's
# /proc/iomem on OURS, for its PCI windows and BARs.
#
# Prints the stock image's ranges, the ranges the firmware has on OURS that
# the record lacks (the firmware's own, added after the driver), and the
# verdict. It fails when an address the stock image keeps UC is cacheable
# (WB, WT or WP) on OURS outside usable RAM, when usable RAM is not WB, when
# a PCI window holding a BAR, or a memory BAR, is cacheable, or when OURS is
# cacheable where it differs from the payload (the firmware's own later
# ranges only take caching away; anything else is not the record). Below 1 MiB
# the fixed ranges rule and nothing is judged. Exits 0 when the verdict
# holds, 1 when not, 2 on bad use.
set -euo pipefail
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"
[ $# -eq 6 ] || [ $# -eq 7 ] || { echo "usage: $0 STOCK OURS PAYLOAD BITS DEFAULT_TYPE RAM [IOMEM]" >&2; exit 2; }
stock=$1
ours=$2
payload=$3
bits=$4
default_type=$5
ram_file=$6
iomem=${7:-}
tool=$(cd "$(dirname "$0")/../.." && pwd)/build/mtrr-settings
low=$((0x100000))

decode() { "$tool" decode --json --default-type "$default_type" --phys-bits "$bits" "$1"; }
# "START END TYPE" in decimal, a line each: the effective map of a file.
effective() { decode "$1" | jq -r '.map[] | "\(.start) \(.end) \(.type)"' | while read -r s e t; do
  echo "$((s)) $((e)) $t"
done; }
# "ADDRESS SIZE TYPE" of each valid range (the size as 4K, 2M, 32G...), sorted.
ranges() {
  decode "$1" | jq -r '.ranges[] | select(.valid) | "\(.address) \(.size) \(.type)"' | while read -r a size t; do
    size=$((size))
    unit=K shift_by=10
    for each in T:40 G:30 M:20; do
      if [ $((size & ((1 << ${each#*:}) - 1))) -eq 0 ]; then unit=${each%:*} shift_by=${each#*:}; break; fi
    done
    echo "$a $((size >> shift_by))$unit $t"
  done | sort
}

mapfile -t stock_map < <(effective "$stock")
mapfile -t ours_map < <(effective "$ours")
mapfile -t payload_map < <(effective "$payload")
[ ${#stock_map[@]} -gt 0 ] && [ ${#ours_map[@]} -gt 0 ] || refuse "no memory map from $stock or $ours"
ram=()
while read -r s e; do
  [ -n "$s" ] && ram+=("$((s)) $((e))")
done <"$ram_file"

type_at() { # ADDRESS [MAP]: OURS's type there, or MAP's (an array's name)
  local -n map=${2:-ours_map}
  local line s e t
  for line in "${map[@]}"; do
    read -r s e t <<<"$line"
    if [ "$1" -ge "$s" ] && [ "$1" -le "$e" ]; then echo "$t"; return; fi
  done
  echo "$default_type"
}
in_ram() {
  local line s e
  for line in "${ram[@]}"; do
    read -r s e <<<"$line"
    if [ "$1" -ge "$s" ] && [ "$1" -le "$e" ]; then return 0; fi
  done
  return 1
}
cacheable() { case "$1" in WB | WT | WP) return 0 ;; *) return 1 ;; esac; }
# The pieces of START..END that cross no boundary of OURS's map, the
# payload's or RAM's,
# as "START END" lines.
pieces() {
  local s=$1 e=$2 line a b t
  {
    echo "$s"
    for line in "${ours_map[@]}" "${payload_map[@]}" "${ram[@]}"; do
      read -r a b t <<<"$line"
      [ "$a" -le "$s" ] || [ "$a" -gt "$e" ] || echo "$a"
      [ $((b + 1)) -le "$s" ] || [ $((b + 1)) -gt "$e" ] || echo $((b + 1))
    done
  } | sort -n -u | awk -v e="$e" 'NR > 1 { printf "%.0f %.0f\n", prev, $1 - 1 } { prev = $1 } END { printf "%.0f %s\n", prev, e }'
}
hex() { printf '0x%x' "$1"; }

failures=()
# Anything the stock image keeps UC, outside usable RAM.
for line in "${stock_map[@]}"; do
  read -r s e t <<<"$line"
  [ "$t" = UC ] && [ "$e" -ge "$low" ] || continue
  [ "$s" -ge "$low" ] || s=$low
  while read -r a b; do
    in_ram "$a" && continue
    ours_type=$(type_at "$a")
    ! cacheable "$ours_type" ||
      failures+=("$(hex "$a")-$(hex "$b"): UC with the stock image, $ours_type with ours (not usable RAM)")
  done < <(pieces "$s" "$e")
done
# Usable RAM: WB.
for line in "${ram[@]}"; do
  read -r s e <<<"$line"
  [ "$e" -ge "$low" ] || continue
  [ "$s" -ge "$low" ] || s=$low
  while read -r a b; do
    ours_type=$(type_at "$a")
    [ "$ours_type" = WB ] || failures+=("$(hex "$a")-$(hex "$b"): usable RAM, $ours_type with ours")
  done < <(pieces "$s" "$e")
done
# The firmware after the driver only takes caching away: where ours is not
# the payload's type, it is UC or WC.
while read -r a b; do
  ours_type=$(type_at "$a")
  payload_type=$(type_at "$a" payload_map)
  [ "$ours_type" = "$payload_type" ] || ! cacheable "$ours_type" ||
    failures+=("$(hex "$a")-$(hex "$b"): $payload_type in the published payload, $ours_type with ours")
done < <(pieces "$low" $(((1 << bits) - 1)))
# Linux's PCI windows that hold a BAR, and the memory BARs in them.
pci=()
if [ -n "$iomem" ]; then
  mapfile -t pci < <(awk '
    function depth(line) { match(line, /^ */); return RLENGTH }
    { split($0, part, " : "); gsub(/^ +/, "", part[1]); name = part[2]; d = depth($0) }
    d == 0 { window = (name ~ /^PCI Bus /) ? part[1] " " name : ""; shown = 0 }
    d > 0 && window != "" && name ~ /^[0-9a-f][0-9a-f][0-9a-f][0-9a-f]:[0-9a-f][0-9a-f]:[0-9a-f][0-9a-f]\.[0-7]$/ {
      if (!shown) { print window; shown = 1 }
      print part[1] " " name
    }' "$iomem")
fi
for line in "${pci[@]}"; do
  range=${line%% *}
  name=${line#* }
  s=$((16#${range%-*}))
  e=$((16#${range#*-}))
  [ "$e" -ge "$low" ] || continue
  [ "$s" -ge "$low" ] || s=$low
  while read -r a b; do
    ours_type=$(type_at "$a")
    ! cacheable "$ours_type" || failures+=("$(hex "$a")-$(hex "$b"): $name in /proc/iomem, $ours_type with ours")
  done < <(pieces "$s" "$e")
done

echo "The stock image's MTRRs (Debian's image on the same command line):"
ranges "$stock" | sed 's/^/  /;s/^  $/  (no valid range)/'
echo "The firmware's ranges after the driver (with ours, not in the published payload):"
added=$(comm -13 <(ranges "$payload") <(ranges "$ours"))
gone=$(comm -23 <(ranges "$payload") <(ranges "$ours"))
if [ -n "$added" ]; then sed 's/^/  /' <<<"$added"; else echo "  (none)"; fi
[ -z "$gone" ] || { echo "The published payload's ranges the firmware replaced after the driver:"; sed 's/^/  /' <<<"$gone"; }
echo "Usable RAM: ${#ram[@]} ranges; PCI windows and memory BARs judged: ${#pci[@]}"
if [ ${#failures[@]} -eq 0 ]; then
  echo "Platform verdict: as the stock image keeps it: what it keeps UC stays uncached outside usable RAM," \
    "usable RAM is WB${iomem:+, no PCI window holding a BAR nor memory BAR is cacheable}, and the payload's" \
    "map holds wherever the firmware added nothing."
  exit 0
fi
echo "Platform verdict: NOT as the stock image keeps it:"
printf '  %s\n' "${failures[@]}"
exit 1
