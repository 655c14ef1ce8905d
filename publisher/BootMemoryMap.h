// The memory map a platform's publishing stage plans the record from, as the
// firmware describes it at boot: its resource descriptor HOBs (system memory
// write-back, memory-mapped I/O uncached, reserved memory uncached unless
// marked write-back cacheable), the GOP frame buffer and the prefetchable
// 64-bit PCI BARs (write-combining). Later regions win where regions
// overlap, as in `mtrr-settings plan`'s maps.
#ifndef TESTS_FIRMWARE_BOOT_MEMORY_MAP_H_
#define TESTS_FIRMWARE_BOOT_MEMORY_MAP_H_

#include "planner/VariableMtrrPlanner.h"
#include "tests/firmware/UefiServices.h"

constexpr UINTN kMaxBootMapRegions = 64;

struct BootMemoryMap {
  VARIABLE_MTRR_PLAN_REGION Regions[kMaxBootMapRegions];
  const char *Source[kMaxBootMapRegions];  // where each region came from, for the printed map
  UINTN Count;
  UINTN Dropped;        // regions that did not fit in Regions
  UINT64 AddressLimit;  // 2^width: regions are cut at it
};

// An empty map for addresses below 2^PhysAddressBits.
VOID InitializeBootMemoryMap(BootMemoryMap *Map, UINT32 PhysAddressBits);
// Appends [Base, Base + Length) of Type, widened to whole 4 KiB pages and cut
// at the address limit; nothing when that leaves it empty.
VOID AddBootMapRegion(BootMemoryMap *Map, UINT64 Base, UINT64 Length, UINT8 Type, const char *Source);

// Below 4 GiB, what no descriptor names as memory is the chipset's and the
// devices' windows (flash, the APIC, bridge apertures): uncached whatever the
// default type, so that an undescribed window is never cached. The first
// region, so that every source after it wins.
VOID AddLowMmioHole(BootMemoryMap *Map);

// The three sources, in the order the map takes them: the resource
// descriptors of HobList, then the frame buffer, then the BARs. Each prints a
// "plan: found ..." line per thing it takes or skips.
VOID AddResourceDescriptors(BootMemoryMap *Map, const VOID *HobList);
VOID AddFrameBuffer(BootMemoryMap *Map);
VOID AddPrefetchableBars(BootMemoryMap *Map);

// Where the fixed-range MTRRs are in force they, not the variable ranges,
// decide every type below 1 MiB: the map asks there for the type at 1 MiB,
// so that no variable range is spent on it. The last region.
VOID LeaveFixedRangesToThemselves(BootMemoryMap *Map, UINT8 DefaultType);

// "UC", "WC", "WT", "WP", "WB", or "undefined", as the tool's text forms name them.
[[nodiscard]] const char *MemoryTypeName(UINT8 Type);

// The map's type at Address: the last region holding it, else DefaultType.
[[nodiscard]] UINT8 BootMapType(const BootMemoryMap &Map, UINT8 DefaultType, UINT64 Address);

#endif  // TESTS_FIRMWARE_BOOT_MEMORY_MAP_H_
