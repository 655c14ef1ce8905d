// `make run PLAN=boot`'s mode: the application does what a platform's
// publishing stage does. It builds the memory map from what the firmware
// reports (BootMemoryMap.h), plans the record for this processor with the
// planner library, publishes it in a copy of the firmware's HOB list, has
// the firmware's dispatcher load the driver from its volume and checks the
// MTRRs it leaves against the map.
// "plan: " lines show the map and the record in mtrr-settings' text forms,
// "run: " lines the processor before and after, as RunMode.h's do.
#ifndef TESTS_FIRMWARE_APP_BOOT_PLAN_H_
#define TESTS_FIRMWARE_APP_BOOT_PLAN_H_

#include "firmware/UefiTypes.h"

// True when \mtrr-run\plan-at-boot is on the boot volume.
[[nodiscard]] bool BootPlanRequested(VOID);
// Needs InitializeProcessorState and SelectDriverImage; leaves the MTRRs as
// the driver set them (the caller puts the firmware's back).
VOID RunBootPlan(VOID);

#endif  // TESTS_FIRMWARE_APP_BOOT_PLAN_H_
