// compare: a record against what a processor or Linux shows, range by range.
#include <gtest/gtest.h>

#include "tests/tools/RecordFixtures.h"
#include "tools/record/Compare.h"

namespace {

using namespace tooltest;

// The desktop example's first ranges, at 40 bits.
mtrr::Record Desktop() { return MakeRecord({Range(0, 4 * G, WB), Range(3 * G, G, UC), Range(4 * G, 4 * G, WB)}); }

// Returns a changed copy, so a row can nest two calls to alter two registers and leave the rest of
// the desktop record as it was.
mtrr::Record WithSlot(mtrr::Record record, unsigned i, Slot slot) {
  record.base[i] = slot.base;
  record.mask[i] = slot.mask;
  return record;
}

// The observed side of one comparison; the record side is the desktop example at 40 bits in every
// row.
struct CompareCase {
  const char *what;
  mtrr::Record observed;
  // The address width the observed masks were made for, which may differ from the record's 40
  // bits.
  unsigned observedBits;
  // How many registers are compared, counted from 0; differences in later ones go unreported.
  unsigned count;
  std::vector<std::string> lines;  // the output, summary last
};
// Lets GoogleTest name the case in its output instead of dumping the struct's bytes.
void PrintTo(const CompareCase &c, std::ostream *os) { *os << c.what; }

class Comparison : public ::testing::TestWithParam<CompareCase> {};

// Checks the formatted text as a whole, so the order of the ranges, the wording and the summary
// are all fixed by the table.
TEST_P(Comparison, ReportsEachValidRange) {
  const CompareCase &c = GetParam();
  const std::vector<mtrr::RangeComparison> ranges =
      mtrr::CompareRanges(Desktop(), 40, c.observed, c.observedBits, c.count);
  std::string expected;
  // Ends each line with a newline, the summary included, to match the formatter's output.
  for (const std::string &line : c.lines) {
    expected += line + "\n";
  }
  EXPECT_EQ(mtrr::FormatComparison(ranges, "Linux"), expected);
  // Checks the ranges' own verdicts against the summary. The search text has a space on both
  // sides, so "disagrees" does not match it.
  const bool agrees = std::all_of(ranges.begin(), ranges.end(), [](const auto &range) { return range.agrees(); });
  EXPECT_EQ(agrees, c.lines.back().find(" agrees ") != std::string::npos);
}

// Ranges are compared by base, size and type rather than by raw masks: 4G is 0xFF00000800 at 40
// bits and 0xF00000800 at 36, and the two agree. A range is listed if it is valid on either side.
// In the row with one missing and one too many, slot 2 has lost bit 11 and slot 5 is valid only in
// Linux, so ranges 0, 1, 2 and 5 are counted and 2 of 4 disagree. Slots disabled on both sides are
// left out.
INSTANTIATE_TEST_SUITE_P(
    Compare, Comparison,
    ::testing::Values(
        CompareCase{"the same registers",
                    Desktop(),
                    40,
                    20,
                    {"range 0: 0x0 4G write-back: agrees", "range 1: 0xc0000000 1G uncachable: agrees",
                     "range 2: 0x100000000 4G write-back: agrees", "Linux agrees with the record on 3 valid ranges"}},
        CompareCase{"masks made for 36 bits on a wider processor apply the same ranges",
                    MakeRecord({Range(0, 4 * G, WB, 36), Range(3 * G, G, UC, 36), Range(4 * G, 4 * G, WB, 36)}),
                    36,
                    20,
                    {"range 0: 0x0 4G write-back: agrees", "range 1: 0xc0000000 1G uncachable: agrees",
                     "range 2: 0x100000000 4G write-back: agrees", "Linux agrees with the record on 3 valid ranges"}},
        CompareCase{"one wrong base",
                    WithSlot(Desktop(), 1, Range(2 * G, G, UC)),
                    40,
                    20,
                    {"range 0: 0x0 4G write-back: agrees",
                     "range 1: the record says 0xc0000000 1G uncachable, Linux shows 0x80000000 1G uncachable: "
                     "DISAGREES (base)",
                     "range 2: 0x100000000 4G write-back: agrees", "Linux disagrees with the record on 1 of 3 ranges"}},
        CompareCase{"another size and type",
                    WithSlot(Desktop(), 2, Range(4 * G, 2 * G, WT)),
                    40,
                    20,
                    {"range 0: 0x0 4G write-back: agrees", "range 1: 0xc0000000 1G uncachable: agrees",
                     "range 2: the record says 0x100000000 4G write-back, Linux shows 0x100000000 2G write-through: "
                     "DISAGREES (size, type)",
                     "Linux disagrees with the record on 1 of 3 ranges"}},
        CompareCase{"a range missing and one too many",
                    WithSlot(WithSlot(Desktop(), 2, Slot{0x100000006, 0xFF00000000}), 5, Range(32 * G, 256 * M, WC)),
                    40,
                    20,
                    {"range 0: 0x0 4G write-back: agrees", "range 1: 0xc0000000 1G uncachable: agrees",
                     "range 2: the record says 0x100000000 4G write-back, Linux shows none (disabled): DISAGREES",
                     "range 5: the record says disabled, Linux shows 0x800000000 256M write-combining: DISAGREES",
                     "Linux disagrees with the record on 2 of 4 ranges"}},
        CompareCase{"only the ranges the processor receives",
                    WithSlot(Desktop(), 2, Range(0, 4 * K, UC)),
                    40,
                    2,
                    {"range 0: 0x0 4G write-back: agrees", "range 1: 0xc0000000 1G uncachable: agrees",
                     "Linux agrees with the record on 2 valid ranges"}}),
    [](const auto &info) {
      // GoogleTest does not accept spaces in a test name, so the descriptions get underscores;
      // they must still differ from one another afterwards.
      std::string name = info.param.what;
      std::replace(name.begin(), name.end(), ' ', '_');
      return name;
    });

// Two records under one default type, with the intervals where their effective types differ.
// Interval ends are inclusive, as in 4 * G - 1.
struct MapCase {
  const char *what;
  mtrr::Record first;
  mtrr::Record second;
  uint8_t defaultType;
  std::vector<mtrr::MapDifference> differences;
};
void PrintTo(const MapCase &c, std::ostream *os) { *os << c.what; }

class MapComparison : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapComparison, FindsTheIntervalsOfDifferentTypes) {
  const MapCase &c = GetParam();
  // Both records go through the same slots, 40-bit width and default type, so a difference found
  // can come only from their registers.
  const auto map = [&](const mtrr::Record &record) {
    return mtrr::EffectiveMap(record, mtrr::kSlots, 40, c.defaultType);
  };
  const std::vector<mtrr::MapDifference> found = mtrr::CompareMaps(map(c.first), map(c.second));
  // Stops here on a wrong count, since the loop indexes both lists.
  ASSERT_EQ(found.size(), c.differences.size());
  for (size_t k = 0; k < found.size(); k++) {
    EXPECT_EQ(found[k].start, c.differences[k].start) << k;
    EXPECT_EQ(found[k].end, c.differences[k].end) << k;
    EXPECT_EQ(found[k].first, c.differences[k].first) << k;
    EXPECT_EQ(found[k].second, c.differences[k].second) << k;
  }
}

// An empty type marks an interval whose overlapping ranges have no defined memory type.
constexpr std::optional<uint8_t> kUndefined = std::nullopt;

// Maps are compared by resulting type, so two 4G write-back ranges equal one of 8G. Adjoining
// intervals merge when the pair of types is the same: WB against UC on both sides of 2G gives one
// interval, while WB then WT against WP gives two. The last row is the exception to plain
// equality: undefined on both sides still counts as a difference, though two empty optionals
// compare equal.
INSTANTIATE_TEST_SUITE_P(
    EffectiveMaps, MapComparison,
    ::testing::Values(
        MapCase{"TheSameRecord", Desktop(), Desktop(), UC, {}},
        MapCase{"OtherRangesTheSameMap", Desktop(), MakeRecord({Range(0, 8 * G, WB), Range(3 * G, G, UC)}), UC, {}},
        MapCase{"OneIntervalOfAnotherType",
                Desktop(),
                MakeRecord({Range(0, 8 * G, WB), Range(3 * G, G, UC), Range(4 * G, 16 * M, WT)}),
                UC,
                {{4 * G, 4 * G + 16 * M - 1, WB, WT}}},
        MapCase{"NeighboursOfOnePairAreOne",
                MakeRecord({Range(0, 2 * G, WB), Range(2 * G, 2 * G, WB)}),
                MakeRecord({}),
                UC,
                {{0, 4 * G - 1, WB, UC}}},
        MapCase{"NeighboursOfTwoPairsAreTwo",
                MakeRecord({Range(0, 2 * G, WB), Range(2 * G, 2 * G, WT)}),
                MakeRecord({}),
                WP,
                {{0, 2 * G - 1, WB, WP}, {2 * G, 4 * G - 1, WT, WP}}},
        MapCase{"TheDefaultTypeWhereTheOtherHasARange",
                MakeRecord({Range(0, 4 * G, WB)}),
                MakeRecord({Range(0, 4 * G, WB), Range(T - G, G, WB)}),
                UC,
                {{T - G, T - 1, UC, WB}}},
        MapCase{"UndefinedOnBothSidesDiffers",
                MakeRecord({Range(0, G, WB), Range(0, G, WC)}),
                MakeRecord({Range(0, G, WB), Range(0, G, WC)}),
                UC,
                {{0, G - 1, kUndefined, kUndefined}}}),
    [](const auto &info) { return std::string(info.param.what); });

// Fixes the table's layout. At 40 bits addresses are padded to ten hex digits, the file names head
// the type columns, and an empty type prints as "undefined".
TEST(MapDifferences, AreATableOfBothTypes) {
  const std::vector<mtrr::MapDifference> differences = {{0, 4 * G - 1, WB, UC}, {T - G, T - 1, kUndefined, WC}};
  EXPECT_EQ(mtrr::FormatMapDifferences(differences, 40, "a.mtrr", "b.bin"),
            "start         end           size  a.mtrr     b.bin\n"
            "0x0000000000  0x00ffffffff    4G  WB         UC\n"
            "0xffc0000000  0xffffffffff    1G  undefined  WC\n");
  // The last argument limits the rows: with 1, the first interval is printed and the other one is
  // counted in the closing line.
  EXPECT_EQ(mtrr::FormatMapDifferences(differences, 40, "a.mtrr", "b.bin", 1),
            "start         end           size  a.mtrr     b.bin\n"
            "0x0000000000  0x00ffffffff    4G  WB         UC\n"
            "(and 1 more interval)\n");
}

// The spelling has to match what Linux prints in /proc/mtrr, including "uncachable" and
// "write-protect".
TEST(LinuxTypeNames, AreTheNamesOfProcMtrr) {
  EXPECT_EQ(mtrr::LinuxTypeName(UC), "uncachable");
  EXPECT_EQ(mtrr::LinuxTypeName(WC), "write-combining");
  EXPECT_EQ(mtrr::LinuxTypeName(WT), "write-through");
  EXPECT_EQ(mtrr::LinuxTypeName(WP), "write-protect");
  EXPECT_EQ(mtrr::LinuxTypeName(WB), "write-back");
  // 2 is a reserved memory type, so it has no name and gets a question mark.
  EXPECT_EQ(mtrr::LinuxTypeName(2), "?");
}

}  // namespace
