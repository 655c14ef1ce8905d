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

constexpr UINTN kMaxBootMapRegions = 64;

struct BootMemoryMap {
  VARIABLE_MTRR_PLAN_REGION Regions[kMaxBootMapRegions];
  const char *Source[kMaxBootMapRegions];  // where each region came from, for a printed map
  UINTN Count;
  UINTN Dropped;  // regions that did not fit in Regions
  UINT32 PhysAddressBits;
  UINT64 AddressLimit;  // 2^width: regions are cut at it
};

// An empty map for addresses below 2^PhysAddressBits (12 to 52).
VOID InitializeBootMemoryMap(BootMemoryMap *Map, UINT32 PhysAddressBits);
// Appends [Base, Base + Length) of Type, widened to whole 4 KiB pages and cut
// at the address limit; nothing when that leaves it empty.
VOID AddBootMapRegion(BootMemoryMap *Map, UINT64 Base, UINT64 Length, UINT8 Type, const char *Source);

// Below 4 GiB, what no descriptor names as memory is the chipset's and the
// devices' windows (flash, the APIC, bridge apertures): uncached whatever the
// default type, so that an undescribed window is never cached. The first
// region, so that every source after it wins. Above 4 GiB what nothing
// describes has the default type, unless the board's map or the firmware's
// MTRRs say otherwise.
VOID AddLowMmioHole(BootMemoryMap *Map);

// What AddResourceDescriptors met in the list.
struct BootMapHobWalk {
  UINTN Taken;    // resource descriptors added to the map
  UINTN Skipped;  // of other resource types, or too short to read
  bool CutShort;  // a HOB shorter than its header ended the walk
};

// The resource descriptors of HobList, in list order.
BootMapHobWalk AddResourceDescriptors(BootMemoryMap *Map, const VOID *HobList);

// The variable MTRRs as the firmware left them, and IA32_MTRR_DEF_TYPE.
struct FirmwareMtrrs {
  UINT64 DefType;
  UINT32 Vcnt;  // ranges read, at most VARIABLE_MTRR_SETTINGS_SLOTS
  UINT64 PhysBase[VARIABLE_MTRR_SETTINGS_SLOTS];
  UINT64 PhysMask[VARIABLE_MTRR_SETTINGS_SLOTS];
};

// The plan never makes cacheable what the firmware's own MTRRs had uncached,
// unless a resource HOB of HobList describes it as system memory: where the
// map gives such a span WB, WT or WP (its own regions, or the default type
// in IA32_MTRR_DEF_TYPE where none), UC regions are added over it; WC,
// which caches nothing (a prefetchable BAR in a UC window), stays. Where
// the MTRRs are off (IA32_MTRR_DEF_TYPE.E clear) everything was UC. A range
// with a non-contiguous mask counts as UC over every address from its
// lowest to its highest when it is UC, and as covering nothing otherwise:
// the rule errs towards UC. Returns the regions added.
UINTN KeepFirmwareUncached(BootMemoryMap *Map, const FirmwareMtrrs &Firmware, const VOID *HobList);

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
