// check's findings.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/tools/RecordFixtures.h"

namespace {

using namespace tooltest;
using Severity = mtrr::Finding::Severity;

// Short names keep the expected findings below on few lines; E and W stand for the two severities
// those tables use.
constexpr Severity E = Severity::Error;
constexpr Severity W = Severity::Warning;

// Filled positionally in the tables, so the member order is part of every entry. Whether a finding
// faults is not stored here: the test derives it from the message text.
struct Expected {
  Severity severity;
  // Empty for a finding that belongs to no single register, such as a conflict between ranges or a
  // remark on the header word; otherwise the register's index, counted from 0.
  std::optional<unsigned> range;
  std::string message;
};

// One row of the tables: a record, the options it is checked under, and the complete list of
// findings. Rows are positional aggregates; empty braces for the options leave their defaults,
// which is how a row checks a record without a known address width.
struct CheckCase {
  // Doubles as the test's name suffix, so it has to be unique within its suite and made of
  // letters, digits or underscores, as GoogleTest requires.
  const char *what;
  mtrr::Record record;
  mtrr::CheckOptions options;
  // In the order Check returns them, since the test compares index by index. An empty list asserts
  // that the record gives no finding, apart from the APIC one where that is filtered out.
  std::vector<Expected> findings;
  bool apic = false;  // compare the APIC-window finding too (most records here cover it with WB)
};
// GoogleTest finds this overload through the argument's type and prints the case by name; without
// it a failure would show the struct as raw bytes.
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.what; }

class Findings : public ::testing::TestWithParam<CheckCase> {};

// Compares the whole list, so an extra finding fails a case just as a missing or reworded one
// does.
TEST_P(Findings, AreExactlyThese) {
  const CheckCase &c = GetParam();
  std::vector<mtrr::Finding> findings = mtrr::Check(c.record, c.options);
  // The finding is recognised by how its message starts; rfind with position 0 is a prefix test.
  // If that wording changes in the checker, the filter stops matching and cases whose WB range
  // covers the window get one finding too many.
  if (!c.apic) {
    findings.erase(std::remove_if(findings.begin(), findings.end(),
                                  [](const mtrr::Finding &f) { return f.message.rfind("the local APIC", 0) == 0; }),
                   findings.end());
  }
  // ASSERT rather than EXPECT, because the loop below indexes both lists with the same k and would
  // run past the end of the shorter one. The lambda runs when the sizes differ and lists what was
  // found, one formatted finding per line.
  ASSERT_EQ(findings.size(), c.findings.size()) << [&] {
    std::string all;
    for (const mtrr::Finding &f : findings) {
      all += mtrr::FormatFinding("r", f) + "\n";
    }
    return all;
  }();
  for (size_t k = 0; k < findings.size(); k++) {
    // Ties the flag to the text in both directions: a finding that says "WRMSR faults" must have
    // it set, and one that does not say so must have it clear.
    EXPECT_EQ(findings[k].faults, findings[k].message.find("WRMSR faults") != std::string::npos) << k;
    EXPECT_EQ(findings[k].severity, c.findings[k].severity) << k;
    EXPECT_EQ(findings[k].range, c.findings[k].range) << k;
    EXPECT_EQ(findings[k].message, c.findings[k].message) << k;
  }
}

// Sets the address width and leaves the other options at their defaults, so no range count is
// given and the default type counts as assumed.
mtrr::CheckOptions Width(unsigned bits) {
  mtrr::CheckOptions options;
  options.physBits = bits;
  return options;
}
// Starts from 40 bits because the fixture's ranges have masks reaching bit 39 unless a row asks
// otherwise; the range count is then the one thing that can add or remove findings.
mtrr::CheckOptions Vcnt(unsigned vcnt) {
  mtrr::CheckOptions options = Width(40);
  options.vcnt = vcnt;
  return options;
}
// Giving the type explicitly also changes the message: it ends in "(default type UC)" instead of
// saying that UC was assumed.
mtrr::CheckOptions DefaultType(uint8_t type) {
  mtrr::CheckOptions options = Width(40);
  options.defaultType = type;
  return options;
}

// Takes the record by value and returns the changed copy, so calls can be nested inside a table
// row.
mtrr::Record WithHeader(mtrr::Record record, uint64_t header) {
  record.headerWord = header;
  return record;
}

// Limits how many masks the payload is taken to hold. The base and mask arrays stay as they are,
// so with 2 slots a third base is still present but counts as having no mask.
mtrr::Record MaskSlots(mtrr::Record record, unsigned slots) {
  record.maskSlots = slots;
  return record;
}

// Builds the message for a default type that was given. The first argument holds the type and the
// part of the window it covers, for example "WB at 0xfec00000-0xfeffffff". The text for an assumed
// default differs and is spelled out in its own row.
std::string Apic(const std::string &cached, const char *defaultType) {
  return "the local APIC and I/O APIC window 0xfec00000-0xfeffffff is cacheable: " + cached + " (default type " +
         defaultType + ")";
}

// Fills slots 0 to 8 with adjoining 1G write-back ranges, together 0 to 9G. Slot 8, with base
// 0x200000006, is the first one that a processor with 8 variable ranges lacks, so the same record
// serves for counts of 8 and 9.
mtrr::Record NineGigabyteRanges() {
  mtrr::Record record;
  for (unsigned i = 0; i < 9; i++) {
    // The product is formed before the OR. A multiple of 1G has its low bits clear, which leaves
    // them free for the type.
    record.base[i] = i * G | WB;
    // A mask depends on the size and not on the base, so the mask of a range at 0 fits all nine.
    record.mask[i] = Range(0, G, WB).mask;
  }
  return record;
}

// Replaces base and mask together in a copy. A slot of {0x2, 0} therefore loses the valid bit as
// well, which gives a disabled range that still holds a reserved type.
mtrr::Record WithSlot(mtrr::Record record, unsigned i, Slot slot) {
  record.base[i] = slot.base;
  record.mask[i] = slot.mask;
  return record;
}

// Appends the shared ending to a text that names the ranges, their types and the place where they
// meet.
std::string Undefined(const char *overlap) {
  return std::string(overlap) + ", where the processor's rules leave the memory type undefined";
}

// One register rule per row, mostly on a 2G range whose 40-bit mask is 0xFF80000800: bits 39:31
// plus the valid bit 11. 0xFE80000800 lacks bit 32, hence not contiguous. A mask that stops at bit
// 35 ignores bits 39:36, so the range repeats every 2^36 bytes, 64G. 0x8000001800 tests just bits
// 39 and 12, leaving 26 free bits between them and 2^26 separate pieces, far above the 4096 limit.
// Rows with a range count show that slots past it are not checked for reserved types, while
// without a count every slot is.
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
                    "the masks cut the address space into more than 4096 pieces; overlaps were not all checked"}}},
        CheckCase{"BaseAboveTheWidthTheMasksShow",
                  MakeRecord({Range(0, 2 * G, WB, 36), {0x1000000000, Range(0, 4 * K, UC, 36).mask}}),
                  {},
                  {{E, 1,
                    "base 0x0000001000000000 has bits at or above the 36-bit physical address width the masks show; "
                    "WRMSR faults"}}},
        CheckCase{"NoValidMaskShowsNoWidth",
                  MakeRecord({{0x1000000000, 0}}),
                  {},
                  {{W, 0, "disabled, but its base is 0x0000001000000000; the processor ignores it"}}},
        CheckCase{"HeaderWord",
                  WithHeader(MakeRecord({Range(0, 2 * G, WB)}), 0x1234),
                  Width(40),
                  {{W, std::nullopt,
                    "HeaderWord is 0x0000000000001234; the driver does not read it, and producers write 0 there"}}},
        CheckCase{"BasesWithoutMasks",
                  MaskSlots(MakeRecord({Range(0, 2 * G, WB), Range(2 * G, G, WB), Range(G, 4 * K, UC)}), 2),
                  Width(40),
                  {{E, 2,
                    "base 0x0000000040000000 has no mask in the payload, so the driver leaves register 2 as it was: "
                    "a processor with more than 2 ranges keeps what it held"}}},
        CheckCase{"BasesWithoutMasksPastVcnt",
                  MaskSlots(MakeRecord({Range(0, 2 * G, WB), Range(2 * G, G, WB), Range(G, 4 * K, UC)}), 2),
                  Vcnt(2),
                  {}}),
    [](const auto &info) { return std::string(info.param.what); });

// Which types may meet. UC wins over any other type and WT over WB without a finding; equal types
// give a warning on the later range; other mixtures are errors without a range index. UC also
// hides a conflict beneath it: WB and WP meet in 0 to 2G, UC covers 512M to 1G, so 0x0-0x1fffffff
// is reported and 1G to 2G is the "1 more place". In the row that keeps the APIC finding, UC from
// 3G to 4G covers the window, so the list is still empty. Disabled ranges and those past the range
// count take no part.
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
        CheckCase{"UcWinsAndCutsAHole", MakeRecord({Range(0, 4 * G, WB), Range(3 * G, G, UC)}), Width(40), {}, true},
        CheckCase{"WtOverWb", MakeRecord({Range(0, G, WB), Range(G - 16 * M, 16 * M, WT)}), Width(40), {}},
        CheckCase{"SameType",
                  MakeRecord({Range(0, 4 * G, WB), Range(0, 2 * G, WB)}),
                  Width(40),
                  {{W, 1, "overlaps range 0; both are WB, so one is redundant where they meet"}}},
        CheckCase{"SameTypeAtAnotherBase",
                  MakeRecord({Range(0, 4 * G, WB), Range(2 * G, G, WB)}),
                  Width(40),
                  {{W, 1, "overlaps range 0; both are WB, so one is redundant where they meet"}}},
        CheckCase{"SameTypeInsideAtAnotherBase",
                  MakeRecord({Range(32 * G, 256 * M, WC), Range(32 * G + 128 * M, 128 * M, WC)}),
                  Width(40),
                  {{W, 1, "overlaps range 0; both are WC, so one is redundant where they meet"}}},
        CheckCase{"SameTypeSideBySideDoNotOverlap",
                  MakeRecord({Range(0, 2 * G, WB), Range(2 * G, 2 * G, WB)}),
                  Width(40),
                  {}},
        CheckCase{
            "DisjointRangesDoNotOverlap", MakeRecord({Range(0, 2 * G, WB), Range(2 * G, 2 * G, WC)}), Width(40), {}},
        CheckCase{"UcCoversAConflict",
                  MakeRecord({Range(0, 4 * G, WB), Range(3 * G, G, WC), Range(3 * G, G, UC)}),
                  Width(40),
                  {}},
        CheckCase{
            "UcCoversPartOfAConflict",
            MakeRecord({Range(0, 4 * G, WB), Range(0, 2 * G, WP), Range(512 * M, 512 * M, UC)}),
            Width(40),
            {{E, std::nullopt, Undefined("ranges 0 (WB) and 1 (WP) overlap at 0x0-0x1fffffff and 1 more place")}}},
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

// These rows set the last member, so the APIC finding is compared too. The window is the 4M from
// 0xfec00000 to 0xfeffffff, and WC, WT and WP there count as cacheable just as WB does. Where no
// range reaches, the default type decides: with ranges ending at 2G, WB gives a warning and UC
// gives none. The message names the part inside the window: 32M of WC at 0xFE000000 runs to
// 0xffffffff but is reported up to 0xfeffffff. The last row gives no default type, so the text
// says that UC was assumed.
INSTANTIATE_TEST_SUITE_P(
    ApicWindow, Findings,
    ::testing::Values(
        CheckCase{"WbDefaultLeavesItCached",
                  MakeRecord({Range(0, 2 * G, WB)}),
                  DefaultType(WB),
                  {{W, std::nullopt, Apic("WB at 0xfec00000-0xfeffffff", "WB")}},
                  true},
        CheckCase{
            "WbDefaultWithAHole", MakeRecord({Range(0, 2 * G, WB), Range(3 * G, G, UC)}), DefaultType(WB), {}, true},
        CheckCase{"UcDefaultAndNoRangeThere", MakeRecord({Range(0, 2 * G, WB)}), DefaultType(UC), {}, true},
        CheckCase{"ARangeCachesPartOfIt",
                  MakeRecord({Range(0, 2 * G, WB), Range(0xFEE00000, M, WT)}),
                  DefaultType(UC),
                  {{W, std::nullopt, Apic("WT at 0xfee00000-0xfeefffff", "UC")}},
                  true},
        CheckCase{"AWcRangeOverIt",
                  MakeRecord({Range(0, 2 * G, WB), Range(0xFE000000, 32 * M, WC)}),
                  DefaultType(UC),
                  {{W, std::nullopt, Apic("WC at 0xfec00000-0xfeffffff", "UC")}},
                  true},
        CheckCase{"AWpRangeOverPartOfIt",
                  MakeRecord({Range(0, 2 * G, WB), Range(0xFEC00000, M, WP)}),
                  DefaultType(UC),
                  {{W, std::nullopt, Apic("WP at 0xfec00000-0xfecfffff", "UC")}},
                  true},
        CheckCase{"AUcRangeOverAWcOne",
                  MakeRecord({Range(0xFE000000, 32 * M, WC), Range(0xFEC00000, 4 * M, UC)}),
                  DefaultType(UC),
                  {},
                  true},
        CheckCase{"DefaultAssumed",
                  MakeRecord({Range(0, 4 * G, WB)}),
                  Width(40),
                  {{W, std::nullopt,
                    "the local APIC and I/O APIC window 0xfec00000-0xfeffffff is cacheable: WB at "
                    "0xfec00000-0xfeffffff (default type UC, assumed: give --default-type or a default-type line)"}},
                  true}),
    [](const auto &info) { return std::string(info.param.what); });

}  // namespace
