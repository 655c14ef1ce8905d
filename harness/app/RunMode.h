// `make run`'s mode: one dispatch of the driver on the payload in
// \mtrr-run\settings.bin, with the processor's state before and after as
// "run: " lines that harness/scripts/run.sh reads.
#ifndef TESTS_FIRMWARE_APP_RUN_MODE_H_
#define TESTS_FIRMWARE_APP_RUN_MODE_H_

#include "firmware/UefiTypes.h"

struct VariableMtrrs;

// Reads \mtrr-run\settings.bin; false when there is none (the scenarios run).
[[nodiscard]] bool RunModeRequested(VOID);
// Needs InitializeProcessorState and SelectDriverImage.
VOID RunSettingsFile(VOID);

// "run: When I BASE MASK", one line per variable range of State.
VOID PrintRunRanges(const char *When, const VariableMtrrs &State);

#endif  // TESTS_FIRMWARE_APP_RUN_MODE_H_
