#!/usr/bin/env bash
# Writes a boot stick for a board: a disk image with one EFI system partition
# (MBR, type 0xEF, FAT) holding the firmware test application as
# \EFI\BOOT\BOOTX64.EFI, and the same files in a folder for copying onto a
# stick by hand. With a signed driver, it goes in as \mtrr-run\driver.efi,
# which the application loads in place of the unsigned one it embeds.
#
#   scripts/make-esp.sh APP IMAGE FOLDER [DRIVER]
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 APP IMAGE FOLDER [DRIVER]" >&2; exit 2; }
app=$1
image=$2
folder=$3
driver=${4:-}
command -v mformat >/dev/null || { echo "$0: mtools is missing; run 'make deps'" >&2; exit 2; }
for file in "$app" ${driver:+"$driver"}; do
  [ -f "$file" ] || { echo "$0: $file is missing; run 'make' first" >&2; exit 2; }
done

sector=512
start=2048                  # the partition starts at 1 MiB
total=$((16 * 1024 * 1024 / sector))
sectors=$((total - start))

rm -rf "$folder" "$image"
mkdir -p "$folder/EFI/BOOT" "$(dirname "$image")"
cp "$app" "$folder/EFI/BOOT/BOOTX64.EFI"
if [ -n "$driver" ]; then
  mkdir -p "$folder/mtrr-run"
  cp "$driver" "$folder/mtrr-run/driver.efi"
fi

# The partition table: one entry, then the boot signature.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
truncate -s $((total * sector)) "$image"
printf "\\x00\\xfe\\xff\\xff\\xef\\xfe\\xff\\xff$(le32 $start)$(le32 $sectors)" |
  dd of="$image" bs=1 seek=446 conv=notrunc status=none
printf '\x55\xaa' | dd of="$image" bs=1 seek=510 conv=notrunc status=none

part="$(realpath "$image")@@$((start * sector))"
mformat -i "$part" -T "$sectors" -h 64 -s 32 -H "$start" -v MTRRTEST ::
(cd "$folder" && find . -mindepth 1 -type d | sed 's|^\./||' | while read -r dir; do mmd -i "$part" "::$dir"; done)
(cd "$folder" && find . -type f | sed 's|^\./||' | while read -r file; do mcopy -i "$part" "$file" "::$file"; done)
echo "$image: $(stat -c %s "$image") bytes, an EFI system partition of $((sectors * sector)) bytes from 1 MiB"
mdir -i "$part" -/ -b :: | sed "s|^::|  |"
echo "$folder/: the same files, for a stick formatted FAT by hand"
