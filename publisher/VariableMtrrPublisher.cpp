#include "publisher/VariableMtrrPublisher.h"

#include "cpu/ArchitecturalMsr.h"

namespace {

const EFI_GUID mSettingsGuid = VARIABLE_MTRR_SETTINGS_GUID;

// One planner call, asking first how much scratch it takes.
uintptr_t PlanWithin(const BootMemoryMap &Map, UINT8 DefaultType, UINT32 Budget, UINT8 Fit, VOID *Scratch,
                     uintptr_t ScratchSize, PublisherPlan *Plan) {
  uintptr_t Needed = 0;
  uintptr_t Status = PlanVariableMtrrs(Map.Regions, Map.Count, DefaultType, Map.PhysAddressBits, Budget, Fit, nullptr,
                                       &Needed, &Plan->Settings, &Plan->RangeCount, &Plan->LostBytes);
  if (Status != VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL) {
    return Status;
  }
  Plan->ScratchNeeded = Needed;
  if (Needed > ScratchSize || Scratch == nullptr) {
    return VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL;
  }
  Status = PlanVariableMtrrs(Map.Regions, Map.Count, DefaultType, Map.PhysAddressBits, Budget, Fit, Scratch, &Needed,
                             &Plan->Settings, &Plan->RangeCount, &Plan->LostBytes);
  return Status;
}

}  // namespace

uintptr_t PlanBootMap(const BootMemoryMap &Map, UINT8 DefaultType, UINT32 Vcnt, VOID *Scratch, uintptr_t ScratchSize,
                      PublisherPlan *Plan) {
  const UINT32 Budget = RangesWithinSlots(Vcnt);
  Plan->RangeCount = 0;
  Plan->ExactRangeCount = 0;
  Plan->LostBytes = 0;
  Plan->Fitted = false;
  Plan->ScratchNeeded = 0;
  uintptr_t Status = PlanWithin(Map, DefaultType, Budget, 0, Scratch, ScratchSize, Plan);
  Plan->ExactStatus = Status;
  Plan->ExactRangeCount = Plan->RangeCount;
  if (Status == VARIABLE_MTRR_PLAN_OUT_OF_RESOURCES) {
    Plan->Fitted = true;
    Status = PlanWithin(Map, DefaultType, Budget, 1, Scratch, ScratchSize, Plan);
  }
  return Status;
}

uintptr_t BootMapScratchSize(const BootMemoryMap &Map, UINT32 Vcnt) {
  const UINT32 Budget = RangesWithinSlots(Vcnt);
  uintptr_t Largest = 0;
  for (UINT8 Fit = 0; Fit <= 1; Fit++) {
    uintptr_t Needed = 0;
    VARIABLE_MTRR_SETTINGS Settings;
    UINT32 Count = 0;
    if (PlanVariableMtrrs(nullptr, Map.Count, MTRR_CACHE_UNCACHEABLE, Map.PhysAddressBits, Budget, Fit, nullptr,
                          &Needed, &Settings, &Count, nullptr) != VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL) {
      return 0;
    }
    Largest = Needed > Largest ? Needed : Largest;
  }
  return Largest;
}

UINT64 PlannedRangeSize(UINT64 PhysMask, UINT32 Bits) {
  const UINT64 Mask = PhysMask & MtrrPhysAddressMask(Bits);
  return Mask == 0 ? 1ULL << Bits : Mask & (~Mask + 1);
}

VOID FillSettingsHob(EFI_HOB_GUID_TYPE *Hob, const VARIABLE_MTRR_SETTINGS &Settings) {
  // Byte copies: no memcpy to call.
  const auto *Name = reinterpret_cast<const UINT8 *>(&mSettingsGuid);
  auto *To = reinterpret_cast<UINT8 *>(&Hob->Name);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    To[Index] = Name[Index];
  }
  const auto *From = reinterpret_cast<const UINT8 *>(&Settings);
  To = reinterpret_cast<UINT8 *>(Hob + 1);
  for (UINTN Index = 0; Index < sizeof(VARIABLE_MTRR_SETTINGS); Index++) {
    To[Index] = From[Index];
  }
}
