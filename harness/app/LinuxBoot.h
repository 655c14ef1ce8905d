// `make run OS=linux`: after the driver has run, the test application starts
// a Linux kernel from its boot volume through the kernel's EFI stub, so that
// the operating system reports what it makes of the MTRRs.
#ifndef TESTS_FIRMWARE_APP_LINUX_BOOT_H_
#define TESTS_FIRMWARE_APP_LINUX_BOOT_H_

#include "harness/uefi/UefiServices.h"

// When \mtrr-run\linux-cmdline is on the boot volume, loads \mtrr-run\vmlinuz
// with LoadImage, gives it that command line as its LoadOptions and starts
// it; the kernel does not come back. The MTRRs stay as the driver left them:
// they are what Linux is to see. Prints "run: finished" before the kernel
// starts, since nothing of the run follows. Returns when there is no command
// line file, or after a "linux: not started: ..." line saying why.
VOID StartLinuxIfAsked(VOID);

#endif  // TESTS_FIRMWARE_APP_LINUX_BOOT_H_
