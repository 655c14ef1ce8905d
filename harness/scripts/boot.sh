# shellcheck shell=bash
# Sourced by run.sh and run-plan.sh: the boot and the wait for its result,
# and what a boot needs to start Linux after the driver.
#
# `boot_and_wait NAME FIRMWARE TIMEOUT BOOTING UNFINISHED LINES` boots $app
# with the caller's files array from $work ($os linux: then Linux), TIMEOUT
# seconds at most (Linux's when it boots), after the line BOOTING; sets
# boot_start, boot_end and console. A boot without a result, or one whose
# application did not print 'run: finished' (UNFINISHED: what it did not do;
# then its lines matching LINES), exits 1 with NAME's message.
boot_and_wait() {
  local name=$1 firmware=$2 unfinished=$5 lines=$6
  timeout=$3
  closing=
  if [ "$os" = linux ]; then
    linux_boot "$firmware" "$work"
  fi
  echo "$4"
  boot_start=$(date +%s.%N)
  QEMU_TIMEOUT=${QEMU_TIMEOUT:-$timeout} QEMU_CLOSING=${closing:-${QEMU_CLOSING:-}} \
    "$root/harness/scripts/run-qemu.sh" "$firmware" "$app" "$work" "${files[@]}" ||
    { echo "$name: the boot gave no result" >&2; exit 1; }
  boot_end=$(date +%s.%N)
  console=$work/console.txt
  grep -q '^run: finished$' "$console" || {
    echo "$name: the application did not $unfinished:" >&2
    grep -E "$lines" "$console" >&2 || tail -n 10 "$console" >&2
    exit 1
  }
}

# `linux_boot FIRMWARE WORKDIR` fetches the guest if need be,
# writes WORKDIR/linux-cmdline, adds the guest's files to the caller's files
# array and sets its console timeout and closing line.
linux_boot() {
  "$root/harness/scripts/linux-guest.sh" "$root/build/linux" || exit 1
  local cmdline='console=ttyS0 initrd=\mtrr-run\initrd.img rdinit=/init panic=-1 quiet'
  # U-Boot's x86 runtime services fault in SetVirtualAddressMap.
  [ "$1" != uboot ] || cmdline+=' efi=noruntime'
  echo "$cmdline" >"$2/linux-cmdline"
  files+=("vmlinuz=$root/build/linux/vmlinuz" "initrd.img=$root/build/linux/initrd.img"
    "linux-cmdline=$2/linux-cmdline")
  timeout=240
  # Linux's last line, or the application's when the kernel did not start.
  closing='^linux: (end|not started: .*)$'
}
