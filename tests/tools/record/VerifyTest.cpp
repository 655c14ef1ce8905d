// make run's judgement: the application's console read back and the boot
// compared with the record, for the processor that booted it.
#include <gtest/gtest.h>

#include "tests/tools/RecordFixtures.h"
#include "tools/record/Verify.h"

namespace {

using namespace tooltest;

// OVMF's own ranges before the driver.
const mtrr::Record kBefore = MakeRecord({Range(2 * G, 2 * G, UC), {0xE000000000, 0xE000000800}});

// The processor QEMU's default model gives OVMF: 8 ranges, MTRRs on, WB.
struct Boot {
  unsigned physBits = 40;
  // The low byte is the number of variable ranges, here 8; Console and the tests take the count
  // from it.
  uint64_t mtrrcap = 0x508;
  // Bit 11 enables the MTRRs, bit 10 the fixed ranges, and the low byte is the default type: 0xC06
  // is enabled with WB.
  uint64_t defType = 0xC06;
  // When present, this value and not defType decides the memory types that the boot is judged by.
  std::optional<uint64_t> runDefType;  // a 'def-type-for-run' line
  // The outcome of starting the driver as the console prints it; it does not change what Console
  // lists in the registers.
  std::string status = "EFI_SUCCESS";
  mtrr::Record before = kBefore;
  unsigned afterLines = mtrr::kSlots;  // the 'after' lines listed, at most VCNT
  uint32_t afterLeftOut = 0;           // a bit for each 'after' line missing among them
  uint32_t beforeLeftOut = 0;          // a bit for each 'before' line missing
  // Cleared to leave out one of the figures that the parser requires.
  bool defTypeLine = true;
};

// Writes one line for each range in the form the parser reads, such as "run: before 1 0xe000000000
// 0xe000000800". The word in when may carry a processor number, as in "ap 1".
std::string Registers(const char *when, const mtrr::Record &record, unsigned count, uint32_t leftOut = 0) {
  std::string text;
  for (unsigned i = 0; i < count; i++) {
    // The shift binds tighter than the AND, so this tests bit i. A range left out keeps the
    // numbers of the others unchanged, which makes a hole in the list and not a shorter list.
    if ((leftOut & 1u << i) != 0) {
      continue;
    }
    text += std::string("run: ") + when + " " + std::to_string(i) + " " + mtrr::Hex(record.base[i]) + " " +
            mtrr::Hex(record.mask[i]) + "\n";
  }
  return text;
}

// The console of a boot in which the driver left after in the registers.
std::string Console(const Boot &boot, const mtrr::Record &after) {
  // A record has 20 slots, so a processor that reports more ranges must not make Registers read
  // past the arrays.
  const unsigned count = std::min(static_cast<unsigned>(boot.mtrrcap & 0xFF), mtrr::kSlots);
  // Begins with a line of the firmware's own that ends in a carriage return, which the parser has
  // to pass over. Processor 1 gets the same values as the boot processor and is listed in full
  // even where 'after' lines are left out, so a gap in those lines cannot be blamed on a short
  // console.
  return "BdsDxe: starting Boot0001\r\nrun: physical-address-width " + std::to_string(boot.physBits) +
         "\nrun: mtrrcap " + mtrr::Hex(boot.mtrrcap) + "\n" +
         (boot.defTypeLine ? "run: def-type " + mtrr::Hex(boot.defType) + "\n" : "") +
         (boot.runDefType ? "run: def-type-for-run " + mtrr::Hex(*boot.runDefType) + "\n" : "") + "run: payload 328\n" +
         Registers("before", boot.before, count, boot.beforeLeftOut) + "run: status " + boot.status + "\n" +
         Registers("after", after, std::min(count, boot.afterLines), boot.afterLeftOut) +
         "run: processors 2 enabled 2\n" + Registers("ap 1", after, count) + "run: finished\n";
}

// What the driver does with record on a processor with vcnt ranges.
mtrr::Record Programmed(const mtrr::Record &record, unsigned vcnt, const mtrr::Record &before = kBefore) {
  // Starts from the old values, because a range the record does not reach keeps what it held. With
  // 8 ranges and 3 mask slots, ranges 0-2 are replaced and 3-7 stay; with all 20 slots ranges 3-7
  // are overwritten too, with zeros if the record leaves them unused.
  mtrr::Record after = before;
  for (unsigned i = 0; i < mtrr::ReceivedRanges(record, vcnt); i++) {
    after.base[i] = record.base[i];
    after.mask[i] = record.mask[i];
  }
  return after;
}

// One boot and the judgement expected of it. A case that leaves after empty describes a driver
// that did its work; a value there describes registers that ended up different.
struct VerifyCase {
  const char *what;
  mtrr::Record record;
  Boot boot;
  std::optional<mtrr::Record> after;  // else as the driver programs it
  // Separate from the verdict text because registers that match the record are not enough: a boot
  // can be as the record says and still fail, for example over the APIC window.
  bool ok;
  std::string verdict;  // the closing line
};
void PrintTo(const VerifyCase &c, std::ostream *os) { *os << c.what; }

class Verdicts : public ::testing::TestWithParam<VerifyCase> {};

// Runs the whole path: a console is written from the boot, parsed back, and compared with the
// record. Only the closing line is compared, as VerifyReport covers the body of the text.
TEST_P(Verdicts, TellTheTruthAboutTheBoot) {
  const VerifyCase &c = GetParam();
  mtrr::LoadedRecord loaded;
  loaded.record = c.record;
  // The driver's result is worked out from this boot's own range count and earlier values, so a
  // case that changes either needs no register values of its own.
  const mtrr::Record after = c.after.value_or(Programmed(c.record, c.boot.mtrrcap & 0xFF, c.boot.before));
  const mtrr::RunReport report = mtrr::ParseRunReport(Console(c.boot, after), "console");
  EXPECT_EQ(report.vcnt(), c.boot.mtrrcap & 0xFF);
  // The lines of 'ap 1' must form one other processor, not one for each range.
  EXPECT_EQ(report.others.size(), 1u);
  const mtrr::Verdict verdict = mtrr::VerifyRun(loaded, "r.bin", report);
  EXPECT_EQ(verdict.ok, c.ok) << verdict.text;
  // Takes the last occurrence up to the end of the text, so the comparison also proves that
  // nothing follows the verdict. If there is none, substr throws and the test fails.
  const std::string last = verdict.text.substr(verdict.text.rfind("Verdict: "));
  EXPECT_EQ(last, "Verdict: " + c.verdict + "\n") << verdict.text;
}

// Range 1 makes 3G-4G UC over the WB of range 0. The APIC window at 0xfec00000 lies in there, so
// this record passes even on a processor whose default type is WB.
const mtrr::Record kDesktop = MakeRecord({Range(0, 4 * G, WB), Range(3 * G, G, UC), Range(4 * G, 4 * G, WB)});

// A boot that differs from the default one only in the processor's three figures.
Boot Processor(unsigned physBits, uint64_t mtrrcap, uint64_t defType) {
  Boot boot;
  boot.physBits = physBits;
  boot.mtrrcap = mtrrcap;
  boot.defType = defType;
  return boot;
}

// Lowers the count but leaves the masks in place. With 0 slots the record still holds valid masks
// that must not be expected in the registers, so a verifier that forgets maskSlots is caught.
mtrr::Record Short(mtrr::Record record, unsigned maskSlots) {
  record.maskSlots = maskSlots;
  return record;
}

// Changes the mask alone; the base still matches, so a verifier that compared only the bases would
// miss it.
mtrr::Record Changed(mtrr::Record record, unsigned i, uint64_t mask) {
  record.mask[i] = mask;
  return record;
}

// The firmware's ranges with one it set in range 5, beyond a short payload.
const mtrr::Record kBeforeWithRange5 = [] {
  // Copies kBefore, which has to be defined earlier in this file: constants with dynamic
  // initialization are set up in the order of their definitions.
  mtrr::Record before = kBefore;
  before.base[5] = 0xF0000001;  // 0xf0000000 16M WC
  // 16M under 40 bits: the address bits from 24 to 39 give 0xffff000000, plus the valid bit.
  before.mask[5] = 0xFFFF000800;
  return before;
}();

// Like the helpers below, takes the boot by value and returns the changed copy, so the calls can
// be nested inside the list of cases.
Boot WithBefore(Boot boot, const mtrr::Record &before) {
  boot.before = before;
  return boot;
}

// Cuts the list of 'after' lines at the end, as a console that breaks off would; LeavingOut makes
// holes in it instead.
Boot ListingAfter(Boot boot, unsigned lines) {
  boot.afterLines = lines;
  return boot;
}

// One bit for each range, so 1u << 0 | 1u << 4 | 1u << 5 leaves out ranges 0, 4 and 5 and the
// verdict must name them as "0, 4-5".
Boot LeavingOut(Boot boot, uint32_t ranges) {
  boot.afterLeftOut = ranges;
  return boot;
}

// Without its 'before' line nothing shows whether a range the record does not reach kept its
// value. The cases expect a complaint for programmed ranges as well.
Boot LeavingOutBefore(Boot boot, uint32_t ranges) {
  boot.beforeLeftOut = ranges;
  return boot;
}

// Adds the 'def-type-for-run' line beside the firmware's own 'def-type' line, which stays as it
// was.
Boot SetForTheRun(Boot boot, uint64_t runDefType) {
  boot.runDefType = runDefType;
  return boot;
}

// The APIC window decides several cases. With 0-2G of WB and default type WB (0xC06) it is
// cacheable and the boot fails; with default UC (0xC00), or with the MTRRs off (0x006), it is UC
// and the boot passes. A value set for the run replaces the firmware's in this judgement, in both
// directions. The mask 0xff00000800 has address bits up to 39, so a 36-bit processor would fault
// on it. When several things are wrong the verdict gives one and counts the others.
INSTANTIATE_TEST_SUITE_P(
    Boots, Verdicts,
    ::testing::Values(
        VerifyCase{"AsTheRecordSays",
                   kDesktop,
                   {},
                   std::nullopt,
                   true,
                   "as the record says: ranges 0-7 hold the record's values."},
        VerifyCase{"ReservedTypeQemuAccepted",
                   MakeRecord({{0x2, 0xFF80000800}}),
                   {},
                   std::nullopt,
                   false,
                   "would fault on a real processor (WRMSR #GP); QEMU accepted it: range 0: memory type 0x02 in base "
                   "0x0000000000000002 is reserved; WRMSR faults."},
        VerifyCase{"MaskWiderThanTheProcessor", kDesktop, Processor(36, 0x508, 0xC06), Programmed(kDesktop, 8), false,
                   "would fault on a real processor (WRMSR #GP); QEMU accepted it: range 0: mask 0x000000ff00000800 "
                   "has bits at or above the 36-bit physical address width; WRMSR faults."},
        VerifyCase{"ApicWindowLeftWriteBack",
                   MakeRecord({Range(0, 2 * G, WB)}),
                   {},
                   std::nullopt,
                   false,
                   "as the record says, but the APIC window is cacheable (WB at 0xfec00000-0xfeffffff)."},
        VerifyCase{"ApicWindowUncachedByDefault", MakeRecord({Range(0, 2 * G, WB)}), Processor(40, 0x508, 0xC00),
                   std::nullopt, true, "as the record says: ranges 0-7 hold the record's values."},
        VerifyCase{"MoreRangesThanTheProcessor",
                   MakeRecord({Range(0, 2 * G, WB), Range(2 * G, G, WB), Range(3 * G, 256 * M, WB)}),
                   Processor(40, 0x502, 0xC00), std::nullopt, false,
                   "as the record says, but check rejects the record for this processor: range 2: valid, but a "
                   "processor with 2 variable ranges never receives it."},
        VerifyCase{"ShortPayloadKeepsTheRest", Short(kDesktop, 3), Processor(40, 0x508, 0xC00), std::nullopt, true,
                   "as the record says: ranges 0-2 hold the record's values, ranges 3-7 kept their values."},
        VerifyCase{"RegisterNotWritten",
                   kDesktop,
                   {},
                   Changed(Programmed(kDesktop, 8), 1, 0),
                   false,
                   "NOT as the record says: range 1 holds 0xc0000000/0x0, expected 0xc0000000/0xffc0000800."},
        VerifyCase{"StartImageFailed", kDesktop,
                   [] {
                     // A boot on the default processor where starting the driver failed. The case
                     // passes kBefore as the registers afterwards, since nothing was programmed.
                     Boot boot;
                     // Only ranges 0-2 differ between kBefore and the record, yet the verdict
                     // counts three problems beyond the first, so the count also takes in
                     // something other than a register.
                     boot.status = "EFI_BUFFER_TOO_SMALL";
                     return boot;
                   }(),
                   kBefore, false,
                   "NOT as the record says: range 0 holds 0x80000000/0xff80000800, expected 0x6/0xff00000800 (and 3 "
                   "more)."},
        VerifyCase{"MtrrsDisabledIsAllUncached", MakeRecord({Range(0, 2 * G, WB)}), Processor(40, 0x508, 0x006),
                   std::nullopt, true, "as the record says: ranges 0-7 hold the record's values."},
        VerifyCase{"ShortPayloadKeepsTheFirmwaresRangeBeyondIt", Short(kDesktop, 3),
                   WithBefore(Processor(40, 0x508, 0xC00), kBeforeWithRange5), std::nullopt, true,
                   "as the record says: ranges 0-2 hold the record's values, ranges 3-7 kept their values."},
        VerifyCase{"ShortPayloadButTheFirmwaresRangeBeyondItLost", Short(kDesktop, 3),
                   WithBefore(Processor(40, 0x508, 0xC00), kBeforeWithRange5),
                   Changed(Programmed(Short(kDesktop, 3), 8, kBeforeWithRange5), 5, 0), false,
                   "NOT as the record says: range 5 holds 0xf0000001/0x0, expected 0xf0000001/0xffff000800."},
        VerifyCase{"ConsoleListsFewerRangesThanVcnt", kDesktop, ListingAfter({}, 5), std::nullopt, false,
                   "NOT as the record says: the console lists no 'run: after' line for ranges 5-7 (of ranges 0-7)."},
        VerifyCase{"ConsoleListsFewerRangesAndOneIsWrong", kDesktop, ListingAfter({}, 5),
                   Changed(Programmed(kDesktop, 8), 1, 0), false,
                   "NOT as the record says: the console lists no 'run: after' line for ranges 5-7 (of ranges 0-7) "
                   "(and 1 more)."},
        // Range 5 holds 0/0 before and after: unlisted, it would read as programmed.
        VerifyCase{"ConsoleLeavesOutARangeInTheMiddle", kDesktop, LeavingOut({}, 1u << 5), std::nullopt, false,
                   "NOT as the record says: the console lists no 'run: after' line for range 5 (of ranges 0-7)."},
        VerifyCase{"ConsoleLeavesOutTheFirstAndSomeMore", kDesktop, LeavingOut({}, 1u << 0 | 1u << 4 | 1u << 5),
                   std::nullopt, false,
                   "NOT as the record says: the console lists no 'run: after' line for ranges 0, 4-5 (of ranges "
                   "0-7)."},
        // The ranges a short payload leaves alone are judged too: VCNT counts, not the record's slots.
        VerifyCase{"ConsoleCutAtTheShortPayloadsSlots", Short(kDesktop, 3),
                   ListingAfter(Processor(40, 0x508, 0xC00), 3), std::nullopt, false,
                   "NOT as the record says: the console lists no 'run: after' line for ranges 3-7 (of ranges 0-7)."},
        // A payload of no mask slot leaves every range as it was: each is judged by its 'before' line.
        VerifyCase{"ConsoleLeavesOutABeforeLineTheRecordDoesNotReach", Short(kDesktop, 0),
                   LeavingOutBefore(Processor(40, 0x508, 0xC00), 1u << 0), std::nullopt, false,
                   "NOT as the record says: the console lists no 'run: before' line for range 0 (of ranges 0-7)."},
        VerifyCase{"ConsoleLeavesOutBeforeLinesOfProgrammedRanges", kDesktop, LeavingOutBefore({}, 1u << 2 | 1u << 3),
                   std::nullopt, false,
                   "NOT as the record says: the console lists no 'run: before' line for ranges 2-3 (of ranges 0-7)."},
        VerifyCase{"ConsoleLeavesOutBeforeAndAfterLines", Short(kDesktop, 3),
                   LeavingOut(LeavingOutBefore(Processor(40, 0x508, 0xC00), 1u << 6), 1u << 1), std::nullopt, false,
                   "NOT as the record says: the console lists no 'run: before' line for range 6 (of ranges 0-7) (and "
                   "1 more)."},
        VerifyCase{"JudgedUnderTheDefaultTypeSetForTheRun", MakeRecord({Range(0, 2 * G, WB)}), SetForTheRun({}, 0xC00),
                   std::nullopt, true, "as the record says: ranges 0-7 hold the record's values."},
        VerifyCase{"DefaultTypeSetForTheRunWithMtrrsOff", MakeRecord({Range(0, 2 * G, WB)}), SetForTheRun({}, 0x006),
                   std::nullopt, true, "as the record says: ranges 0-7 hold the record's values."},
        VerifyCase{"DefaultTypeSetForTheRunLeavesTheApicCached", MakeRecord({Range(0, 2 * G, UC)}),
                   SetForTheRun(Processor(40, 0x508, 0xC00), 0xC06), std::nullopt, false,
                   "as the record says, but the APIC window is cacheable (WB at 0xfec00000-0xfeffffff)."}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(VerifyReport, ShowsTheMapWithTheProcessorsFigures) {
  mtrr::LoadedRecord loaded;
  // With default type WB this range does not show as a row of its own: its 2G and the addresses
  // covered by nothing have the same type, so the report prints a single row of 1T that names
  // range 0.
  loaded.record = MakeRecord({Range(0, 2 * G, WB)});
  // Disagrees on purpose with the WB of the default boot, which has no value set for the run, so
  // the warning about the default type must appear.
  loaded.defaultType = UC;
  const mtrr::Verdict verdict =
      mtrr::VerifyRun(loaded, "r", mtrr::ParseRunReport(Console({}, Programmed(loaded.record, 8)), "c"));
  for (const char *part :
       {"Processor: IA32_MTRRCAP 0x508 (8 variable ranges), IA32_MTRR_DEF_TYPE 0xc06 (MTRRs enabled, default type WB), "
        "40 physical address bits\n",
        "  warning: the record's default-type line says UC, this processor's default type is WB; addresses no range "
        "covers are WB here\n",
        "Effective memory map after the driver: default type WB, 40-bit physical addresses (the processor's)\n"
        "start         end           size  type  ranges\n"
        "0x0000000000  0xffffffffff    1T  WB    0\n",
        "The local APIC and I/O APIC window 0xfec00000-0xfeffffff is CACHEABLE: WB at 0xfec00000-0xfeffffff; their "
        "registers must be UC.\n",
        "\nProcessor 1 after the driver: the same as the boot processor's.\n"}) {
    // The parts are searched for one by one, so their order in the report is not checked, but line
    // ends and column spacing inside a part are.
    EXPECT_NE(verdict.text.find(part), std::string::npos) << part << "\n---\n" << verdict.text;
  }

  Boot off;
  // Bit 11 is clear, so the MTRRs are off and both the WB range and the default type WB in the low
  // byte count for nothing.
  off.defType = 0x006;
  const mtrr::Verdict disabled =
      mtrr::VerifyRun(loaded, "r", mtrr::ParseRunReport(Console(off, Programmed(loaded.record, 8)), "c"));
  // The whole 40-bit space is UC and the last column shows no range, although range 0 still holds
  // a valid WB range.
  EXPECT_NE(disabled.text.find("0x0000000000  0xffffffffff    1T  UC    -\n"), std::string::npos) << disabled.text;
}

// make run FLASH=1: the firmware's dispatcher started the driver, so there
// is no "before" of ours to show, only the MTRRs the firmware left.
TEST(VerifyReport, NamesTheFirmwaresMtrrsWhenItsDispatcherStartedTheDriver) {
  mtrr::LoadedRecord loaded;
  loaded.record = MakeRecord({Range(2 * G, 2 * G, UC)});
  // Not const, because the line that marks a start from flash is inserted below.
  std::string console = Console({}, Programmed(loaded.record, 8));
  const std::string dispatched = "run: driver dispatched from flash: 1 loaded images of its file\n";
  // The new line goes in front of the 'payload' line and ends with a newline itself, so both stay
  // whole lines. The text searched for must occur in what Console writes, or insert throws.
  console.insert(console.find("run: payload"), dispatched);
  const mtrr::Verdict flash = mtrr::VerifyRun(loaded, "r", mtrr::ParseRunReport(console, "c"));
  for (const char *part : {"\nThe firmware's MTRRs as its own dispatch left them (its dispatcher started the driver "
                           "from flash; the firmware's own changes after the driver included):\n",
                           "Effective memory map as the firmware left it: default type WB"}) {
    EXPECT_NE(flash.text.find(part), std::string::npos) << part << "\n---\n" << flash.text;
  }
  // The usual headings would claim a state before the driver that was not observed, so they must
  // be gone and not just joined by the new ones.
  for (const char *part : {"Before the driver:", "After the driver (", "Effective memory map after the driver"}) {
    EXPECT_EQ(flash.text.find(part), std::string::npos) << part << "\n---\n" << flash.text;
  }
  // The same boot without the inserted line, to show that this line alone switches the headings.
  const mtrr::Verdict loadedByUs =
      mtrr::VerifyRun(loaded, "r", mtrr::ParseRunReport(Console({}, Programmed(loaded.record, 8)), "c"));
  EXPECT_NE(loadedByUs.text.find("\nBefore the driver:\n"), std::string::npos) << loadedByUs.text;
}

TEST(VerifyReport, SaysWhereTheDefaultTypeForTheRunCameFrom) {
  // Where the record came from, the default type it names, if it does, and the value the run used.
  // The last part is the line the report must explain it with.
  struct Case {
    const char *what;
    mtrr::Source source;
    std::optional<uint8_t> defaultType;
    uint64_t runDefType;
    std::string line;
  };
  // The type in the expected line is the low byte of the value: 0xC00 is UC and 0xC04 is WT. Where
  // the record names no type, the report has to call UC assumed and not credit it to the record.
  const Case cases[] = {
      {"a text record's line", mtrr::Source::Text, UC, 0xC00,
       "  set for the run: IA32_MTRR_DEF_TYPE 0xc00 (default type UC, the record's default-type line)\n"},
      {"a boot log's line", mtrr::Source::BootLog, WT, 0xC04,
       "  set for the run: IA32_MTRR_DEF_TYPE 0xc04 (default type WT, the boot log's 'MTRR default type:' line)\n"},
      {"a payload, which names none", mtrr::Source::Payload, std::nullopt, 0xC00,
       "  set for the run: IA32_MTRR_DEF_TYPE 0xc00 (default type UC, assumed: the record names no default type)\n"},
  };
  for (const Case &c : cases) {
    // Names the case in a failure, as the expectations are the same lines for all three.
    SCOPED_TRACE(c.what);
    mtrr::LoadedRecord loaded;
    loaded.record = MakeRecord({Range(0, 2 * G, WB)});
    loaded.source = c.source;
    loaded.physBits = 40;
    loaded.defaultType = c.defaultType;
    const mtrr::RunReport report =
        mtrr::ParseRunReport(Console(SetForTheRun({}, c.runDefType), Programmed(loaded.record, 8)), "c");
    // The firmware's value must survive parsing unchanged, because the report shows both; only
    // defaultType() answers with the one set for the run.
    EXPECT_EQ(report.defType, 0xC06U);
    EXPECT_EQ(report.defaultType(), c.runDefType & 0xFF);
    const mtrr::Verdict verdict = mtrr::VerifyRun(loaded, "r", report);
    // The firmware's value first, then what the run used and why.
    EXPECT_NE(verdict.text.find("IA32_MTRR_DEF_TYPE 0xc06 (MTRRs enabled, default type WB), 40 physical address "
                                "bits\n" +
                                c.line),
              std::string::npos)
        << verdict.text;
    // The record's type is what the run used, or the record names none, so there is nothing to
    // warn about, even though the firmware's own default was WB.
    EXPECT_EQ(verdict.text.find("warning: the record's default-type line"), std::string::npos) << verdict.text;
    // The map has to use the type set for the run. Drawn with the firmware's 0xC06 it would say WB
    // in all three cases.
    EXPECT_NE(verdict.text.find("Effective memory map after the driver: default type " +
                                mtrr::TypeName(static_cast<uint8_t>(c.runDefType & 0xFF))),
              std::string::npos)
        << verdict.text;
  }
}

// The other processors before and after the driver, each in a line where it
// repeats what is shown already; and once, why they are not judged.
TEST(VerifyReport, ShowsTheOtherProcessorsBeforeAndAfter) {
  mtrr::LoadedRecord loaded;
  loaded.record = kDesktop;
  const mtrr::Record after = Programmed(kDesktop, 8);
  // All registers zero: a processor that the firmware never programmed.
  const mtrr::Record none{};
  // Starts with a newline, so finding it also proves that it begins a line after other text.
  const std::string why =
      "\nThe other processors (not judged): the driver programs only the processor it runs on, and the operating "
      "system brings the others in line with it.\n";
  struct Case {
    const char *what;
    // Replaces the block for processor 1 that Console writes, so a case decides freely which other
    // processors are listed, when, and in what order.
    std::string lines;  // after the boot processor's
    std::vector<std::string> shown;
  };
  // A table is printed only where it tells something new. Processor 1 before the driver differs
  // from the boot processor and is printed; its state afterwards is "unchanged", and processor 2
  // refers back to processor 1. A processor that could not be read has a status line in place of
  // registers, so its later state has nothing to be compared with but the boot processor.
  const Case cases[] = {
      {"two processors the firmware left unprogrammed, listed before then after",
       Registers("ap-before 1", none, 8) + Registers("ap-before 2", none, 8) + Registers("ap 1", none, 8) +
           Registers("ap 2", none, 8),
       {why + "Processor 1 before the driver (not the same as the boot processor's):\nrange  base",
        "Processor 1 after the driver: unchanged (not the same as the boot processor's).\n"
        "Processor 2 before the driver: as processor 1 (not the same as the boot processor's).\n"
        "Processor 2 after the driver: unchanged (not the same as the boot processor's).\n"}},
      {"one that held the boot processor's ranges and was brought in line",
       Registers("ap-before 1", kBefore, 8) + Registers("ap 1", after, 8),
       {why + "Processor 1 before the driver: the same as the boot processor's.\n"
              "Processor 1 after the driver: the same as the boot processor's.\n"}},
      {"one not read before the driver",
       "run: ap-before 1 status EFI_TIMEOUT\n" + Registers("ap 1", none, 8),
       {"Processor 1 before the driver: not read (EFI_TIMEOUT).\n"
        "Processor 1 after the driver (not the same as the boot processor's):\n"}},
      {"an older console with no lines before the driver",
       Registers("ap 1", after, 8),
       {why + "Processor 1 after the driver: the same as the boot processor's.\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string console = Console({}, after);
    // Must be exactly the text that Console wrote for processor 1, with the same 8 ranges as the
    // default mtrrcap gives. If the two differ, find fails and replace throws.
    const std::string generated = Registers("ap 1", after, 8);
    console.replace(console.find(generated), generated.size(), c.lines);
    const mtrr::Verdict verdict = mtrr::VerifyRun(loaded, "r", mtrr::ParseRunReport(console, "c"));
    for (const std::string &part : c.shown) {
      EXPECT_NE(verdict.text.find(part), std::string::npos) << part << "\n---\n" << verdict.text;
    }
    // The first and the last occurrence are at the same place, so there is at most one. That the
    // text is there at all is checked by the expected parts that begin with it.
    EXPECT_EQ(verdict.text.find(why), verdict.text.rfind(why)) << "said more than once";
    // Holds even where the other processors kept zeros in every register, because only the boot
    // processor is compared with the record.
    EXPECT_TRUE(verdict.ok) << "the other processors are not judged";
  }
}

TEST(VerifyReport, RejectsAConsoleWithoutTheFigures) {
  // The closing line is required first: this text lacks other figures too, but the error must say
  // that the run did not finish.
  EXPECT_EQ(ErrorOf([] { (void)mtrr::ParseRunReport("run: mtrrcap 0x508\n", "c"); }),
            "c: no 'run: finished' line: the application did not run the record to its end");
  // With the closing line there, the missing figures are the error. One of the three is present
  // here, which is not enough.
  EXPECT_EQ(ErrorOf([] { (void)mtrr::ParseRunReport("run: mtrrcap 0x508\nrun: finished\n", "c"); }),
            "c: no 'run: mtrrcap', 'run: def-type' or 'run: physical-address-width' line (the processor's figures "
            "come from them)");
  // A console complete but for its 'def-type' line, so this line alone is enough to cause the
  // error.
  Boot noDefType;
  noDefType.defTypeLine = false;
  EXPECT_EQ(ErrorOf([&] { (void)mtrr::ParseRunReport(Console(noDefType, kBefore), "c"); }),
            "c: no 'run: mtrrcap', 'run: def-type' or 'run: physical-address-width' line (the processor's figures "
            "come from them)");
  EXPECT_EQ(ErrorOf([] { (void)mtrr::ParseRunReport("run: after 20 0x0 0x0\nrun: finished\n", "c"); }),
            "c:1: range 20; a record has ranges 0 to 19");
  // The mask is missing. The text has no 'finished' line either, but the malformed line is
  // reported first.
  EXPECT_EQ(ErrorOf([] { (void)mtrr::ParseRunReport("run: before 1 0x0\n", "c"); }),
            "c:1: expected 'I BASE MASK' after 'before'");
}

}  // namespace
