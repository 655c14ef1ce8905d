// Scenario g, run when the boot volume has \mtrr-run\driver.fv (`make ffs`'s
// volume; firmware.ovmf-dispatch puts it there): the driver dispatched by the
// firmware from a firmware volume on a record in the HOB list, after two
// broken volumes (\mtrr-run\broken-header.fv, \mtrr-run\broken-file.fv) that
// the firmware must refuse without anything programmed. Firmware without a
// dispatcher starts the driver with LoadImage and StartImage instead.
#ifndef TESTS_FIRMWARE_APP_DISPATCH_SCENARIO_H_
#define TESTS_FIRMWARE_APP_DISPATCH_SCENARIO_H_

#include "firmware/UefiTypes.h"

[[nodiscard]] bool DispatchVolumesRequested(VOID);
// Needs InitializeProcessorState, SaveFirmwareState and SelectDriverImage;
// puts the firmware's state back and prints the summary.
VOID RunDispatchScenario(VOID);

// A "- " line when the firmware has no dispatcher (no DXE services table).
VOID NoteDispatcher(VOID);

#endif  // TESTS_FIRMWARE_APP_DISPATCH_SCENARIO_H_
