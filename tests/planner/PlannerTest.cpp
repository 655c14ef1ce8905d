// The planner library's call: its statuses and scratch sizes, the record it
// writes, its painting of regions later over earlier (every pair of regions
// of a small space against a page-by-page painting), and the order of the
// ranges it gives.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "planner/VariableMtrrPlanner.h"
#include "tests/support/TestFixtures.h"
#include "tools/record/EffectiveMap.h"
#include "tools/record/Plan.h"

namespace {

using namespace testtypes;
constexpr uint64_t K = 1ULL << 10, M = 1ULL << 20, G = 1ULL << 30;

struct Block {
  uint64_t base;
  uint64_t size;
  uint8_t type;
  bool operator==(const Block &other) const { return base == other.base && size == other.size && type == other.type; }
};
void PrintTo(const Block &b, std::ostream *os) { *os << std::hex << b.base << "+" << b.size << " type " << +b.type; }

// One call, with everything it takes, and what it gave.
struct Call {
  std::vector<VARIABLE_MTRR_PLAN_REGION> regions;
  uint8_t defaultType = UC;
  uint32_t bits = 36;
  uint32_t budget = VARIABLE_MTRR_SETTINGS_SLOTS;
  uint8_t fit = 0;

  VARIABLE_MTRR_SETTINGS settings = PatternSettings();
  uint32_t rangeCount = 0xEEEE;
  uint64_t lost = 0xEEEE;

  uintptr_t Size() const {
    uintptr_t size = 0;
    VARIABLE_MTRR_SETTINGS unused;
    uint32_t count = 0;
    const uintptr_t status = PlanVariableMtrrs(regions.data(), regions.size(), defaultType, bits, budget, fit, nullptr,
                                               &size, &unused, &count, nullptr);
    EXPECT_EQ(status, VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL);
    return size;
  }

  // With the scratch it asks for, at the end of an allocation.
  uintptr_t Run() {
    uintptr_t size = Size();
    std::vector<uint8_t> scratch(size);
    return PlanVariableMtrrs(regions.data(), regions.size(), defaultType, bits, budget, fit, scratch.data(), &size,
                             &settings, &rangeCount, &lost);
  }

  std::vector<Block> Ranges() const {
    std::vector<Block> ranges;
    const uint64_t mask = ((1ULL << bits) - 1) & ~0xFFFULL;
    for (uint32_t i = 0; i < rangeCount && i < VARIABLE_MTRR_SETTINGS_SLOTS; i++) {
      ranges.push_back({settings.PhysBase[i] & mask, (1ULL << bits) - (settings.PhysMask[i] & mask),
                        static_cast<uint8_t>(settings.PhysBase[i] & 0xFF)});
    }
    return ranges;
  }
};

// The record's form: the ranges from slot 0, valid, masked for the width,
// and zero in HeaderWord and every other slot.
void ExpectRecordForm(const Call &call) {
  ASSERT_LE(call.rangeCount, VARIABLE_MTRR_SETTINGS_SLOTS);
  EXPECT_EQ(call.settings.HeaderWord, 0u);
  const uint64_t reserved = ~((1ULL << call.bits) - 1) | MTRR_PHYSMASK_RESERVED;
  for (uint32_t i = 0; i < VARIABLE_MTRR_SETTINGS_SLOTS; i++) {
    if (i < call.rangeCount) {
      EXPECT_EQ(call.settings.PhysMask[i] & (reserved | MTRR_PHYSMASK_VALID), MTRR_PHYSMASK_VALID) << "slot " << i;
      EXPECT_EQ(call.settings.PhysBase[i] & (~((1ULL << call.bits) - 1) | MTRR_PHYSBASE_RESERVED), 0u) << "slot " << i;
    } else {
      EXPECT_EQ(call.settings.PhysBase[i], 0u) << "slot " << i;
      EXPECT_EQ(call.settings.PhysMask[i], 0u) << "slot " << i;
    }
  }
}

Call DesktopCall() {
  Call call;
  call.bits = 39;
  // examples/desktop.map
  call.regions = {{0, 4064 * M, WB}, {4 * G, 12320 * M, WB}, {0x4000000000, 256 * M, WC}};
  return call;
}

TEST(PlannerCall, WritesTheFewestRangesInTheRecordsForm) {
  Call call = DesktopCall();
  ASSERT_EQ(call.Run(), VARIABLE_MTRR_PLAN_SUCCESS);
  EXPECT_EQ(call.Ranges(),
            (std::vector<Block>{
                {0, 16 * G, WB}, {0xFE000000, 32 * M, UC}, {16 * G, 32 * M, WB}, {0x4000000000, 256 * M, WC}}));
  EXPECT_EQ(call.lost, 0u);
  ExpectRecordForm(call);
}

TEST(PlannerCall, OverTheBudgetFailsOrFitsLosingTheLeast) {
  Call over = DesktopCall();
  over.budget = 3;
  const VARIABLE_MTRR_SETTINGS before = over.settings;
  ASSERT_EQ(over.Run(), VARIABLE_MTRR_PLAN_OUT_OF_RESOURCES);
  EXPECT_EQ(over.rangeCount, 4u);
  EXPECT_EQ(std::memcmp(&over.settings, &before, sizeof before), 0) << "the record is left alone";

  Call fit = DesktopCall();
  fit.budget = 3;
  fit.fit = 1;
  ASSERT_EQ(fit.Run(), VARIABLE_MTRR_PLAN_SUCCESS);
  EXPECT_EQ(fit.Ranges(), (std::vector<Block>{{0, 16 * G, WB}, {0xFE000000, 32 * M, UC}, {0x4000000000, 256 * M, WC}}));
  EXPECT_EQ(fit.lost, 32 * M);
  ExpectRecordForm(fit);

  // UC holes under a WB default need a range each, or one over everything.
  Call holes;
  holes.defaultType = WB;
  holes.regions = {{0xC0000000, G, UC}, {0x800000000, 4 * K, UC}};
  holes.budget = 0;
  holes.fit = 1;
  ASSERT_EQ(holes.Run(), VARIABLE_MTRR_PLAN_OUT_OF_RESOURCES);
  EXPECT_EQ(holes.rangeCount, 2u);
  holes.budget = 1;
  ASSERT_EQ(holes.Run(), VARIABLE_MTRR_PLAN_SUCCESS);
  EXPECT_EQ(holes.Ranges(), (std::vector<Block>{{0, 64 * G, UC}}));
  EXPECT_EQ(holes.lost, 64 * G - G - 4 * K);

  // Halves of the whole space each of one type: Fit has no block below the
  // root to solve (nor to keep for its walk).
  Call halves;
  halves.regions = {{0, 32 * G, WB}};
  halves.budget = 0;
  halves.fit = 1;
  ASSERT_EQ(halves.Run(), VARIABLE_MTRR_PLAN_SUCCESS);
  EXPECT_EQ(halves.rangeCount, 0u);
  EXPECT_EQ(halves.lost, 32 * G);
  ExpectRecordForm(halves);
}

// Splits of a budget between two halves that lose the same bytes in the same
// ranges: Fit takes the first, the fewest ranges to the lower half. Taking
// the last gives 0x60000000 32M WB in place of 0x64000000 64M WP.
TEST(PlannerCall, FitTakesTheFirstOfEquallyGoodSplits) {
  Call call;
  call.bits = 32;
  call.budget = 5;
  call.fit = 1;
  call.regions = {{0x1fac6000, 0x4af31000, WP}, {0x1963c000, 0xc000, WB}, {0x442f7000, 0x1ae000, WC},
                  {0x3c4f4000, 0x277c6000, WB}, {0x5c882000, 0xa000, WB}, {0x6030a000, 0x190000, WB}};
  ASSERT_EQ(call.Run(), VARIABLE_MTRR_PLAN_SUCCESS);
  EXPECT_EQ(call.Ranges(), (std::vector<Block>{{0x20000000, 512 * M, WP},
                                               {0x3c000000, 64 * M, UC},
                                               {0x40000000, 512 * M, WB},
                                               {0x64000000, 64 * M, WP},
                                               {0x68000000, 32 * M, WP}}));
  EXPECT_EQ(call.lost, 150196224u);
  ExpectRecordForm(call);
}

TEST(PlannerCall, ScratchDependsOnTheCountWidthBudgetAndFitAlone) {
  Call call = DesktopCall();
  const uintptr_t size = call.Size();
  Call other;
  other.bits = call.bits;
  other.regions = {{0, 4 * K, UC}, {0, 4 * K, UC}, {0x7000000000, 64 * G, WP}};
  EXPECT_EQ(other.Size(), size);
  // Any alignment: the size it asks for, one byte off an 8-byte boundary.
  std::vector<uint8_t> scratch(size + 1);
  uintptr_t given = size;
  ASSERT_EQ(PlanVariableMtrrs(call.regions.data(), call.regions.size(), call.defaultType, call.bits, call.budget, 0,
                              scratch.data() + 1, &given, &call.settings, &call.rangeCount, nullptr),
            VARIABLE_MTRR_PLAN_SUCCESS);
  EXPECT_EQ(call.rangeCount, 4u);
  // One byte less: too small, and told the size again.
  given = size - 1;
  EXPECT_EQ(PlanVariableMtrrs(call.regions.data(), call.regions.size(), call.defaultType, call.bits, call.budget, 0,
                              scratch.data(), &given, &call.settings, &call.rangeCount, nullptr),
            VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL);
  EXPECT_EQ(given, size);

  // More of any of them asks for more (Fit's tables grow with the budget).
  auto sizeWith = [&](const std::function<void(Call &)> &change) {
    Call changed = DesktopCall();
    change(changed);
    return changed.Size();
  };
  EXPECT_GT(sizeWith([](Call &c) { c.regions.push_back({0, 4 * K, WB}); }), size);
  EXPECT_GT(sizeWith([](Call &c) { c.bits = 52; }), size);
  EXPECT_GT(sizeWith([](Call &c) { c.fit = 1; }), size);
  EXPECT_GT(sizeWith([](Call &c) { c.fit = 1; }), sizeWith([](Call &c) { c.fit = 1, c.budget = 8; }));
}

struct BadCall {
  const char *what;
  std::function<void(Call &)> change;
};
void PrintTo(const BadCall &c, std::ostream *os) { *os << c.what; }

class BadCalls : public ::testing::TestWithParam<BadCall> {};

TEST_P(BadCalls, AreInvalidParameters) {
  Call call = DesktopCall();
  GetParam().change(call);
  uintptr_t size = 1 << 20;
  std::vector<uint8_t> scratch(size);
  const VARIABLE_MTRR_SETTINGS before = call.settings;
  EXPECT_EQ(PlanVariableMtrrs(call.regions.empty() ? nullptr : call.regions.data(), call.regions.size(),
                              call.defaultType, call.bits, call.budget, call.fit, scratch.data(), &size, &call.settings,
                              &call.rangeCount, &call.lost),
            VARIABLE_MTRR_PLAN_INVALID_PARAMETER);
  EXPECT_EQ(std::memcmp(&call.settings, &before, sizeof before), 0);
  EXPECT_EQ(size, uintptr_t{1} << 20);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadCalls,
                         ::testing::Values(BadCall{"UnalignedBase", [](Call &c) { c.regions[1].Base += 0x800; }},
                                           BadCall{"PartPage", [](Call &c) { c.regions[1].Length += 0x800; }},
                                           BadCall{"Empty", [](Call &c) { c.regions[2].Length = 0; }},
                                           BadCall{"ReservedType", [](Call &c) { c.regions[0].Type = 2; }},
                                           BadCall{"TypeSeven", [](Call &c) { c.regions[2].Type = 7; }},
                                           BadCall{"PastTheTop",
                                                   [](Call &c) { c.regions[2].Base = (1ULL << 39) - 128 * M; }},
                                           BadCall{"LengthPastTheTop",
                                                   [](Call &c) {
                                                     c.regions[0] = {0, 1ULL << 40, WB};
                                                   }},
                                           BadCall{"WrappingEnd",
                                                   [](Call &c) {
                                                     c.regions[0] = {1ULL << 38, ~0ULL << 12, WB};
                                                   }},
                                           BadCall{"NarrowWidth", [](Call &c) { c.bits = 11; }},
                                           BadCall{"WideWidth", [](Call &c) { c.bits = 53; }},
                                           BadCall{"BudgetOver20", [](Call &c) { c.budget = 21; }},
                                           BadCall{"DefaultTypeReserved", [](Call &c) { c.defaultType = 3; }}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST(PlannerCall, NullPointersAreInvalidParameters) {
  Call call = DesktopCall();
  uintptr_t size = 1 << 20;
  std::vector<uint8_t> scratch(size);
  const VARIABLE_MTRR_PLAN_REGION *regions = call.regions.data();
  EXPECT_EQ(
      PlanVariableMtrrs(nullptr, 3, UC, 39, 20, 0, scratch.data(), &size, &call.settings, &call.rangeCount, nullptr),
      VARIABLE_MTRR_PLAN_INVALID_PARAMETER);
  EXPECT_EQ(
      PlanVariableMtrrs(regions, 3, UC, 39, 20, 0, scratch.data(), nullptr, &call.settings, &call.rangeCount, nullptr),
      VARIABLE_MTRR_PLAN_INVALID_PARAMETER);
  EXPECT_EQ(PlanVariableMtrrs(regions, 3, UC, 39, 20, 0, scratch.data(), &size, nullptr, &call.rangeCount, nullptr),
            VARIABLE_MTRR_PLAN_INVALID_PARAMETER);
  EXPECT_EQ(PlanVariableMtrrs(regions, 3, UC, 39, 20, 0, scratch.data(), &size, &call.settings, nullptr, nullptr),
            VARIABLE_MTRR_PLAN_INVALID_PARAMETER);
  // No regions: the default type everywhere, no ranges.
  EXPECT_EQ(
      PlanVariableMtrrs(nullptr, 0, WB, 52, 0, 0, scratch.data(), &size, &call.settings, &call.rangeCount, nullptr),
      VARIABLE_MTRR_PLAN_SUCCESS);
  EXPECT_EQ(call.rangeCount, 0u);
}

// A size query needs no regions: the size depends on their count alone.
TEST(PlannerCall, ASizeQueryNeedsNoRegions) {
  for (const uint8_t fit : {0, 1}) {
    Call call = DesktopCall();
    call.fit = fit;
    uintptr_t size = 0;
    EXPECT_EQ(PlanVariableMtrrs(nullptr, call.regions.size(), call.defaultType, call.bits, call.budget, fit, nullptr,
                                &size, &call.settings, &call.rangeCount, nullptr),
              VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, call.Size()) << "fit " << +fit;
  }
  uintptr_t size = 0;
  uintptr_t count = 0;
  EXPECT_EQ(PlanVariableMtrrRanges(nullptr, 3, UC, 39, nullptr, &size, nullptr, &count),
            VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, DesktopCall().Size());
}

// Regions, Settings and every out-parameter must keep out of the scratch:
// sharing its first or its last byte is refused, ending or starting just
// beside it is not.
enum class Lent { Regions, ScratchSize, Settings, RangeCount, LostBytes, ListRanges, ListCount };

TEST(PlannerCall, InputsAndOutParametersInTheScratchAreInvalidParameters) {
  const struct {
    const char *what;
    Lent lent;
    size_t bytes;
  } kLent[] = {
      {"Regions", Lent::Regions, 3 * sizeof(VARIABLE_MTRR_PLAN_REGION)},
      {"ScratchSize", Lent::ScratchSize, sizeof(uintptr_t)},
      {"Settings", Lent::Settings, sizeof(VARIABLE_MTRR_SETTINGS)},
      {"RangeCount", Lent::RangeCount, sizeof(uint32_t)},
      {"LostBytes", Lent::LostBytes, sizeof(uint64_t)},
      {"the list's Ranges", Lent::ListRanges, 4 * sizeof(VARIABLE_MTRR_PLAN_REGION)},
      {"the list's RangeCount", Lent::ListCount, sizeof(uintptr_t)},
  };
  const struct {
    const char *where;
    bool scratchAfter;  // the scratch starts near the object's end, else ends near its start
    bool shares;
  } kPlaces[] = {{"shares the scratch's first byte", true, true},
                 {"ends where the scratch starts", true, false},
                 {"shares the scratch's last byte", false, true},
                 {"starts where the scratch ends", false, false}};
  const Call desktop = DesktopCall();
  const uintptr_t needed = desktop.Size();
  for (const auto &lent : kLent) {
    for (const auto &place : kPlaces) {
      SCOPED_TRACE(std::string(lent.what) + " " + place.where);
      std::vector<uint64_t> arena((2 * needed + 4096) / 8);
      // The object aligned for its type; the scratch at any alignment.
      uint8_t *object = reinterpret_cast<uint8_t *>(arena.data()) + ((needed + 1024) & ~size_t{7});
      uint8_t *scratch =
          place.scratchAfter ? object + lent.bytes - (place.shares ? 1 : 0) : object - needed + (place.shares ? 1 : 0);
      // Each pointer is the object's where the case lends it, else one outside.
      Call call = desktop;
      uintptr_t size = needed;
      uint64_t lost = 0;
      uintptr_t listCount = 4;
      std::vector<VARIABLE_MTRR_PLAN_REGION> list(4);
      const VARIABLE_MTRR_PLAN_REGION *regions = call.regions.data();
      uintptr_t *sizeAt = &size;
      VARIABLE_MTRR_SETTINGS *settings = &call.settings;
      uint32_t *rangeCount = &call.rangeCount;
      uint64_t *lostAt = &lost;
      VARIABLE_MTRR_PLAN_REGION *listAt = list.data();
      uintptr_t *listCountAt = &listCount;
      switch (lent.lent) {
        case Lent::Regions:
          std::memcpy(object, call.regions.data(), lent.bytes);
          regions = reinterpret_cast<const VARIABLE_MTRR_PLAN_REGION *>(object);
          break;
        case Lent::ScratchSize:
          sizeAt = reinterpret_cast<uintptr_t *>(object);
          *sizeAt = needed;
          break;
        case Lent::Settings:
          settings = reinterpret_cast<VARIABLE_MTRR_SETTINGS *>(object);
          break;
        case Lent::RangeCount:
          rangeCount = reinterpret_cast<uint32_t *>(object);
          break;
        case Lent::LostBytes:
          lostAt = reinterpret_cast<uint64_t *>(object);
          break;
        case Lent::ListRanges:
          listAt = reinterpret_cast<VARIABLE_MTRR_PLAN_REGION *>(object);
          break;
        case Lent::ListCount:
          listCountAt = reinterpret_cast<uintptr_t *>(object);
          *listCountAt = 4;
          break;
      }
      const bool listCall = lent.lent == Lent::ListRanges || lent.lent == Lent::ListCount;
      const uintptr_t status = listCall ? PlanVariableMtrrRanges(regions, 3, call.defaultType, call.bits, scratch,
                                                                 sizeAt, listAt, listCountAt)
                                        : PlanVariableMtrrs(regions, 3, call.defaultType, call.bits, call.budget,
                                                            call.fit, scratch, sizeAt, settings, rangeCount, lostAt);
      EXPECT_EQ(status, place.shares ? VARIABLE_MTRR_PLAN_INVALID_PARAMETER : VARIABLE_MTRR_PLAN_SUCCESS);
      if (!listCall && place.shares && lent.lent != Lent::RangeCount) {
        EXPECT_EQ(call.rangeCount, 0xEEEEu) << "nothing is written";
      }
    }
  }
}

// Painting: later regions over earlier ones, whatever their relation.
struct PaintCase {
  const char *what;
  uint8_t defaultType;
  std::vector<VARIABLE_MTRR_PLAN_REGION> regions;
  std::vector<Block> ranges;
};
void PrintTo(const PaintCase &c, std::ostream *os) { *os << c.what; }

class Painting : public ::testing::TestWithParam<PaintCase> {};

TEST_P(Painting, LaterRegionsWinWhereverTheyOverlap) {
  Call call;
  call.defaultType = GetParam().defaultType;
  call.regions = GetParam().regions;
  ASSERT_EQ(call.Run(), VARIABLE_MTRR_PLAN_SUCCESS);
  EXPECT_EQ(call.Ranges(), GetParam().ranges);
}

INSTANTIATE_TEST_SUITE_P(
    Maps, Painting,
    ::testing::Values(
        // The later region covers all of the earlier one: nothing of it is left.
        PaintCase{"Encloses", UC, {{0x1000000, 16 * M, WC}, {0, 4 * G, WB}}, {{0, 4 * G, WB}}},
        PaintCase{"EnclosesExactly", UC, {{0, G, WC}, {0, G, WB}}, {{0, G, WB}}},
        // Over the earlier region's upper part and beyond.
        PaintCase{"Straddles", UC, {{0, 2 * G, WB}, {G, 2 * G, WT}}, {{0, G, WB}, {G, G, WT}, {2 * G, G, WT}}},
        // Inside it, leaving it on both sides.
        PaintCase{"Splits", UC, {{0, 4 * G, WB}, {G, 256 * M, UC}}, {{0, 4 * G, WB}, {G, 256 * M, UC}}},
        // A later region of the default type cuts a hole.
        PaintCase{"DefaultTypeCuts", WB, {{0, 4 * G, WC}, {0, 3 * G, WB}}, {{3 * G, G, WC}}},
        // The later of two earlier ones is split, and the earliest is covered.
        PaintCase{"Layers",
                  UC,
                  {{0, 16 * M, WP}, {0, 64 * M, WT}, {32 * M, 8 * M, WB}},
                  {{0, 32 * M, WT}, {32 * M, 8 * M, WB}, {40 * M, 8 * M, WT}, {48 * M, 16 * M, WT}}}),
    [](const auto &info) { return std::string(info.param.what); });

// Every pair of regions of every type over the eight pages of a 15-bit
// space, under each default type, against the pages painted one by one:
// the plan gives those pages, the tool's PaintMap their spans, and the
// ranges come in address order, an enclosing range before those inside it.
constexpr unsigned kPages = 8;
using Pages = std::array<uint8_t, kPages>;

Pages PagesOf(const std::vector<Block> &ranges, uint8_t defaultType) {
  Pages pages{};
  for (unsigned p = 0; p < kPages; p++) {
    std::vector<uint8_t> types;
    for (const Block &range : ranges) {
      if (p * 4096ULL >= range.base && p * 4096ULL - range.base < range.size) {
        types.push_back(range.type);
      }
    }
    pages[p] = types.empty() ? defaultType : mtrr::ResolveTypes(types).value_or(0xFF);
  }
  return pages;
}

void ExpectOrdered(const std::vector<Block> &ranges) {
  for (size_t i = 1; i < ranges.size(); i++) {
    const Block &a = ranges[i - 1];
    const Block &b = ranges[i];
    EXPECT_TRUE(a.base < b.base || (a.base == b.base && a.size > b.size))
        << ::testing::PrintToString(a) << " before " << ::testing::PrintToString(b);
  }
}

TEST(PainterAndOrder, EveryPairOfRegionsOfASmallSpace) {
  std::vector<VARIABLE_MTRR_PLAN_REGION> regions;
  for (unsigned first = 0; first < kPages; first++) {
    for (unsigned pages = 1; first + pages <= kPages; pages++) {
      for (const uint8_t type : kTypes) {
        regions.push_back({first * 4096ULL, pages * 4096ULL, type});
      }
    }
  }
  size_t planned = 0;
  for (const uint8_t defaultType : kTypes) {
    for (const VARIABLE_MTRR_PLAN_REGION &earlier : regions) {
      for (const VARIABLE_MTRR_PLAN_REGION &later : regions) {
        Pages wanted;
        wanted.fill(defaultType);
        for (const VARIABLE_MTRR_PLAN_REGION *region : {&earlier, &later}) {
          std::fill(wanted.begin() + region->Base / 4096, wanted.begin() + (region->Base + region->Length) / 4096,
                    region->Type);
        }
        Call call;
        call.bits = 15;
        call.defaultType = defaultType;
        call.regions = {earlier, later};
        ASSERT_EQ(call.Run(), VARIABLE_MTRR_PLAN_SUCCESS);
        const std::vector<Block> ranges = call.Ranges();
        ASSERT_EQ(PagesOf(ranges, defaultType), wanted)
            << ::testing::PrintToString(Block{earlier.Base, earlier.Length, earlier.Type}) << " then "
            << ::testing::PrintToString(Block{later.Base, later.Length, later.Type});
        ExpectOrdered(ranges);

        const mtrr::RequestedMap map = mtrr::PaintMap(
            15, defaultType,
            {{earlier.Base, earlier.Length, earlier.Type, 1}, {later.Base, later.Length, later.Type, 2}});
        Pages painted{};
        for (const mtrr::Span &span : map.spans) {
          std::fill(painted.begin() + span.start / 4096, painted.begin() + (span.end + 1) / 4096, span.type);
        }
        ASSERT_EQ(painted, wanted);
        planned++;
      }
    }
  }
  EXPECT_EQ(planned, 5u * 180 * 180);
}

// The list call: any number of ranges, and told how many when short.
TEST(PlannerRanges, ListsPlansOfAnyLength) {
  // Every other page of a 64-page space: 32 ranges of 4K, as a list longer than asked for.
  std::vector<VARIABLE_MTRR_PLAN_REGION> regions;
  for (uint64_t page = 0; page < 64; page += 2) {
    regions.push_back({page * 4096, 4096, WB});
  }
  uintptr_t size = 0;
  uintptr_t count = 0;
  ASSERT_EQ(PlanVariableMtrrRanges(regions.data(), regions.size(), UC, 18, nullptr, &size, nullptr, &count),
            VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL);
  std::vector<uint8_t> scratch(size);
  std::vector<VARIABLE_MTRR_PLAN_REGION> ranges(20);
  count = ranges.size();
  ASSERT_EQ(
      PlanVariableMtrrRanges(regions.data(), regions.size(), UC, 18, scratch.data(), &size, ranges.data(), &count),
      VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL);
  ASSERT_EQ(count, 32u);
  ranges.resize(count);
  ASSERT_EQ(
      PlanVariableMtrrRanges(regions.data(), regions.size(), UC, 18, scratch.data(), &size, ranges.data(), &count),
      VARIABLE_MTRR_PLAN_SUCCESS);
  ASSERT_EQ(count, 32u);
  for (uintptr_t i = 0; i < count; i++) {
    EXPECT_EQ(ranges[i].Base, i * 8192);
    EXPECT_EQ(ranges[i].Length, 4096u);
    EXPECT_EQ(ranges[i].Type, WB);
  }
}

}  // namespace
