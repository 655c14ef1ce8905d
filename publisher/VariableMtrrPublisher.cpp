/*
 * Turns boot memory descriptions into variable MTRR settings and writes those settings into a GUID
 * HOB. PublishBootMap has BuildBootMap gather and adjust the regions, takes the reserve off the
 * range count, obtains scratch from the sink and hands the finished map to PlanBootMap. That tries
 * an exact plan and falls back to a fitted one only when ranges run out. Map and Result belong to
 * the caller and carry the state between steps, while sink callbacks report progress and can add
 * regions or refuse the map.
 */
#include "publisher/VariableMtrrPublisher.h"

#include "cpu/ArchitecturalMsr.h"
#include "cpu/MtrrMemoryType.h"

namespace {

const EFI_GUID mSettingsGuid = VARIABLE_MTRR_SETTINGS_GUID;

// One planner call, asking first how much scratch it takes.
uintptr_t PlanWithin(const BootMemoryMap &Map, UINT8 DefaultType, UINT32 Budget, UINT8 Fit, VOID *Scratch,
                     uintptr_t ScratchSize, PublisherPlan *Plan) {
  uintptr_t Needed = 0;
  // With null scratch and a size of 0 this is a pure size query, so BUFFER_TOO_SMALL is the
  // expected answer; another status is the planner's refusal and goes back unchanged.
  uintptr_t Status = PlanVariableMtrrs(Map.Regions, Map.Count, DefaultType, Map.PhysAddressBits, Budget, Fit, nullptr,
                                       &Needed, &Plan->Settings, &Plan->RangeCount, &Plan->LostBytes);
  if (Status != VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL) {
    return Status;
  }
  // Stored before the size check, so a caller whose scratch is too small can still read how much
  // was wanted.
  Plan->ScratchNeeded = Needed;
  if (Needed > ScratchSize || Scratch == nullptr) {
    return VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL;
  }
  Status = PlanVariableMtrrs(Map.Regions, Map.Count, DefaultType, Map.PhysAddressBits, Budget, Fit, Scratch, &Needed,
                             &Plan->Settings, &Plan->RangeCount, &Plan->LostBytes);
  return Status;
}

// The map from every source, up to the plan; PublisherPlanned when it is
// ready, with the reserve the board's map asks for.
PUBLISHER_OUTCOME BuildBootMap(const PublisherSources &Sources, const PublisherSink &Sink, BootMemoryMap *Map,
                               UINT8 DefaultType, UINT32 *Reserve) {
  InitializeBootMemoryMap(Map, Sources.PhysAddressBits);
  AddLowMmioHole(Map);
  const BootMapHobWalk Walk = Sources.HobListSize != 0
                                  ? AddResourceDescriptorsWithin(Map, Sources.HobList, Sources.HobListSize)
                                  : AddResourceDescriptors(Map, Sources.HobList);
  if (Sink.Walked != nullptr) {
    Sink.Walked(Sink.Context, Walk);
  }
  if (Walk.Fault != BootMapHobListRead) {
    return PublisherHobListUnread;
  }
  if (Sink.AddSources != nullptr) {
    Sink.AddSources(Sink.Context, Map);
  }
  *Reserve = Sources.ReserveWithoutBoardMap;
  PUBLISHER_BOARD_MAP Found = PublisherNoBoardMap;
  // Counted after AddSources has run, so the difference reported below covers the board's regions
  // alone: 40 before and 43 after gives 3.
  const UINTN Before = Map->Count;
  if (Sources.BoardMap != nullptr) {
    Found = AddBoardMap(Map, Sources.BoardMap, Sources.BoardMapSize) == EFI_SUCCESS ? PublisherBoardMapRead
                                                                                    : PublisherBoardMapUnread;
  }
  if (Sink.BoardMapAdded != nullptr) {
    Sink.BoardMapAdded(Sink.Context, Found, *Map, Map->Count - Before);
  }
  // A board map that is present but unreadable stops the sequence, after the sink has heard of it;
  // an absent one goes on with ReserveWithoutBoardMap.
  if (Found == PublisherBoardMapUnread) {
    return PublisherBoardMapRefused;
  }
  if (Found == PublisherBoardMapRead) {
    *Reserve = static_cast<const VARIABLE_MTRR_BOARD_MAP_HEADER *>(Sources.BoardMap)->ReserveRanges;
  }
  // Runs once the HOBs, the caller and the board have all added their regions, so that it checks
  // the firmware's UC against the whole map.
  const UINTN Kept = KeepFirmwareUncached(Map, *Sources.Firmware);
  if (Sink.KeptUncached != nullptr) {
    Sink.KeptUncached(Sink.Context, Kept);
  }
  // Fixed-range MTRRs take precedence below 1 MiB only if the processor has them and the firmware
  // enabled them; otherwise the variable ranges still decide there and the map stays as it is.
  if ((Sources.Mtrrcap & MTRRCAP_FIX) != 0 && (Sources.Firmware->DefType & MTRR_DEF_TYPE_FIXED_ENABLE) != 0) {
    LeaveFixedRangesToThemselves(Map, DefaultType);
    if (Sink.FixedRangesLeft != nullptr) {
      Sink.FixedRangesLeft(Sink.Context, *Map, DefaultType);
    }
  }
  const bool Planned = Sink.Mapped == nullptr || Sink.Mapped(Sink.Context, *Map, DefaultType);
  return Planned ? PublisherPlanned : PublisherMapRefused;
}

}  // namespace

PUBLISHER_OUTCOME PublishBootMap(const PublisherSources &Sources, const PublisherSink &Sink, BootMemoryMap *Map,
                                 PublisherResult *Result) {
  Result->DefaultType = static_cast<UINT8>(Sources.Firmware->DefType & MTRR_DEF_TYPE_TYPE_MASK);
  Result->Budget = 0;
  // Gives Status a defined value for the early returns. Result->Plan is not written until
  // PlanBootMap runs, so it means nothing after those outcomes.
  Result->Status = VARIABLE_MTRR_PLAN_INVALID_PARAMETER;
  UINT32 Reserve = 0;
  const PUBLISHER_OUTCOME Built = BuildBootMap(Sources, Sink, Map, Result->DefaultType, &Reserve);
  if (Built != PublisherPlanned) {
    return Built;
  }
  // What the firmware programs after the driver (its PCI windows' UC) needs
  // free ranges: the plan fits in the rest.
  const UINT32 Ranges = RangesWithinSlots(Sources.Firmware->Vcnt);
  // Equality stops here too, as it would leave a budget of 0. The test also keeps the unsigned
  // subtraction from wrapping: 8 ranges less a reserve of 2 gives 6, but a reserve of 10 would
  // give a huge budget.
  if (Reserve >= Ranges) {
    return PublisherNoRangesLeft;
  }
  Result->Budget = Ranges - Reserve;
  if (Sink.Budgeted != nullptr) {
    Sink.Budgeted(Sink.Context, Reserve, Ranges, Result->Budget);
  }
  uintptr_t ScratchSize = 0;
  VOID *Scratch = Sink.Scratch(Sink.Context, BootMapScratchSize(*Map, Result->Budget), &ScratchSize);
  if (Scratch == nullptr) {
    return PublisherNoScratch;
  }
  if (Sink.Planning != nullptr) {
    Sink.Planning(Sink.Context);
  }
  Result->Status = PlanBootMap(*Map, Result->DefaultType, Result->Budget, Scratch, ScratchSize, &Result->Plan);
  return Result->Status == VARIABLE_MTRR_PLAN_SUCCESS ? PublisherPlanned : PublisherPlanFailed;
}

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
  // Saved before the fit overwrites RangeCount. If the map needs 9 ranges and the budget is 6,
  // ExactRangeCount keeps 9 while RangeCount goes on to describe the fitted plan.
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
    // The query passes the region count without the regions, so the size holds only while
    // Map.Count, the width and the budget stay the same until planning.
    if (PlanVariableMtrrs(nullptr, Map.Count, MTRR_CACHE_UNCACHEABLE, Map.PhysAddressBits, Budget, Fit, nullptr,
                          &Needed, &Settings, &Count, nullptr) != VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL) {
      return 0;
    }
    // Both plans may run in turn in the same buffer, so it must hold the larger need.
    Largest = Needed > Largest ? Needed : Largest;
  }
  return Largest;
}

UINT64 PlannedRangeSize(UINT64 PhysMask, UINT32 Bits) {
  const UINT64 Mask = PhysMask & MtrrPhysAddressMask(Bits);
  // Mask & (~Mask + 1) isolates the lowest set bit: with 36 bits, a mask of 0xF80000000 gives
  // 0x80000000, or 2 GiB. An empty mask has no such bit and matches every address, hence the whole
  // space.
  return Mask == 0 ? 1ULL << Bits : Mask & (~Mask + 1);
}

PlannedRange PlannedRecordRange(const VARIABLE_MTRR_SETTINGS &Settings, UINT32 Range, UINT32 Bits) {
  return PlannedRange{Settings.PhysBase[Range] & MtrrPhysAddressMask(Bits),
                      PlannedRangeSize(Settings.PhysMask[Range], Bits), MtrrBaseType(Settings.PhysBase[Range])};
}

VOID FillSettingsHob(EFI_HOB_GUID_TYPE *Hob, const VARIABLE_MTRR_SETTINGS &Settings) {
  // Byte copies: no memcpy to call.
  const auto *Name = reinterpret_cast<const UINT8 *>(&mSettingsGuid);
  auto *To = reinterpret_cast<UINT8 *>(&Hob->Name);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    To[Index] = Name[Index];
  }
  const auto *From = reinterpret_cast<const UINT8 *>(&Settings);
  // Hob + 1 steps over the 24 bytes of header and name, so the payload fills bytes 24 to 351 and
  // the HOB must have been created with the full 352.
  To = reinterpret_cast<UINT8 *>(Hob + 1);
  for (UINTN Index = 0; Index < sizeof(VARIABLE_MTRR_SETTINGS); Index++) {
    To[Index] = From[Index];
  }
}
