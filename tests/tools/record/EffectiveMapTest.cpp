// The processor's overlap rules and the effective memory map.
#include <gtest/gtest.h>

#include "tests/tools/RecordFixtures.h"

namespace {

using namespace tooltest;

// The types of the ranges that cover one address, and the type that results. An empty result means
// that the combination is undefined.
struct RuleCase {
  std::vector<uint8_t> types;
  std::optional<uint8_t> result;
};
// Prints the types by name; as bare uint8_t values they would appear as characters in a failure
// message.
void PrintTo(const RuleCase &c, std::ostream *os) {
  for (const uint8_t type : c.types) {
    *os << mtrr::TypeName(type) << " ";
  }
}

class OverlapRules : public ::testing::TestWithParam<RuleCase> {};

// Both sides are optional values, so a case that expects no result fails if ResolveTypes picks a
// type after all.
TEST_P(OverlapRules, ResolveAsTheProcessorDoes) { EXPECT_EQ(mtrr::ResolveTypes(GetParam().types), GetParam().result); }

// One type alone or repeated gives that type, UC wins over the others, and WT with WB gives WT.
// The other mixes listed are undefined, and a third type does not rescue them: WB, WT, WC has no
// result although WB and WT alone would have one. The reserved type 2 passes through, so judging
// it is left to the caller. An empty list has no result either; the default type is not applied at
// this level.
INSTANTIATE_TEST_SUITE_P(Types, OverlapRules,
                         ::testing::Values(RuleCase{{UC}, UC}, RuleCase{{WB, WB}, WB}, RuleCase{{WC, WC, WC}, WC},
                                           RuleCase{{UC, WB}, UC}, RuleCase{{WB, WC, UC}, UC}, RuleCase{{WP, UC}, UC},
                                           RuleCase{{WT, WB}, WT}, RuleCase{{WB, WT, WB}, WT},
                                           RuleCase{{WC, WB}, std::nullopt}, RuleCase{{WP, WB}, std::nullopt},
                                           RuleCase{{WT, WC}, std::nullopt}, RuleCase{{WP, WT}, std::nullopt},
                                           RuleCase{{WB, WT, WC}, std::nullopt}, RuleCase{{2, 2}, 2},
                                           RuleCase{{}, std::nullopt}),
                         [](const auto &info) {
                           // Test names may hold only letters, digits and underscores, and must be
                           // unique within the suite.
                           std::string name;
                           for (const uint8_t type : info.param.types) {
                             // The separator is chosen once for each type, before its first
                             // character is added: WB, WT, WB becomes WB_WT_WB.
                             for (const char c : (name.empty() ? "" : "_") + mtrr::TypeName(type)) {
                               // Drops the parentheses and keeps the other characters, so the
                               // reserved type contributes reserved0x02.
                               name += c == '(' || c == ')' ? "" : std::string(1, c);  // reserved(0x02)
                             }
                           }
                           // The case without types would otherwise have an empty name, which
                           // GoogleTest refuses.
                           return name.empty() ? std::string("NoRange") : name;
                         });

// What the processor makes of one address, range by range.
std::pair<std::optional<uint8_t>, uint32_t> AtAddress(const mtrr::Record &record, unsigned count, unsigned bits,
                                                      uint8_t defaultType, uint64_t address) {
  // Bit i is set when range i covers the address, the same form as MapInterval's ranges, so the
  // two can be compared directly.
  uint32_t covering = 0;
  std::vector<uint8_t> types;
  for (unsigned i = 0; i < count; i++) {
    // Mask bits at or above the width are ignored, which is what makes a mask written for a
    // narrower processor repeat across a wider space.
    const uint64_t match = record.mask[i] & MTRR_PHYS_ADDRESS_MASK & ((1ULL << bits) - 1);
    // An address belongs to the range if it equals the base in every bit that the mask selects.
    // With base 0x40000000 and mask 0xfff0000800, 0x4fffffff differs only in bits below 28 and
    // matches, while 0x50000000 differs in bit 28 and does not.
    if ((record.mask[i] & kValid) && ((address ^ record.base[i]) & match) == 0) {
      covering |= 1u << i;
      // The memory type is the low byte of the base register.
      types.push_back(static_cast<uint8_t>(record.base[i] & 0xFF));
    }
  }
  // The default type applies only where no range covers the address. Where ranges conflict the
  // result stays empty and must not fall back to the default.
  return {covering ? mtrr::ResolveTypes(types) : std::optional<uint8_t>(defaultType), covering};
}

// A record, the processor it is read for, and the number of intervals expected. The count is
// needed because the checks at single addresses would also accept a map cut into too many pieces.
struct MapCase {
  const char *what;
  mtrr::Record record;
  unsigned count;
  unsigned bits;
  uint8_t defaultType;
  size_t intervals;
};
void PrintTo(const MapCase &c, std::ostream *os) { *os << c.what; }

class EffectiveMap : public ::testing::TestWithParam<MapCase> {};

// Compares the map with AtAddress, which tests one address against each range and knows nothing of
// intervals. Both use ResolveTypes, so an error in the overlap rules shows in OverlapRules and not
// here.
TEST_P(EffectiveMap, AgreesWithTheProcessorAtEveryIntervalEdge) {
  const MapCase &c = GetParam();
  const mtrr::MemoryMap map = mtrr::EffectiveMap(c.record, c.count, c.bits, c.defaultType);
  // A map cut off at the interval cap would fail the checks below for the wrong reason.
  ASSERT_TRUE(map.complete);
  ASSERT_EQ(map.intervals.size(), c.intervals);
  uint64_t next = 0;
  for (size_t k = 0; k < map.intervals.size(); k++) {
    const mtrr::MapInterval &interval = map.intervals[k];
    EXPECT_EQ(interval.start, next) << "interval " << k;
    ASSERT_LE(interval.start, interval.end);
    // The first and last address catch an edge that is off by one; the middle one catches an edge
    // that was missed altogether.
    for (const uint64_t address :
         {interval.start, interval.start + (interval.end - interval.start) / 2, interval.end}) {
      const auto [type, covering] = AtAddress(c.record, c.count, c.bits, c.defaultType, address);
      EXPECT_EQ(interval.type, type) << std::hex << address;
      EXPECT_EQ(interval.ranges, covering) << std::hex << address;
    }
    if (k > 0) {
      const mtrr::MapInterval &before = map.intervals[k - 1];
      // Neighbours may share a type if different ranges cover them, as WB from range 2 and WB from
      // range 3 in Desktop. Only when type and ranges are both the same should they have been one
      // interval.
      EXPECT_FALSE(before.type == interval.type && before.ranges == interval.ranges) << "unmerged at " << k;
    }
    next = interval.end + 1;
  }
  EXPECT_EQ(next, 1ULL << c.bits);
}

// Seven intervals with default UC: WB to 3G, UC to 4G, WB to 8G from range 2, WB to 9G from range
// 3, UC to 32G, WC for 256M, and UC to the top. With only the first two ranges there are three,
// since UC from ranges 0 and 1 stays apart from UC by default.
mtrr::Record Desktop() {
  return MakeRecord({Range(0, 4 * G, WB), Range(3 * G, G, UC), Range(4 * G, 4 * G, WB), Range(8 * G, G, WB),
                     Range(32 * G, 256 * M, WC)});
}

// The aliased case leaves address bits 36-39 out of the comparison, so 1G of WB appears 16 times,
// each followed by a gap: 32 intervals. The non-contiguous mask skips bit 32, so the range matches
// at 0-2G and again at 4G-6G, which with the two gaps makes 4.
INSTANTIATE_TEST_SUITE_P(
    Records, EffectiveMap,
    ::testing::Values(MapCase{"Empty", mtrr::Record{}, 20, 40, WB, 1}, MapCase{"Desktop", Desktop(), 20, 40, UC, 7},
                      MapCase{"DesktopFirstTwo", Desktop(), 2, 40, UC, 3},
                      MapCase{"Conflict", MakeRecord({Range(0, 4 * G, WB), Range(3 * G, 256 * M, WC)}), 20, 40, UC, 4},
                      MapCase{"AliasedUnderAWiderWidth", MakeRecord({Range(0, G, WB, 36)}), 20, 40, UC, 32},
                      MapCase{"NonContiguous", MakeRecord({{0x6, 0xFE80000800}}), 20, 40, UC, 4},
                      MapCase{"DisabledIgnored", MakeRecord({{0x6, 0xFF80000000}}), 20, 40, UC, 1},
                      MapCase{"TopOf52", MakeRecord({Range((1ULL << 52) - 4 * K, 4 * K, WC, 52)}), 20, 52, UC, 2}),
    [](const auto &info) { return std::string(info.param.what); });

// The last argument caps the number of intervals. The map needs 32: a cap of 5 returns five and
// clears complete, and a cap of exactly 32 still counts as complete.
TEST(EffectiveMapLimits, StopsAtTheIntervalCapAndSaysSo) {
  const mtrr::Record aliased = MakeRecord({Range(0, G, WB, 36)});
  const mtrr::MemoryMap map = mtrr::EffectiveMap(aliased, 20, 40, UC, 5);
  EXPECT_FALSE(map.complete);
  EXPECT_EQ(map.intervals.size(), 5u);
  EXPECT_TRUE(mtrr::EffectiveMap(aliased, 20, 40, UC, 32).complete);
}

TEST(InferPhysBits, FollowsTheWidestValidMask) {
  EXPECT_EQ(mtrr::InferPhysBits(MakeRecord({Range(0, G, WB, 36), Range(0, G, WB, 46)}), 20), 46u);
  // With a count of 1 the 46-bit mask in range 1 is outside what is looked at, so it must not
  // widen the result.
  EXPECT_EQ(mtrr::InferPhysBits(MakeRecord({Range(0, G, WB, 36), Range(0, G, WB, 46)}), 1), 36u);
  // The same 46-bit mask without its valid bit is ignored, and 36 is the answer when no valid mask
  // says more, as for the empty record below.
  EXPECT_EQ(mtrr::InferPhysBits(MakeRecord({{0x6, Range(0, G, WB, 46).mask & ~kValid}}), 20), 36u);
  EXPECT_EQ(mtrr::InferPhysBits(mtrr::Record{}, 20), 36u);
  EXPECT_EQ(mtrr::InferPhysBits(MakeRecord({Range(0, 4 * K, WB, 52)}), 20), 52u);
}

}  // namespace
