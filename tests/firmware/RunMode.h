// `make run`'s mode: one dispatch of the driver on the payload in
// \mtrr-run\settings.bin, with the processor's state before and after as
// "run: " lines that scripts/run.sh reads.
#ifndef TESTS_FIRMWARE_RUN_MODE_H_
#define TESTS_FIRMWARE_RUN_MODE_H_

#include "firmware/UefiTypes.h"

// Reads \mtrr-run\settings.bin; false when there is none (the scenarios run).
[[nodiscard]] bool RunModeRequested(VOID);
// Needs InitializeProcessorState and SelectDriverImage.
VOID RunSettingsFile(VOID);

#endif  // TESTS_FIRMWARE_RUN_MODE_H_
