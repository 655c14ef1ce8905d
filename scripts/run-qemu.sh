#!/usr/bin/env bash
# Boots a UEFI application in QEMU (software emulation, two processors) under
# OVMF or U-Boot, from a FAT drive prepared in WORKDIR, and waits for its
# closing line on the serial console.
#
#   scripts/run-qemu.sh ovmf|uboot APP WORKDIR [NAME=FILE ...]
#
# Each NAME=FILE is copied to \mtrr-run\NAME on the drive. The console, without
# terminal escapes, is left in WORKDIR/console.txt. Exits 0 once the closing
# line ("N passed, N failed", "run: finished", or the Linux guest's
# "linux: end") is out, 1 when the boot ends or times out (QEMU_TIMEOUT
# seconds, default 120) before it, printing the last console lines, and 2 on
# a setup error.
set -euo pipefail

usage() { echo "usage: $0 ovmf|uboot APP WORKDIR [NAME=FILE ...]" >&2; exit 2; }
[ $# -ge 3 ] || usage
firmware=$1
app=$2
work=$3
shift 3
timeout=${QEMU_TIMEOUT:-120}
closing='^([0-9]+ passed, [0-9]+ failed|run: finished|linux: end)$'

# A file that a Debian package installs, by its path's tail.
package_file() {
  local path
  path=$(dpkg -L "$1" 2>/dev/null | grep -E "$2\$" | head -n 1 || true)
  [ -n "$path" ] && [ -f "$path" ] || { echo "$0: $1 has no file matching $2; run 'make deps'" >&2; exit 2; }
  echo "$path"
}

command -v qemu-system-x86_64 >/dev/null || { echo "$0: qemu-system-x86_64 is missing; run 'make deps'" >&2; exit 2; }
[ -f "$app" ] || { echo "$0: $app is missing; run 'make' first" >&2; exit 2; }

rm -rf "$work/drive"
mkdir -p "$work/drive/EFI/BOOT"
cp "$app" "$work/drive/EFI/BOOT/BOOTX64.EFI"
for spec in "$@"; do
  mkdir -p "$work/drive/mtrr-run"
  cp "${spec#*=}" "$work/drive/mtrr-run/${spec%%=*}"
done

machine=()
case "$firmware" in
  ovmf)
    code=$(package_file ovmf /OVMF_CODE_4M.fd)
    vars=$(package_file ovmf /OVMF_VARS_4M.fd)
    cp "$vars" "$work/vars.fd"
    machine=(-machine q35 -drive "if=pflash,format=raw,unit=0,readonly=on,file=$code"
      -drive "if=pflash,format=raw,unit=1,file=$work/vars.fd")
    ;;
  uboot)
    machine=(-machine pc -bios "$(package_file u-boot-qemu /qemu-x86_64/u-boot.rom)")
    ;;
  *) usage ;;
esac

rm -f "$work/console.raw" "$work/console.txt"
: >"$work/console.raw"
qemu-system-x86_64 "${machine[@]}" -accel tcg -smp 2 -m 256 -display none -monitor none -no-reboot -net none \
  -serial "file:$work/console.raw" -drive "format=raw,file=fat:rw:$work/drive" >"$work/qemu.log" 2>&1 &
qemu=$!
trap 'kill "$qemu" 2>/dev/null || true' EXIT

clean() { sed 's/\x1b\[[0-9;?=]*[A-Za-z]//g' "$work/console.raw" | tr -d '\r' >"$work/console.txt"; }

start=$SECONDS
found=false
while :; do
  clean
  if grep -qE "$closing" "$work/console.txt"; then
    found=true
    break
  fi
  kill -0 "$qemu" 2>/dev/null || break
  if [ $((SECONDS - start)) -ge "$timeout" ]; then
    echo "$0: no closing line after ${timeout}s under $firmware" >&2
    break
  fi
  sleep 0.2
done

# OVMF powers the machine off by itself; U-Boot's ResetSystem does not.
for _ in 1 2 3 4 5 6 7 8 9 10; do
  kill -0 "$qemu" 2>/dev/null || break
  sleep 0.2
done
kill "$qemu" 2>/dev/null || true
wait "$qemu" 2>/dev/null || true
clean

if ! $found; then
  echo "$0: the boot under $firmware ended before the closing line; last console lines:" >&2
  tail -n 25 "$work/console.txt" >&2
  [ -s "$work/qemu.log" ] && sed 's/^/qemu: /' "$work/qemu.log" >&2
  exit 1
fi
exit 0
