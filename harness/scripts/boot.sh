# shellcheck shell=bash
# Sourced by run.sh and run-plan.sh (after harness/lib.sh): the boot and the
# wait for its result, with what a boot needs to start Linux after the driver.
#
# `boot_and_wait FIRMWARE TIMEOUT BOOTING UNFINISHED LINES OS APP WORK [NAME=FILE ...]`
# boots APP with the files from WORK (OS linux: then Linux), TIMEOUT seconds
# at most (Linux's when it boots), after the line BOOTING. The console is
# WORK/console.txt and the boot's seconds WORK/boot-seconds. A boot without
# a result, or one whose application did not print 'run: finished'
# (UNFINISHED: what it did not do; then its lines matching LINES), exits 1.
boot_and_wait() {
  local firmware=$1 timeout=$2 booting=$3 unfinished=$4 lines=$5 os=$6 app=$7 work=$8
  shift 8
  local files=("$@") closing= start end
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  if [ "$os" = linux ]; then
    "$root/harness/scripts/linux-guest.sh" "$root/build/linux" || exit 1
    local cmdline='console=ttyS0 initrd=\mtrr-run\initrd.img rdinit=/init panic=-1 quiet'
    # U-Boot's x86 runtime services fault in SetVirtualAddressMap.
    [ "$firmware" != uboot ] || cmdline+=' efi=noruntime'
    echo "$cmdline" >"$work/linux-cmdline"
    files+=("vmlinuz=$root/build/linux/vmlinuz" "initrd.img=$root/build/linux/initrd.img"
      "linux-cmdline=$work/linux-cmdline")
    timeout=240
    # Linux's last line, or the application's when the kernel did not start.
    closing='^linux: (end|not started: .*)$'
  fi
  echo "$booting"
  start=$(date +%s.%N)
  QEMU_TIMEOUT=${QEMU_TIMEOUT:-$timeout} QEMU_CLOSING=${closing:-${QEMU_CLOSING:-}} \
    "$root/harness/scripts/run-qemu.sh" "$firmware" "$app" "$work" "${files[@]}" ||
    die "the boot gave no result"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }' >"$work/boot-seconds"
  run_finished "$work/console.txt" || {
    echo "${0##*/}: the application did not $unfinished:" >&2
    grep -E "$lines" "$work/console.txt" >&2 || tail -n 10 "$work/console.txt" >&2
    exit 1
  }
}
