// What the test application adds to the publisher's map (publisher/
// BootMemoryMap.h) from the boot services, as a DXE-phase publisher could:
// the GOP frame buffer and the prefetchable 64-bit PCI BARs, write-combining.
// Each prints a "plan: found ..." line per thing it takes or skips.
#ifndef TESTS_FIRMWARE_APP_BOOT_DEVICES_H_
#define TESTS_FIRMWARE_APP_BOOT_DEVICES_H_

#include "harness/uefi/UefiServices.h"
#include "publisher/BootMemoryMap.h"

VOID AddFrameBuffer(BootMemoryMap *Map);
VOID AddPrefetchableBars(BootMemoryMap *Map);

#endif  // TESTS_FIRMWARE_APP_BOOT_DEVICES_H_
