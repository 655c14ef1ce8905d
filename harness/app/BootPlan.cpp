// The lines, each with a stable prefix (RunMode.h's "run: " lines besides):
//   plan: found ...                      what each source gave (BootDevices.h and the HOB walk)
//   plan: map LINE                       the map in `mtrr-settings plan`'s syntax
//   plan: firmware N valid ranges        the firmware's own MTRRs (its "run: before" lines)
//   plan: exact N ranges | plan: fit N ranges lost B bytes | plan: failed ...
//   plan: record LINE                    the planned record in the text form
//   plan: check ...                      the MSRs read back against the map
//   plan: check passed | plan: check failed
#include "harness/app/BootPlan.h"

#include "cpu/ArchitecturalMsr.h"
#include "cpu/Cpu.h"
#include "cpu/MtrrMemoryType.h"
#include "driver/VariableMtrrDriver.h"
#include "harness/app/BootDevices.h"
#include "harness/app/BootPlanCheck.h"
#include "harness/app/BootVolume.h"
#include "harness/app/Dispatch.h"
#include "harness/app/DriverImage.h"
#include "harness/app/LinuxBoot.h"
#include "harness/app/ProcessorState.h"
#include "harness/app/PublishedHobList.h"
#include "harness/app/RunMode.h"
#include "harness/uefi/Console.h"
#include "publisher/BootMemoryMap.h"
#include "publisher/VariableMtrrPublisher.h"
#include "tests/support/HobListBuilder.h"

namespace {

alignas(8) UINT8 mPlanScratch[128 * 1024];
alignas(8) UINT8 mPlanHobList[256 * 1024];
const EFI_GUID mDriverFileName = VARIABLE_MTRR_DRIVER_FILE_GUID;
BootMemoryMap mMap;

UINT32 ValidRanges(const VariableMtrrs &State) {
  UINT32 Valid = 0;
  for (UINT32 Range = 0; Range < mVcnt; Range++) {
    Valid += MtrrMaskValid(State.Mask[Range]) ? 1 : 0;
  }
  return Valid;
}

VOID PrintWalk(VOID *, const BootMapHobWalk &Walk) {
  if (Walk.Fault != BootMapHobListRead) {
    Print(Line("plan: failed: the HOB list does not read: ").add(BootMapHobListFaultText(Walk.Fault)));
    return;
  }
  Print(Line("plan: found ").dec(Walk.Taken).add(" resource descriptors, ").dec(Walk.Skipped).add(" skipped"));
}

VOID AddDevices(VOID *, BootMemoryMap *Map) {
  AddFrameBuffer(Map);
  AddPrefetchableBars(Map);
}

// The firmware's own UC (such as OVMF's 64-bit PCI window, which no HOB
// describes) stays UC, as the PEIM keeps it; a BAR's WC in it stays WC.
VOID PrintKept(VOID *, UINTN Kept) {
  Print(Line("plan: found ")
            .dec(Kept)
            .add(" regions made UC where the map cached MMIO, or what the firmware's MTRRs had UC outside system "
                 "memory"));
}

VOID PrintFixedRanges(VOID *, const BootMemoryMap &Map, UINT8 DefaultType) {
  Print(Line("plan: below 1M the fixed ranges rule: planned as ")
            .add(MemoryTypeName(BootMapType(Map, DefaultType, 0)))
            .add(", the type at 1M"));
}

bool PrintMap(VOID *, const BootMemoryMap &Map, UINT8 DefaultType) {
  Print(Line("plan: map phys-bits ").dec(mPhysAddressBits));
  Print(Line("plan: map default-type ").add(MemoryTypeName(DefaultType)));
  for (UINTN Index = 0; Index < Map.Count; Index++) {
    const VARIABLE_MTRR_PLAN_REGION &Region = Map.Regions[Index];
    Print(Line("plan: map ")
              .hex(Region.Base)
              .add(" ")
              .hex(Region.Length)
              .add(" ")
              .add(MemoryTypeName(Region.Type))
              .add("  # ")
              .add(Map.Source[Index]));
  }
  if (Map.Dropped != 0) {
    Print(Line("plan: warning: ")
              .dec(Map.Dropped)
              .add(" regions beyond the first ")
              .dec(kMaxBootMapRegions)
              .add(" were left out"));
  }
  return true;
}

VOID *GiveScratch(VOID *, uintptr_t, uintptr_t *Size) {
  *Size = sizeof(mPlanScratch);
  return mPlanScratch;
}

VOID PrintRecord(const VARIABLE_MTRR_SETTINGS &Settings, UINT32 RangeCount, UINT8 DefaultType) {
  Print(Line("plan: record phys-bits ").dec(mPhysAddressBits));
  Print(Line("plan: record default-type ").add(MemoryTypeName(DefaultType)));
  for (UINT32 Range = 0; Range < RangeCount; Range++) {
    const PlannedRange Planned = PlannedRecordRange(Settings, Range, mPhysAddressBits);
    Print(
        Line("plan: record ").hex(Planned.Base).add(" ").hex(Planned.Size).add(" ").add(MemoryTypeName(Planned.Type)));
  }
}

// The plan's lines; false when there is none to publish.
[[nodiscard]] bool PrintPlan(const PublisherResult &Result) {
  const PublisherPlan &Plan = Result.Plan;
  const uintptr_t Status = Result.Status;
  Print(Line("plan: ")
            .add(Plan.Fitted ? "fit" : "exact")
            .add(" scratch ")
            .dec(Plan.ScratchNeeded)
            .add(" bytes, ")
            .status(Status));
  if (Status == VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL) {
    Print(Line("plan: failed: the planner asks for ")
              .dec(Plan.ScratchNeeded)
              .add(" bytes of scratch, more than the ")
              .dec(sizeof(mPlanScratch))
              .add(" here"));
    return false;
  }
  if (Plan.Fitted) {
    Print(Line("plan: the exact plan needs ")
              .dec(Plan.ExactRangeCount)
              .add(" ranges, more than the ")
              .dec(mVcnt)
              .add(" this processor has"));
  }
  if (Status != VARIABLE_MTRR_PLAN_SUCCESS) {
    Print(Line("plan: failed: ").status(Status).add(" (").dec(Plan.RangeCount).add(" ranges needed)"));
    return false;
  }
  if (Plan.Fitted) {
    Print(Line("plan: fit ").dec(Plan.RangeCount).add(" ranges lost ").dec(Plan.LostBytes).add(" bytes"));
  } else {
    Print(Line("plan: exact ").dec(Plan.RangeCount).add(" ranges of ").dec(mVcnt));
  }
  PrintRecord(Plan.Settings, Plan.RangeCount, Result.DefaultType);
  return true;
}

// The exact plan within VCNT, or the one that loses the least caching: the
// publisher's plan, as a PEIM makes it, with no ranges left free.
[[nodiscard]] bool PlanRecord(const VOID *FirmwareList, const FirmwareMtrrs &Firmware, PublisherResult *Result) {
  PublisherSink Sink{};
  Sink.Walked = PrintWalk;
  Sink.AddSources = AddDevices;
  Sink.KeptUncached = PrintKept;
  Sink.FixedRangesLeft = PrintFixedRanges;
  Sink.Mapped = PrintMap;
  Sink.Scratch = GiveScratch;
  // In DXE the handoff HOB's EfiEndOfHobList no longer bounds OVMF's list:
  // no list longer than this application copies is read.
  const PublisherSources Sources{FirmwareList,     sizeof(mPlanHobList),         nullptr,  0, 0,
                                 mPhysAddressBits, CpuReadMsr(MSR_IA32_MTRRCAP), &Firmware};
  const PUBLISHER_OUTCOME Outcome = PublishBootMap(Sources, Sink, &mMap, Result);
  if (Outcome == PublisherNoRangesLeft) {
    Print(Line("plan: failed: this processor has no variable range to plan with"));
  }
  return (Outcome == PublisherPlanned || Outcome == PublisherPlanFailed) && PrintPlan(*Result);
}

const EFI_HOB_GENERIC_HEADER *PublishSettings(const VOID *FirmwareList, const VARIABLE_MTRR_SETTINGS &Settings) {
  UINTN Size = 0;
  const EFI_HOB_GENERIC_HEADER *List =
      CopyHobListWithSettings(FirmwareList, Settings, mPlanHobList, sizeof(mPlanHobList), &Size);
  if (List == nullptr) {
    Print(Line("plan: failed: the firmware's HOB list has a HOB shorter than its header or is over ")
              .dec(sizeof(mPlanHobList))
              .add(" bytes"));
    return nullptr;
  }
  Print(Line("plan: published the settings HOB in a copy of the firmware's HOB list, ").dec(Size).add(" bytes"));
  return List;
}

// Dispatched by the firmware from the driver's volume (\mtrr-run\driver.fv,
// `make ffs`'s) as on a platform; where there is no volume or no dispatcher,
// started with LoadImage and StartImage. With the published list in place.
[[nodiscard]] EFI_STATUS RunDriver(const EFI_HOB_GENERIC_HEADER *List) {
  VOID *Original = HobListEntry();
  EFI_STATUS Status =
      mBootServices->InstallConfigurationTable(&kHobListGuid, const_cast<EFI_HOB_GENERIC_HEADER *>(List));
  const VOID *DriverVolume = nullptr;
  UINTN Size = 0;
  const bool HaveVolume = ReadVolumeFile(Wide(kDriverVolumeFile), &DriverVolume, &Size) == EFI_SUCCESS;
  if (Status == EFI_SUCCESS && HaveVolume && LocateDxeServices() != nullptr) {
    VolumeDispatch Volume{};
    Status = DispatchDriverVolume(DriverVolume, Size, &Volume);
    EFI_HANDLE Image = nullptr;
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    const UINTN Images = FindImagesFromFile(&mDriverFileName, &Image, &Loaded);
    Print(Line("plan: dispatched from \\mtrr-run\\driver.fv: ProcessFirmwareVolume ")
              .status(Volume.ProcessStatus)
              .add(", Dispatch ")
              .status(Volume.DispatchStatus)
              .add(", ")
              .dec(Images)
              .add(" image from the driver's FFS file"));
    if (Status == EFI_SUCCESS) {
      Status = VolumeDispatchStatus(Volume);
    }
    if (Status == EFI_SUCCESS && Images != 1) {
      Status = EFI_NOT_FOUND;
    }
  } else if (Status == EFI_SUCCESS) {
    Print(Line(HaveVolume ? "plan: no dispatcher (no DXE services table): started with LoadImage and StartImage"
                          : "plan: no \\mtrr-run\\driver.fv: started with LoadImage and StartImage"));
    EFI_HANDLE Child = nullptr;
    Status = LoadDriver(&Child);
    if (Status == EFI_SUCCESS) {
      Status = mBootServices->StartImage(Child, nullptr, nullptr);
    }
  }
  (void)mBootServices->InstallConfigurationTable(&kHobListGuid, Original);
  return Status;
}

}  // namespace

bool BootPlanRequested(VOID) {
  UINT8 Byte;
  UINTN Size = sizeof(Byte);
  return ReadBootFile(Wide(u"\\mtrr-run\\plan-at-boot"), &Byte, &Size) == EFI_SUCCESS;
}

VOID RunBootPlan(VOID) {
  const UINT64 DefType = CpuReadMsr(MSR_IA32_MTRR_DEF_TYPE);
  const UINT8 DefaultType = static_cast<UINT8>(DefType & MTRR_DEF_TYPE_TYPE_MASK);
  Print(RunLine(RunConsole::kPhysicalAddressWidth).dec(mPhysAddressBits));
  Print(RunLine(RunConsole::kMtrrCap).hex(CpuReadMsr(MSR_IA32_MTRRCAP)));
  Print(RunLine(RunConsole::kDefType).hex(DefType));
  VariableMtrrs Before;
  ReadVariableMtrrs(&Before);
  PrintRunRanges(RunConsole::kBefore, Before);
  Print(Line("plan: firmware ").dec(ValidRanges(Before)).add(" valid ranges of ").dec(mVcnt));

  const VOID *FirmwareList = HobListEntry();
  if (FirmwareList == nullptr) {
    Print(Line("plan: failed: no HOB list in the configuration table to find the memory in"));
    return;
  }
  Print(Line("plan: below 4G, what no resource describes -> UC"));
  FirmwareMtrrs Firmware;
  Firmware.DefType = DefType;
  Firmware.Vcnt = mVcnt;
  for (UINT32 Range = 0; Range < kSlots; Range++) {
    Firmware.PhysBase[Range] = Before.Base[Range];
    Firmware.PhysMask[Range] = Before.Mask[Range];
  }
  PublisherResult Result;
  if (!PlanRecord(FirmwareList, Firmware, &Result)) {
    return;
  }
  const VARIABLE_MTRR_SETTINGS &Settings = Result.Plan.Settings;
  const bool Fitted = Result.Plan.Fitted;
  // The driver writes the record as it stands: nothing that would fault here.
  for (UINT32 Range = 0; Range < mVcnt; Range++) {
    if (!IsLegalPhysBase(Settings.PhysBase[Range]) || !IsLegalPhysMask(Settings.PhysMask[Range])) {
      Print(Line("plan: failed: range ").dec(Range).add(" of the record is not legal on this processor"));
      return;
    }
  }
  const EFI_HOB_GENERIC_HEADER *List = PublishSettings(FirmwareList, Settings);
  if (List == nullptr) {
    return;
  }
  Print(RunLine(RunConsole::kPayload).dec(sizeof(Settings)));
  const EFI_STATUS Status = RunDriver(List);
  Print(RunLine(RunConsole::kStatus).status(Status));
  VariableMtrrs After;
  ReadVariableMtrrs(&After);
  PrintRunRanges(RunConsole::kAfter, After);
  (void)CheckAgainstMap(mMap, BootPlanProcessor{mVcnt, mPhysAddressMask}, After, Settings, DefaultType, Fitted);
  StartLinuxIfAsked();
}
