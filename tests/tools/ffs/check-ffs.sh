#!/usr/bin/env bash
# Checks `make ffs`'s files with a reader of its own, Debian's UEFIExtract
# (uefitool-cli): the volume, the driver file under its name and its three
# sections, with no complaint; a volume with its header checksum broken and
# one with its file checksum broken, each with the complaint. Then checks that
# make-ffs writes the same bytes twice, and the bytes in build/.
#
#   tests/tools/ffs/check-ffs.sh MAKE_FFS IMAGE FFS FV DRIVER_HEADER BREAK_VOLUME
set -euo pipefail
make_ffs=$1
image=$2
ffs=$3
fv=$4
driver_header=$5
break_volume=$6
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../../../harness/lib.sh"

command -v UEFIExtract >/dev/null || fail "UEFIExtract is missing; run 'make deps' (Debian's uefitool-cli)"
for file in "$image" "$ffs" "$fv"; do
  [ -f "$file" ] || fail "$file is missing; run 'make ffs'"
done
[ ! "$image" -nt "$fv" ] || fail "$fv is older than $image; run 'make ffs'"

# The file's name in registry form, from VARIABLE_MTRR_DRIVER_FILE_GUID's initializer.
name=$(tr -d '\n\\' <"$driver_header" | grep -oE 'VARIABLE_MTRR_DRIVER_FILE_GUID +\{[^}]*\}[^}]*\}' |
  grep -oE '0x[0-9A-Fa-f]+' | tr -d 'x' | awk '
    { v[NR] = toupper(substr($0, 2)) }
    END { if (NR == 11) printf "%08s-%04s-%04s-%s%s-%s%s%s%s%s%s\n", v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11] }' |
  tr ' ' 0)
[[ "$name" =~ ^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$ ]] ||
  fail "no VARIABLE_MTRR_DRIVER_FILE_GUID in $driver_header"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# UEFIExtract writes FILE.report.txt beside FILE and its complaints on
# standard output. "not a single Volume Top File" is said of every image
# that is no boot block (one without the reset vector's file), as this
# volume of a DXE driver is not.
extract() {
  cp "$1" "$work/$2"
  (cd "$work" && UEFIExtract "$2" report) >"$work/$2.messages"
  grep -vF 'parse: not a single Volume Top File is found, the image may be corrupted' "$work/$2.messages" \
    >"$work/$2.complaints" || true
  [ -f "$work/$2.report.txt" ] || fail "UEFIExtract wrote no report for $2"
}
row() { grep -qE "$2" "$work/$1.report.txt" || { cat "$work/$1.report.txt" >&2; fail "$1: no report row $3"; }; }

extract "$fv" good.fv
if [ -s "$work/good.fv.complaints" ]; then
  cat "$work/good.fv.complaints" >&2
  fail "UEFIExtract complains about $fv"
fi
row good.fv '^ Volume +\| FFSv2 +\| 00000000 \| 00001000 \| [0-9A-F]{8} \| - 8C8CE578-8A3D-4F1C-9935-896185C32DD3$' \
  "for the FFSv2 volume of one block"
row good.fv "^ File +\\| DXE driver +\\| 00000048 \\| [0-9A-F]{8} \\| [0-9A-F]{8} \\| -- $name \\| VariableMtrrDriver\$" \
  "for the DXE driver $name named VariableMtrrDriver at 0x48"
row good.fv '^ Section +\| DXE dependency +\| 00000060 \| 00000006 \| [0-9A-F]{8} \| --- DXE dependency section$' \
  "for the dependency section"
row good.fv "^ Section +\\| PE32 image +\\| 00000068 \\| $(printf '%08X' $(($(stat -c %s "$image") + 4))) \\| " \
  "for a PE32 section of the image's size"
row good.fv '^ Section +\| UI +\| [0-9A-F]{8} \| 0000002A \| ' "for the 42-byte UI section"
row good.fv '^ Free space +\| +\| ' "for the free space"
[ "$(grep -c '^ Section ' "$work/good.fv.report.txt")" -eq 3 ] || fail "the driver file has not three sections"
[ "$(grep -c '^ File ' "$work/good.fv.report.txt")" -eq 1 ] || fail "the volume has not one file"
echo "UEFIExtract lists the volume, the driver file $name and its three sections, with no complaint"

for broken in volume-header-checksum file-checksum; do
  "$break_volume" "$broken" "$fv" "$work/$broken.fv"
  extract "$work/$broken.fv" "broken-$broken.fv"
  case $broken in
    volume-header-checksum) complaint='^parseVolumeHeader: volume header checksum is invalid$' ;;
    file-checksum) complaint='^parseFileHeader: invalid data checksum [0-9A-F]{2}h, should be [0-9A-F]{2}h$' ;;
  esac
  grep -qE "$complaint" "$work/broken-$broken.fv.complaints" ||
    fail "UEFIExtract does not complain about the $broken broken: $(cat "$work/broken-$broken.fv.messages")"
  echo "UEFIExtract on a volume with the ${broken//-/ } broken: $(head -n 1 "$work/broken-$broken.fv.complaints")"
done

# The PE32 section holds the image's bytes exactly.
cmp <(tail -c +$((24 + 8 + 4 + 1)) "$ffs" | head -c "$(stat -c %s "$image")") "$image" ||
  fail "the PE32 section of $ffs is not the bytes of $image"
cmp <(tail -c +$((0x48 + 1)) "$fv" | head -c "$(stat -c %s "$ffs")") "$ffs" || fail "$fv does not hold $ffs at 0x48"

# Reproducible: two runs give the same bytes, and those in build/.
for n in 1 2; do
  "$make_ffs" "$image" --ffs "$work/run$n.ffs" --fv "$work/run$n.fv"
done
cmp "$work/run1.ffs" "$work/run2.ffs" && cmp "$work/run1.fv" "$work/run2.fv" || fail "two runs of make-ffs differ"
cmp "$work/run1.ffs" "$ffs" && cmp "$work/run1.fv" "$fv" || fail "make-ffs now writes other bytes than $ffs and $fv"
echo "make-ffs writes the same bytes twice, and those of $ffs and $fv"
