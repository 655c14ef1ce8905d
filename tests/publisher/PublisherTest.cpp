// The publisher's rules beyond the HOB walk: what the firmware's MTRRs had
// uncached stays uncached, the board's map, the width and VCNT from the
// processor, the plan within VCNT with the Fit fallback, and the HOB.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "publisher/BoardMap.h"
#include "publisher/VariableMtrrPublisher.h"
#include "tests/publisher/BootMapRegions.h"
#include "tests/support/HobListBuilder.h"

namespace {

// Host-side checks that call the publisher's functions on HOB lists, MTRR snapshots and board maps
// made up in memory. The cases sit in tables: a fixture reads its row with GetParam, builds the
// input, calls the function and compares the resulting map or plan with the row. A map has to be
// initialized with its address width before regions are added, and it is planned last. The
// PublishSequence cases hand that order to PublishBootMap and check it through the strings a
// recording sink collects.
constexpr UINT32 kBits = 40;
// The first address past the width, 0x10000000000. The 128 GiB window at 0xE000000000 that many
// cases use ends exactly here, so those cases also cover a region that touches the top.
constexpr UINT64 kLimit = 1ULL << kBits;
constexpr UINT64 kGiB = 1ULL << 30;
// A mask on real hardware has no bits at or above the physical width, so the test masks are cut
// the same way; here bits 40 and up are clear.
constexpr UINT64 kAddressBits = (kLimit - 1) & MTRR_PHYS_ADDRESS_MASK;
// The fixed-range enable bit is left out on purpose here; SequenceCase adds it where the fixed
// ranges matter.
constexpr UINT64 kEnabledWb = MTRR_DEF_TYPE_ENABLE | MTRR_CACHE_WRITE_BACK;
constexpr UINT64 kEnabledUc = MTRR_DEF_TYPE_ENABLE | MTRR_CACHE_UNCACHEABLE;
constexpr UINT32 kWriteBackCapable = EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE | EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;

struct Range {
  UINT64 base;
  UINT64 size;  // a power of two; 0 with mask set for a non-contiguous one
  UINT8 type;
  bool valid = true;
  UINT64 mask = 0;  // used as it stands when size is 0
};

struct Span {
  UINT64 base;
  UINT64 length;
};

// Turns the readable ranges into the register values the publisher would have read. Vcnt is passed
// apart from the number of ranges, so a case can place a range in a slot past it. The loop writes
// one slot per range, so a case may not list more than the arrays hold.
FirmwareMtrrs Firmware(UINT64 defType, const std::vector<Range> &ranges, UINT32 vcnt = 8) {
  FirmwareMtrrs firmware{};
  firmware.DefType = defType;
  firmware.Vcnt = vcnt;
  for (size_t i = 0; i < ranges.size(); i++) {
    const Range &r = ranges[i];
    // The type goes in the low bits of the base register, so a base must be page aligned or the
    // two would mix.
    firmware.PhysBase[i] = r.base | r.type;
    // For a power of two this sets the bits from the size upwards: 2 GiB gives ~0x7FFFFFFF within
    // 40 bits, which is 0xFF80000000. Any other size would give a wrong mask here; irregular masks
    // go through r.mask.
    const UINT64 mask = r.size != 0 ? ~(r.size - 1) & kAddressBits : r.mask;
    // An invalid range keeps its base, type and mask and loses just the valid bit, so
    // AnInvalidRangeIsNoRange depends on that bit and not on an empty slot.
    firmware.PhysMask[i] = mask | (r.valid ? MTRR_PHYSMASK_VALID : 0);
  }
  return firmware;
}

// One map before the rule and the regions the rule must append to it. The order within `added`
// counts, since the region lists are compared element by element.
struct UncachedCase {
  const char *name;
  UINT64 defType;
  std::vector<Range> ranges;
  std::vector<Span> systemMemory;
  std::vector<Region> map;    // the map before the rule, such as a board's regions
  std::vector<Region> added;  // after them
  UINT32 vcnt = 8;
};

class FirmwareUncached : public ::testing::TestWithParam<UncachedCase> {};

// Builds the map from system memory and the row's own regions, then applies the firmware's MTRRs.
// In SystemMemoryInsideIsLeftOut the UC range is [0x80000000, 0x100000000); RAM takes its first
// GiB and 16 MiB at 0xF0000000, which leaves 0x30000000 bytes at 0xC0000000 and 0x0F000000 bytes
// at 0xF1000000.
TEST_P(FirmwareUncached, StaysUncachedOutsideSystemMemory) {
  const UncachedCase &c = GetParam();
  alignas(8) UINT8 buffer[1024];
  HobListBuilder hobs(buffer, sizeof buffer);
  hobs.addHandoff();
  for (const Span &span : c.systemMemory) {
    hobs.addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, span.base, span.length);
  }
  hobs.addEnd();
  ASSERT_FALSE(hobs.overflowed());
  // Being static, the map still holds the previous case's regions on entry, so the initialization
  // below has to come before anything is added.
  static BootMemoryMap map;
  InitializeBootMemoryMap(&map, kBits);
  // A list that did not read would leave system memory out of the map, and the expected regions
  // would then be compared against the wrong start.
  ASSERT_EQ(AddResourceDescriptors(&map, hobs.list()).Fault, BootMapHobListRead);
  for (const Region &region : c.map) {
    AddBootMapRegion(&map, region.base, region.length, region.type, "test");
  }
  // Taken before the rule runs, so the comparison also shows that the rule leaves earlier regions
  // as they were and puts its own after them.
  std::vector<Region> expected = Regions(map);
  const UINTN spans = KeepFirmwareUncached(&map, Firmware(c.defType, c.ranges, c.vcnt));
  expected.insert(expected.end(), c.added.begin(), c.added.end());
  EXPECT_EQ(Regions(map), expected);
  // The return value counts the regions added, not the UC ranges found: one range split by RAM
  // counts as two.
  EXPECT_EQ(spans, c.added.size());
}

constexpr UINT8 kWb = MTRR_CACHE_WRITE_BACK;
constexpr UINT8 kUc = MTRR_CACHE_UNCACHEABLE;

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the case type.
void PrintTo(const UncachedCase &c, std::ostream *os) { *os << c.name; }

// With a UC default, the expected regions stop where the map's own end: undescribed addresses
// already get UC from the default, so just [2G, 16G) is added to a 16 GiB WB region. With the
// MTRRs off the type field still says WB, so there the undescribed space up to the limit has to be
// added.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareUncached,
    ::testing::Values(
        // OVMF's 64-bit PCI window, which no HOB describes, under its WB default.
        UncachedCase{"AWindowUnderAWriteBackDefault",
                     kEnabledWb,
                     {{0xE000000000, 128 * kGiB, kUc}},
                     {{0, 2 * kGiB}},
                     {},
                     {{0xE000000000, 128 * kGiB, kUc}}},
        UncachedCase{"SystemMemoryInsideIsLeftOut",
                     kEnabledWb,
                     {{0x80000000, 2 * kGiB, kUc}},
                     {{0, 0xA0000}, {0x80000000, kGiB}, {0xF0000000, 0x1000000}},
                     {},
                     {{0xC0000000, 0x30000000, kUc}, {0xF1000000, 0x0F000000, kUc}}},
        // A prefetchable BAR's WC in the window stays; WT and the default do not.
        UncachedCase{"WriteCombiningInTheWindowStays",
                     kEnabledWb,
                     {{0xE000000000, 128 * kGiB, kUc}},
                     {},
                     {{0xE000000000, kGiB, MTRR_CACHE_WRITE_COMBINING}, {0xE040000000, kGiB, MTRR_CACHE_WRITE_THROUGH}},
                     {{0xE040000000, 127 * kGiB, kUc}}},
        UncachedCase{"AnUncachedDefaultIsUncachedWhereNoRangeIs",
                     kEnabledUc,
                     {{0, 2 * kGiB, kWb}},
                     {{0, kGiB}},
                     {{0, 16 * kGiB, kWb}},
                     {{2 * kGiB, 14 * kGiB, kUc}}},
        UncachedCase{"MtrrsOffMeanEverythingUncached",
                     MTRR_CACHE_WRITE_BACK,
                     {{0, 2 * kGiB, kWb}},
                     {{0, 2 * kGiB}},
                     {},
                     {{2 * kGiB, kLimit - 2 * kGiB, kUc}}},
        UncachedCase{"UncachedWinsOverAWriteBackRange",
                     kEnabledWb,
                     {{0, 4 * kGiB, kWb}, {3 * kGiB, kGiB, kUc}},
                     {},
                     {},
                     {{3 * kGiB, kGiB, kUc}}},
        UncachedCase{"AWriteBackRangeUnderAnUncachedDefault",
                     kEnabledUc,
                     {{0, 4 * kGiB, kWb}, {4 * kGiB, 4 * kGiB, MTRR_CACHE_WRITE_THROUGH}},
                     {},
                     {{0, 16 * kGiB, kWb}},
                     {{8 * kGiB, 8 * kGiB, kUc}}},
        UncachedCase{"AnInvalidRangeIsNoRange", kEnabledWb, {{0xE000000000, 128 * kGiB, kUc, false}}, {}, {}, {}},
        UncachedCase{"RangesPastVcntAreNotRead",
                     kEnabledWb,
                     {{0, 4 * kGiB, kWb}, {0xE000000000, 128 * kGiB, kUc}},
                     {},
                     {},
                     {},
                     1},
        // Mask 0xFF...F_F000_0000 without bit 29: [0, 256M) and [512M, 768M).
        UncachedCase{"ANonContiguousUncachedMaskCountsFromLowestToHighest",
                     kEnabledWb,
                     {{0, 0, kUc, true, kAddressBits & ~0x2FFFFFFFULL}},
                     {},
                     {},
                     {{0, 0x30000000, kUc}}},
        // The same mask, WB, under a UC default: the rule does not count on it.
        UncachedCase{"ANonContiguousCachedMaskCoversNothing",
                     kEnabledUc,
                     {{0, 0, kWb, true, kAddressBits & ~0x2FFFFFFFULL}},
                     {},
                     {{0, kGiB, kWb}},
                     {{0, kGiB, kUc}}}),
    [](const ::testing::TestParamInfo<UncachedCase> &info) { return std::string(info.param.name); });

// The boot that planned 127 GiB of OVMF's 64-bit window WB: with the rule,
// no range of the record makes any of it cacheable.
TEST(PublisherPlan, TheFirmwaresUncachedWindowIsNotPlannedCacheable) {
  alignas(8) UINT8 buffer[1024];
  HobListBuilder hobs(buffer, sizeof buffer);
  // RAM is [0, 2G) and [4G, 6G), so nothing in the list describes the window at 0xE000000000 and
  // its type is left to the default unless the rule adds it.
  hobs.addHandoff()
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0, 0x80000000)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x100000000, 0x80000000)
      .addEnd();
  // The second range's type 0 is UC in the MTRR encoding.
  const FirmwareMtrrs firmware =
      Firmware(kEnabledWb, {{0x80000000, 2 * kGiB, MTRR_CACHE_UNCACHEABLE}, {0xE000000000, 128 * kGiB, 0}});
  std::vector<UINT8> scratch(256 * 1024);
  // The run without the rule is the control: it must show the window cacheable, or the run with
  // the rule would pass without proving that the rule made the difference.
  for (const bool rule : {false, true}) {
    static BootMemoryMap map;
    InitializeBootMemoryMap(&map, kBits);
    AddLowMmioHole(&map);
    ASSERT_EQ(AddResourceDescriptors(&map, hobs.list()).Fault, BootMapHobListRead);
    if (rule) {
      (void)KeepFirmwareUncached(&map, firmware);
    }
    // A fresh plan for both runs, so the second cannot read ranges left from the first.
    PublisherPlan plan{};
    ASSERT_EQ(PlanBootMap(map, MTRR_CACHE_WRITE_BACK, 8, scratch.data(), scratch.size(), &plan),
              VARIABLE_MTRR_PLAN_SUCCESS);
    // The effective type at the window's first and last page.
    for (const UINT64 address : {UINT64{0xE000000000}, kLimit - 0x1000}) {
      // WB is the default type of this plan, so an address that no UC range matches counts as not
      // uncached.
      bool uncached = false;
      for (UINT32 i = 0; i < plan.RangeCount; i++) {
        // Leaves just the address bits, dropping the valid bit, which would otherwise take part in
        // the match below. Slots under RangeCount are taken as valid.
        const UINT64 mask = plan.Settings.PhysMask[i] & kAddressBits;
        // An MTRR covers an address when both agree in the bits set in the mask. For 128 GiB at
        // 0xE000000000 the mask is 0xE000000000; the last page, 0xFFFFFFF000, differs from the
        // base by 0x1FFFFFF000, which has no bit in the mask, so it matches. One UC match settles
        // the type, because UC wins over overlapping ranges.
        if (((address ^ plan.Settings.PhysBase[i]) & mask) == 0 &&
            (plan.Settings.PhysBase[i] & MTRR_PHYSBASE_TYPE_MASK) == MTRR_CACHE_UNCACHEABLE) {
          uncached = true;
        }
      }
      EXPECT_EQ(uncached, rule) << std::hex << address << (rule ? " with" : " without") << " the rule";
    }
  }
}

// The highest extended leaf, EAX of leaf 0x80000008, and the width expected from the two.
struct WidthCase {
  UINT32 maxExtendedLeaf;
  UINT32 eax;
  UINT32 bits;
};

// The width is the low byte of EAX: 0x3027 gives 0x27, or 39. Below leaf 0x80000008 EAX is ignored
// and the answer is 36, even with 40 in it. A reported 31 is raised to 32 and 57 is lowered to 52,
// while both bounds themselves pass unchanged.
TEST(PublisherProcessor, TheWidthIsCpuidsWithin32To52) {
  const WidthCase cases[] = {
      {0x80000008, 40, 40}, {0x80000008, 0x3027, 39},  // EAX bits 15:8 are the linear width
      {0x80000007, 40, 36}, {0x80000000, 0, 36},       // no leaf 0x80000008
      {0x80000008, 31, 32}, {0x80000008, 32, 32},     {0x80000008, 52, 52}, {0x80000008, 57, 52}, {0x8000001F, 46, 46},
  };
  for (const WidthCase &c : cases) {
    EXPECT_EQ(PhysAddressBitsFromCpuid(c.maxExtendedLeaf, c.eax), c.bits)
        << std::hex << c.maxExtendedLeaf << " " << c.eax;
  }
}

// VCNT is the low byte of IA32_MTRRCAP: 0x508 gives 8 and 0x514 gives 0x14, or 20, the last count
// that fits. 0x5FF asks for 255 and is cut to 20. Zero stays zero, so callers have to cope with a
// processor that offers no variable ranges.
TEST(PublisherProcessor, VcntIsCappedAtTheRecordsSlots) {
  const std::pair<UINT64, UINT32> cases[] = {{0x508, 8}, {0xD0A, 10}, {0x514, 20}, {0x5FF, 20}, {0x100, 0}};
  for (const auto &[mtrrcap, vcnt] : cases) {
    EXPECT_EQ(VariableRangeCount(mtrrcap), vcnt) << std::hex << mtrrcap;
  }
}

// The size a record line prints: the lowest mask bit within the width.
TEST(PublisherRecordLine, TheSizeIsTheLowestMaskBitWithinTheWidth) {
  const struct {
    UINT64 mask;
    UINT32 bits;
    UINT64 size;
  } cases[] = {
      {0xFF80000000 | MTRR_PHYSMASK_VALID, 40, 2 * kGiB},
      {0x7FFFFFF000 | MTRR_PHYSMASK_VALID, 39, 0x1000},
      {0xFFFFFFF000 | MTRR_PHYSMASK_VALID, 39, 0x1000},  // bit 39 is past the width
      {0xFFFFFF8000000000 | MTRR_PHYSMASK_VALID, 39, 1ULL << 39},
      {0xFF0000000000 | MTRR_PHYSMASK_VALID, 39,
       1ULL << 39},  // bits above the width alone: all of it          // no mask bit within it: all of it
      {0x0000000FF0000000 | MTRR_PHYSMASK_VALID | 0x3FF, 36, 0x10000000},  // reserved bits 10:0 are no size
  };
  for (const auto &c : cases) {
    // For 0xFF80000000 the lowest mask bit is 31, so the size is 2 GiB. With the mask 0xFFFFFFF000
    // the bits above the width change nothing, as the lowest one is still bit 12. Where no bit
    // lies below the width, the range covers the whole space, 1 << bits.
    EXPECT_EQ(PlannedRangeSize(c.mask, c.bits), c.size) << std::hex << c.mask << " at " << std::dec << c.bits;
  }
}

// RAM, a UC hole in it, and a WC window above: 3 ranges exactly under UC.
BootMemoryMap ThreeRangeMap() {
  // The map is returned by value, so a test gets its own copy and cannot disturb another's.
  BootMemoryMap map{};
  InitializeBootMemoryMap(&map, kBits);
  AddBootMapRegion(&map, 0, 4 * kGiB, MTRR_CACHE_WRITE_BACK, "RAM");
  // Laid over the last GiB of the RAM region, not beside it: the overlap must resolve to UC, which
  // leaves 3 GiB of WB.
  AddBootMapRegion(&map, 3 * kGiB, kGiB, MTRR_CACHE_UNCACHEABLE, "hole");
  AddBootMapRegion(&map, 8 * kGiB, kGiB, MTRR_CACHE_WRITE_COMBINING, "window");
  return map;
}

// A range budget and the plan expected from ThreeRangeMap under it. `lost` counts the bytes that
// end up UC although the map gave them another type.
struct BudgetCase {
  const char *name;
  UINT32 vcnt;
  uintptr_t status;
  bool fitted;
  UINT32 ranges;
  UINT64 lost;
};

class PublisherBudget : public ::testing::TestWithParam<BudgetCase> {};

// Plans one fixed map, which needs three ranges, under the row's budget. At three or more the
// exact plan is used; below that the plan must still succeed, marked as fitted, with the loss
// reported.
TEST_P(PublisherBudget, ExactWithinVcntElseFit) {
  const BudgetCase &c = GetParam();
  const BootMemoryMap map = ThreeRangeMap();
  std::vector<UINT8> scratch(256 * 1024);
  PublisherPlan plan{};
  EXPECT_EQ(PlanBootMap(map, MTRR_CACHE_UNCACHEABLE, c.vcnt, scratch.data(), scratch.size(), &plan), c.status);
  EXPECT_EQ(plan.Fitted, c.fitted);
  // Holds for the fitted rows too: the count the exact plan would have needed is still reported
  // beside the smaller RangeCount.
  EXPECT_EQ(plan.ExactRangeCount, 3u);
  EXPECT_EQ(plan.RangeCount, c.ranges);
  // With no ranges at all the loss is the 3 GiB of WB plus the 1 GiB WC window, 4 GiB together.
  // The hole is UC already and is not counted.
  EXPECT_EQ(plan.LostBytes, c.lost);
  EXPECT_GT(plan.ScratchNeeded, 0u);
  // Slots past the plan must not carry the valid bit, or loading the record would switch on a
  // stray range. With three ranges this checks slots 3 to 19; for a status other than success it
  // would check the whole record from slot 0.
  for (UINT32 slot = c.status == VARIABLE_MTRR_PLAN_SUCCESS ? plan.RangeCount : 0; slot < 20; slot++) {
    EXPECT_EQ(plan.Settings.PhysMask[slot] & MTRR_PHYSMASK_VALID, 0u) << "slot " << slot;
  }
}

void PrintTo(const BudgetCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Cases, PublisherBudget,
                         ::testing::Values(BudgetCase{"EnoughRanges", 8, VARIABLE_MTRR_PLAN_SUCCESS, false, 3, 0},
                                           BudgetCase{"ExactlyEnough", 3, VARIABLE_MTRR_PLAN_SUCCESS, false, 3, 0},
                                           BudgetCase{"MoreThanTheSlotsIsTheSlots", 255, VARIABLE_MTRR_PLAN_SUCCESS,
                                                      false, 3, 0},
                                           // Two ranges: the WC window is given up (1 GiB made UC).
                                           BudgetCase{"TooFewFits", 2, VARIABLE_MTRR_PLAN_SUCCESS, true, 2, kGiB},
                                           // No ranges: all of it UC, the default.
                                           BudgetCase{"NoneAtAll", 0, VARIABLE_MTRR_PLAN_SUCCESS, true, 0, 4 * kGiB}),
                         [](const ::testing::TestParamInfo<BudgetCase> &info) { return std::string(info.param.name); });

// The PEIM's pages for the scratch: what both of PlanBootMap's calls ask.
TEST(PublisherPlan, TheScratchSizeCoversTheExactPlanAndTheFit) {
  const BootMemoryMap map = ThreeRangeMap();
  // A budget of two is one short of what the map needs, so planning goes through both the exact
  // attempt and the fit, and the size has to cover the larger of their demands.
  const uintptr_t size = BootMapScratchSize(map, 2);
  ASSERT_GT(size, 0u);
  std::vector<UINT8> scratch(size);
  PublisherPlan plan{};
  EXPECT_EQ(PlanBootMap(map, MTRR_CACHE_UNCACHEABLE, 2, scratch.data(), scratch.size(), &plan),
            VARIABLE_MTRR_PLAN_SUCCESS);
  EXPECT_TRUE(plan.Fitted);
  EXPECT_EQ(plan.ScratchNeeded, size) << "Fit asks the most";
  // One byte less has to be refused, which shows the size is exact and not just generous.
  EXPECT_EQ(PlanBootMap(map, MTRR_CACHE_UNCACHEABLE, 2, scratch.data(), scratch.size() - 1, &plan),
            VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL);
}

// A refusal for lack of scratch still reports the size, so a caller can allocate that much and
// call again. The second half does this with a budget of 8, enough for the exact plan, so one
// retry is sufficient.
TEST(PublisherPlan, TooLittleScratchIsSaidWithTheSizeNeeded) {
  const BootMemoryMap map = ThreeRangeMap();
  PublisherPlan plan{};
  UINT8 scratch[16];
  EXPECT_EQ(PlanBootMap(map, MTRR_CACHE_UNCACHEABLE, 8, scratch, sizeof scratch, &plan),
            VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL);
  EXPECT_GT(plan.ScratchNeeded, sizeof scratch);
  std::vector<UINT8> enough(plan.ScratchNeeded);
  EXPECT_EQ(PlanBootMap(map, MTRR_CACHE_UNCACHEABLE, 8, enough.data(), enough.size(), &plan),
            VARIABLE_MTRR_PLAN_SUCCESS);
}

// Fills a HOB in a raw buffer and compares it with the same HOB made by the list builder, so GUID,
// payload position and total length have to agree between the two.
TEST(PublisherHob, TheSettingsHobIsNamedAndHoldsThePayload) {
  VARIABLE_MTRR_SETTINGS settings{};
  // Slots get different values, so a swapped or skipped slot shows in the comparison. The index
  // goes into the low bits of the mask for the same purpose, although it means nothing as a mask.
  for (UINT32 i = 0; i < 20; i++) {
    settings.PhysBase[i] = 0x1000ULL * (i + 1) | MTRR_CACHE_WRITE_BACK;
    settings.PhysMask[i] = 0xFFFFFFF000ULL | MTRR_PHYSMASK_VALID | i;
  }
  alignas(8) UINT8 hob[VARIABLE_MTRR_SETTINGS_HOB_LENGTH + 8];
  // A known pattern in the eight spare bytes makes a write past the HOB's end visible; with zeros,
  // a stray zero would go unnoticed.
  std::memset(hob, 0xA5, sizeof hob);
  auto *header = reinterpret_cast<EFI_HOB_GUID_TYPE *>(hob);
  // The generic header is set here because FillSettingsHob is handed a HOB that already exists, as
  // one from CreateHob would be.
  header->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  header->Header.HobLength = VARIABLE_MTRR_SETTINGS_HOB_LENGTH;
  header->Header.Reserved = 0;
  FillSettingsHob(header, settings);
  EXPECT_EQ(std::memcmp(&header->Name, &kSettingsGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(std::memcmp(hob + sizeof(EFI_HOB_GUID_TYPE), &settings, sizeof settings), 0);
  EXPECT_EQ(hob[VARIABLE_MTRR_SETTINGS_HOB_LENGTH], 0xA5) << "written past the HOB";
  // The driver finds it as a list's HOB.
  alignas(8) UINT8 list[512];
  HobListBuilder builder(list, sizeof list);
  builder.addGuidHob(kSettingsGuid, &settings, sizeof settings).addEnd();
  // The list has no handoff HOB, so the GUID HOB starts at offset 0 and can be compared directly,
  // header included.
  EXPECT_EQ(std::memcmp(list, hob, VARIABLE_MTRR_SETTINGS_HOB_LENGTH), 0);
}

// A board map as make-ffs writes it.
std::vector<UINT8> BoardMapBytes(UINT32 signature, UINT32 count, const std::vector<VARIABLE_MTRR_BOARD_REGION> &regions,
                                 UINT32 widths = BoardMapWidthBit(kBits), UINT32 reserve = 1) {
  std::vector<UINT8> bytes(sizeof(VARIABLE_MTRR_BOARD_MAP_HEADER) +
                           regions.size() * sizeof(VARIABLE_MTRR_BOARD_REGION));
  // The count is written as given and not taken from the regions, so a case can claim more than it
  // carries: MoreThanItsBytes says 3 with two regions present.
  const VARIABLE_MTRR_BOARD_MAP_HEADER header{signature, count, kBits, widths, reserve, 0};
  std::memcpy(bytes.data(), &header, sizeof header);
  // data() of an empty vector may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!regions.empty()) {
    std::memcpy(bytes.data() + sizeof header, regions.data(), regions.size() * sizeof(regions[0]));
  }
  return bytes;
}

// A board map's bytes, the answer expected, and the regions that must follow the RAM region; a
// refused map expects none.
struct BoardCase {
  const char *name;
  std::vector<UINT8> bytes;
  size_t cut;  // bytes left off the end
  EFI_STATUS status;
  std::vector<Region> added;
};

class BoardMap : public ::testing::TestWithParam<BoardCase> {};

// Whatever the answer, the map is compared in full, so a refusal must leave nothing behind.
// NoMemoryType checks this most directly: its first region is good and its second is not, and
// still neither may be added.
TEST_P(BoardMap, IsTakenWholeOrNotAtAll) {
  const BoardCase &c = GetParam();
  // As make-ffs places it (4 mod 8 in the file), and at any other alignment.
  for (const size_t offset : {0, 1, 4}) {
    static BootMemoryMap map;
    // The map is 36 bits wide while the board maps are written for 40, so a map whose own width
    // differs from the processor's is still accepted, with its regions clipped.
    InitializeBootMemoryMap(&map, 36);
    AddBootMapRegion(&map, 0, kGiB, MTRR_CACHE_WRITE_BACK, "RAM");
    // Aligned to 8, so that `offset` alone decides how the board map is misaligned.
    alignas(8) UINT8 placed[2048];
    ASSERT_LE(c.bytes.size() + offset, sizeof placed);
    std::memcpy(placed + offset, c.bytes.data(), c.bytes.size());
    // The cut shortens the size passed in, while the bytes themselves stay in the buffer. A reader
    // that went by the header's count instead of the size would find a complete map and wrongly
    // accept it.
    EXPECT_EQ(AddBoardMap(&map, placed + offset, c.bytes.size() - c.cut), c.status) << "at " << offset;
    std::vector<Region> expected{{0, kGiB, MTRR_CACHE_WRITE_BACK}};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(Regions(map), expected) << "at " << offset;
  }
}

// Covers [896G, 1T), wholly above a 36-bit limit of 64 GiB, so it vanishes from the Read case.
const VARIABLE_MTRR_BOARD_REGION kWindow{0xE000000000, 128 * kGiB, MTRR_CACHE_UNCACHEABLE, 0};
const VARIABLE_MTRR_BOARD_REGION kFrameBuffer{0xC0000000, 0x1000000, MTRR_CACHE_WRITE_COMBINING, 0};
// Covers [32G, 64G) and ends exactly at the 36-bit limit, so it has to survive unshortened.
const VARIABLE_MTRR_BOARD_REGION kHighWindow{0x800000000, 0x800000000, MTRR_CACHE_UNCACHEABLE, 0};

void PrintTo(const BoardCase &c, std::ostream *os) { *os << c.name; }

// Most refusals differ from an accepted map in one respect, which ties the answer to that check.
// The bounds are tested from both sides where it matters: a reserve equal to the record's slots is
// accepted and one more is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardMap,
    ::testing::Values(
        // At 36 bits the 40-bit window is past the top; the rest is cut there.
        BoardCase{
            "Read",
            BoardMapBytes(VARIABLE_MTRR_BOARD_MAP_SIGNATURE, 3, {kFrameBuffer, kWindow, kHighWindow}),
            0,
            EFI_SUCCESS,
            {{0xC0000000, 0x1000000, MTRR_CACHE_WRITE_COMBINING}, {0x800000000, 0x800000000, MTRR_CACHE_UNCACHEABLE}}},
        BoardCase{"Empty", BoardMapBytes(VARIABLE_MTRR_BOARD_MAP_SIGNATURE, 0, {}), 0, EFI_SUCCESS, {}},
        BoardCase{"WrongSignature", BoardMapBytes(0x4D424D57, 1, {kFrameBuffer}), 0, EFI_INVALID_PARAMETER, {}},
        BoardCase{"CutShort",
                  BoardMapBytes(VARIABLE_MTRR_BOARD_MAP_SIGNATURE, 2, {kFrameBuffer, kWindow}),
                  1,
                  EFI_INVALID_PARAMETER,
                  {}},
        BoardCase{"MoreThanItsBytes",
                  BoardMapBytes(VARIABLE_MTRR_BOARD_MAP_SIGNATURE, 3, {kFrameBuffer, kWindow}),
                  0,
                  EFI_INVALID_PARAMETER,
                  {}},
        BoardCase{
            "HeaderCutShort", BoardMapBytes(VARIABLE_MTRR_BOARD_MAP_SIGNATURE, 0, {}), 1, EFI_INVALID_PARAMETER, {}},
        BoardCase{"TooManyRegions",
                  BoardMapBytes(VARIABLE_MTRR_BOARD_MAP_SIGNATURE, VARIABLE_MTRR_BOARD_MAP_MAX_REGIONS + 1,
                                std::vector<VARIABLE_MTRR_BOARD_REGION>(VARIABLE_MTRR_BOARD_MAP_MAX_REGIONS + 1,
                                                                        kFrameBuffer)),
                  0,
                  EFI_INVALID_PARAMETER,
                  {}},
        // The first layout ("VMBM"), without widths or reserve.
        BoardCase{"FirstLayout", BoardMapBytes(0x4D424D56, 1, {kFrameBuffer}), 0, EFI_INVALID_PARAMETER, {}},
        BoardCase{"NotHoldingForItsOwnWidth",
                  BoardMapBytes(VARIABLE_MTRR_BOARD_MAP_SIGNATURE, 1, {kFrameBuffer}, BoardMapWidthBit(kBits + 1)),
                  0,
                  EFI_INVALID_PARAMETER,
                  {}},
        BoardCase{"OtherWidthsToo",
                  BoardMapBytes(VARIABLE_MTRR_BOARD_MAP_SIGNATURE, 1, {kFrameBuffer},
                                BoardMapWidthBit(36) | BoardMapWidthBit(kBits)),
                  0,
                  EFI_SUCCESS,
                  {{0xC0000000, 0x1000000, MTRR_CACHE_WRITE_COMBINING}}},
        BoardCase{"EveryRangeFree",
                  BoardMapBytes(VARIABLE_MTRR_BOARD_MAP_SIGNATURE, 1, {kFrameBuffer}, BoardMapWidthBit(kBits),
                                VARIABLE_MTRR_SETTINGS_SLOTS),
                  0,
                  EFI_SUCCESS,
                  {{0xC0000000, 0x1000000, MTRR_CACHE_WRITE_COMBINING}}},
        BoardCase{"MoreRangesFreeThanARecordHas",
                  BoardMapBytes(VARIABLE_MTRR_BOARD_MAP_SIGNATURE, 1, {kFrameBuffer}, BoardMapWidthBit(kBits),
                                VARIABLE_MTRR_SETTINGS_SLOTS + 1),
                  0,
                  EFI_INVALID_PARAMETER,
                  {}},
        BoardCase{"NoMemoryType",
                  BoardMapBytes(VARIABLE_MTRR_BOARD_MAP_SIGNATURE, 2, {kFrameBuffer, {0xE000000000, 128 * kGiB, 2, 0}}),
                  0,
                  EFI_INVALID_PARAMETER,
                  {}}),
    [](const ::testing::TestParamInfo<BoardCase> &info) { return std::string(info.param.name); });

// The size is not zero, so the null pointer itself has to be noticed, and the map has to stay
// empty.
TEST(BoardMapNull, IsRefused) {
  BootMemoryMap map{};
  InitializeBootMemoryMap(&map, kBits);
  EXPECT_EQ(AddBoardMap(&map, nullptr, 64), EFI_INVALID_PARAMETER);
  EXPECT_EQ(map.Count, 0u);
}

// PublishBootMap's steps as its sink hears them, with what each case gives.
struct SequenceCase {
  const char *name;
  size_t hobListCut = 0;      // bytes cut off the list's end, its size given; 0: PEI's bound
  std::vector<UINT8> board;   // empty: none
  UINT32 reserveWithout = 3;  // the ranges left free without a board map
  UINT64 defType = kEnabledWb | MTRR_DEF_TYPE_FIXED_ENABLE;
  UINT64 mtrrcap = MTRRCAP_FIX | 0x400 | 8;  // WC, fixed ranges, 8 variable ranges
  // False makes the sink turn the finished map down, which must stop the sequence before a budget
  // is worked out.
  bool mapAccepted = true;                   // what Mapped answers
  size_t scratch = size_t{256} * 1024;       // 0: none
  PUBLISHER_OUTCOME outcome = PublisherPlanned;
  // The sink's calls in order, as RecordingSink words them; a call too many fails the case just as
  // a missing one does.
  std::vector<std::string> steps;
};

// What the sink's callbacks share. The scratch lives here because planning uses the buffer after
// the Scratch callback has returned, so the recorder must outlast the PublishBootMap call.
struct SequenceRecorder {
  std::vector<std::string> steps;
  const SequenceCase *c;
  std::vector<UINT8> scratch;
};

SequenceRecorder &Recorder(VOID *context) { return *static_cast<SequenceRecorder *>(context); }

// Builds a sink whose callbacks append a string to the recorder. They capture nothing, since they
// have to convert to plain function pointers, and reach their state through Context; the recorder
// must therefore stay alive while the sink is in use.
PublisherSink RecordingSink(SequenceRecorder *recorder) {
  PublisherSink sink{};
  sink.Context = recorder;
  sink.Walked = [](VOID *context, const BootMapHobWalk &walk) {
    Recorder(context).steps.push_back(walk.Fault == BootMapHobListRead ? "walked" : "walk failed");
  };
  sink.AddSources = [](VOID *context, BootMemoryMap *map) {
    // A region that neither the HOB list nor the firmware's MTRRs contain, so finding WC at
    // 0xC0000000 afterwards shows that this callback's additions reached the final map.
    AddBootMapRegion(map, 0xC0000000, 0x1000000, MTRR_CACHE_WRITE_COMBINING, "the caller's");
    Recorder(context).steps.push_back("sources");
  };
  sink.BoardMapAdded = [](VOID *context, PUBLISHER_BOARD_MAP found, const BootMemoryMap &, UINTN added) {
    Recorder(context).steps.push_back(found == PublisherNoBoardMap       ? "no board map"
                                      : found == PublisherBoardMapUnread ? "board map unread"
                                                                         : "board map " + std::to_string(added));
  };
  sink.KeptUncached = [](VOID *context, UINTN) { Recorder(context).steps.push_back("kept"); };
  sink.FixedRangesLeft = [](VOID *context, const BootMemoryMap &, UINT8) {
    Recorder(context).steps.push_back("fixed");
  };
  sink.Mapped = [](VOID *context, const BootMemoryMap &, UINT8) {
    Recorder(context).steps.push_back("mapped");
    // The one answer in this sink that steers the sequence by itself: false leads to
    // PublisherMapRefused.
    return Recorder(context).c->mapAccepted;
  };
  sink.Budgeted = [](VOID *context, UINT32 reserve, UINT32 ranges, UINT32 budget) {
    Recorder(context).steps.push_back("leave " + std::to_string(reserve) + " of " + std::to_string(ranges) + ", plan " +
                                      std::to_string(budget));
  };
  // The return type is spelled out because the conditional would otherwise give UINT8 *, and the
  // lambda would not convert to a callback returning VOID *.
  sink.Scratch = [](VOID *context, uintptr_t needed, uintptr_t *size) -> VOID * {
    SequenceRecorder &recorder = Recorder(context);
    recorder.steps.push_back(needed != 0 ? "scratch" : "no scratch size");
    // Sized by the case and not by `needed`, so a row can hand over too little (16 bytes) or
    // nothing.
    recorder.scratch.resize(recorder.c->scratch);
    *size = recorder.scratch.size();
    // An empty vector's data() need not be null, so the lack of scratch is said explicitly.
    return recorder.scratch.empty() ? nullptr : recorder.scratch.data();
  };
  sink.Planning = [](VOID *context) { Recorder(context).steps.push_back("planning"); };
  return sink;
}

class PublishSequence : public ::testing::TestWithParam<SequenceCase> {};

// Runs PublishBootMap from HOB list to plan and compares the outcome and the calls the sink heard.
// A failing step has to be the last one heard: with no scratch the list ends at "scratch", while
// too little scratch still reaches "planning", since there the planner is what refuses.
TEST_P(PublishSequence, StepsInOrderAndStopsWhereAStepFails) {
  const SequenceCase &c = GetParam();
  alignas(8) UINT8 buffer[1024];
  HobListBuilder hobs(buffer, sizeof buffer);
  hobs.addHandoff()
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0, 2 * kGiB)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 4 * kGiB, 4 * kGiB)
      .addEnd();
  ASSERT_FALSE(hobs.overflowed());
  const FirmwareMtrrs firmware = Firmware(c.defType, {{0xE000000000, 128 * kGiB, kUc}}, 8);
  PublisherSources sources{};
  sources.HobList = hobs.list();
  // Cutting bytes off the size hides the end HOB from the walk, although it is still in the
  // buffer.
  sources.HobListSize = c.hobListCut != 0 ? hobs.size() - c.hobListCut : 0;
  // A null pointer stands for no board map; an empty vector's data() is not relied on for that.
  sources.BoardMap = c.board.empty() ? nullptr : c.board.data();
  sources.BoardMapSize = c.board.size();
  sources.ReserveWithoutBoardMap = c.reserveWithout;
  sources.PhysAddressBits = kBits;
  sources.Mtrrcap = c.mtrrcap;
  sources.Firmware = &firmware;
  SequenceRecorder recorder{{}, &c, {}};
  // Not initialized by the test, and shared by the cases: the width reaches PublishBootMap through
  // the sources, and starting the map is its job.
  static BootMemoryMap map;
  PublisherResult result{};
  EXPECT_EQ(PublishBootMap(sources, RecordingSink(&recorder), &map, &result), c.outcome);
  EXPECT_EQ(recorder.steps, c.steps);
  // Checked before the early return, so the default type must be filled in even when the walk
  // fails at once.
  EXPECT_EQ(result.DefaultType, MTRR_CACHE_WRITE_BACK);
  // The remaining checks read the plan and the finished map, which a sequence that stopped early
  // need not have produced.
  if (c.outcome != PublisherPlanned) {
    return;
  }
  EXPECT_EQ(result.Status, VARIABLE_MTRR_PLAN_SUCCESS);
  EXPECT_LE(result.Plan.RangeCount, result.Budget);
  // 3 GiB lies between the two RAM descriptors, [0, 2G) and [4G, 8G), so the WC can come just from
  // the sink's AddSources.
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, 0xC0000000), MTRR_CACHE_WRITE_COMBINING) << "the caller's source";
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, 0xE000000000), MTRR_CACHE_UNCACHEABLE) << "the firmware's UC";
}

void PrintTo(const SequenceCase &c, std::ostream *os) { *os << c.name; }

// Builds a row from the defaults plus one optional change. `change` is a function pointer, so the
// lambdas passed may capture nothing, and it runs last so that it can override what was set before
// it.
SequenceCase Sequence(const char *name, std::vector<std::string> steps, PUBLISHER_OUTCOME outcome,
                      void (*change)(SequenceCase &) = nullptr) {
  SequenceCase c;
  c.name = name;
  c.steps = std::move(steps);
  c.outcome = outcome;
  if (change != nullptr) {
    change(c);
  }
  return c;
}

// Shared by the rows that stop once the map is complete: when the caller refuses it, and when the
// reserve takes 8 of 8 ranges. In both, no budget is announced and no scratch is asked for.
const std::vector<std::string> kUpToTheMap = {"walked", "sources", "no board map", "kept", "fixed", "mapped"};

// The budget is the range count less the reserve: 8 - 3 gives "plan 5". The "fixed" step appears
// when the fixed ranges are both enabled in the default type register and reported in
// IA32_MTRRCAP; two rows remove one condition each and expect the step to be gone.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishSequence,
    ::testing::Values(
        Sequence("WithoutABoardMapTheCallersReserve",
                 {"walked", "sources", "no board map", "kept", "fixed", "mapped", "leave 3 of 8, plan 5", "scratch",
                  "planning"},
                 PublisherPlanned),
        Sequence("TheBoardMapsRegionsAndReserve",
                 {"walked", "sources", "board map 1", "kept", "fixed", "mapped", "leave 1 of 8, plan 7", "scratch",
                  "planning"},
                 PublisherPlanned,
                 [](SequenceCase &c) {
                   // BoardMapBytes writes a reserve of 1 unless told otherwise, which is where
                   // "leave 1 of 8, plan 7" comes from.
                   c.board = BoardMapBytes(VARIABLE_MTRR_BOARD_MAP_SIGNATURE, 1, {kWindow});
                   // Differs from the board's reserve so that the two can be told apart: if the
                   // caller's value were used, the step would read "leave 5 of 8, plan 3".
                   c.reserveWithout = 5;
                 }),
        Sequence("FixedRangesOffAreNotLeftToThemselves",
                 {"walked", "sources", "no board map", "kept", "mapped", "leave 0 of 8, plan 8", "scratch", "planning"},
                 PublisherPlanned,
                 [](SequenceCase &c) {
                   c.defType = kEnabledWb;
                   // A reserve of zero is valid and gives the plan all 8 ranges.
                   c.reserveWithout = 0;
                 }),
        Sequence("NoFixedRangeMtrrsNothingLeftToThem",
                 {"walked", "sources", "no board map", "kept", "mapped", "leave 3 of 8, plan 5", "scratch", "planning"},
                 PublisherPlanned, [](SequenceCase &c) { c.mtrrcap = 0x400 | 8; }),
        Sequence("AListCutBeforeItsEndStopsAfterTheWalk", {"walk failed"}, PublisherHobListUnread,
                 [](SequenceCase &c) { c.hobListCut = 8; }),
        Sequence("ABoardMapThatDoesNotReadStopsThere", {"walked", "sources", "board map unread"},
                 PublisherBoardMapRefused, [](SequenceCase &c) { c.board = BoardMapBytes(0x4D424D56, 1, {kWindow}); }),
        Sequence("AMapTheCallerRefusesIsNotPlanned", kUpToTheMap, PublisherMapRefused,
                 [](SequenceCase &c) { c.mapAccepted = false; }),
        Sequence("AReserveOfEveryRangePlansNothing", kUpToTheMap, PublisherNoRangesLeft,
                 [](SequenceCase &c) { c.reserveWithout = 8; }),
        Sequence("NoScratchNoPlan",
                 {"walked", "sources", "no board map", "kept", "fixed", "mapped", "leave 3 of 8, plan 5", "scratch"},
                 PublisherNoScratch, [](SequenceCase &c) { c.scratch = 0; }),
        Sequence("TooLittleScratchIsThePlannersRefusal",
                 {"walked", "sources", "no board map", "kept", "fixed", "mapped", "leave 3 of 8, plan 5", "scratch",
                  "planning"},
                 PublisherPlanFailed, [](SequenceCase &c) { c.scratch = 16; })),
    [](const ::testing::TestParamInfo<SequenceCase> &info) { return std::string(info.param.name); });

}  // namespace
