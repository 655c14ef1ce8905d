// Reading what machines print (a Linux boot log, /proc/mtrr) and HOB-list
// dumps, and the text form's own multi-line errors.
#include <gtest/gtest.h>

#include "tests/tools/RecordFixtures.h"
#include "tools/forms/Dump.h"
#include "tools/forms/MapForm.h"
#include "tools/record/Plan.h"

namespace {

using namespace tooltest;

// A range as the import must give it: unused for a disabled register.
struct Want {
  // The fields before the flag describe a range as addresses, not as register contents. Range
  // turns them into a base and mask pair once the width is known, so one list can serve the same
  // dump at several widths.
  uint64_t base;
  uint64_t size;
  uint8_t type;
  bool unused = false;
};
// Holds the place of a register that is off. Its base, size and type are never compared, because
// the test leaves the loop pass early when the flag is set.
constexpr Want kUnused{0, 0, UC, true};

// One dump with what its import must give. The text keeps its prompts, prefixes and odd line
// order, since getting past these is part of what is tested.
struct ImportCase {
  const char *what;
  std::string text;
  unsigned physBits;  // given; 0: none
  mtrr::DumpKind kind;
  // The width the imported record is encoded for. It equals physBits where one is given. Otherwise
  // it comes from the dump: mask FF80000000 has bit 39 as its top set bit, so the width is 40.
  unsigned wantBits;
  // Empty when the dump states no default type. The import assumes nothing here, so a missing type
  // must stay distinct from UC.
  std::optional<uint8_t> defaultType;
  // The index is the register number, so a register that is disabled, or left out of the listing,
  // still needs an entry.
  std::vector<Want> ranges;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so a failure
// shows the case's name and not the raw bytes of the struct.
void PrintTo(const ImportCase &c, std::ostream *os) { *os << c.what; }

class Imports : public ::testing::TestWithParam<ImportCase> {};

// Reads each dump in three ways: imported, written out as text and read again, and loaded
// directly. The first is compared with the expected ranges and the other two with an import, so a
// disagreement between the paths fails here.
TEST_P(Imports, GiveTheMachinesRegisters) {
  const ImportCase &c = GetParam();
  // Fatal on purpose: if the form is mistaken, the comparisons below would only report follow-on
  // differences.
  ASSERT_EQ(mtrr::DetectDump(c.text), c.kind);
  const mtrr::ImportedRecord imported = ImportDump(c.text, "dump", c.physBits);
  EXPECT_EQ(imported.physBits, c.wantBits);
  EXPECT_EQ(imported.text.defaultType, c.defaultType);
  // Must be fatal too, because the loop indexes imported.text.ranges by the expected list's
  // positions.
  ASSERT_EQ(imported.text.ranges.size(), c.ranges.size());
  for (size_t i = 0; i < c.ranges.size(); i++) {
    const Want &want = c.ranges[i];
    // An unused register must be zero in both words, not merely have its valid bit clear.
    if (want.unused) {
      EXPECT_TRUE(imported.text.ranges[i].unused) << i;
      EXPECT_EQ(imported.record.base[i], 0u) << i;
      EXPECT_EQ(imported.record.mask[i], 0u) << i;
      continue;
    }
    // Encoding at wantBits shows whether the mask was rebuilt for the target width. A 2G range has
    // mask 0x7F80000800 at 39 bits, valid bit included, and 0xFF80000800 at 40. The same base and
    // size thus give different words.
    const Slot slot = Range(want.base, want.size, want.type, c.wantBits);
    EXPECT_EQ(imported.record.base[i], slot.base) << i;
    EXPECT_EQ(imported.record.mask[i], slot.mask) << i;
  }
  // The text written is the text form of the same record.
  const std::string text = mtrr::ImportedText(imported, "dump");
  // No width is passed, so the written text has to state its own. Otherwise the physBits
  // comparison below could not hold.
  const mtrr::LoadedRecord again = Load(Bytes(text), "again", std::nullopt);
  EXPECT_EQ(again.source, mtrr::Source::Text);
  EXPECT_EQ(again.record, imported.record) << text;
  EXPECT_EQ(again.physBits, c.wantBits);
  EXPECT_EQ(StatedDefaultType(again), c.defaultType);
  // And decode, check and compare read the dump itself: a boot log's own
  // values at any width, /proc/mtrr encoded at the one given.
  const mtrr::LoadedRecord direct = Load(Bytes(c.text), "dump", c.physBits ? std::optional(c.physBits) : std::nullopt);
  // With 0 the import keeps the width of the log's own masks. For the laptop log with 46 given,
  // the direct load must still equal the 39-bit import, although the import above was moved to 46
  // bits.
  const unsigned own = c.kind == mtrr::DumpKind::BootLog ? 0 : c.physBits;
  EXPECT_EQ(direct.record, ImportDump(c.text, "dump", own).record);
  EXPECT_EQ(direct.source, c.kind == mtrr::DumpKind::BootLog ? mtrr::Source::BootLog : mtrr::Source::ProcMtrr);
}

const std::string kBlock = "MTRR variable ranges enabled:\n";

// The six ranges below 4G join up without a gap: 2G + 1G + 256M + 128M + 64M + 32M is 3G 480M,
// ending at 0xDE000000. Two more cover 4G to 9G. The two disabled registers at the end keep their
// places, so ten registers are expected and not eight.
const std::vector<Want> kLaptop = {{0, 2 * G, WB},
                                   {2 * G, G, WB},
                                   {3 * G, 256 * M, WB},
                                   {0xD0000000, 128 * M, WB},
                                   {0xD8000000, 64 * M, WB},
                                   {0xDC000000, 32 * M, WB},
                                   {4 * G, 4 * G, WB},
                                   {8 * G, G, WB},
                                   kUnused,
                                   kUnused};
// The UC range from 3G lies inside the WB range from 0, where UC wins by the processor's overlap
// rule. The unused entry fills place 3, so the WC range is compared with register 4. Without it
// the later register would slide down by one.
const std::vector<Want> kDesktop = {{0, 4 * G, WB}, {3 * G, G, UC}, {4 * G, 4 * G, WB}, kUnused, {32 * G, 256 * M, WC}};

// Where the width moves, the ranges stay and the masks change: FF80000000 read at 36 bits becomes
// F80000000, still 2G from 0. The block with no mask at all comes out at 36 bits. In the kilobyte
// case the registers stand in reverse order and 0xA0000 is printed as 0MB, so the slot must come
// from the regNN number and the base from the hex digits.
INSTANTIATE_TEST_SUITE_P(
    Dumps, Imports,
    ::testing::Values(ImportCase{"LaptopBootLog", ReadText(InputPath("laptop-dmesg.txt")), 0, mtrr::DumpKind::BootLog,
                                 39, UC, kLaptop},
                      ImportCase{"LaptopBootLogWiderThanItsMasks", ReadText(InputPath("laptop-dmesg.txt")), 39,
                                 mtrr::DumpKind::BootLog, 39, UC, kLaptop},
                      ImportCase{"LaptopBootLogMovedToAWiderWidth", ReadText(InputPath("laptop-dmesg.txt")), 46,
                                 mtrr::DumpKind::BootLog, 46, UC, kLaptop},
                      ImportCase{"BootLogMovedToANarrowerWidth",
                                 kBlock + "  0 base 0000000000 mask FF80000000 write-back\n",
                                 36,
                                 mtrr::DumpKind::BootLog,
                                 36,
                                 std::nullopt,
                                 {{0, 2 * G, WB}}},
                      ImportCase{"DesktopProcMtrrWithAGap", ReadText(InputPath("desktop-proc-mtrr.txt")), 40,
                                 mtrr::DumpKind::ProcMtrr, 40, std::nullopt, kDesktop},
                      // Two blocks with no boot marker between them: the later is the later boot's, read
                      // without the default type of the boot before.
                      ImportCase{"JournalPrefixesAndASecondBootReadsTheLast",
                                 "Dec 01 09:12:03 host kernel: MTRR default type: write-back\n"
                                 "Dec 01 09:12:03 host kernel: MTRR variable ranges enabled:\n"
                                 "Dec 01 09:12:03 host kernel:   0 base 00C0000000 mask FFC0000000 uncachable\n"
                                 "Dec 01 09:12:03 host kernel:   1 disabled\n"
                                 "Dec 01 09:12:03 host kernel:   2 base 0FE0000000 mask FFF0000000 write-combining\n"
                                 "Dec 02 10:00:00 host kernel: MTRR variable ranges enabled:\n"
                                 "Dec 02 10:00:00 host kernel:   0 base 0000000000 mask FF80000000 write-through\n",
                                 0,
                                 mtrr::DumpKind::BootLog,
                                 40,
                                 std::nullopt,
                                 {{0, 2 * G, WT}}},
                      // A paste of /proc/mtrr with the kernel's lines around it: the registers are
                      // /proc/mtrr's, the default type the kernel's.
                      ImportCase{"ProcMtrrAmongDmesgLines",
                                 "$ dmesg | grep -i mtrr\n"
                                 "[    0.000000] MTRR default type: uncachable\n"
                                 "[    0.000000] x86/PAT: Configuration [0-7]: WB  WC  UC- UC  WB  WP  UC- WT\n"
                                 "$ cat /proc/mtrr\n"
                                 "reg00: base=0x000000000 (    0MB), size= 2048MB, count=1: write-back\n"
                                 "reg01: base=0x080000000 ( 2048MB), size= 1024MB, count=1: write-back\n",
                                 40,
                                 mtrr::DumpKind::ProcMtrr,
                                 40,
                                 UC,
                                 {{0, 2 * G, WB}, {2 * G, G, WB}}},
                      ImportCase{"BootLogWithEveryRangeDisabledTakesTheDigits",
                                 "MTRR default type: write-protect\nMTRR variable ranges disabled:\n  0 disabled\n",
                                 0,
                                 mtrr::DumpKind::BootLog,
                                 36,
                                 WP,
                                 {kUnused}},
                      ImportCase{"ProcMtrrInKilobytesOutOfOrder",
                                 "reg01: base=0x0000a0000 (    0MB), size=  128KB, count=1: uncachable\n"
                                 "reg00: base=0x000000000 (    0MB), size=  512KB, count=1: write-through\n",
                                 36,
                                 mtrr::DumpKind::ProcMtrr,
                                 36,
                                 std::nullopt,
                                 {{0, 512 * K, WT}, {0xA0000, 128 * K, UC}}}),
    [](const auto &info) { return std::string(info.param.what); });

// One dump the import must refuse, with the complete message. The physBits field means the same as
// in ImportCase.
struct ImportErrorCase {
  const char *what;
  std::string text;
  unsigned physBits;
  // Compared whole, so the number of reported lines, their order and their line numbers all count,
  // as does the missing newline at the end.
  std::string message;  // every line of it
};
void PrintTo(const ImportErrorCase &c, std::ostream *os) { *os << c.what; }

class ImportErrors : public ::testing::TestWithParam<ImportErrorCase> {};

TEST_P(ImportErrors, NameTheLineAndWhatWasExpected) {
  const ImportErrorCase &c = GetParam();
  // The name given is "d", which is why each message starts with it. The result is cast to void
  // because only the exception matters.
  EXPECT_EQ(ErrorOf([&] { (void)ImportDump(c.text, "d", c.physBits); }), c.message);
}

// Register N of a block built on kBlock stands on line N + 2 when the registers run in order. Mask
// 7E80000000 has bits 38 to 33 and bit 31 set but not bit 32, so it is not contiguous. Mask
// 0F00000000 is contiguous but stops at bit 35, while its neighbour FF80000000 sets the width to
// 40. A base of 0x1000000000 is 2 to the power 36, the first address past a 36-bit space.
INSTANTIATE_TEST_SUITE_P(
    Rejected, ImportErrors,
    ::testing::Values(
        ImportErrorCase{"ProcMtrrWithoutWidth",
                        "reg00: base=0x000000000 (    0MB), size= 2048MB, count=1: write-back\n", 0,
                        "d: /proc/mtrr does not show the physical address width: give --phys-bits N (or paste the "
                        "'address sizes' line of /proc/cpuinfo with it)"},
        ImportErrorCase{"EveryBadLineAtOnce",
                        kBlock + "  0 base 0000000000 mask 7F80000000 write-bakc\n  1 base 00ZZ000000 mask 7FC0000000 "
                                 "write-back\n  2 base 0000000000 mask 7E80000000 uncachable\n",
                        0,
                        "d:2: expected a memory type (uncachable, write-combining, write-through, write-protect or "
                        "write-back), found 'write-bakc'\n"
                        "d:3: expected the base in hex digits, found '00ZZ000000'\n"
                        "d:4: mask 0x7e80000000 is not contiguous; the text form holds only ranges of one power-of-two "
                        "size"},
        ImportErrorCase{"RangeAboveTheWidthGiven", kBlock + "  0 base 1000000000 mask FF80000000 write-back\n", 36,
                        "d:2: 0x1000000000 size 2G ends past the top of the 36-bit physical address space "
                        "(0x1000000000)"},
        ImportErrorCase{"MaskShorterThanTheOthers",
                        kBlock + "  0 base 0000000000 mask FF80000000 write-back\n  1 base 0100000000 mask 0F00000000 "
                                 "write-back\n",
                        0,
                        "d:3: mask 0xf00000000 stops below the 40-bit width, so the range repeats; the text form "
                        "cannot say that"},
        ImportErrorCase{"RegisterTwice", kBlock + "  0 disabled\n  0 disabled\n", 0,
                        "d:3: register 0 again (first on line 2)"},
        ImportErrorCase{"BaseNotAligned", kBlock + "  0 base 0040000000 mask FF80000000 write-back\n", 0,
                        "d:2: 0x40000000 size 2G is not one MTRR range (the size must be a power of two and the base a "
                        "multiple of it); the same addresses take 2 ranges: 0x40000000 1G, 0x80000000 1G"},
        ImportErrorCase{"ProcMtrrLineCut",
                        "reg00: base=0x000000000 (    0MB), size= 2048MB, count=1: write-back\nreg01: base=0x0\n", 36,
                        "d:2: expected 'regNN: base=0xHEX (NMB), size=NMB, count=N: TYPE', found 'reg01: base=0x0'"},
        ImportErrorCase{
            "ProcMtrrSizeNotAPowerOfTwo", "reg00: base=0x000000000 (    0MB), size= 3072MB, count=1: write-back\n", 36,
            "d:1: 0x0 size 3G is not one MTRR range (the size must be a power of two and the base a multiple "
            "of it); the same addresses take 2 ranges: 0x0 2G, 0x80000000 1G"},
        ImportErrorCase{"NeitherForm", "0 4G WB\n", 0,
                        "d: neither a Linux boot log's MTRR lines ('MTRR variable ranges enabled:') nor /proc/mtrr "
                        "('reg00: base=...')"}),
    [](const auto &info) { return std::string(info.param.what); });

// A log of several boots: which is read, and the default type that goes with it.
struct BootCase {
  const char *what;
  std::string log;
  // Empty asks for the last boot that has a block. That differs from 0, which is refused.
  std::optional<unsigned> boot;  // --boot
  unsigned boots;                // with an MTRR block
  // Counted from 1 among the boots with a block, so a final boot without MTRR lines does not raise
  // it.
  unsigned read;
  // Counted from 1 over the whole log, lines of earlier boots included.
  unsigned firstLine;  // of the boot read
  std::optional<uint8_t> defaultType;
  mtrr::Record record;
};
void PrintTo(const BootCase &c, std::ostream *os) { *os << c.what; }

class Boots : public ::testing::TestWithParam<BootCase> {};

// The default type and the record are both checked because they stand on different lines: the
// right block could still be paired with another boot's type.
TEST_P(Boots, ReadTheLastOrTheOneAskedWithItsOwnDefaultType) {
  const BootCase &c = GetParam();
  // Width 0 leaves the masks as the log prints them, so the record can be compared directly.
  const mtrr::ImportedRecord imported = ImportDump(c.log, "l", 0, c.boot);
  EXPECT_EQ(imported.boots, c.boots);
  EXPECT_EQ(imported.boot, c.read);
  EXPECT_EQ(imported.bootLine, c.firstLine);
  EXPECT_EQ(imported.text.defaultType, c.defaultType);
  EXPECT_EQ(imported.record, c.record);
}

const std::string kTwoBoots = ReadText(InputPath("dmesg-two-boots.txt"));
// Range is called without a width here. The banner case below expects this same record from masks
// FF80000000 and FFC0000000, so the width it falls back on has to be 40 bits.
const mtrr::Record kFirstBoot = MakeRecord({Range(0, 2 * G, WB), Range(2 * G, G, WB)});
// Differs from the first boot in its ranges, and the log gives it another default type as well, so
// reading the wrong boot fails on either count.
const mtrr::Record kSecondBoot = MakeRecord({Range(3 * G, G, UC)});

// Removes the first occurrence only. If the line is not in the text, find gives npos and erase
// throws std::out_of_range, so an input file that no longer matches these literals stops the run
// instead of quietly testing an unchanged log.
std::string Without(std::string text, const std::string &line) { return text.erase(text.find(line), line.size()); }

// The journal without its markers (as a grep of its MTRR lines keeps it):
// the second boot starts at its 'MTRR default type' line, line 6.
std::string WithoutMarkers(std::string log) {
  for (const char *marker :
       {"-- Boot 1f0c: Mon 2024-03-04 09:12:01 --\n", "Mar 04 09:12:01 board kernel: Linux version 6.1.0-18-amd64\n",
        "-- Boot 77aa: Tue 2024-03-05 18:40:13 --\n", "Mar 05 18:40:13 board kernel: Linux version 6.1.0-18-amd64\n"}) {
    log = Without(log, marker);
  }
  return log;
}

INSTANTIATE_TEST_SUITE_P(
    Logs, Boots,
    ::testing::Values(
        BootCase{"JournalReadsTheLast", kTwoBoots, std::nullopt, 2, 2, 8, WB, kSecondBoot},
        BootCase{"JournalBootOne", kTwoBoots, 1, 2, 1, 1, UC, kFirstBoot},
        BootCase{"JournalBootTwoAsked", kTwoBoots, 2, 2, 2, 8, WB, kSecondBoot},
        // Without markers, a default type line after a block starts the next boot.
        BootCase{"WithoutMarkersReadsTheLast", WithoutMarkers(kTwoBoots), std::nullopt, 2, 2, 6, WB, kSecondBoot},
        BootCase{"WithoutMarkersBootOne", WithoutMarkers(kTwoBoots), 1, 2, 1, 1, UC, kFirstBoot},
        // An earlier boot's line, cut off before its block, is not the next boot's.
        BootCase{"CutOffBootBefore", "MTRR default type: write-back\n" + kTwoBoots, 1, 2, 1, 2, UC, kFirstBoot},
        BootCase{"CutOffBootBeforeOneWithoutItsOwn",
                 "MTRR default type: write-back\n" +
                     Without(kTwoBoots, "Mar 04 09:12:01 board kernel: MTRR default type: uncachable\n"),
                 1, 2, 1, 2, std::nullopt, kFirstBoot},
        // Nor does a later boot's stand in when the block's own boot has none.
        BootCase{"OwnBootHasNone", Without(kTwoBoots, "Mar 04 09:12:01 board kernel: MTRR default type: uncachable\n"),
                 1, 2, 1, 1, std::nullopt, kFirstBoot},
        // dmesg kept over reboots: each boot starts with the kernel's banner. The later
        // boot prints no default type; the earlier one's does not attach to it.
        BootCase{"BannersAndNoDefaultTypeInTheLast",
                 "[    0.000000] Linux version 6.1.0-18-amd64\n"
                 "[    0.000000] MTRR default type: write-back\n"
                 "[    0.000000] MTRR variable ranges enabled:\n"
                 "[    0.000000]   0 base 00C0000000 mask FFC0000000 uncachable\n"
                 "[    0.000000] Linux version 6.1.0-18-amd64\n"
                 "[    0.000000] MTRR variable ranges enabled:\n"
                 "[    0.000000]   0 base 0000000000 mask FF80000000 write-back\n"
                 "[    0.000000]   1 base 0080000000 mask FFC0000000 write-back\n",
                 std::nullopt, 2, 2, 5, std::nullopt, kFirstBoot},
        // A last boot without MTRR lines (its log cut before them) is no boot to read.
        BootCase{"LastBootWithoutMtrrLines",
                 kTwoBoots + "-- Boot 9c01: Wed 2024-03-06 08:00:00 --\nMar 06 08:00:00 board kernel: Linux version\n",
                 std::nullopt, 2, 2, 8, WB, kSecondBoot},
        BootCase{"OneBoot", ReadText(InputPath("netbook-dmesg.txt")), 1, 1, 1, 1, UC,
                 ImportDump(ReadText(InputPath("netbook-dmesg.txt")), "l", 0).record}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(Boots, OutOfTheLogAreRefused) {
  // One past the last boot. The message gives the count, so the user can see which numbers would
  // be accepted.
  EXPECT_EQ(ErrorOf([] { (void)ImportDump(kTwoBoots, "l", 0, 3); }),
            "l: --boot 3: the log holds 2 boots with MTRR lines");
  // Boots are numbered from 1, and 0 must not be taken as another way to ask for the last.
  EXPECT_EQ(ErrorOf([] { (void)ImportDump(kTwoBoots, "l", 0, 0); }),
            "l: --boot 0: the log holds 2 boots with MTRR lines");
}

TEST(TextErrors, EveryBadLineIsReportedUpToTwenty) {
  std::string text = "phys-bits 40\n";
  for (int i = 0; i < 25; i++) {
    text += "0 4G XX\n";
  }
  const std::string message = ErrorOf([&] { (void)mtrr::ParseText(text, "t"); });
  // Each of the twenty reports ends in a newline and the closing summary does not, so twenty
  // newlines mean twenty-one lines.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 20) << message;
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(message.rfind("t:2: expected a memory type (UC, WC, WT, WP or WB), found 'XX'\n", 0), 0u) << message;
  EXPECT_NE(message.find("t:21: "), std::string::npos);
  EXPECT_EQ(message.find("t:22: "), std::string::npos);
  // The text after the last newline is the summary, which has no line number because it stands for
  // several lines.
  EXPECT_EQ(message.substr(message.rfind('\n') + 1), "t: and 5 more bad lines");

  // A map's lines too.
  EXPECT_EQ(ErrorOf([] { (void)mtrr::ParseMap("phys-bits 36\n0 4G XX\n0x800 4K WB\n0 8K UC\n", "m"); }),
            "m:2: expected a memory type (UC, WC, WT, WP or WB), found 'XX'\n"
            "m:3: expected a start that is a multiple of 4K, found '0x800' (MTRRs cover whole 4K pages)");

  // Encode's errors too, once the lines parse.
  EXPECT_EQ(ErrorOf([] { (void)EncodeText("phys-bits 36\n0 3G WB\n1M 4K WB\n0x1000 4K UC\n0x800 4K UC\n"); }),
            "t.mtrr:2: 0x0 size 3G is not one MTRR range (the size must be a power of two and the base a multiple of "
            "it); the same addresses take 2 ranges: 0x0 2G, 0x80000000 1G\n"
            "t.mtrr:5: base 0x800 is not a multiple of 4K; MTRRs cover 4K-aligned multiples of 4K");
}

TEST(TextForms, DisabledAloneIsAnUnusedRegister) {
  // A bare "disabled" still uses up register 1, so the 2G range goes to register 2. The suffix
  // form differs from it: that register keeps its base and mask and loses only the valid bit.
  const mtrr::Record record = EncodeText("phys-bits 40\n0 2G WB\ndisabled\n2G 1G WB disabled\n");
  EXPECT_EQ(record.base[1], 0u);
  EXPECT_EQ(record.mask[1], 0u);
  // The base word carries the memory type in its low bits beside the address.
  EXPECT_EQ(record.base[2], 2 * G | WB);
  // The mask is what an enabled 1G range would have, with the valid bit taken out.
  EXPECT_EQ(record.mask[2], Range(0, G, WB).mask & ~kValid);
}

// The HOB-list dump: PHIT, two resource descriptors, a memory allocation, a
// GUID HOB of another name, the settings HOB at 240, a second one, the end.
TEST(HobListDump, IsReadAsTheDriverReadsIt) {
  // Unlike the /proc/mtrr of the desktop, this record has no unused register in the middle, so the
  // WC range is the fourth entry and not the fifth.
  const mtrr::LoadedRecord loaded = mtrr::ReadBinary(Bytes(ReadText(InputPath("ovmf-hob-list.bin"))), "list");
  EXPECT_EQ(loaded.source, mtrr::Source::HobList);
  // The offset tells the two settings HOBs in the file apart: the first one has to be chosen.
  EXPECT_EQ(loaded.hobOffset, 240u);
  EXPECT_EQ(loaded.payloadSize, mtrr::kPayloadSize);
  EXPECT_EQ(loaded.record, MakeRecord({Range(0, 4 * G, WB), Range(3 * G, G, UC), Range(4 * G, 4 * G, WB),
                                       Range(32 * G, 256 * M, WC)}));
}

// A byte image of a HOB list with the outcome of reading it. The cases are built by Hob and List
// below.
struct HobListCase {
  const char *what;
  std::vector<uint8_t> bytes;
  std::string message;  // empty: read, with the record of the first settings HOB
};
void PrintTo(const HobListCase &c, std::ostream *os) { *os << c.what; }

// Makes a zero-filled HOB with only its generic header set: the type in bytes 0 and 1 and the
// length in bytes 2 and 3, low byte first.
std::vector<uint8_t> Hob(uint16_t type, uint16_t length) {
  // The buffer is never shorter than the 8-byte header, even when the stated length is. A HOB that
  // claims 4 bytes is then rejected for its length field and not for running out of data.
  std::vector<uint8_t> hob(length < 8 ? 8 : length, 0);
  hob[0] = static_cast<uint8_t>(type);
  hob[1] = static_cast<uint8_t>(type >> 8);
  hob[2] = static_cast<uint8_t>(length);
  hob[3] = static_cast<uint8_t>(length >> 8);
  return hob;
}

// The HOBs one after the other; secondLength, when given, replaces the second HOB's HobLength.
std::vector<uint8_t> List(std::initializer_list<std::vector<uint8_t>> hobs, uint16_t secondLength = 0) {
  std::vector<uint8_t> bytes;
  for (const auto &hob : hobs) {
    bytes.insert(bytes.end(), hob.begin(), hob.end());
  }
  // Works only when the first HOB is 56 bytes long, as the handoff HOB is in the lists here. The
  // second then starts at offset 56 and its length field at 58. The bytes themselves stay as they
  // are, so the stated length and the real one part ways.
  if (secondLength != 0) {
    bytes[56 + 2] = static_cast<uint8_t>(secondLength);
    bytes[56 + 3] = static_cast<uint8_t>(secondLength >> 8);
  }
  return bytes;
}

// A full settings HOB is 352 bytes: 24 of header and GUID, then the 328-byte payload.
const std::vector<uint8_t> kSettings = mtrr::HobBytes(MakeRecord({Range(0, 2 * G, WB)}));
// Differs from kSettings in size and type, so a reader that took the last settings HOB would
// return a visibly different record.
const std::vector<uint8_t> kOther = mtrr::HobBytes(MakeRecord({Range(0, G, WT)}));

class HobLists : public ::testing::TestWithParam<HobListCase> {};

TEST_P(HobLists, UseTheFirstSettingsHob) {
  const HobListCase &c = GetParam();
  // An empty message marks a list that must be read. The successful cases share one expected
  // record, so they must all put kSettings first among the settings HOBs.
  if (!c.message.empty()) {
    EXPECT_EQ(ErrorOf([&] { (void)mtrr::ReadBinary(c.bytes, "l"); }), c.message);
    return;
  }
  const mtrr::LoadedRecord loaded = mtrr::ReadBinary(c.bytes, "l");
  EXPECT_EQ(loaded.source, mtrr::Source::HobList);
  EXPECT_EQ(loaded.record, MakeRecord({Range(0, 2 * G, WB)}));
  // The payload cut out of the list must be byte for byte the one written from the decoded record,
  // so decoding has lost nothing.
  EXPECT_EQ(mtrr::DriverPayload(c.bytes, loaded), mtrr::PayloadBytes(loaded.record));
}

// A list may simply stop at the end of the file without an end HOB, but nothing after an end HOB
// counts. The sizes in the messages are sums: 56 + 48 + 8 is 112, and 56 + 8 + 352 is 416. In
// PastTheEnd the second HOB claims 400 bytes of a 112-byte file.
INSTANTIATE_TEST_SUITE_P(
    Forms, HobLists,
    ::testing::Values(
        HobListCase{"SettingsThenAnother",
                    List({Hob(EFI_HOB_TYPE_HANDOFF, 56), kSettings, kOther, Hob(EFI_HOB_TYPE_END_OF_HOB_LIST, 8)}), ""},
        HobListCase{"NoEndHob",
                    List({Hob(EFI_HOB_TYPE_HANDOFF, 56), Hob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48), kSettings}), ""},
        HobListCase{"WithoutSettings",
                    List({Hob(EFI_HOB_TYPE_HANDOFF, 56), Hob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48),
                          Hob(EFI_HOB_TYPE_END_OF_HOB_LIST, 8)}),
                    "l: a HOB list of 112 bytes without a settings HOB {15C57AF9-1DB3-4CB7-812B-71C29BC38037} (the "
                    "driver would find none and change nothing)"},
        HobListCase{"SettingsAfterTheEnd",
                    List({Hob(EFI_HOB_TYPE_HANDOFF, 56), Hob(EFI_HOB_TYPE_END_OF_HOB_LIST, 8), kSettings}),
                    "l: a HOB list of 416 bytes without a settings HOB {15C57AF9-1DB3-4CB7-812B-71C29BC38037} (the "
                    "driver would find none and change nothing)"},
        HobListCase{"BrokenLength",
                    List({Hob(EFI_HOB_TYPE_HANDOFF, 56), Hob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 4), kSettings}),
                    "l: a HOB list whose HOB at offset 56 has HobLength 4, shorter than its header"},
        HobListCase{"PastTheEnd",
                    List({Hob(EFI_HOB_TYPE_HANDOFF, 56), Hob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48),
                          Hob(EFI_HOB_TYPE_END_OF_HOB_LIST, 8)},
                         400),
                    "l: a HOB list whose HOB at offset 56 has HobLength 400, past the end of the file"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(FormatSize, IsExactAndReadable) {
  // Units that come out as zero are skipped, as in 1T 4K. 1015552M is 991 times 1024M plus 768M.
  // 0x1800 is a whole 6K, while 0x1801 is not a multiple of 1K and falls back to hex so that no
  // byte is rounded away. T is the largest unit, so 2 to the power 52 prints as 4096T.
  const std::pair<uint64_t, const char *> cases[] = {{4 * K, "4K"},
                                                     {256 * M, "256M"},
                                                     {1015552 * M, "991G 768M"},
                                                     {T + 4 * K, "1T 4K"},
                                                     {3 * G + 992 * M, "3G 992M"},
                                                     {0x1800, "6K"},
                                                     {0x1801, "0x1801"},
                                                     {0, "0"},
                                                     {1ULL << 52, "4096T"}};
  for (const auto &[size, text] : cases) {
    EXPECT_EQ(mtrr::FormatSize(size), text) << size;
  }
}

}  // namespace
