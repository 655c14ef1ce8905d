// What a platform's publishing stage does with the map (BootMemoryMap.h):
// the processor's width and range count as the record needs them, the plan
// (exact within VCNT, else the fit that gives up the least caching), and the
// settings HOB. Freestanding, for IA-32 and x86-64, parameters only.
#ifndef PUBLISHER_VARIABLE_MTRR_PUBLISHER_H_
#define PUBLISHER_VARIABLE_MTRR_PUBLISHER_H_

#include "cpu/ArchitecturalMsr.h"
#include "cpu/Cpuid.h"
#include "publisher/BootMemoryMap.h"

// IA32_MTRRCAP's VCNT, capped at the record's slots.
[[nodiscard]] constexpr UINT32 VariableRangeCount(UINT64 Mtrrcap) {
  return RangesWithinSlots(Mtrrcap & MTRRCAP_VCNT_MASK);
}

struct PublisherPlan {
  VARIABLE_MTRR_SETTINGS Settings;
  UINT32 RangeCount;        // ranges in Settings; the exact plan's need when it failed
  UINT32 ExactRangeCount;   // the fewest ranges the map needs exactly
  UINT64 LostBytes;         // made UC by the fit
  bool Fitted;              // the exact plan needed more than VCNT
  uintptr_t ScratchNeeded;  // bytes of scratch the last planner call asked for
  uintptr_t ExactStatus;    // the exact plan's status
};

// Plans Map under DefaultType within Vcnt ranges (capped at the record's
// slots): the exact plan, or with OUT_OF_RESOURCES from it the Fit one.
// Scratch is ScratchSize bytes. Returns the planner's status: SUCCESS with
// Plan->Settings ready to publish, BUFFER_TOO_SMALL when the planner needs
// more scratch than given (Plan->ScratchNeeded), or the planner's refusal.
[[nodiscard]] uintptr_t PlanBootMap(const BootMemoryMap &Map, UINT8 DefaultType, UINT32 Vcnt, VOID *Scratch,
                                    uintptr_t ScratchSize, PublisherPlan *Plan);

// The scratch PlanBootMap may ask for with Map's regions within Vcnt: the
// larger of the exact plan's and Fit's, 0 when the planner refuses the query.
[[nodiscard]] uintptr_t BootMapScratchSize(const BootMemoryMap &Map, UINT32 Vcnt);

// The size of a planned range (the planner's masks are contiguous: the
// lowest mask bit within Bits), 2^Bits for a mask of none.
[[nodiscard]] UINT64 PlannedRangeSize(UINT64 PhysMask, UINT32 Bits);

// The settings GUID HOB: its HobLength, and its name and payload written
// into a HOB of that length whose generic header is in place (as the PEI
// services' CreateHob leaves it).
constexpr UINT16 VARIABLE_MTRR_SETTINGS_HOB_LENGTH = sizeof(EFI_HOB_GUID_TYPE) + sizeof(VARIABLE_MTRR_SETTINGS);
static_assert(VARIABLE_MTRR_SETTINGS_HOB_LENGTH == 24 + 328, "the settings HOB is 352 bytes");
VOID FillSettingsHob(EFI_HOB_GUID_TYPE *Hob, const VARIABLE_MTRR_SETTINGS &Settings);

#endif  // PUBLISHER_VARIABLE_MTRR_PUBLISHER_H_
