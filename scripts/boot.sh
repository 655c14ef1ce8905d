# Sourced by run.sh and run-plan.sh: what a boot needs to start Linux after
# the driver. `linux_boot FIRMWARE WORKDIR` fetches the guest if need be,
# writes WORKDIR/linux-cmdline, adds the guest's files to the caller's files
# array and sets its console timeout and closing line.
linux_boot() {
  "$root/scripts/linux-guest.sh" "$root/build/linux" || exit 1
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
