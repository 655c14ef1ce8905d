// The six scenarios the driver meets in the field, each ending with the
// firmware's MTRR state put back: a) the firmware's own tables, b) a built
// HOB list with decoys and two settings HOBs, c) no HOB list, d) short
// payloads, e) other processors, f) the cpu/ routines themselves.
#ifndef TESTS_FIRMWARE_APP_SCENARIOS_H_
#define TESTS_FIRMWARE_APP_SCENARIOS_H_

#include "firmware/UefiTypes.h"

// Needs InitializeProcessorState, SaveFirmwareState and SelectDriverImage.
VOID RunScenarios(bool InterruptsAtStart);

#endif  // TESTS_FIRMWARE_APP_SCENARIOS_H_
