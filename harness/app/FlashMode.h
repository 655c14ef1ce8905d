// `make run FLASH=1`'s mode: with \mtrr-run\read-only on the boot volume the
// application publishes and loads nothing. It prints, as "run: " lines that
// `mtrr-settings verify` reads, the variable MTRRs as the firmware's own
// dispatch left them (the PEIM in flash published the record, the DXE
// dispatcher started the driver from flash), the settings HOB it finds in
// the firmware's HOB list, and whether the driver's loaded image is there.
#ifndef TESTS_FIRMWARE_APP_FLASH_MODE_H_
#define TESTS_FIRMWARE_APP_FLASH_MODE_H_

#include "firmware/UefiTypes.h"

[[nodiscard]] bool ReadOnlyModeRequested(VOID);
// Needs InitializeProcessorState.
VOID PrintFirmwareMtrrs(VOID);

#endif  // TESTS_FIRMWARE_APP_FLASH_MODE_H_
