// check's findings, the processor's overlap rules and the effective memory map.
#include <gtest/gtest.h>

#include "tests/tool/RecordFixtures.h"

namespace {

using namespace tooltest;
using Severity = mtrr::Finding::Severity;

// Runs mtrr::Check, ResolveTypes, EffectiveMap and InferPhysBits over tables of small MTRR
// records. A Check case passes when the findings match its table entry in number, order, severity,
// range and exact message text, so rewording or reordering a finding means editing the tables
// here. The effective map is compared with AtAddress, a separate calculation that tests one
// address against one range after another, and its intervals must also cover the whole address
// space without gaps. Cases are written either as Range(base, size, type, width) or as raw base
// and mask values where the registers have to be malformed.
constexpr Severity E = Severity::Error;
constexpr Severity W = Severity::Warning;

struct Expected {
  Severity severity;
  // Empty for a finding that belongs to no single range: a conflict between several ranges, or the
  // limit on the number of pieces.
  std::optional<unsigned> range;
  std::string message;
};

struct CheckCase {
  const char *what;
  mtrr::Record record;
  mtrr::CheckOptions options;
  std::vector<Expected> findings;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of a dump of the struct's bytes.
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.what; }

class Findings : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Findings, AreExactlyThese) {
  const CheckCase &c = GetParam();
  const std::vector<mtrr::Finding> findings = mtrr::Check(c.record, c.options);
  // Has to be fatal, because the loop below indexes both vectors with the same k. The lambda runs
  // when the assertion fails and lists all the findings in their formatted form, since a bare
  // count would not show which one is extra.
  ASSERT_EQ(findings.size(), c.findings.size()) << [&] {
    std::string all;
    for (const mtrr::Finding &f : findings) {
      all += mtrr::FormatFinding("r", f) + "\n";
    }
    return all;
  }();
  // Compared position by position, so the order in which Check reports findings is part of what is
  // tested.
  for (size_t k = 0; k < findings.size(); k++) {
    EXPECT_EQ(findings[k].severity, c.findings[k].severity) << k;
    EXPECT_EQ(findings[k].range, c.findings[k].range) << k;
    EXPECT_EQ(findings[k].message, c.findings[k].message) << k;
  }
}

// Sets the address width and leaves the number of variable ranges unknown, in which case Check
// looks at every slot.
mtrr::CheckOptions Width(unsigned bits) { return {bits, std::nullopt}; }
// Sets the number of variable ranges the processor has, at a 40-bit width; slots from that number
// on are not written to it.
mtrr::CheckOptions Vcnt(unsigned vcnt) { return {40u, vcnt}; }

// Nine adjacent 1G ranges, one more than a processor with eight can take, so slot 8 is the first
// one past Vcnt(8).
mtrr::Record NineGigabyteRanges() {
  mtrr::Record record;
  for (unsigned i = 0; i < 9; i++) {
    record.base[i] = i * G | WB;
    // All nine ranges have the same size, so they share one mask; only the base moves.
    record.mask[i] = Range(0, G, WB).mask;
  }
  return record;
}

// The record comes in by value, so the slot is replaced in a copy and the result can be used
// inside a table entry.
mtrr::Record WithSlot(mtrr::Record record, unsigned i, Slot slot) {
  record.base[i] = slot.base;
  record.mask[i] = slot.mask;
  return record;
}

// Appends the ending that every undefined-overlap message shares; the caller supplies the types,
// ranges and addresses.
std::string Undefined(const char *overlap) {
  return std::string(overlap) + ", where the processor's rules leave the memory type undefined";
}

// In mask 0xFF80000800, bit 11 marks the range valid and bits 39:31 select a 2G range.
// 0xFE80000800 clears bit 32 between set bits, hence not contiguous. A mask that stops at bit 35
// under a 40-bit width leaves bits 39:36 uncompared, so the range recurs every 2^36 bytes, 64G. In
// TooFragmentedToList bits 38:13 are uncompared, which makes 2^26 separate 4K pieces, far over the
// 4096 limit. The two cases with {0x2, 0} in slot 8 differ in the range count alone: with eight
// ranges nothing is reported, without a count both findings appear.
INSTANTIATE_TEST_SUITE_P(
    Registers, Findings,
    ::testing::Values(
        CheckCase{"Sound", MakeRecord({Range(0, 2 * G, WB)}), Width(40), {}},
        CheckCase{"SoundWithoutWidth", MakeRecord({Range(0, 2 * G, WB)}), {}, {}},
        CheckCase{"ReservedType2",
                  MakeRecord({{0x2, 0xFF80000800}}),
                  Width(40),
                  {{E, 0, "memory type 0x02 in base 0x0000000000000002 is reserved; WRMSR faults"}}},
        CheckCase{"ReservedType7",
                  MakeRecord({{0x80000007, 0xFF80000800}}),
                  Width(40),
                  {{E, 0, "memory type 0x07 in base 0x0000000080000007 is reserved; WRMSR faults"}}},
        CheckCase{"ReservedTypeInADisabledRange",
                  MakeRecord({{0x3, 0xFF80000000}}),
                  Width(40),
                  {{E, 0, "memory type 0x03 in base 0x0000000000000003 is reserved; WRMSR faults"},
                   {W, 0, "disabled, but its base is 0x0000000000000003; the processor ignores it"}}},
        CheckCase{"BaseBits11To8",
                  MakeRecord({{0x106, 0xFF80000800}}),
                  Width(40),
                  {{E, 0, "base 0x0000000000000106 sets reserved bits 11:8; WRMSR faults"}}},
        CheckCase{"MaskBits10To0",
                  MakeRecord({{0x6, 0xFF80000801}}),
                  Width(40),
                  {{E, 0, "mask 0x000000ff80000801 sets reserved bits 10:0; WRMSR faults"}}},
        CheckCase{"Bits63To52",
                  MakeRecord({{0x0010000000000006, 0xFF80000800}}),
                  Width(40),
                  {{E, 0, "base 0x0010000000000006 sets reserved bits 63:52; WRMSR faults"}}},
        CheckCase{"NonContiguousMask",
                  MakeRecord({{0x6, 0xFE80000800}}),
                  Width(40),
                  {{E, 0, "mask 0x000000fe80000800 is not contiguous: it has clear bits between bit 31 and bit 39"}}},
        CheckCase{
            "MaskAboveWidth",
            MakeRecord({Range(0, 2 * G, WB, 40)}),
            Width(36),
            {{E, 0, "mask 0x000000ff80000800 has bits at or above the 36-bit physical address width; WRMSR faults"}}},
        CheckCase{
            "BaseAboveWidth",
            MakeRecord({{0x1000000006, Range(0, 4 * K, WB, 36).mask}}),
            Width(36),
            {{E, 0, "base 0x0000001000000006 has bits at or above the 36-bit physical address width; WRMSR faults"}}},
        CheckCase{
            "MaskBelowWidth",
            MakeRecord({Range(0, 2 * G, WB, 36)}),
            Width(40),
            {{E, 0, "mask 0x0000000f80000800 stops at bit 35, below the 40-bit width: the range repeats every 64G"}}},
        CheckCase{"MasksOfTwoWidths",
                  MakeRecord({Range(0, 2 * G, WB, 40), Range(4 * G, G, WB, 36)}),
                  {},
                  {{W, 1,
                    "mask 0x0000000fc0000800 stops at bit 35 but range 0's reaches bit 39: with a wider address width "
                    "the range repeats every 64G (give --phys-bits to check against the processor)"}}},
        CheckCase{
            "BaseNotAligned",
            MakeRecord({{0x40000006, 0xFF80000800}}),
            Width(40),
            {{E, 0, "base 0x40000000 is not aligned to the range's size, 2G; the processor ignores its low bits"}}},
        CheckCase{"DisabledWithABase",
                  MakeRecord({Range(0, 4 * G, WB), {0xC0000001, 0xFFF0000000}}),
                  Width(40),
                  {{W, 1, "disabled, but its base is 0x00000000c0000001; the processor ignores it"}}},
        CheckCase{"PastVcnt",
                  NineGigabyteRanges(),
                  Vcnt(8),
                  {{E, 8, "valid, but a processor with 8 variable ranges never receives it"}}},
        CheckCase{"VcntCoversAll", NineGigabyteRanges(), Vcnt(9), {}},
        CheckCase{"PastVcntIsNeverWritten", WithSlot(NineGigabyteRanges(), 8, {0x2, 0}), Vcnt(8), {}},
        CheckCase{"WithoutVcntEverySlotIsWritten",
                  WithSlot(NineGigabyteRanges(), 8, {0x2, 0}),
                  Width(40),
                  {{E, 8, "memory type 0x02 in base 0x0000000000000002 is reserved; WRMSR faults"},
                   {W, 8, "disabled, but its base is 0x0000000000000002; the processor ignores it"}}},
        CheckCase{"TooFragmentedToList",
                  MakeRecord({{0x6, 0x8000001800}}),
                  Width(40),
                  {{E, 0, "mask 0x0000008000001800 is not contiguous: it has clear bits between bit 12 and bit 39"},
                   {E, std::nullopt,
                    "the masks cut the address space into more than 4096 pieces; overlaps were not all checked"}}}),
    [](const auto &info) { return std::string(info.param.what); });

// An undefined overlap is an error without a range that names all ranges involved; a defined one
// is a warning on the higher-numbered range. WbWithWc places 256M at 3G, so the conflict is
// 0xc0000000-0xcfffffff. In UcCoversPartOfAConflict, WB and WP meet in 0-2G and UC hides 512M-1G,
// which leaves 0x0-0x1fffffff and one more place, 1G-2G. ThreeWayConflict expects a single error
// and no warning for the WB and WT pair. In RangesPastVcntDoNotOverlap the WC range would conflict
// with range 0, but slot 8 is not written and so takes no part.
INSTANTIATE_TEST_SUITE_P(
    Overlaps, Findings,
    ::testing::Values(
        CheckCase{"WbWithWc",
                  MakeRecord({Range(0, 4 * G, WB), Range(3 * G, 256 * M, WC)}),
                  Width(40),
                  {{E, std::nullopt, Undefined("ranges 0 (WB) and 1 (WC) overlap at 0xc0000000-0xcfffffff")}}},
        CheckCase{"WbWithWp",
                  MakeRecord({Range(0, 4 * G, WB), Range(0, 1 * M, WP)}),
                  Width(40),
                  {{E, std::nullopt, Undefined("ranges 0 (WB) and 1 (WP) overlap at 0x0-0xfffff")}}},
        CheckCase{"WtWithWc",
                  MakeRecord({Range(0, G, WT), Range(0, G, WC)}),
                  Width(40),
                  {{E, std::nullopt, Undefined("ranges 0 (WT) and 1 (WC) overlap at 0x0-0x3fffffff")}}},
        CheckCase{"UcWins",
                  MakeRecord({Range(0, 4 * G, WB), Range(3 * G, G, UC)}),
                  Width(40),
                  {{W, 1, "overlaps range 0; UC with WB resolves to UC"}}},
        CheckCase{"WtOverWb",
                  MakeRecord({Range(0, G, WB), Range(G - 16 * M, 16 * M, WT)}),
                  Width(40),
                  {{W, 1, "overlaps range 0; WT with WB resolves to WT"}}},
        CheckCase{"SameType",
                  MakeRecord({Range(0, 4 * G, WB), Range(0, 2 * G, WB)}),
                  Width(40),
                  {{W, 1, "overlaps range 0; both are WB, so one is redundant where they meet"}}},
        CheckCase{
            "DisjointRangesDoNotOverlap", MakeRecord({Range(0, 2 * G, WB), Range(2 * G, 2 * G, WC)}), Width(40), {}},
        CheckCase{
            "UcCoversAConflict",
            MakeRecord({Range(0, 4 * G, WB), Range(3 * G, G, WC), Range(3 * G, G, UC)}),
            Width(40),
            {{W, 1, "overlaps range 0; WC with WB is undefined, but a UC range covers every place where they meet"},
             {W, 2, "overlaps range 0; UC with WB resolves to UC"},
             {W, 2, "overlaps range 1; UC with WC resolves to UC"}}},
        CheckCase{"UcCoversPartOfAConflict",
                  MakeRecord({Range(0, 4 * G, WB), Range(0, 2 * G, WP), Range(512 * M, 512 * M, UC)}),
                  Width(40),
                  {{E, std::nullopt, Undefined("ranges 0 (WB) and 1 (WP) overlap at 0x0-0x1fffffff and 1 more places")},
                   {W, 2, "overlaps range 0; UC with WB resolves to UC"},
                   {W, 2, "overlaps range 1; UC with WP resolves to UC"}}},
        CheckCase{"ThreeWayConflict",
                  MakeRecord({Range(0, 4 * G, WB), Range(0, 4 * G, WT), Range(0, G, WC)}),
                  Width(40),
                  {{E, std::nullopt, Undefined("ranges 0 (WB), 1 (WT) and 2 (WC) overlap at 0x0-0x3fffffff")}}},
        CheckCase{"DisabledRangesDoNotOverlap",
                  MakeRecord({Range(0, 4 * G, WB), {0, Range(0, G, WC).mask & ~kValid}}),
                  Width(40),
                  {}},
        CheckCase{"RangesPastVcntDoNotOverlap",
                  WithSlot(NineGigabyteRanges(), 8, Range(0, G, WC)),
                  Vcnt(8),
                  {{E, 8, "valid, but a processor with 8 variable ranges never receives it"}}}),
    [](const auto &info) { return std::string(info.param.what); });

struct RuleCase {
  std::vector<uint8_t> types;
  // Empty when the combination is undefined, and also when there are no types to combine.
  std::optional<uint8_t> result;
};
void PrintTo(const RuleCase &c, std::ostream *os) {
  for (const uint8_t type : c.types) {
    *os << mtrr::TypeName(type) << " ";
  }
}

class OverlapRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(OverlapRules, ResolveAsTheProcessorDoes) { EXPECT_EQ(mtrr::ResolveTypes(GetParam().types), GetParam().result); }

// UC wins over anything, WT with WB gives WT, and equal types give themselves, even the reserved
// type 2. The other mixtures, and an empty list, have no result. The triples check that the answer
// depends neither on order nor on looking at the first two types alone: {WB, WC, UC} is UC
// although WB with WC is undefined.
INSTANTIATE_TEST_SUITE_P(Types, OverlapRules,
                         ::testing::Values(RuleCase{{UC}, UC}, RuleCase{{WB, WB}, WB}, RuleCase{{WC, WC, WC}, WC},
                                           RuleCase{{UC, WB}, UC}, RuleCase{{WB, WC, UC}, UC}, RuleCase{{WP, UC}, UC},
                                           RuleCase{{WT, WB}, WT}, RuleCase{{WB, WT, WB}, WT},
                                           RuleCase{{WC, WB}, std::nullopt}, RuleCase{{WP, WB}, std::nullopt},
                                           RuleCase{{WT, WC}, std::nullopt}, RuleCase{{WP, WT}, std::nullopt},
                                           RuleCase{{WB, WT, WC}, std::nullopt}, RuleCase{{2, 2}, 2},
                                           RuleCase{{}, std::nullopt}));

// What the processor makes of one address, range by range.
std::pair<std::optional<uint8_t>, uint32_t> AtAddress(const mtrr::Record &record, unsigned count, unsigned bits,
                                                      uint8_t defaultType, uint64_t address) {
  // Bit i stands for range i, the same form as MapInterval::ranges, so the two can be compared
  // directly.
  uint32_t covering = 0;
  std::vector<uint8_t> types;
  for (unsigned i = 0; i < count; i++) {
    // The address bits that must equal the base: those set in the mask and inside the address
    // width. With a 36-bit mask and bits = 40, bits 39:36 stay out of it, which is what makes such
    // a range repeat.
    const uint64_t match = record.mask[i] & MTRR_PHYS_ADDRESS_MASK & ((1ULL << bits) - 1);
    // The XOR leaves the bits in which address and base differ, and the range covers the address
    // when none of them is a compared bit. For a 2G range at 0, 0x7fffffff matches and 0x80000000
    // differs in bit 31.
    if ((record.mask[i] & kValid) && ((address ^ record.base[i]) & match) == 0) {
      covering |= 1u << i;
      types.push_back(static_cast<uint8_t>(record.base[i] & 0xFF));
    }
  }
  // The default type applies where no range covers the address. A covered address with an
  // undefined mixture stays empty instead, so a conflict is not mistaken for the default type.
  return {covering ? mtrr::ResolveTypes(types) : std::optional<uint8_t>(defaultType), covering};
}

struct MapCase {
  const char *what;
  mtrr::Record record;
  // How many slots are taken into account, from slot 0 up; DesktopFirstTwo uses 2 to leave out the
  // later ranges.
  unsigned count;
  unsigned bits;
  uint8_t defaultType;
  size_t intervals;
};
void PrintTo(const MapCase &c, std::ostream *os) { *os << c.what; }

class EffectiveMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(EffectiveMap, AgreesWithTheProcessorAtEveryIntervalEdge) {
  const MapCase &c = GetParam();
  const mtrr::MemoryMap map = mtrr::EffectiveMap(c.record, c.count, c.bits, c.defaultType);
  // A map cut short at the interval cap would not reach the top of the address space, so the
  // checks below need a complete one.
  ASSERT_TRUE(map.complete);
  ASSERT_EQ(map.intervals.size(), c.intervals);
  // Where the next interval has to start. Beginning at 0 and moving to one past each inclusive end
  // shows that there are no gaps and no overlaps.
  uint64_t next = 0;
  for (size_t k = 0; k < map.intervals.size(); k++) {
    const mtrr::MapInterval &interval = map.intervals[k];
    EXPECT_EQ(interval.start, next) << "interval " << k;
    // Fatal because the midpoint below subtracts unsigned values and would wrap if the end came
    // before the start.
    ASSERT_LE(interval.start, interval.end);
    // The two edges catch a boundary that is off by one; the midpoint catches a change of type
    // that the map missed inside the interval.
    for (const uint64_t address :
         {interval.start, interval.start + (interval.end - interval.start) / 2, interval.end}) {
      const auto [type, covering] = AtAddress(c.record, c.count, c.bits, c.defaultType, address);
      EXPECT_EQ(interval.type, type) << std::hex << address;
      EXPECT_EQ(interval.ranges, covering) << std::hex << address;
    }
    // Neighbours equal in both type and ranges should have been one interval. Equal type alone is
    // allowed: in Desktop, 4G-8G and 8G-9G are both WB but come from ranges 2 and 3.
    if (k > 0) {
      const mtrr::MapInterval &before = map.intervals[k - 1];
      EXPECT_FALSE(before.type == interval.type && before.ranges == interval.ranges) << "unmerged at " << k;
    }
    next = interval.end + 1;
  }
  // The last interval must end at the highest address of the given width.
  EXPECT_EQ(next, 1ULL << c.bits);
}

// Seven intervals with default type UC: 0-3G WB, 3G-4G UC, 4G-8G WB, 8G-9G WB, then the default up
// to 32G, 256M of WC, and the default again to the top.
mtrr::Record Desktop() {
  return MakeRecord({Range(0, 4 * G, WB), Range(3 * G, G, UC), Range(4 * G, 4 * G, WB), Range(8 * G, G, WB),
                     Range(32 * G, 256 * M, WC)});
}

// AliasedUnderAWiderWidth has 2^(40-36) = 16 copies of the range, each followed by a gap, hence 32
// intervals. NonContiguous does not compare bit 32, so its 2G range appears at 0 and again at 4G,
// with a gap after each: 4. Conflict splits 0-4G into WB, undefined and WB, and the default
// follows.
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

TEST(EffectiveMapLimits, StopsAtTheIntervalCapAndSaysSo) {
  const mtrr::Record aliased = MakeRecord({Range(0, G, WB, 36)});
  // This record needs 32 intervals, so a cap of 5 must cut the map short and clear complete.
  const mtrr::MemoryMap map = mtrr::EffectiveMap(aliased, 20, 40, UC, 5);
  EXPECT_FALSE(map.complete);
  EXPECT_EQ(map.intervals.size(), 5u);
  // A cap equal to the number needed is enough; reaching it exactly does not count as cut short.
  EXPECT_TRUE(mtrr::EffectiveMap(aliased, 20, 40, UC, 32).complete);
}

// The result is the width of the widest mask that is both valid and among the first count slots:
// 46 with both ranges in view, 36 when the count of 1 hides the second. A disabled range does not
// count, and with no valid mask the answer is 36.
TEST(InferPhysBits, FollowsTheWidestValidMask) {
  EXPECT_EQ(mtrr::InferPhysBits(MakeRecord({Range(0, G, WB, 36), Range(0, G, WB, 46)}), 20), 46u);
  EXPECT_EQ(mtrr::InferPhysBits(MakeRecord({Range(0, G, WB, 36), Range(0, G, WB, 46)}), 1), 36u);
  EXPECT_EQ(mtrr::InferPhysBits(MakeRecord({{0x6, Range(0, G, WB, 46).mask & ~kValid}}), 20), 36u);
  EXPECT_EQ(mtrr::InferPhysBits(mtrr::Record{}, 20), 36u);
  EXPECT_EQ(mtrr::InferPhysBits(MakeRecord({Range(0, 4 * K, WB, 52)}), 20), 52u);
}

}  // namespace
