// PLAN=boot's check of the MTRRs left against the map: it passes only when
// the registers hold the record and give the map's type beside every
// boundary, with UC forgiven for a fitted record alone.
#include <gtest/gtest.h>

#include <string>

#include "cpu/ArchitecturalMsr.h"
#include "harness/app/BootPlanCheck.h"
#include "harness/uefi/Console.h"

namespace {

constexpr UINT32 kBits = 36;
// At 36 bits the mask comes to 0xFFFFFF000, address bits 35:12. The low 12 bits are left out
// because a base register keeps its type there and a mask register its valid bit.
constexpr BootPlanProcessor kProcessor{8, ((1ULL << kBits) - 1) & ~0xFFFULL};
constexpr UINT64 kValid = MTRR_PHYSMASK_VALID;
constexpr UINT64 kGiB = 1ULL << 30;

// The map: 0-2G WB over a UC default, and 1G-1G+16M WT.
BootMemoryMap Map() {
  BootMemoryMap map;
  InitializeBootMemoryMap(&map, kBits);
  AddBootMapRegion(&map, 0, 2 * kGiB, MTRR_CACHE_WRITE_BACK, "RAM");
  // This region lies inside the first one and is added after it; the cases below count on its WT
  // replacing WB for those 16 MiB.
  AddBootMapRegion(&map, kGiB, 16ULL << 20, MTRR_CACHE_WRITE_THROUGH, "DMA");
  return map;
}

// Raw register values: a base carries its type in the low byte, a mask its valid bit. The same
// shape feeds Registers and Record, so a case can make the two agree or differ.
struct Ranges {
  UINT64 base[2];
  UINT64 mask[2];
};

VariableMtrrs Registers(const Ranges &ranges) {
  // Zeroing the whole state leaves the ranges past the second with their valid bit clear, so they
  // match no address.
  VariableMtrrs state{};
  for (int i = 0; i < 2; i++) {
    state.Base[i] = ranges.base[i];
    state.Mask[i] = ranges.mask[i];
  }
  return state;
}

VARIABLE_MTRR_SETTINGS Record(const Ranges &ranges) {
  VARIABLE_MTRR_SETTINGS settings{};
  for (int i = 0; i < 2; i++) {
    settings.PhysBase[i] = ranges.base[i];
    settings.PhysMask[i] = ranges.mask[i];
  }
  return settings;
}

std::string Printed() {
  // ConsoleLog returns everything printed so far, not only the last message, so callers have to
  // cut off what was there before.
  UINTN size = 0;
  const char *log = ConsoleLog(&size);
  return std::string(log, size);
}

TEST(BootPlanCheck, PassesOnlyTheMapsTypesAndUcOnlyForAFit) {
  // Clearing the bits below the size leaves the bits to compare: 0xF80000800 for 2 GiB and
  // 0xFFF000800 for 16 MiB, valid bit included.
  const UINT64 mask2G = (kProcessor.PhysAddressMask & ~(2 * kGiB - 1)) | kValid;
  const UINT64 mask16M = (kProcessor.PhysAddressMask & ~((16ULL << 20) - 1)) | kValid;
  // Range 1 overlaps range 0, and WT over WB gives WT, so two registers are enough to describe the
  // map.
  const Ranges exact{{MTRR_CACHE_WRITE_BACK, kGiB | MTRR_CACHE_WRITE_THROUGH}, {mask2G, mask16M}};
  // The DMA buffers UC, as a fit that gave their caching up would make them.
  const Ranges uncached{{MTRR_CACHE_WRITE_BACK, kGiB | MTRR_CACHE_UNCACHEABLE}, {mask2G, mask16M}};
  const Ranges writeBack{{MTRR_CACHE_WRITE_BACK, 0}, {mask2G, 0}};  // the DMA buffers left WB
  struct Case {
    const char *what;
    Ranges record;
    Ranges registers;
    bool fitted;
    bool passes;
    const char *says;
  };
  const Case cases[] = {
      {"the exact record, held", exact, exact, false, true, "plan: check passed"},
      {"UC where the map says WT, from an exact plan", uncached, uncached, false, false,
       "the map says WT, the MTRRs give UC"},
      {"UC where the map says WT, from a fit", uncached, uncached, true, true, "given up to UC by the fit"},
      {"WB where the map says WT, from a fit", writeBack, writeBack, true, false, "the map says WT, the MTRRs give WB"},
      {"registers that do not hold the record", exact, uncached, true, false, "plan: check range 1 holds"},
  };
  const BootMemoryMap map = Map();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The log grows from case to case. Its length before the call marks where this case's output
    // starts, so a message from an earlier case can't satisfy the searches below.
    const std::string before = Printed();
    EXPECT_EQ(
        CheckAgainstMap(map, kProcessor, Registers(c.registers), Record(c.record), MTRR_CACHE_UNCACHEABLE, c.fitted),
        c.passes);
    const std::string printed = Printed().substr(before.size());
    EXPECT_NE(printed.find(c.says), std::string::npos) << printed;
    EXPECT_NE(printed.find(c.passes ? "plan: check passed" : "plan: check failed"), std::string::npos) << printed;
  }
}

TEST(BootPlanCheck, CombinesOverlapsAsTheProcessorDoes) {
  const UINT64 all = kValid;  // mask with no address bits: every address
  struct Case {
    const char *what;
    Ranges ranges;
    UINT8 type;
  };
  // WP is the default here and no range uses it, so a WP result can only mean that nothing
  // matched. The last case has a full mask over 0x1000 but no valid bit; if that bit were ignored,
  // the result would be UC.
  const Case cases[] = {
      {"no range: the default type", {{0, 0}, {0, 0}}, MTRR_CACHE_WRITE_PROTECTED},
      {"UC over WB", {{MTRR_CACHE_WRITE_BACK, MTRR_CACHE_UNCACHEABLE}, {all, all}}, MTRR_CACHE_UNCACHEABLE},
      {"WT over WB", {{MTRR_CACHE_WRITE_BACK, MTRR_CACHE_WRITE_THROUGH}, {all, all}}, MTRR_CACHE_WRITE_THROUGH},
      {"WC and WB: undefined", {{MTRR_CACHE_WRITE_BACK, MTRR_CACHE_WRITE_COMBINING}, {all, all}}, 0xFF},
      {"the same type twice",
       {{MTRR_CACHE_WRITE_COMBINING, MTRR_CACHE_WRITE_COMBINING}, {all, all}},
       MTRR_CACHE_WRITE_COMBINING},
      {"a disabled range over the address",
       {{0x1000 | MTRR_CACHE_UNCACHEABLE, 0}, {kProcessor.PhysAddressMask, 0}},
       MTRR_CACHE_WRITE_PROTECTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VariableRangeType(Registers(c.ranges), kProcessor, MTRR_CACHE_WRITE_PROTECTED, 0x1000), c.type);
  }
}

}  // namespace
