// The lines it prints, each starting "VariableMtrrPublisherPei: " but the last:
//   read ...                 the width, VCNT, IA32_MTRR_DEF_TYPE and the firmware's valid ranges
//   found ...                what the HOB list, the board's map and the firmware's MTRRs gave
//   skipped descriptor ...   each resource descriptor that adds nothing, and why
//   warning: ...             firmware data that does not read (nothing is published from it), or a
//                            board's map not written for this processor's width, or wholly above it
//   leaving ...              the ranges the plan leaves free for what the firmware adds after the driver
//   map LINE                 the map in `mtrr-settings plan`'s syntax
//   exact|fit ...            the plan: ranges, scratch, the planner's time in TSC cycles
//   record LINE              the planned ranges in the record's text form
//   published ... | nothing published: WHY
//   VariableMtrrSettings: HEX   the 328-byte payload, 656 lowercase hex digits in memory order
#include "publisher/pei/VariableMtrrPublisherPei.h"

#include "cpu/ArchitecturalMsr.h"
#include "cpu/Cpu.h"
#include "cpu/Cpuid.h"
#include "cpu/MtrrMemoryType.h"
#include "publisher/BoardMap.h"
#include "publisher/VariableMtrrPublisher.h"
#include "publisher/pei/DebugConsole.h"

namespace {

// The map and the planner's scratch live in pages of permanent memory (the
// PEIM runs once it is installed): a PEIM has no writable image data to
// count on, and the stack is no place for them. The scratch is what the
// planner asks for this map (about 3 KB for OVMF's). Boot-services data:
// the operating system takes the pages back.
constexpr UINTN kMapPages = (sizeof(BootMemoryMap) + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;

VOID Say(const char *Text) {
  DebugText("VariableMtrrPublisherPei: ");
  DebugText(Text);
}

// A line on firmware data that does not read.
VOID SayWarning(const char *Text) {
  Say(kDebugWarning);
  DebugText(Text);
}

// Publishes nothing and says why; the boot goes on.
EFI_STATUS NothingPublished(const char *Why) {
  Say("nothing published: ");
  DebugText(Why);
  DebugEndLine();
  return EFI_SUCCESS;
}

VOID ReadFirmwareMtrrs(UINT32 Vcnt, FirmwareMtrrs *Firmware) {
  Firmware->DefType = CpuReadMsr(MSR_IA32_MTRR_DEF_TYPE);
  Firmware->Vcnt = Vcnt;
  for (UINT32 Range = 0; Range < VARIABLE_MTRR_SETTINGS_SLOTS; Range++) {
    Firmware->PhysBase[Range] = Range < Vcnt ? CpuReadMsr(MsrIa32MtrrPhysBase(Range)) : 0;
    Firmware->PhysMask[Range] = Range < Vcnt ? CpuReadMsr(MsrIa32MtrrPhysMask(Range)) : 0;
  }
}

VOID SayRead(UINT32 Bits, UINT64 Mtrrcap, UINT32 Vcnt, const FirmwareMtrrs &Firmware) {
  Say("read phys-bits ");
  DebugDec(Bits);
  DebugText(", mtrrcap ");
  DebugHex(Mtrrcap);
  DebugText(" (vcnt ");
  DebugDec(Vcnt);
  DebugText("), def-type ");
  DebugHex(Firmware.DefType);
  DebugEndLine();
  for (UINT32 Range = 0; Range < Vcnt; Range++) {
    if (MtrrMaskValid(Firmware.PhysMask[Range])) {
      Say("read range ");
      DebugDec(Range);
      DebugText(" base ");
      DebugHex(Firmware.PhysBase[Range]);
      DebugText(" mask ");
      DebugHex(Firmware.PhysMask[Range]);
      DebugEndLine();
    }
  }
}

VOID SayMap(const BootMemoryMap &Map, UINT8 DefaultType) {
  Say("map phys-bits ");
  DebugDec(Map.PhysAddressBits);
  DebugEndLine();
  Say("map default-type ");
  DebugText(MemoryTypeName(DefaultType));
  DebugEndLine();
  for (UINTN Index = 0; Index < Map.Count; Index++) {
    Say("map ");
    DebugHex(Map.Regions[Index].Base);
    DebugText(" ");
    DebugHex(Map.Regions[Index].Length);
    DebugText(" ");
    DebugText(MemoryTypeName(Map.Regions[Index].Type));
    DebugText("  # ");
    DebugText(Map.Source[Index]);
    DebugEndLine();
  }
}

VOID SayRecord(const PublisherPlan &Plan, UINT32 Bits) {
  for (UINT32 Range = 0; Range < Plan.RangeCount; Range++) {
    const PlannedRange Planned = PlannedRecordRange(Plan.Settings, Range, Bits);
    Say("record ");
    DebugHex(Planned.Base);
    DebugText(" ");
    DebugHex(Planned.Size);
    DebugText(" ");
    DebugText(MemoryTypeName(Planned.Type));
    DebugEndLine();
  }
}

// The walk's counts, then each descriptor that added nothing.
VOID SayWalk(const BootMapHobWalk &Walk) {
  Say("found ");
  DebugDec(Walk.Taken);
  DebugText(" resource descriptors, ");
  DebugDec(Walk.Skipped);
  DebugText(" skipped");
  DebugEndLine();
  for (UINTN Index = 0; Index < Walk.Skipped && Index < kMaxBootMapSkipsNamed; Index++) {
    const BOOT_MAP_SKIP &Skip = Walk.Skips[Index];
    Say("skipped descriptor ");
    DebugDec(Skip.Number);
    DebugText(" (type ");
    DebugDec(Skip.ResourceType);
    DebugText(", ");
    DebugHex(Skip.PhysicalStart);
    DebugText(" ");
    DebugHex(Skip.ResourceLength);
    DebugText("): ");
    DebugText(BootMapSkipText(Skip.Reason));
    DebugEndLine();
  }
  if (Walk.Skipped > kMaxBootMapSkipsNamed) {
    Say("skipped ");
    DebugDec(Walk.Skipped - kMaxBootMapSkipsNamed);
    DebugText(" more descriptors");
    DebugEndLine();
  }
}

// The widths a board's map holds for, as "36-39, 46".
VOID SayWidths(UINT32 Widths) {
  const char *Separator = "";
  for (UINT32 Bits = VARIABLE_MTRR_BOARD_MAP_MIN_BITS; Bits <= VARIABLE_MTRR_BOARD_MAP_MAX_BITS; Bits++) {
    if ((Widths & BoardMapWidthBit(Bits)) == 0 || (Widths & BoardMapWidthBit(Bits - 1)) != 0) {
      continue;
    }
    UINT32 Last = Bits;
    while ((Widths & BoardMapWidthBit(Last + 1)) != 0) {
      Last++;
    }
    DebugText(Separator);
    DebugDec(Bits);
    if (Last != Bits) {
      DebugText("-");
      DebugDec(Last);
    }
    Separator = ", ";
  }
}

// A board's map that does not fit this processor, said plainly.
VOID WarnOfBoardMap(const VARIABLE_MTRR_BOARD_MAP_HEADER &Board, UINTN Added, UINT32 Bits) {
  if ((Board.HoldsForWidths & BoardMapWidthBit(Bits)) == 0) {
    Say("warning: the board's map was written for ");
    DebugDec(Board.PhysAddressBits);
    DebugText(" bits (it holds for ");
    SayWidths(Board.HoldsForWidths);
    DebugText("), this processor has ");
    DebugDec(Bits);
    DebugText(": the firmware may place its windows elsewhere here");
    DebugEndLine();
  }
  if (Board.RegionCount != 0 && Added == 0) {
    Say("warning: the board's map's ");
    DebugDec(Board.RegionCount);
    DebugText(" regions all lie above this processor's ");
    DebugDec(Bits);
    DebugText(" bits: none of them is planned");
    DebugEndLine();
  }
}

// What the publishing sequence needs of PEI, and what it says back.
struct PeimContext {
  const EFI_PEI_SERVICES **PeiServices;
  EFI_STATUS SectionStatus;  // FfsFindSectionData's for the board's map
  UINTN SectionSize;         // the RAW section's data
  const VOID *BoardMap;
  UINT64 Start;  // the planner's start, in TSC cycles
};

// The board's fixed windows, from this file's RAW section; the section's
// size is in the common header right before the data FfsFindSectionData
// gives. Sources->BoardMap stays null when there is none.
VOID FindBoardMap(EFI_PEI_FILE_HANDLE FileHandle, PeimContext *Context, PublisherSources *Sources) {
  VOID *Data = nullptr;
  Context->SectionStatus =
      (*Context->PeiServices)->FfsFindSectionData(Context->PeiServices, EFI_SECTION_RAW, FileHandle, &Data);
  if (Context->SectionStatus != EFI_SUCCESS || Data == nullptr) {
    return;
  }
  const auto *Header = static_cast<const EFI_COMMON_SECTION_HEADER *>(Data) - 1;
  const UINT32 SectionSize = static_cast<UINT32>(Header->Size[0]) | static_cast<UINT32>(Header->Size[1]) << 8 |
                             static_cast<UINT32>(Header->Size[2]) << 16;
  Context->SectionSize = SectionSize > sizeof(*Header) ? SectionSize - sizeof(*Header) : 0;
  Context->BoardMap = Data;
  Sources->BoardMap = Data;
  Sources->BoardMapSize = Context->SectionSize;
}

// Pages of boot-services data within the address space, or null.
VOID *AllocateBootPages(const EFI_PEI_SERVICES **PeiServices, UINTN Pages) {
  EFI_PHYSICAL_ADDRESS Memory = 0;
  const UINT64 Bytes = static_cast<UINT64>(Pages) * EFI_PAGE_SIZE;
  if ((*PeiServices)->AllocatePages(PeiServices, EfiBootServicesData, Pages, &Memory) != EFI_SUCCESS || Memory == 0 ||
      Memory > static_cast<EFI_PHYSICAL_ADDRESS>(~static_cast<uintptr_t>(0)) - Bytes) {
    return nullptr;
  }
  return reinterpret_cast<VOID *>(static_cast<uintptr_t>(Memory));
}

VOID SayWalked(VOID *, const BootMapHobWalk &Walk) {
  if (Walk.Fault == BootMapHobListRead) {
    SayWalk(Walk);
    return;
  }
  SayWarning("the HOB list does not read: ");
  DebugText(BootMapHobListFaultText(Walk.Fault));
  DebugText(" (the HOB ");
  DebugHex(Walk.FaultOffset);
  DebugText(" bytes into the list)");
  DebugEndLine();
}

VOID SayBoardMap(VOID *Context, PUBLISHER_BOARD_MAP Found, const BootMemoryMap &Map, UINTN Added) {
  const auto &Peim = *static_cast<const PeimContext *>(Context);
  if (Found == PublisherNoBoardMap) {
    Say("found no board map (FfsFindSectionData ");
    DebugHex(Peim.SectionStatus);
    DebugText("): what no HOB describes above 4G has the default type");
    DebugEndLine();
    return;
  }
  if (Found == PublisherBoardMapUnread) {
    SayWarning("the board map does not read (");
    DebugDec(Peim.SectionSize);
    DebugText(" bytes of RAW section)");
    DebugEndLine();
    return;
  }
  const auto *Board = static_cast<const VARIABLE_MTRR_BOARD_MAP_HEADER *>(Peim.BoardMap);
  Say("found the board's map for ");
  DebugDec(Board->PhysAddressBits);
  DebugText(" bits, ");
  DebugDec(Board->RegionCount);
  DebugText(" regions, ");
  DebugDec(Added);
  DebugText(" below this width");
  DebugEndLine();
  WarnOfBoardMap(*Board, Added, Map.PhysAddressBits);
}

VOID SayKept(VOID *, UINTN Kept) {
  Say("found ");
  DebugDec(Kept);
  DebugText(" regions made UC where the map cached MMIO, or what the firmware's MTRRs had UC outside system memory");
  DebugEndLine();
}

// The map, and no plan from one that lost regions.
bool SayMapComplete(VOID *, const BootMemoryMap &Map, UINT8 DefaultType) {
  SayMap(Map, DefaultType);
  if (Map.Dropped == 0) {
    return true;
  }
  SayWarning("more descriptors and regions than the map holds: ");
  DebugDec(Map.Dropped);
  DebugText(" left out");
  DebugEndLine();
  return false;
}

VOID SayBudget(VOID *, UINT32 Reserve, UINT32 Ranges, UINT32 Budget) {
  Say("leaving ");
  DebugDec(Reserve);
  DebugText(" of ");
  DebugDec(Ranges);
  DebugText(" variable ranges free for what the firmware adds after the driver (reserve-ranges ");
  DebugDec(Reserve);
  DebugText("): planning within ");
  DebugDec(Budget);
  DebugEndLine();
}

// The planner's scratch in pages, the size it asks for rounded up.
VOID *AllocateScratch(VOID *Context, uintptr_t Needed, uintptr_t *Size) {
  const UINTN Pages = (Needed + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  *Size = static_cast<uintptr_t>(Pages) * EFI_PAGE_SIZE;
  return Needed != 0 ? AllocateBootPages(static_cast<PeimContext *>(Context)->PeiServices, Pages) : nullptr;
}

VOID StartClock(VOID *Context) { static_cast<PeimContext *>(Context)->Start = CpuReadTimeStamp(); }

VOID SayPlan(const PublisherResult &Result, UINT64 Cycles) {
  const PublisherPlan &Plan = Result.Plan;
  Say(Plan.Fitted ? "fit " : "exact ");
  DebugDec(Plan.RangeCount);
  DebugText(" ranges of ");
  DebugDec(Result.Budget);
  if (Plan.Fitted) {
    DebugText(" (the exact plan needs ");
    DebugDec(Plan.ExactRangeCount);
    DebugText("), lost ");
    DebugDec(Plan.LostBytes);
    DebugText(" bytes");
  }
  DebugText(", scratch ");
  DebugDec(Plan.ScratchNeeded);
  DebugText(" bytes, ");
  DebugDec(Cycles);
  DebugText(" TSC cycles, status ");
  DebugHex(Result.Status);
  DebugEndLine();
}

// The PEIM's lines for each step; it adds no sources of its own and says
// nothing of the fixed ranges.
PublisherSink PeimSink(PeimContext *Context) {
  PublisherSink Sink{};
  Sink.Context = Context;
  Sink.Walked = SayWalked;
  Sink.BoardMapAdded = SayBoardMap;
  Sink.KeptUncached = SayKept;
  Sink.Mapped = SayMapComplete;
  Sink.Budgeted = SayBudget;
  Sink.Scratch = AllocateScratch;
  Sink.Planning = StartClock;
  return Sink;
}

// Why nothing is published, for each way the sequence stops.
const char *OutcomeText(PUBLISHER_OUTCOME Outcome, uintptr_t Status) {
  switch (Outcome) {
    case PublisherHobListUnread:
      return "the HOB list does not read";
    case PublisherBoardMapRefused:
      return "the board map does not read";
    case PublisherMapRefused:
      return "the map is incomplete";
    case PublisherNoRangesLeft:
      return "the board's map leaves every variable range free (reserve-ranges)";
    case PublisherNoScratch:
      return "no pages for the planner's scratch";
    default:
      return Status == VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL ? "the planner needs more scratch"
                                                           : "the planner found no plan";
  }
}

// The width, VCNT and the firmware's MTRRs; false without MTRRs.
[[nodiscard]] bool ReadProcessor(PublisherSources *Sources, FirmwareMtrrs *Firmware) {
  CPUID_REGISTERS Registers;
  CpuIdentify(CPUID_VERSION_LEAF, &Registers);
  if ((Registers.RegEdx & CPUID_VERSION_EDX_MTRR) == 0) {
    return false;
  }
  CpuIdentify(CPUID_MAX_EXTENDED_LEAF, &Registers);
  const UINT32 MaxExtendedLeaf = Registers.RegEax;
  Registers.RegEax = 0;
  if (MaxExtendedLeaf >= CPUID_ADDRESS_SIZE_LEAF) {
    CpuIdentify(CPUID_ADDRESS_SIZE_LEAF, &Registers);
  }
  Sources->PhysAddressBits = PhysAddressBitsFromCpuid(MaxExtendedLeaf, Registers.RegEax);
  Sources->Mtrrcap = CpuReadMsr(MSR_IA32_MTRRCAP);
  const UINT32 Vcnt = VariableRangeCount(Sources->Mtrrcap);
  ReadFirmwareMtrrs(Vcnt, Firmware);
  Sources->Firmware = Firmware;
  SayRead(Sources->PhysAddressBits, Sources->Mtrrcap, Vcnt, *Firmware);
  return true;
}

EFI_STATUS PublishSettingsHob(const EFI_PEI_SERVICES **PeiServices, const VARIABLE_MTRR_SETTINGS &Settings) {
  VOID *Hob = nullptr;
  const EFI_STATUS Created =
      (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, VARIABLE_MTRR_SETTINGS_HOB_LENGTH, &Hob);
  if (Created != EFI_SUCCESS || Hob == nullptr) {
    return NothingPublished("CreateHob failed");
  }
  FillSettingsHob(static_cast<EFI_HOB_GUID_TYPE *>(Hob), Settings);
  Say("published the settings HOB at ");
  DebugHex(reinterpret_cast<uintptr_t>(Hob));
  DebugText(", ");
  DebugDec(VARIABLE_MTRR_SETTINGS_HOB_LENGTH);
  DebugText(" bytes");
  DebugEndLine();
  DebugText("VariableMtrrSettings: ");
  DebugHexBytes(&Settings, sizeof(Settings));
  DebugEndLine();
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI VariableMtrrPublisherPeiEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                                                const EFI_PEI_SERVICES **PeiServices) {
  if (PeiServices == nullptr || *PeiServices == nullptr || (*PeiServices)->Hdr.Signature != PEI_SERVICES_SIGNATURE) {
    return NothingPublished("no PEI services table");
  }
  PublisherSources Sources{};
  Sources.ReserveWithoutBoardMap = VARIABLE_MTRR_BOARD_MAP_DEFAULT_RESERVE_RANGES;
  FirmwareMtrrs Firmware;
  if (!ReadProcessor(&Sources, &Firmware)) {
    return NothingPublished("the processor has no MTRRs");
  }
  VOID *HobList = nullptr;
  if ((*PeiServices)->GetHobList(PeiServices, &HobList) != EFI_SUCCESS || HobList == nullptr) {
    return NothingPublished("GetHobList gave no HOB list");
  }
  Sources.HobList = HobList;
  auto *Map = static_cast<BootMemoryMap *>(AllocateBootPages(PeiServices, kMapPages));
  if (Map == nullptr) {
    return NothingPublished("no pages for the map");
  }
  PeimContext Context{PeiServices, EFI_SUCCESS, 0, nullptr, 0};
  FindBoardMap(FileHandle, &Context, &Sources);
  const PublisherSink Sink = PeimSink(&Context);
  PublisherResult Result;
  const PUBLISHER_OUTCOME Outcome = PublishBootMap(Sources, Sink, Map, &Result);
  if (Outcome == PublisherPlanned || Outcome == PublisherPlanFailed) {
    SayPlan(Result, CpuReadTimeStamp() - Context.Start);
  }
  if (Outcome != PublisherPlanned) {
    return NothingPublished(OutcomeText(Outcome, Result.Status));
  }
  SayRecord(Result.Plan, Sources.PhysAddressBits);
  return PublishSettingsHob(PeiServices, Result.Plan.Settings);
}
