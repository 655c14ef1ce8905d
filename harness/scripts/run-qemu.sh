#!/usr/bin/env bash
# Boots a UEFI application in QEMU under OVMF, OVMF with Secure Boot, or
# U-Boot, from a FAT drive prepared in WORKDIR, and waits for its closing line
# on the serial console.
#
#   harness/scripts/run-qemu.sh ovmf|ovmf-secureboot|uboot APP WORKDIR [NAME=FILE ...]
#
# Each NAME=FILE is copied to \mtrr-run\NAME on the drive, beside power-off
# (which tells the application to power the machine off when it is done).
# An APP ending in .img is a disk image (`make esp`'s), booted as it is.
# ovmf-secureboot is Debian's secure-boot OVMF build with its test ("snakeoil")
# key enrolled in PK, KEK and db.
#
# The processor, from the environment:
#   QEMU_CPU    QEMU's -cpu (default: QEMU's own, qemu64), e.g. qemu64,phys-bits=36
#   QEMU_SMP    processors (default 2)
#   QEMU_ACCEL  tcg (default) or kvm
# The machine's memory, from QEMU_MEMORY_MAP: small (default, 256 MiB) or
# board, a board's map: 6 GiB (RAM above 4 GiB, the MMIO hole below it) and
# a device with a 1 GiB 64-bit prefetchable BAR in the high window.
# QEMU_MEMORY, when set, is the memory size of a small map (QEMU's -m, e.g.
# 2G); QEMU_ARGS adds arguments to QEMU's line, split at blanks (devices,
# -fw_cfg files: e.g. '-device virtio-rng-pci').
#
# QEMU_FLASH_CODE and QEMU_FLASH_VARS, when set, are the OVMF image and
# variable store booted in place of the package's (`make flash`'s images);
# QEMU_DEBUGCON=FILE keeps what the firmware writes to port 0x402 in FILE.
# QEMU_KERNEL, QEMU_INITRD and QEMU_APPEND have the firmware boot that Linux
# kernel itself (QEMU's -kernel); APP "none" then boots no drive.
#
# The console, without terminal escapes, is left in WORKDIR/console.txt. Exits
# 0 once the closing line (QEMU_CLOSING, default "N passed, N failed" or
# "run: finished") is out; 1 when the boot ends, times out (QEMU_TIMEOUT
# seconds, default 120), the firmware prints a processor exception dump or a
# failed ASSERT, or the accelerator fails before it, printing what it saw; 2
# on a setup error.
set -euo pipefail
# shellcheck source=harness/lib.sh
. "$(dirname "$0")/../lib.sh"

usage() { echo "usage: $0 ovmf|ovmf-secureboot|uboot APP WORKDIR [NAME=FILE ...]" >&2; exit 2; }
[ $# -ge 3 ] || usage
firmware=$1
app=$2
work=$3
shift 3
timeout=${QEMU_TIMEOUT:-120}
closing=${QEMU_CLOSING:-'^([0-9]+ passed, [0-9]+ failed|run: finished)$'}
cpu=${QEMU_CPU:-}
smp=${QEMU_SMP:-2}
accel=${QEMU_ACCEL:-tcg}
memory_map=${QEMU_MEMORY_MAP:-small}
# OVMF's exception dump, and the line a debug build prints for a failed
# assertion ("ASSERT [Module] file(line): expr"), after which it hangs. U-Boot
# has no long-mode exception handler: a fault resets the machine, which ends
# QEMU (-no-reboot).
exception='^!!!! (X64|IA32) Exception'
assertion='^ASSERT \['
accel_failure='(Could not access KVM kernel module|failed to initialize (kvm|KVM)|KVM internal error|kvm run failed|error: kvm|invalid accelerator|Failed to set MSR)'

# A file that a Debian package installs, by its path's tail.
package_file() {
  local path
  path=$(dpkg -L "$1" 2>/dev/null | grep -E "$2\$" | head -n 1 || true)
  [ -n "$path" ] && [ -f "$path" ] || refuse "$1 has no file matching $2; run 'make deps'"
  echo "$path"
}

command -v qemu-system-x86_64 >/dev/null || refuse "qemu-system-x86_64 is missing; run 'make deps'"
[ "$app" = none ] || [ -f "$app" ] || refuse "$app is missing; run 'make' first"
[[ "$smp" =~ ^[1-9][0-9]*$ ]] || refuse "SMP must be a number of processors, not '$smp'"
case "$accel" in
  tcg) ;;
  kvm)
    [ -r /dev/kvm ] && [ -w /dev/kvm ] || {
      echo "$0: ACCEL=kvm needs read and write access to /dev/kvm, which this machine does not give" \
        "($(ls -l /dev/kvm 2>&1)); use ACCEL=tcg" >&2
      exit 2
    }
    ;;
  *) refuse "ACCEL must be tcg or kvm, not '$accel'" ;;
esac
case "$memory_map" in
  small) memory=(-m "${QEMU_MEMORY:-256}") ;;
  # ivshmem-plain's BAR 2 is the memory backend, 64-bit and prefetchable.
  board) memory=(-m 6G -object memory-backend-ram,id=bar,size=1G -device ivshmem-plain,memdev=bar) ;;
  *) refuse "QEMU_MEMORY_MAP must be small or board, not '$memory_map'" ;;
esac

rm -rf "$work/drive"
drive=()
if [ "$app" = none ]; then
  :
elif [[ "$app" == *.img ]]; then
  drive=(-drive "format=raw,file=$app")
else
  mkdir -p "$work/drive/EFI/BOOT" "$work/drive/mtrr-run"
  cp "$app" "$work/drive/EFI/BOOT/BOOTX64.EFI"
  echo 1 >"$work/drive/mtrr-run/power-off"
  for spec in "$@"; do
    cp "${spec#*=}" "$work/drive/mtrr-run/${spec%%=*}"
  done
  drive=(-drive "format=raw,file=fat:rw:$work/drive")
fi

machine=()
ovmf() {
  local code vars
  code=${QEMU_FLASH_CODE:-$(package_file ovmf "/$1")}
  vars=${QEMU_FLASH_VARS:-$(package_file ovmf "/$2")}
  cp "$vars" "$work/vars.fd"
  machine+=(-drive "if=pflash,format=raw,unit=0,readonly=on,file=$code"
    -drive "if=pflash,format=raw,unit=1,file=$work/vars.fd")
}
case "$firmware" in
  ovmf)
    machine=(-machine q35)
    ovmf OVMF_CODE_4M.fd OVMF_VARS_4M.fd
    ;;
  ovmf-secureboot)
    # The secure-boot build keeps its variables in SMM: the flash only SMM may write.
    machine=(-machine q35,smm=on -global driver=cfi.pflash01,property=secure,value=on)
    ovmf OVMF_CODE_4M.secboot.fd OVMF_VARS_4M.snakeoil.fd
    ;;
  uboot)
    machine=(-machine pc -bios "$(package_file u-boot-qemu /qemu-x86_64/u-boot.rom)")
    ;;
  *) usage ;;
esac
[ -z "${QEMU_DEBUGCON:-}" ] || machine+=(-debugcon "file:$QEMU_DEBUGCON" -global isa-debugcon.iobase=0x402)
[ -z "${QEMU_KERNEL:-}" ] || machine+=(-kernel "$QEMU_KERNEL" -initrd "$QEMU_INITRD" -append "$QEMU_APPEND")
processor=(-accel "$accel" -smp "$smp")
[ -z "$cpu" ] || processor+=(-cpu "$cpu")
read -r -a extra <<<"${QEMU_ARGS:-}"

rm -f "$work/console.raw" "$work/console.txt"
: >"$work/console.raw"
qemu-system-x86_64 "${machine[@]}" "${processor[@]}" "${memory[@]}" -display none -monitor none -no-reboot -net none \
  -serial "file:$work/console.raw" "${drive[@]}" "${extra[@]}" >"$work/qemu.log" 2>&1 &
qemu=$!
trap 'kill "$qemu" 2>/dev/null || true' EXIT

clean() { sed 's/\x1b\[[0-9;?=]*[A-Za-z]//g' "$work/console.raw" | tr -d '\r' >"$work/console.txt"; }

start=$SECONDS
found=false
failure=
while :; do
  # Whether QEMU still runs is asked before the console is read, so that the
  # last read after it ends sees everything it wrote.
  running=true
  kill -0 "$qemu" 2>/dev/null || running=false
  clean
  if grep -qE "$closing" "$work/console.txt"; then
    found=true
    break
  fi
  if grep -qE "$exception" "$work/console.txt"; then
    failure=exception
    break
  fi
  if grep -qE "$assertion" "$work/console.txt"; then
    failure=assertion
    break
  fi
  if grep -qE "$accel_failure" "$work/qemu.log"; then
    failure=accelerator
    break
  fi
  $running || break
  if [ $((SECONDS - start)) -ge "$timeout" ]; then
    echo "$0: no closing line after ${timeout}s under $firmware" >&2
    break
  fi
  sleep 0.2
done

# The rest of a dump follows within moments; OVMF powers the machine off by
# itself; U-Boot's ResetSystem does not.
if [ "$failure" = exception ] || [ "$failure" = assertion ]; then
  size=-1
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    [ "$(stat -c %s "$work/console.raw")" != "$size" ] || break
    size=$(stat -c %s "$work/console.raw")
    sleep 0.3
  done
else
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$qemu" 2>/dev/null || break
    sleep 0.2
  done
fi
kill "$qemu" 2>/dev/null || true
wait "$qemu" 2>/dev/null || true
clean

case "$failure" in
  exception)
    echo "$0: the firmware reported a processor exception after $((SECONDS - start))s under $firmware:" >&2
    awk -v re="$exception" '$0 ~ re {on=1} on && n++ < 40' "$work/console.txt" | sed 's/^/  /' >&2
    exit 1
    ;;
  assertion)
    echo "$0: the firmware stopped on a failed assertion after $((SECONDS - start))s under $firmware:" >&2
    grep -E -B 5 -A 5 "$assertion" "$work/console.txt" | head -n 20 | sed 's/^/  /' >&2
    exit 1
    ;;
  accelerator)
    echo "$0: QEMU's $accel accelerator failed under $firmware (ACCEL=tcg runs anywhere):" >&2
    grep -E -A 5 "$accel_failure" "$work/qemu.log" | head -n 20 | sed 's/^/  qemu: /' >&2
    exit 1
    ;;
esac
if ! $found; then
  echo "$0: the boot under $firmware ended before the closing line; last console lines:" >&2
  tail -n 25 "$work/console.txt" >&2
  [ -s "$work/qemu.log" ] && sed 's/^/qemu: /' "$work/qemu.log" >&2
  exit 1
fi
exit 0
