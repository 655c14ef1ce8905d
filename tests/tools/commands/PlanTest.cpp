// plan: maps worked out by hand, the record through encode and the
// effective map, and the bad inputs. The planner against brute-force minima
// is tests/planner/PlannerOptimalityTest.cpp.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "tests/tools/RecordFixtures.h"
#include "tests/tools/commands/ToolTestSupport.h"
#include "tools/commands/Commands.h"
#include "tools/forms/MapForm.h"
#include "tools/record/Plan.h"

// How gtest shows the planner's values, found beside them.
namespace mtrr {
// The end of a span is its last byte, not one past it, so 0 to 4 GiB prints as ending at
// 0xffffffff. Overload lookup needs these functions in the namespace of the types; in the
// anonymous namespace below gtest would not find them.
void PrintTo(const Span &s, std::ostream *os) { *os << Hex(s.start) << "-" << Hex(s.end) << " " << TypeName(s.type); }
void PrintTo(const PlannedRange &r, std::ostream *os) {
  *os << Hex(r.base) << " " << FormatSize(r.size) << " " << TypeName(r.type);
}
}  // namespace mtrr

namespace {

using namespace tooltest;

std::string DesktopMap() { return std::string(MTRR_EXAMPLES_DIR) + "/desktop.map"; }

// Neither the width nor the default type is passed in, so the text has to carry its own phys-bits
// line. The name m.map only serves error messages.
mtrr::RequestedMap MapOf(const std::string &text) {
  return mtrr::ResolveMap(mtrr::ParseMap(text, "m.map"), std::nullopt, std::nullopt);
}

// The planned record as encode reads it, then what the processor makes of
// it, as spans of one type.
std::vector<mtrr::Span> EffectiveSpans(const mtrr::RequestedMap &map, const std::vector<mtrr::PlannedRange> &ranges) {
  // Going through the text rather than using the ranges directly puts the writer and the reader of
  // the record under test along with the planner.
  const std::string text = mtrr::PlanText(map, ranges);
  const mtrr::LoadedRecord loaded = Load(Bytes(text), "planned", std::nullopt);
  // The calls below use the width and default type of the map, not those of the loaded record.
  // These two checks make sure they are the same, or the effective map would be worked out for
  // another record than the text describes.
  EXPECT_EQ(loaded.physBits, map.physBits);
  EXPECT_EQ(loaded.defaultType, map.defaultType);
  for (const mtrr::Finding &finding :
       mtrr::Check(loaded.record, {map.physBits, std::nullopt, mtrr::kMaxMapIntervals, map.defaultType})) {
    // Warnings are tolerated, since a valid plan may overlap ranges on purpose, as a UC range over
    // a WB one does. A finding of another severity fails the test and shows the whole record.
    EXPECT_EQ(finding.severity, mtrr::Finding::Severity::Warning) << finding.message << "\n" << text;
  }
  const mtrr::MemoryMap effective = mtrr::EffectiveMap(loaded.record, mtrr::kSlots, map.physBits, map.defaultType);
  // An incomplete map would leave addresses out, and the comparison with the wanted spans would
  // then say nothing about them.
  EXPECT_TRUE(effective.complete);
  std::vector<mtrr::Span> spans;
  for (const mtrr::MapInterval &interval : effective.intervals) {
    EXPECT_TRUE(interval.type.has_value()) << text;
    // An interval without a type has already failed the line above, but EXPECT lets the function
    // go on. 0xFF is no memory type, so such an interval stays apart from its neighbours instead
    // of merging into one with a real type.
    const uint8_t type = interval.type.value_or(0xFF);
    // The effective map is cut wherever a range begins or ends, while the caller compares with one
    // span per run of a type. The merge looks only at the type of the last span, so it relies on
    // the intervals coming in address order and without gaps.
    if (!spans.empty() && spans.back().type == type) {
      spans.back().end = interval.end;
    } else {
      spans.push_back({interval.start, interval.end, type});
    }
  }
  return spans;
}

// One map with its answer. The expected ranges are compared as a vector, so their order counts as
// well: they are listed by ascending base.
struct HandCase {
  const char *what;
  std::string map;
  std::vector<mtrr::PlannedRange> ranges;  // the minimum, worked out by hand
  // An upper bound for the planner: overlapping ranges may save registers over this split but must
  // not cost more. Where the two counts are equal, as in FrameBufferInsideWb with 5 and 5, overlap
  // gains nothing.
  size_t alignedSplit;                     // the ranges the plain aligned split of the regions takes
};
void PrintTo(const HandCase &c, std::ostream *os) { *os << c.what; }

class HandWorked : public ::testing::TestWithParam<HandCase> {};

// Three separate claims are checked: the ranges are the expected minimum, they reproduce each span
// of the map when read back as a record, and they are no more than the aligned split.
TEST_P(HandWorked, GiveTheMinimumAndTheMapExactly) {
  const HandCase &c = GetParam();
  const mtrr::RequestedMap map = MapOf(c.map);
  const std::vector<mtrr::PlannedRange> ranges = mtrr::PlanExact(map);
  EXPECT_EQ(ranges, c.ranges);
  EXPECT_EQ(EffectiveSpans(map, ranges), map.spans);

  // The split encode's error offers: every region not of the default type, block by block.
  size_t split = 0;
  for (const mtrr::Span &span : map.spans) {
    // Memory of the default type needs no range and counts 0. The + 1 turns the inclusive end into
    // a size. For the desktop map the sum is 7 blocks for the RAM below 0xFE000000, 3 for 4 GiB to
    // 16 GiB + 32 MiB (4G, 8G, 32M) and 1 for the WC region, together 11.
    split += span.type == map.defaultType ? 0 : mtrr::AlignedBlocks(span.start, span.end - span.start + 1).size();
  }
  EXPECT_EQ(split, c.alignedSplit);
  EXPECT_LE(ranges.size(), split);
}

// The split counts follow from powers of two. In FourKHole the first GiB is one block, and the
// rest from 0x40001000 to 2 GiB takes one block of each size from 4K to 512M, which is 18, so 19
// in all. In ServerTerabytes each 1020G region takes the 8 sizes from 4G to 512G, and the low 2G
// one more, so 17. An overlap only helps where the processor defines the result: UC wins over any
// type, and WT wins over WB.
INSTANTIATE_TEST_SUITE_P(
    Maps, HandWorked,
    ::testing::Values(
        // Low RAM to 0xFE000000 is seven blocks; one UC range over a 4 GiB WB one does it.
        HandCase{"DesktopLowRam",
                 "phys-bits 36\ndefault-type UC\n0 4064M WB\n",
                 {{0, 4 * G, WB}, {0xFE000000, 32 * M, UC}},
                 7},
        // examples/desktop.map: the 16 GiB block also covers the hole and the RAM above 4 GiB.
        HandCase{"DesktopExample",
                 ReadText(DesktopMap()),
                 {{0, 16 * G, WB}, {0xFE000000, 32 * M, UC}, {16 * G, 32 * M, WB}, {256 * G, 256 * M, WC}},
                 11},
        HandCase{"FourKHole",
                 "phys-bits 36\ndefault-type UC\n0 2G WB\n0x40000000 4K UC\n",
                 {{0, 2 * G, WB}, {0x40000000, 4 * K, UC}},
                 19},
        // WC under WB is undefined, so no WB range may cover the frame buffer.
        HandCase{"FrameBufferInsideWb",
                 "phys-bits 36\ndefault-type UC\n0 4G WB\n0xC0000000 256M WC\n",
                 {{0, 2 * G, WB},
                  {2 * G, G, WB},
                  {0xC0000000, 256 * M, WC},
                  {0xD0000000, 256 * M, WB},
                  {0xE0000000, 512 * M, WB}},
                 5},
        HandCase{"FrameBufferInsideWbByDefault",
                 "phys-bits 36\ndefault-type WB\n0xC0000000 256M WC\n",
                 {{0xC0000000, 256 * M, WC}},
                 1},
        // The same for WP: RAM to 3.5 GiB and flash at the top of 4 GiB.
        HandCase{"FlashBelowFourG",
                 "phys-bits 36\ndefault-type UC\n0 3584M WB\n0xFF000000 16M WP\n",
                 {{0, 2 * G, WB}, {2 * G, G, WB}, {3 * G, 512 * M, WB}, {0xFF000000, 16 * M, WP}},
                 4},
        HandCase{"WriteThroughOverWb",
                 "phys-bits 36\ndefault-type UC\n0 4G WB\n0x3F000000 16M WT\n",
                 {{0, 4 * G, WB}, {0x3F000000, 16 * M, WT}},
                 9},
        // 2 TiB of RAM with the 32-bit PCI window and a 4 GiB hole at 1 TiB.
        HandCase{"ServerTerabytes",
                 "phys-bits 46\ndefault-type UC\n0 2G WB\n4G 1020G WB\n0x10100000000 1020G WB\n",
                 {{0, 2 * T, WB}, {2 * G, 2 * G, UC}, {T, 4 * G, UC}},
                 17},
        HandCase{"WholeSpace", "phys-bits 36\ndefault-type UC\n0 64G WB\n", {{0, 64 * G, WB}}, 1},
        HandCase{"LaterLinesWin", "phys-bits 36\ndefault-type UC\n0 1G WB\n0 1G UC\n", {}, 0},
        // A later region over all of an earlier one leaves nothing of it.
        HandCase{
            "LaterRegionEncloses", "phys-bits 36\ndefault-type UC\n0x1000000 16M WC\n0 4G WB\n", {{0, 4 * G, WB}}, 1},
        // Over its upper half and beyond.
        HandCase{"LaterRegionStraddles",
                 "phys-bits 36\ndefault-type UC\n0 2G WB\n1G 2G WT\n",
                 {{0, G, WB}, {G, G, WT}, {2 * G, G, WT}},
                 3},
        // Inside it: the earlier region on both sides.
        HandCase{"LaterRegionSplits",
                 "phys-bits 36\ndefault-type UC\n0 4G WB\n1G 16M WC\n",
                 {{0, G, WB},
                  {G, 16 * M, WC},
                  {G + 16 * M, 16 * M, WB},
                  {G + 32 * M, 32 * M, WB},
                  {G + 64 * M, 64 * M, WB},
                  {G + 128 * M, 128 * M, WB},
                  {G + 256 * M, 256 * M, WB},
                  {G + 512 * M, 512 * M, WB},
                  {2 * G, 2 * G, WB}},
                 9},
        HandCase{"Empty", "phys-bits 52\ndefault-type WB\n", {}, 0}),
    [](const auto &info) { return std::string(info.param.what); });

// Covers the three outcomes of a fit: the exact plan when the budget is enough, a cheaper map with
// its losses listed when it is not, and no plan at all when even the uncached memory cannot be
// expressed.
TEST(Fit, ChangesNothingWhenTheMapFitsAndGivesUpTheLeastOtherwise) {
  const mtrr::RequestedMap desktop = MapOf(ReadText(DesktopMap()));
  const std::optional<mtrr::FitPlan> roomy = mtrr::PlanFit(desktop, 4);
  // ASSERT rather than EXPECT, because the lines after it dereference the optional, which is
  // undefined when it is empty.
  ASSERT_TRUE(roomy);
  EXPECT_EQ(roomy->ranges, mtrr::PlanExact(desktop));
  EXPECT_EQ(roomy->lostBytes, 0u);

  // With three, the 32 MiB above 16 GiB is the cheapest loss.
  const std::optional<mtrr::FitPlan> three = mtrr::PlanFit(desktop, 3);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->lostBytes, 32 * M);
  // The end is inclusive, hence the - 1: the lost span is 0x400000000 to 0x401ffffff, which the
  // command prints in its --fit note.
  EXPECT_EQ(three->lost, (std::vector<mtrr::Span>{{16 * G, 16 * G + 32 * M - 1, WB}}));

  // UC memory the default type does not give needs a range even at the cost of everything else.
  const mtrr::RequestedMap holes = MapOf("phys-bits 36\ndefault-type WB\n0xC0000000 1G UC\n0x800000000 4K UC\n");
  // With no ranges everything would be WB, including the two holes, and a fit may only turn cached
  // memory into UC, not the reverse.
  EXPECT_FALSE(mtrr::PlanFit(holes, 0));
  // One range: only the whole space holds both holes.
  const std::optional<mtrr::FitPlan> one = mtrr::PlanFit(holes, 1);
  ASSERT_TRUE(one);
  // One hole ends at 4 GiB and the other starts at 32 GiB, exactly where the upper half of the
  // 36-bit space begins. No aligned power-of-two block smaller than 64 GiB reaches into both
  // halves.
  EXPECT_EQ(one->ranges, (std::vector<mtrr::PlannedRange>{{0, 64 * G, UC}}));
  // The whole 64 GiB becomes UC, but the 1 GiB and the 4 KiB were UC in the map already and are
  // not counted as lost.
  EXPECT_EQ(one->lostBytes, 64 * G - G - 4 * K);
}

// The subcommand through its function, and through the built tool for the
// exit status.
struct PlanRun {
  int status;
  std::string out;
  std::string err;
};
// Writes the text to a file, runs the command on it in this process and collects status and both
// streams. The command is taken by value, so setting its file leaves the caller's options
// untouched and a test can use them for several runs.
PlanRun Plan(const std::string &text, mtrr::PlanCommand command = {}) {
  // The process id keeps test processes running side by side from overwriting each other's file.
  // Runs within one process share the name, which works because each run finishes and removes the
  // file before the next begins.
  const std::string path = ::testing::TempDir() + "mtrr-plan-test-" + std::to_string(getpid()) + ".map";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // RunPlan opens the file. Inserting a std::string also writes embedded NUL bytes, which the
  // UTF-16 test depends on.
  std::ofstream(path) << text;
  command.file = path;
  std::ostringstream out;
  std::ostringstream err;
  PlanRun run{};
  try {
    run.status = mtrr::RunPlan(command, out, err);
  } catch (const mtrr::InputError &e) {
    // Bad input arrives as an exception and is turned into a status here. Its text is stored bare,
    // without the "mtrr-settings: " prefix and the newline that messages written by RunPlan itself
    // carry, so expected texts differ in that way between the tests.
    run.status = mtrr::kExitBadInput;
    err << e.what();
  }
  (void)std::remove(path.c_str());
  run.out = out.str();
  std::string message = err.str();
  // A message may name the file several times; the one for a text that reads two ways does so
  // three times. The search starts over after each replacement and still ends, because "m.map"
  // does not contain the path. Only the error text is rewritten; the output is compared as it was
  // written.
  for (size_t at = message.find(path); at != std::string::npos; at = message.find(path)) {
    message.replace(at, path.size(), "m.map");
  }
  run.err = message;
  return run;
}

TEST(PlanCommand, WritesARecordEncodeTakesAsItStands) {
  const PlanRun run = Plan(ReadText(DesktopMap()));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "phys-bits 39\n"
            "default-type UC\n"
            "0x0            16G  WB\n"
            "0xfe000000     32M  UC\n"
            "0x400000000    32M  WB\n"
            "0x4000000000  256M  WC\n");
  // The exact text above fixes the layout; this shows that the record parser accepts it and finds
  // one range per line after the two header lines.
  EXPECT_EQ(mtrr::ParseText(run.out, "p").ranges.size(), 4u);
}

// Saved as UTF-16 without a byte-order mark, the map is the same map, not a
// payload of no ranges that makes all memory UC.
TEST(PlanCommand, ReadsAMapInUtf16WithoutAMark) {
  const std::string map = ReadText(DesktopMap());
  for (const bool little : {true, false}) {
    std::string wide;
    for (const char c : map) {
      // Each character becomes two bytes, the low one first in the little-endian pass and last in
      // the other. The braces build a two-character string that keeps its NUL; a string literal
      // converted to std::string would stop there. Widening with a zero byte is right only for
      // ASCII text.
      wide += little ? std::string{c, '\0'} : std::string{'\0', c};
    }
    const PlanRun run = Plan(wide);
    EXPECT_EQ(run.status, 0) << run.err;
    // Comparing with the run on the plain text, not with a fixed string, keeps this test valid
    // when the example map changes.
    EXPECT_EQ(run.out, Plan(map).out);
  }
}

TEST(PlanCommand, OverTheBudgetExitsOneOrFits) {
  const std::string desktop = ReadText(DesktopMap());
  mtrr::PlanCommand three;
  three.vcnt = 3;
  const PlanRun over = Plan(desktop, three);
  // Not fitting is status 1, apart from the 2 for bad input, and nothing goes to the output, so a
  // pipe into encode receives no partial record.
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.out, "");
  EXPECT_EQ(over.err,
            "mtrr-settings: m.map: the map needs 4 ranges, more than the budget of 3 (--fit gives up caching on the "
            "fewest bytes to fit it)\n");

  // Only the flag changes; the budget of 3 is still set in the same command from the run before.
  three.fit = true;
  const PlanRun fit = Plan(desktop, three);
  EXPECT_EQ(fit.status, 0);
  // The loss is reported twice: on the error stream for the user, and in the record as # lines,
  // which the parsers skip, so the saved file tells of it and still loads.
  EXPECT_EQ(fit.out,
            "# --fit: the map needs 4 ranges; the 3 below fit the budget of 3 and give up caching on 32M (33554432 "
            "bytes):\n"
            "#   0x400000000-0x401ffffff WB -> UC (32M)\n"
            "phys-bits 39\n"
            "default-type UC\n"
            "0x0            16G  WB\n"
            "0xfe000000     32M  UC\n"
            "0x4000000000  256M  WC\n");
  EXPECT_EQ(fit.err,
            "mtrr-settings: m.map: the map needs 4 ranges, more than the budget of 3; --fit gives up caching on 32M "
            "(33554432 bytes) in 1 interval: 0x400000000-0x401ffffff (WB)\n");

  mtrr::PlanCommand none;
  // A budget of 0 with a UC page under a WB default is the smallest case that --fit cannot solve,
  // so it ends with status 1 and no record despite the flag.
  none.vcnt = 0;
  none.fit = true;
  const PlanRun impossible = Plan("phys-bits 36\ndefault-type WB\n0 4K UC\n", none);
  EXPECT_EQ(impossible.status, 1);
  EXPECT_EQ(impossible.out, "");
  EXPECT_EQ(impossible.err,
            "mtrr-settings: m.map: the map needs 1 range, more than the budget of 0, and its uncached memory alone "
            "takes more\n");
}

TEST(PlanCommand, TheSameMapGivesTheSameRecordWhateverItsOptions) {
  const PlanRun fromFile = Plan("phys-bits 40\ndefault-type WB\n0xC0000000 1G UC\n");
  mtrr::PlanCommand options;
  options.physBits = 40;
  options.defaultType = WB;
  const PlanRun fromOptions = Plan("0xC0000000 1G UC\n", options);
  // Giving a value both in the file and as an option is accepted as long as the two agree;
  // OptionsMustAgreeWithTheFile below covers the ones that do not.
  const PlanRun both = Plan("phys-bits 40\ndefault-type WB\n0xC0000000 1G UC\n", options);
  EXPECT_EQ(fromFile.out, "phys-bits 40\ndefault-type WB\n0xc0000000  1G  UC\n");
  EXPECT_EQ(fromOptions.out, fromFile.out);
  EXPECT_EQ(both.out, fromFile.out);
}

// --default-type best: the record under the default type with the fewest
// ranges, ties to UC, then WB.
struct BestCase {
  // The name serves as the gtest name of the case, so it may hold only letters, digits and
  // underscores and must be unique within its suite.
  const char *what;
  std::string map;
  std::string out;
};
void PrintTo(const BestCase &c, std::ostream *os) { *os << c.what; }

class BestDefaultType : public ::testing::TestWithParam<BestCase> {};

TEST_P(BestDefaultType, WritesTheFewestRangesWithEachCount) {
  mtrr::PlanCommand best;
  best.bestDefaultType = true;
  const PlanRun run = Plan(GetParam().map, best);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, GetParam().out);
  // The record gives the map under the type it names.
  const mtrr::RequestedMap wanted = MapOf(GetParam().map);
  // The output is parsed as a map again, under the default type it names, which may differ from
  // that of the input.
  mtrr::RequestedMap planned = MapOf(GetParam().out);
  // The planned map goes in, not the wanted one, because EffectiveSpans insists that the record's
  // default type equals the map's. The spans also cover memory of the default type, so they can be
  // compared across different defaults: equal spans mean the same type at each address.
  EXPECT_EQ(EffectiveSpans(planned, mtrr::PlanExact(planned)), wanted.spans);
}

// In WbWithAHole, UC as default needs the 64G WB range and the 1G hole, so 2, while WB needs only
// the hole. In TieGoesToUc, one 32G range is enough either way, WB in the lower half under UC or
// UC in the upper half under WB, and the tie goes to UC. In the last case the two halves are WB
// and WC, so either of those as default leaves one range.
INSTANTIATE_TEST_SUITE_P(
    Maps, BestDefaultType,
    ::testing::Values(
        BestCase{"DesktopKeepsUc", ReadText(DesktopMap()),
                 "# --default-type best: ranges under each default type: UC 4, WC 24, WT 25, WP 25, WB 24; UC has the "
                 "fewest\n"
                 "phys-bits 39\n"
                 "default-type UC\n"
                 "0x0            16G  WB\n"
                 "0xfe000000     32M  UC\n"
                 "0x400000000    32M  WB\n"
                 "0x4000000000  256M  WC\n"},
        BestCase{"WbWithAHole", "phys-bits 36\ndefault-type UC\n0 64G WB\n0xC0000000 1G UC\n",
                 "# --default-type best: ranges under each default type: UC 2, WC 2, WT 2, WP 2, WB 1; WB has the "
                 "fewest\n"
                 "phys-bits 36\n"
                 "default-type WB\n"
                 "0xc0000000  1G  UC\n"},
        BestCase{"TieGoesToUc", "phys-bits 36\ndefault-type UC\n0 32G WB\n",
                 "# --default-type best: ranges under each default type: UC 1, WC 2, WT 2, WP 2, WB 1; UC has the "
                 "fewest\n"
                 "phys-bits 36\n"
                 "default-type UC\n"
                 "0x0  32G  WB\n"},
        // The map's default type is only what addresses no region covers have; here none.
        BestCase{"TieWithoutUcGoesToWb", "phys-bits 36\ndefault-type WP\n0 32G WB\n32G 32G WC\n",
                 "# --default-type best: ranges under each default type: UC 2, WC 1, WT 2, WP 2, WB 1; WB has the "
                 "fewest\n"
                 "phys-bits 36\n"
                 "default-type WB\n"
                 "0x800000000  32G  WC\n"}),
    [](const auto &info) { return std::string(info.param.what); });

struct BadMap {
  const char *what;
  std::string text;
  std::string message;  // after "m.map"
};
void PrintTo(const BadMap &c, std::ostream *os) { *os << c.what; }

class BadMaps : public ::testing::TestWithParam<BadMap> {};

// The error is compared whole and without a trailing newline, so a second line or a missing file
// name fails. The output must be empty.
TEST_P(BadMaps, ExitTwoWithOneLine) {
  const PlanRun run = Plan(GetParam().text);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "m.map" + GetParam().message);
}

const std::string kHead = "phys-bits 36\ndefault-type UC\n";

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadMaps,
    ::testing::Values(
        BadMap{"UnalignedStart", kHead + "0x1800 4K WB\n",
               ":3: expected a start that is a multiple of 4K, found '0x1800' (MTRRs cover whole 4K pages)"},
        BadMap{"PartPage", kHead + "0 6K WB\n",
               ":3: expected a size that is a positive multiple of 4K, found '6K' (MTRRs cover whole 4K pages)"},
        BadMap{"SizeZero", kHead + "0 0 WB\n",
               ":3: expected a size that is a positive multiple of 4K, found '0' (MTRRs cover whole 4K pages)"},
        BadMap{"PastTheTop", kHead + "# RAM\n60G 8G WB\n",
               ":4: 0xf00000000 size 8G ends past the top of the 36-bit physical address space (0x1000000000)"},
        BadMap{"UnknownType", kHead + "0 4G XB\n", ":3: expected a memory type (UC, WC, WT, WP or WB), found 'XB'"},
        BadMap{"NoType", kHead + "0 4G\n", ":3: expected a memory type (UC, WC, WT, WP or WB) after the size"},
        BadMap{"MoreWords", kHead + "0 4G WB cached\n",
               ":3: expected the end of the line after the type, found 'cached'"},
        BadMap{"NoWidth", "default-type UC\n0 4G WB\n",
               ": no physical address width: give --phys-bits N or a 'phys-bits N' line before the regions (the map "
               "spans 0 to 2^N)"},
        BadMap{"NarrowWidth", "phys-bits 31\n", ":1: expected a physical address width from 32 to 52 bits, found '31'"},
        BadMap{"WideWidth", "phys-bits 53\n", ":1: expected a physical address width from 32 to 52 bits, found '53'"},
        BadMap{"WidthAfterRegion", "default-type UC\n0 4G WB\nphys-bits 36\n",
               ":3: phys-bits must come before the first region (line 2)"},
        // Binary data (a control byte) is a record (its effective map is planned), and this is none.
        BadMap{"Binary", std::string("phys-bits 36\n\x01", 14),
               ": 14 bytes; a settings payload is at least 168 bytes (328 in full)"}),
    [](const auto &info) { return std::string(info.param.what); });

// The text form of a record and a map are the same lines: how plan reads
// one, unasked (--record, --map) and asked.
struct ReadingCase {
  const char *what;
  std::string text;
  const char *option;  // "", "--record" or "--map"
  int status;
  std::string out;
  std::string err;  // with m.map for the file
};
void PrintTo(const ReadingCase &c, std::ostream *os) { *os << c.what; }

class TwoReadings : public ::testing::TestWithParam<ReadingCase> {};

// Without an option, a text whose two readings differ must end in status 2 with both answers
// shown; with an option, the same text is planned under the named reading.
TEST_P(TwoReadings, AreNeverGuessed) {
  const ReadingCase &c = GetParam();
  mtrr::PlanCommand command;
  // The comparison goes through std::string because two char pointers would be compared by
  // address. An empty option leaves both flags false.
  command.record = c.option == std::string("--record");
  command.map = c.option == std::string("--map");
  const PlanRun run = Plan(c.text, command);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
}

// A record: the hole below 4 GiB is UC under the processor's rules, WB under the map's.
const std::string kHoleFirst = "phys-bits 40\ndefault-type UC\n0xC0000000 1G UC\n0 4G WB\n";
// The record reading leaves WB from 0 to 3 GiB, which takes 2G + 1G. A 4G WB range with a 1G UC
// range over it would also be two, so this text pins which of the equal plans is written.
const std::string kHoleFirstRecord = "phys-bits 40\ndefault-type UC\n0x0         2G  WB\n0x80000000  1G  WB\n";
// Under the map's rule the last line, 0 4G WB, replaces the UC region before it completely, and
// one range is left.
const std::string kAllWb = "phys-bits 40\ndefault-type UC\n0x0  4G  WB\n";

// In RegionsNoRangeCouldBe, 4064M is not a power of two, so no single register could hold that
// line and only the map reading remains. In RangeMarkedDisabled the 8G range is marked disabled
// and adds nothing, so the plan is the 4G alone. The note about a disabled register goes to the
// error stream while the status stays 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, TwoReadings,
    ::testing::Values(
        ReadingCase{"HoleBeforeItsRange", kHoleFirst, "", 2, "",
                    "m.map: reads two ways: at 0xc0000000 a map (a later line wins) gives WB, a record (UC wins, WT "
                    "over WB) gives UC; plan --record m.map plans it as a record, plan --map m.map as a map"},
        ReadingCase{"HoleBeforeItsRangeAsARecord", kHoleFirst, "--record", 0, kHoleFirstRecord, ""},
        ReadingCase{"HoleBeforeItsRangeAsAMap", kHoleFirst, "--map", 0, kAllWb, ""},
        ReadingCase{"WriteThroughOverWriteBack", "phys-bits 40\ndefault-type UC\n0 4G WT\n0 2G WB\n", "", 2, "",
                    "m.map: reads two ways: at 0x0 a map (a later line wins) gives WB, a record (UC wins, WT over WB) "
                    "gives WT; plan --record m.map plans it as a record, plan --map m.map as a map"},
        // Both rules give the hole: planned as today.
        ReadingCase{"HoleAfterItsRange", "phys-bits 40\ndefault-type UC\n0 4G WB\n0xC0000000 1G UC\n", "", 0,
                    kHoleFirstRecord, ""},
        // Regions no range could be have only the map's reading; nor has an overlap the processor leaves undefined.
        ReadingCase{"RegionsNoRangeCouldBe", "phys-bits 40\ndefault-type UC\n0 4064M WB\n0xC0000000 1G UC\n", "", 0,
                    kHoleFirstRecord, ""},
        ReadingCase{"OverlapTheProcessorLeavesUndefined",
                    "phys-bits 40\ndefault-type UC\n0 1G WB\n0x20000000 512M WC\n", "", 0,
                    "phys-bits 40\ndefault-type UC\n0x0         512M  WB\n0x20000000  512M  WC\n", ""},
        // 'disabled' lines are registers: a record, said in one line.
        ReadingCase{"DisabledLines", "phys-bits 40\ndefault-type UC\n0xC0000000 1G UC\ndisabled\n0 4G WB\n", "", 0,
                    kHoleFirstRecord,
                    "mtrr-settings: m.map:4: a 'disabled' register, which no map has: read as a record and its "
                    "effective map planned (--record)\n"},
        ReadingCase{"RangeMarkedDisabled", "phys-bits 40\ndefault-type UC\n0 4G WB\n0 8G WB disabled\n", "", 0, kAllWb,
                    "mtrr-settings: m.map:4: a 'disabled' register, which no map has: read as a record and its "
                    "effective map planned (--record)\n"},
        ReadingCase{"DisabledLinesAsAMap", "phys-bits 40\ndefault-type UC\n0 4G WB\ndisabled\n", "--map", 2, "",
                    "m.map:4: expected a number for the start (decimal or 0x hex, optionally with a K, M, G or T "
                    "suffix, or KB, KiB and the like), found 'disabled'"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(PlanCommand, OptionsMustAgreeWithTheFile) {
  mtrr::PlanCommand options;
  options.physBits = 40;
  options.defaultType = WB;
  // Options do not override the file: a conflict is an error at the line that states the other
  // value. The second text starts with a blank line to show that blank lines are counted.
  EXPECT_EQ(Plan("phys-bits 36\n", options).err, "m.map:1: phys-bits 36 disagrees with --phys-bits 40");
  EXPECT_EQ(Plan("\ndefault-type UC\n", options).err, "m.map:2: default-type UC disagrees with --default-type WB");
}

TEST(PlanCommand, AssumesUcWhereNeitherTheMapNorTheOptionSays) {
  const PlanRun run = Plan("phys-bits 36\n0 2G WB\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "phys-bits 36\ndefault-type UC\n0x0  2G  WB\n");
  // The assumption is only a note: the status stays 0, and the record names UC explicitly, so
  // reading it later needs no assumption.
  EXPECT_EQ(run.err, "mtrr-settings: m.map: no default type in the map; UC assumed (--default-type T sets it)\n");
}

TEST(PlanTool, ExitsZeroOneOrTwo) {
  const std::string path = ::testing::TempDir() + "mtrr-plan-tool-" + std::to_string(getpid()) + ".map";
  std::ofstream(path) << "phys-bits 36\ndefault-type UC\n0 4064M WB\n";
  // The quotes let the shell take a tool path with spaces as one word. The arguments are appended
  // unquoted so that the shell splits them.
  const std::string tool = std::string("'") + MTRR_SETTINGS_TOOL + "' plan ";
  auto status = [&](const std::string &arguments) {
    // The shell is the point: the tool runs as a user runs it.
    const int raw = std::system((tool + arguments + " >/dev/null 2>&1").c_str());  // NOLINT(cert-env33-c)
    // std::system returns a wait status, not the exit code. A tool killed by a signal, or a shell
    // that did not start, gives -1, which equals none of the expected codes.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  EXPECT_EQ(status(path), 0);
  // The map needs two ranges, a 4G WB and a 32M UC over its end, so a budget of 1 is too small.
  // The next line allows the loss and succeeds with the same budget.
  EXPECT_EQ(status("--vcnt 1 " + path), 1);
  EXPECT_EQ(status("--vcnt 1 --fit " + path), 0);
  // From here the arguments themselves are refused, with the same status 2 as a bad file, not the
  // 1 of a map that does not fit.
  EXPECT_EQ(status("--vcnt 21 " + path), 2);
  EXPECT_EQ(status("--phys-bits 31 " + path), 2);
  EXPECT_EQ(status("--default-type XX " + path), 2);
  EXPECT_EQ(status("--default-type best " + path), 0);
  EXPECT_EQ(status(path + ".missing"), 2);
  (void)std::remove(path.c_str());
}

TEST(Plan, ReplansAMachinesLayoutInFewerRanges) {
  // The arguments are handed to the built tool as they stand, so one table covers a kernel log, a
  // HOB list and a record read with --record.
  const struct {
    std::string arguments;
    std::string out;
  } cases[] = {
      {InputPath("laptop-dmesg.txt"),
       "phys-bits 39\ndefault-type UC\n0x0            8G  WB\n0xde000000    32M  UC\n0xe0000000   512M  UC\n"
       "0x200000000    1G  WB\n"},
      {"--default-type UC " + InputPath("ovmf-hob-list.bin"),
       "phys-bits 40\ndefault-type UC\n0x0            8G  WB\n0xc0000000     1G  UC\n0x800000000  256M  WC\n"},
      {"--record " + ExamplePath("desktop"),
       "phys-bits 40\ndefault-type UC\n0x0            8G  WB\n0xc0000000     1G  UC\n0x200000000    1G  WB\n"
       "0x800000000  256M  WC\n"},
  };
  for (const auto &c : cases) {
    const Result result = RunTool("plan " + c.arguments);
    EXPECT_EQ(result.status, 0) << c.arguments << "\n" << result.err;
    EXPECT_EQ(result.out, c.out) << c.arguments;
  }
  // The laptop's 8 ranges and the plan's 4 make one map.
  const mtrr::LoadedRecord laptop = Load(Bytes(ReadText(InputPath("laptop-dmesg.txt"))), "dump", std::nullopt);
  // Uses the first entry of the table, so the laptop has to stay there. The 39 bits and UC passed
  // below are the ones in that entry's header.
  const mtrr::LoadedRecord planned = Load(Bytes(cases[0].out), "planned", std::nullopt);
  const auto spans = [](const mtrr::LoadedRecord &loaded) {
    // Merging is needed before comparing: two different sets of ranges cut the same map at
    // different addresses, and only the runs of one type can be equal.
    return mtrr::MergeSameType(mtrr::EffectiveMap(loaded.record, mtrr::kSlots, 39, UC)).intervals.size();
  };
  // The loop below stops at the shorter list, so without this check extra intervals at the end of
  // either map would go unnoticed.
  EXPECT_EQ(spans(laptop), spans(planned));
  const mtrr::MemoryMap a = mtrr::MergeSameType(mtrr::EffectiveMap(laptop.record, mtrr::kSlots, 39, UC));
  const mtrr::MemoryMap b = mtrr::MergeSameType(mtrr::EffectiveMap(planned.record, mtrr::kSlots, 39, UC));
  for (size_t k = 0; k < a.intervals.size() && k < b.intervals.size(); k++) {
    EXPECT_EQ(a.intervals[k].start, b.intervals[k].start) << k;
    EXPECT_EQ(a.intervals[k].end, b.intervals[k].end) << k;
    EXPECT_EQ(a.intervals[k].type, b.intervals[k].type) << k;
  }

  const Result assumed = RunTool("plan --phys-bits 40 " + InputPath("desktop-proc-mtrr.txt"));
  EXPECT_EQ(assumed.status, 0);
  // This input states no default type, so UC is assumed and the note goes to the error stream,
  // while the output still names the type.
  EXPECT_EQ(assumed.err, AssumedUc(InputPath("desktop-proc-mtrr.txt"), "/proc/mtrr"));
  EXPECT_NE(assumed.out.find("default-type UC\n"), std::string::npos) << assumed.out;
  const std::string undefined =
      WriteTemp("undefined.bin", mtrr::PayloadBytes(MakeRecord({Range(0, G, WB), Range(0, G, WC)})));
  // WB and WC over the same first GiB is a combination the processor leaves undefined, so there is
  // no type to plan for. The message gives the inclusive interval, ending at 1 GiB - 1, and points
  // to the check subcommand.
  EXPECT_EQ(RunTool("plan --default-type UC " + undefined).err,
            "mtrr-settings: " + undefined +
                ": the record makes 0x0-0x3fffffff undefined; there is no map to plan (mtrr-settings check " +
                undefined + " names the ranges)\n");
}

}  // namespace
