// PLAN=boot's check of the MTRRs the driver left against the map they were
// planned from (BootPlan.cpp), apart so that the host tests run it.
#ifndef TESTS_FIRMWARE_APP_BOOT_PLAN_CHECK_H_
#define TESTS_FIRMWARE_APP_BOOT_PLAN_CHECK_H_

#include "driver/VariableMtrrSettings.h"
#include "harness/app/ProcessorState.h"
#include "publisher/BootMemoryMap.h"

// The processor the check reads the registers for.
struct BootPlanProcessor {
  UINT32 Vcnt;
  UINT64 PhysAddressMask;  // the address bits of a base or mask at its width
};

// The type the variable ranges and the default type give Address, by the
// processor's rules for overlaps; 0xFF where the types are undefined together.
[[nodiscard]] UINT8 VariableRangeType(const VariableMtrrs &State, const BootPlanProcessor &Processor, UINT8 DefaultType,
                                      UINT64 Address);

// True when the registers hold the record and, on both sides of every
// boundary of Map, give the map's type: or UC, only where Fitted (the record
// of a fit, which gives caching up). Prints "plan: check ..." lines.
[[nodiscard]] bool CheckAgainstMap(const BootMemoryMap &Map, const BootPlanProcessor &Processor,
                                   const VariableMtrrs &After, const VARIABLE_MTRR_SETTINGS &Settings,
                                   UINT8 DefaultType, bool Fitted);

#endif  // TESTS_FIRMWARE_APP_BOOT_PLAN_CHECK_H_
