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
  const UINT64 AddressBits = MtrrPhysAddressMask(Bits);
  for (UINT32 Range = 0; Range < Plan.RangeCount; Range++) {
    Say("record ");
    DebugHex(Plan.Settings.PhysBase[Range] & AddressBits);
    DebugText(" ");
    DebugHex(PlannedRangeSize(Plan.Settings.PhysMask[Range], Bits));
    DebugText(" ");
    DebugText(MemoryTypeName(MtrrBaseType(Plan.Settings.PhysBase[Range])));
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

// The board's fixed windows, from this file's RAW section; the section's
// size is in the common header right before the data FfsFindSectionData
// gives. False when the section is there and does not read; Reserve gets the
// ranges to leave free, the map's, else the default.
[[nodiscard]] bool AddBoardWindows(BootMemoryMap *Map, EFI_PEI_FILE_HANDLE FileHandle,
                                   const EFI_PEI_SERVICES **PeiServices, UINT32 *Reserve) {
  *Reserve = VARIABLE_MTRR_BOARD_MAP_DEFAULT_RESERVE_RANGES;
  VOID *Data = nullptr;
  const EFI_STATUS Status = (*PeiServices)->FfsFindSectionData(PeiServices, EFI_SECTION_RAW, FileHandle, &Data);
  if (Status != EFI_SUCCESS || Data == nullptr) {
    Say("found no board map (FfsFindSectionData ");
    DebugHex(Status);
    DebugText("): what no HOB describes above 4G has the default type");
    DebugEndLine();
    return true;
  }
  const auto *Header = static_cast<const EFI_COMMON_SECTION_HEADER *>(Data) - 1;
  const UINT32 SectionSize = static_cast<UINT32>(Header->Size[0]) | static_cast<UINT32>(Header->Size[1]) << 8 |
                             static_cast<UINT32>(Header->Size[2]) << 16;
  const UINTN Size = SectionSize > sizeof(*Header) ? SectionSize - sizeof(*Header) : 0;
  const UINTN Before = Map->Count;
  if (AddBoardMap(Map, Data, Size) != EFI_SUCCESS) {
    SayWarning("the board map does not read (");
    DebugDec(Size);
    DebugText(" bytes of RAW section)");
    DebugEndLine();
    return false;
  }
  const auto *Board = static_cast<const VARIABLE_MTRR_BOARD_MAP_HEADER *>(Data);
  Say("found the board's map for ");
  DebugDec(Board->PhysAddressBits);
  DebugText(" bits, ");
  DebugDec(Board->RegionCount);
  DebugText(" regions, ");
  DebugDec(Map->Count - Before);
  DebugText(" below this width");
  DebugEndLine();
  WarnOfBoardMap(*Board, Map->Count - Before, Map->PhysAddressBits);
  *Reserve = Board->ReserveRanges;
  return true;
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

}  // namespace

extern "C" EFI_STATUS EFIAPI VariableMtrrPublisherPeiEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                                                const EFI_PEI_SERVICES **PeiServices) {
  if (PeiServices == nullptr || *PeiServices == nullptr || (*PeiServices)->Hdr.Signature != PEI_SERVICES_SIGNATURE) {
    return NothingPublished("no PEI services table");
  }
  CPUID_REGISTERS Registers;
  CpuIdentify(CPUID_VERSION_LEAF, &Registers);
  if ((Registers.RegEdx & CPUID_VERSION_EDX_MTRR) == 0) {
    return NothingPublished("the processor has no MTRRs");
  }
  CpuIdentify(CPUID_MAX_EXTENDED_LEAF, &Registers);
  const UINT32 MaxExtendedLeaf = Registers.RegEax;
  Registers.RegEax = 0;
  if (MaxExtendedLeaf >= CPUID_ADDRESS_SIZE_LEAF) {
    CpuIdentify(CPUID_ADDRESS_SIZE_LEAF, &Registers);
  }
  const UINT32 Bits = PhysAddressBitsFromCpuid(MaxExtendedLeaf, Registers.RegEax);
  const UINT64 Mtrrcap = CpuReadMsr(MSR_IA32_MTRRCAP);
  const UINT32 Vcnt = VariableRangeCount(Mtrrcap);
  FirmwareMtrrs Firmware;
  ReadFirmwareMtrrs(Vcnt, &Firmware);
  SayRead(Bits, Mtrrcap, Vcnt, Firmware);
  const UINT8 DefaultType = static_cast<UINT8>(Firmware.DefType & MTRR_DEF_TYPE_TYPE_MASK);

  VOID *HobList = nullptr;
  if ((*PeiServices)->GetHobList(PeiServices, &HobList) != EFI_SUCCESS || HobList == nullptr) {
    return NothingPublished("GetHobList gave no HOB list");
  }
  auto *Map = static_cast<BootMemoryMap *>(AllocateBootPages(PeiServices, kMapPages));
  if (Map == nullptr) {
    return NothingPublished("no pages for the map");
  }
  InitializeBootMemoryMap(Map, Bits);
  AddLowMmioHole(Map);
  const BootMapHobWalk Walk = AddResourceDescriptors(Map, HobList);
  if (Walk.Fault != BootMapHobListRead) {
    SayWarning("the HOB list does not read: ");
    DebugText(BootMapHobListFaultText(Walk.Fault));
    DebugText(" (the HOB ");
    DebugHex(Walk.FaultOffset);
    DebugText(" bytes into the list)");
    DebugEndLine();
    return NothingPublished("the HOB list does not read");
  }
  SayWalk(Walk);
  UINT32 Reserve = 0;
  if (!AddBoardWindows(Map, FileHandle, PeiServices, &Reserve)) {
    return NothingPublished("the board map does not read");
  }
  const UINTN Kept = KeepFirmwareUncached(Map, Firmware);
  Say("found ");
  DebugDec(Kept);
  DebugText(" regions made UC where the map cached MMIO, or what the firmware's MTRRs had UC outside system memory");
  DebugEndLine();
  if ((Mtrrcap & MTRRCAP_FIX) != 0 && (Firmware.DefType & MTRR_DEF_TYPE_FIXED_ENABLE) != 0) {
    LeaveFixedRangesToThemselves(Map, DefaultType);
  }
  SayMap(*Map, DefaultType);
  if (Map->Dropped != 0) {
    SayWarning("more descriptors and regions than the map holds: ");
    DebugDec(Map->Dropped);
    DebugText(" left out");
    DebugEndLine();
    return NothingPublished("the map is incomplete");
  }

  // What the firmware programs after the driver (its PCI windows' UC) needs
  // free ranges: the plan fits in the rest.
  const UINT32 Ranges = RangesWithinSlots(Vcnt);
  if (Reserve >= Ranges) {
    return NothingPublished("the board's map leaves every variable range free (reserve-ranges)");
  }
  const UINT32 Budget = Ranges - Reserve;
  Say("leaving ");
  DebugDec(Reserve);
  DebugText(" of ");
  DebugDec(Ranges);
  DebugText(" variable ranges free for what the firmware adds after the driver (reserve-ranges ");
  DebugDec(Reserve);
  DebugText("): planning within ");
  DebugDec(Budget);
  DebugEndLine();

  const uintptr_t ScratchSize = BootMapScratchSize(*Map, Budget);
  const UINTN ScratchPages = (ScratchSize + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
  VOID *Scratch = ScratchSize != 0 ? AllocateBootPages(PeiServices, ScratchPages) : nullptr;
  if (Scratch == nullptr) {
    return NothingPublished("no pages for the planner's scratch");
  }
  PublisherPlan Plan;
  const UINT64 Start = CpuReadTimeStamp();
  const uintptr_t Status =
      PlanBootMap(*Map, DefaultType, Budget, Scratch, static_cast<uintptr_t>(ScratchPages) * EFI_PAGE_SIZE, &Plan);
  const UINT64 Cycles = CpuReadTimeStamp() - Start;
  Say(Plan.Fitted ? "fit " : "exact ");
  DebugDec(Plan.RangeCount);
  DebugText(" ranges of ");
  DebugDec(Budget);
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
  DebugHex(Status);
  DebugEndLine();
  if (Status != VARIABLE_MTRR_PLAN_SUCCESS) {
    return NothingPublished(Status == VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL ? "the planner needs more scratch"
                                                                          : "the planner found no plan");
  }
  SayRecord(Plan, Bits);

  VOID *Hob = nullptr;
  const EFI_STATUS Created =
      (*PeiServices)->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, VARIABLE_MTRR_SETTINGS_HOB_LENGTH, &Hob);
  if (Created != EFI_SUCCESS || Hob == nullptr) {
    return NothingPublished("CreateHob failed");
  }
  FillSettingsHob(static_cast<EFI_HOB_GUID_TYPE *>(Hob), Plan.Settings);
  Say("published the settings HOB at ");
  DebugHex(reinterpret_cast<uintptr_t>(Hob));
  DebugText(", ");
  DebugDec(VARIABLE_MTRR_SETTINGS_HOB_LENGTH);
  DebugText(" bytes");
  DebugEndLine();
  DebugText("VariableMtrrSettings: ");
  DebugHexBytes(&Plan.Settings, sizeof(Plan.Settings));
  DebugEndLine();
  return EFI_SUCCESS;
}
