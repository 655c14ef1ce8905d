// The memory map a platform's publishing stage plans the record from, as the
// firmware describes it at boot: its resource descriptor HOBs (system memory
// write-back, memory-mapped I/O uncached, reserved memory uncached unless
// marked write-back cacheable), the board's fixed windows, and what the
// firmware's own MTRRs had uncached. Later regions win where regions
// overlap, as in `mtrr-settings plan`'s maps. Freestanding, for IA-32 and
// x86-64: everything comes in as parameters, nothing is printed.
#ifndef PUBLISHER_BOOT_MEMORY_MAP_H_
#define PUBLISHER_BOOT_MEMORY_MAP_H_

#include "firmware/FirmwareTables.h"
#include "planner/VariableMtrrPlanner.h"

// Resource descriptors the map takes (a server's list, before merging), and
// regions it holds: the descriptors' merged regions, a board's windows and
// the UC the rules below add.
constexpr UINTN kMaxBootMapDescriptors = 256;
constexpr UINTN kMaxBootMapRegions = 2 * kMaxBootMapDescriptors;

// [Base, End) of whole pages.
struct BOOT_MAP_SPAN {
  UINT64 Base;
  UINT64 End;
};

// A resource descriptor taken, as read: Class orders the map's layers.
struct BOOT_MAP_DESCRIPTOR {
  UINT64 Base;
  UINT64 End;  // exact, cut at the address limit
  UINT32 Class;
};

// One end of a region, for the sweep that finds the map's type piece by piece.
struct BOOT_MAP_EDGE {
  UINT64 Address;
  UINT32 Region;
  UINT32 Starts;  // 1 at the region's base, 0 at its end
};

struct BootMemoryMap {
  VARIABLE_MTRR_PLAN_REGION Regions[kMaxBootMapRegions];
  const char *Source[kMaxBootMapRegions];  // where each region came from, for a printed map
  UINTN Count;
  UINTN Dropped;  // regions or descriptors that did not fit
  UINT32 PhysAddressBits;
  UINT64 AddressLimit;  // 2^width: regions are cut at it
  // From AddResourceDescriptors, for KeepFirmwareUncached: the pages wholly
  // system memory, and the pages any MMIO or uncached reserved memory
  // touches, each sorted and merged.
  BOOT_MAP_SPAN SystemMemory[kMaxBootMapDescriptors];
  UINTN SystemMemoryCount;
  BOOT_MAP_SPAN Uncached[kMaxBootMapDescriptors];
  UINTN UncachedCount;
  // Working storage of the calls below; nothing between them. The map
  // lives in pages of its own in PEI, not on the stack.
  BOOT_MAP_DESCRIPTOR Descriptors[kMaxBootMapDescriptors];
  BOOT_MAP_EDGE Edges[2 * kMaxBootMapRegions];
  UINT32 Heap[kMaxBootMapRegions];
  BOOLEAN Ended[kMaxBootMapRegions];
  BOOT_MAP_SPAN Keep[2 * kMaxBootMapDescriptors + 2 * VARIABLE_MTRR_SETTINGS_SLOTS + 2];
};

// An empty map for addresses below 2^PhysAddressBits (12 to 52).
VOID InitializeBootMemoryMap(BootMemoryMap *Map, UINT32 PhysAddressBits);
// Appends [Base, Base + Length) of Type, widened to whole 4 KiB pages and cut
// at the address limit. An empty or wrapping one (past 2^64) describes
// nothing and adds nothing, wherever it starts.
VOID AddBootMapRegion(BootMemoryMap *Map, UINT64 Base, UINT64 Length, UINT8 Type, const char *Source);

// Below 4 GiB, what no descriptor names as memory is the chipset's and the
// devices' windows (flash, the APIC, bridge apertures): uncached whatever the
// default type, so that an undescribed window is never cached. The first
// region, so that every source after it wins. Above 4 GiB what nothing
// describes has the default type, unless the board's map or the firmware's
// MTRRs say otherwise.
VOID AddLowMmioHole(BootMemoryMap *Map);

// Why a HOB list does not read: nothing is taken from such a list.
enum BOOT_MAP_HOB_LIST_FAULT : UINT32 {
  BootMapHobListRead = 0,
  BootMapHobListNoHandoff,      // the first HOB is not the handoff HOB
  BootMapHobListBadEnd,         // EfiEndOfHobList before the list or past the address space
  BootMapHobListShortHob,       // a HOB shorter than its header, or not of 8-byte steps
  BootMapHobListHobPastTheEnd,  // a HOB runs past EfiEndOfHobList's end HOB
  BootMapHobListNoEndHob,       // no end HOB at EfiEndOfHobList
};
// A sentence for each fault, "" for BootMapHobListRead.
[[nodiscard]] const char *BootMapHobListFaultText(BOOT_MAP_HOB_LIST_FAULT Fault);

// Why a resource descriptor added nothing.
enum BOOT_MAP_SKIP_REASON : UINT32 {
  BootMapSkipNoMemoryType = 0,  // I/O ports, a firmware device, an unknown type
  BootMapSkipTooShort,          // a HobLength too short for its fields
  BootMapSkipEmpty,             // ResourceLength 0
  BootMapSkipWraps,             // runs past 2^64
  BootMapSkipAboveTheWidth,     // starts at or above 2^width
};
[[nodiscard]] const char *BootMapSkipText(BOOT_MAP_SKIP_REASON Reason);

struct BOOT_MAP_SKIP {
  UINTN Number;  // the descriptor's place among the list's resource descriptors, from 1
  UINT32 ResourceType;
  UINT64 PhysicalStart;
  UINT64 ResourceLength;
  BOOT_MAP_SKIP_REASON Reason;
};
constexpr UINTN kMaxBootMapSkipsNamed = 16;

// What AddResourceDescriptors met in the list.
struct BootMapHobWalk {
  UINTN Taken;    // resource descriptors added to the map
  UINTN Skipped;  // descriptors that add nothing, the first kMaxBootMapSkipsNamed in Skips
  BOOT_MAP_SKIP Skips[kMaxBootMapSkipsNamed];
  BOOT_MAP_HOB_LIST_FAULT Fault;
  UINTN FaultOffset;  // bytes from the list's start to the HOB at fault
};

// The bytes of HobList up to and with its end HOB, from its handoff HOB's
// EfiEndOfHobList (PI 1.8, vol. 3, 4.5): what the PEI core keeps while PEI
// runs. (In DXE, OVMF's list no longer matches the field: a DXE-phase
// caller bounds the list itself.) BootMapHobListRead, or why not.
[[nodiscard]] BOOT_MAP_HOB_LIST_FAULT BootMapHobListSize(const VOID *HobList, UINTN *Size);

// The resource descriptors of the Size bytes of HobList, whose end HOB must
// be in them. A list that does not read adds nothing (Fault says why).
// Otherwise the regions come merged per kind, sorted: system memory and
// write-back reserved memory first, then MMIO and uncached reserved memory,
// which so win over them whatever the list's order. More descriptors than
// the map holds count in Map->Dropped.
BootMapHobWalk AddResourceDescriptorsWithin(BootMemoryMap *Map, const VOID *HobList, UINTN Size);
// The same within the bytes BootMapHobListSize gives, as in PEI; its fault if none.
BootMapHobWalk AddResourceDescriptors(BootMemoryMap *Map, const VOID *HobList);

// A count of variable ranges (IA32_MTRRCAP's VCNT, a plan's budget) capped
// at the record's slots: no more are ever read, planned or published.
[[nodiscard]] constexpr UINT32 RangesWithinSlots(UINT64 Count) {
  return static_cast<UINT32>(Count < VARIABLE_MTRR_SETTINGS_SLOTS ? Count : VARIABLE_MTRR_SETTINGS_SLOTS);
}

// The variable MTRRs as the firmware left them, and IA32_MTRR_DEF_TYPE.
struct FirmwareMtrrs {
  UINT64 DefType;
  UINT32 Vcnt;  // ranges read, at most VARIABLE_MTRR_SETTINGS_SLOTS
  UINT64 PhysBase[VARIABLE_MTRR_SETTINGS_SLOTS];
  UINT64 PhysMask[VARIABLE_MTRR_SETTINGS_SLOTS];
};

// Where the map gives WB, WT or WP (its own regions, or the default type in
// IA32_MTRR_DEF_TYPE where none), UC regions are added over every page that
// a descriptor calls MMIO or uncached reserved memory, and over every page
// the firmware's own MTRRs had uncached that no descriptor wholly calls
// system memory (AddResourceDescriptors's spans). WC, which caches nothing
// (a prefetchable BAR in a UC window), stays. Where the MTRRs are off
// (IA32_MTRR_DEF_TYPE.E clear) everything was UC. A range with a
// non-contiguous mask counts as UC over every address from its lowest to
// its highest when it is UC, and as covering nothing otherwise: the rule
// errs towards UC. Returns the regions added.
UINTN KeepFirmwareUncached(BootMemoryMap *Map, const FirmwareMtrrs &Firmware);

// Where the fixed-range MTRRs are in force they, not the variable ranges,
// decide every type below 1 MiB: the map asks there for the type at 1 MiB,
// so that no variable range is spent on it. The last region.
VOID LeaveFixedRangesToThemselves(BootMemoryMap *Map, UINT8 DefaultType);

// cpu/MtrrMemoryType.h's short name ("UC", "WB", as the tool's text forms
// name them), or "undefined" for any other value.
[[nodiscard]] const char *MemoryTypeName(UINT8 Type);

// The map's type at Address: the last region holding it, else DefaultType.
[[nodiscard]] UINT8 BootMapType(const BootMemoryMap &Map, UINT8 DefaultType, UINT64 Address);

#endif  // PUBLISHER_BOOT_MEMORY_MAP_H_
