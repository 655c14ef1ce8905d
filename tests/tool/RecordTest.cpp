// The text form, the register arithmetic, and the payload and HOB forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "driver/VariableMtrrDriver.h"
#include "tests/support/HobListBuilder.h"
#include "tests/support/host/FakeCpu.h"
#include "tests/tool/RecordFixtures.h"

namespace {

using namespace tooltest;

mtrr::Record EncodeText(const std::string &text, std::optional<unsigned> physBits = std::nullopt) {
  const mtrr::TextRecord parsed = mtrr::ParseText(text, "t.mtrr");
  // ParseText, ResolvePhysBits and Encode run in that order, so one call can surface an error from
  // each stage: bad syntax first, then a missing or conflicting width, then a range no single MTRR
  // can hold. The width must be settled before encoding because the masks are built from it.
  return mtrr::Encode(parsed, mtrr::ResolvePhysBits(parsed, physBits));
}

std::string ErrorOf(const std::function<void()> &run) {
  try {
    run();
  } catch (const mtrr::InputError &e) {
    return e.what();
  }
  // Reached when run returns normally. The text matches no expected message, so a missing error
  // shows up as a readable mismatch. Exceptions of other types are not caught here and fail the
  // test by themselves.
  return "(no error)";
}

// One text line, the width it is encoded for, and the register pair expected in slot 0. The line
// itself states no width, so physBits goes in as the option.
struct EncodeCase {
  const char *what;
  unsigned physBits;
  const char *line;
  uint64_t base;
  uint64_t mask;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name when a test
// fails. Without it the struct would be shown as raw bytes.
void PrintTo(const EncodeCase &c, std::ostream *os) { *os << c.what; }

class EncodeArithmetic : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeArithmetic, GivesTheBaseAndMaskRegisters) {
  const EncodeCase &c = GetParam();
  const mtrr::Record record = EncodeText(c.line, c.physBits);
  EXPECT_EQ(record.base[0], c.base) << std::hex << record.base[0];
  EXPECT_EQ(record.mask[0], c.mask) << std::hex << record.mask[0];
  // Slots past the single range must stay zero in both registers. A zero mask has no valid bit, so
  // the processor ignores such a pair.
  for (unsigned i = 1; i < mtrr::kSlots; i++) {
    EXPECT_EQ(record.base[i] | record.mask[i], 0u) << "unused slot " << i;
  }
  EXPECT_EQ(record.headerWord, 0u);
}

// The base register is the address with the type in its low bits. The mask is ~(size - 1) cut to
// the width, plus 0x800 when enabled. For 1G at 40 bits that gives 0xFFC0000000, then
// 0xFFC0000800. A range as large as the whole space leaves no address bits, hence the bare 0x800.
// The disabled case keeps its address bits and loses only 0x800. The names become test names, so
// they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Edges, EncodeArithmetic,
    ::testing::Values(EncodeCase{"FourKAtZero36", 36, "0 4K WB", 0x6, 0x0000000FFFFFF800},
                      EncodeCase{"FourKAtTop36", 36, "0xFFFFFF000 4K UC", 0xFFFFFF000, 0xFFFFFF800},
                      EncodeCase{"Whole36", 36, "0 64G WB", 0x6, 0x800},
                      EncodeCase{"PciHole40", 40, "0xC0000000 1G UC", 0xC0000000, 0xFFC0000800},
                      EncodeCase{"Disabled40", 40, "0x80000000 256M WC disabled", 0x80000001, 0xFFF0000000},
                      EncodeCase{"FourKAtTop46", 46, "0x3FFFFFFFF000 4K WT", 0x3FFFFFFFF004, 0x3FFFFFFFF800},
                      EncodeCase{"UpperHalf46", 46, "32T 32T WP", 0x200000000005, 0x200000000800},
                      EncodeCase{"FourKAtZero52", 52, "0 4K WB", 0x6, 0xFFFFFFFFFF800},
                      EncodeCase{"FourKAtTop52", 52, "0xFFFFFFFFFF000 4K WC", 0xFFFFFFFFFF001, 0xFFFFFFFFFF800},
                      EncodeCase{"Whole52", 52, "0 4096T UC", 0x0, 0x800}),
    [](const auto &info) { return std::string(info.param.what); });

// physBits is the width the text itself states, nullopt where it has no phys-bits line. The last
// member of range is the line number the parser must remember for later messages.
struct FormCase {
  const char *what;
  const char *text;
  std::optional<unsigned> physBits;
  mtrr::RangeLine range;
};
void PrintTo(const FormCase &c, std::ostream *os) { *os << c.what; }

class TextForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(TextForms, ParseToTheSameRange) {
  const FormCase &c = GetParam();
  const mtrr::TextRecord parsed = mtrr::ParseText(c.text, "t.mtrr");
  EXPECT_EQ(parsed.physBits, c.physBits);
  ASSERT_EQ(parsed.ranges.size(), 1u);
  EXPECT_EQ(parsed.ranges[0].base, c.range.base);
  EXPECT_EQ(parsed.ranges[0].size, c.range.size);
  EXPECT_EQ(parsed.ranges[0].type, c.range.type);
  EXPECT_EQ(parsed.ranges[0].enabled, c.range.enabled);
  EXPECT_EQ(parsed.ranges[0].line, c.range.line);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, TextForms,
    ::testing::Values(
        FormCase{"CrlfTabsLowerCase", "phys-bits 40\r\n0x0\t2G\twb  # RAM\r\n", 40, {0, 2 * G, WB, true, 2}},
        FormCase{"DecimalSuffixDisabled",
                 "  phys-bits 36 # width\n\n# c\n1048576 1m Wt disabled\n",
                 36,
                 {M, M, WT, false, 4}},
        FormCase{"UpperHexNoWidth", "0X1000 0x1000 UC", std::nullopt, {0x1000, 4 * K, UC, true, 1}},
        FormCase{"SuffixedBase", "4G 4G wp\n", std::nullopt, {4 * G, 4 * G, WP, true, 1}},
        FormCase{"Terabytes", "1T 1t wc", std::nullopt, {T, T, WC, true, 1}}),
    [](const auto &info) { return std::string(info.param.what); });

struct ErrorCase {
  const char *what;
  std::string text;
  std::optional<unsigned> physBits;
  std::string message;
};
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.what; }

class TextErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TextErrors, NameTheFileTheLineAndWhatWasExpected) {
  const ErrorCase &c = GetParam();
  // The whole message is compared, so a change of wording in the parser or encoder has to be made
  // here too.
  EXPECT_EQ(ErrorOf([&] { (void)EncodeText(c.text, c.physBits); }), c.message);
}

std::string Lines(int count) {
  std::string text = "phys-bits 40\n";
  for (int i = 0; i < count; i++) {
    text += std::to_string(i) + "G 1G WB\n";
  }
  return text;
}

// Message parts shared by the cases below. kAligned starts with a space and ends with a semicolon
// and a space, because it is joined directly between the size and the suggested ranges.
const std::string kNumber = "(decimal or 0x hex, optionally with a K, M, G or T suffix)";
const std::string kForm = "expected lines of the form 'BASE SIZE TYPE [disabled]'";
const std::string kAligned = " is not one MTRR range (the size must be a power of two and the base a multiple of it); ";

// These cases fail while the text is being read, before any mask is built. The three overflow
// cases all equal 2^64, one past the largest value: 16777216T is 2^24 times 2^40, so its digits
// fit and only the suffix pushes it over. Found text is made printable, with control bytes as \x
// escapes and long tokens cut to 40 characters plus dots. The width is left empty where the text
// has a phys-bits line of its own.
INSTANTIATE_TEST_SUITE_P(
    Parse, TextErrors,
    ::testing::Values(
        ErrorCase{"Empty", "", 40, "t.mtrr: empty file; " + kForm},
        ErrorCase{"Blank", " \n\t\r\n", 40, "t.mtrr: empty file; " + kForm},
        ErrorCase{"NoRanges", "# nothing\nphys-bits 40\n", 40, "t.mtrr: no ranges; " + kForm},
        ErrorCase{"BadType",
                  "phys-bits 40\n0x0 4G XX\n",
                  {},
                  "t.mtrr:2: expected a memory type (UC, WC, WT, WP or WB), found 'XX'"},
        ErrorCase{"NoSize", "0x0\n", 40, "t.mtrr:1: expected a size after the base"},
        ErrorCase{"NoType", "0x0 4G # WB\n", 40,
                  "t.mtrr:1: expected a memory type (UC, WC, WT, WP or WB) after the size"},
        ErrorCase{"WordBase", "base 4G WB\n", 40,
                  "t.mtrr:1: expected a number for the base " + kNumber + ", found 'base'"},
        ErrorCase{"BadSuffix", "0 4Q WB\n", 40, "t.mtrr:1: expected a number for the size " + kNumber + ", found '4Q'"},
        ErrorCase{"TwoLetterSuffix", "0 4KB WB\n", 40,
                  "t.mtrr:1: expected a number for the size " + kNumber + ", found '4KB'"},
        ErrorCase{"BareHexPrefix", "0x 4K WB\n", 40,
                  "t.mtrr:1: expected a number for the base " + kNumber + ", found '0x'"},
        ErrorCase{"ControlBytes", "\x01\x7f 4K WB\n", 40,
                  "t.mtrr:1: expected a number for the base " + kNumber + ", found '\\x01\\x7F'"},
        ErrorCase{"LongToken", std::string(50, 'z') + " 4K WB", 40,
                  "t.mtrr:1: expected a number for the base " + kNumber + ", found '" + std::string(40, 'z') + "...'"},
        ErrorCase{"NotDisabled", "0 4K WB enabled\n", 40,
                  "t.mtrr:1: expected 'disabled' or the end of the line, found 'enabled'"},
        ErrorCase{"AfterDisabled", "0 4K WB disabled now\n", 40,
                  "t.mtrr:1: expected the end of the line after 'disabled', found 'now'"},
        ErrorCase{"HexOverflow", "0x10000000000000000 4K WB\n", 40,
                  "t.mtrr:1: the base '0x10000000000000000' does not fit in 64 bits"},
        ErrorCase{"DecimalOverflow", "0 18446744073709551616 WB\n", 40,
                  "t.mtrr:1: the size '18446744073709551616' does not fit in 64 bits"},
        ErrorCase{"SuffixOverflow", "0 16777216T WB\n", 40, "t.mtrr:1: the size '16777216T' does not fit in 64 bits"},
        ErrorCase{"WidthAfterRange", "0 4K WB\nphys-bits 40\n", 40,
                  "t.mtrr:2: phys-bits must come before the first range (line 1)"},
        ErrorCase{"WidthTwice",
                  "phys-bits 40\nphys-bits 40\n",
                  {},
                  "t.mtrr:2: a second phys-bits line (the first is line 1)"},
        ErrorCase{"WidthTooSmall",
                  "phys-bits 31\n",
                  {},
                  "t.mtrr:1: expected a physical address width from 32 to 52 bits, found '31'"},
        ErrorCase{"WidthTooLarge",
                  "phys-bits 53\n",
                  {},
                  "t.mtrr:1: expected a physical address width from 32 to 52 bits, found '53'"},
        ErrorCase{"WidthMissing",
                  "phys-bits\n",
                  {},
                  "t.mtrr:1: expected 'phys-bits N', with N the processor's physical address width"},
        ErrorCase{"TwentyOneRanges", Lines(21), {}, "t.mtrr:22: a 21st range; the record holds 20"}),
    [](const auto &info) { return std::string(info.param.what); });

// These texts parse, and fail when the width is resolved or the range is encoded. For 2G at
// 0x40000000 the base is only a multiple of 1G, so the suggestion starts with 1G there and
// continues with 1G at 0x80000000. In PastTop52 the base plus 4K is exactly 2^64 and wraps to 0,
// so a plain comparison of that sum with the top would miss it. OptionOutOfRange names no line
// because the bad width comes from the option.
INSTANTIATE_TEST_SUITE_P(
    Encode, TextErrors,
    ::testing::Values(
        ErrorCase{"NotPowerOfTwo", "0 3G WB", 40,
                  "t.mtrr:1: 0x0 size 3G" + kAligned + "the same addresses take 2 ranges: 0x0 2G, 0x80000000 1G"},
        ErrorCase{"Misaligned", "# x\n0x40000000 2G WB", 40,
                  "t.mtrr:2: 0x40000000 size 2G" + kAligned +
                      "the same addresses take 2 ranges: 0x40000000 1G, 0x80000000 1G"},
        ErrorCase{"AboveFourG", "0x100000000 5G WB", 40,
                  "t.mtrr:1: 0x100000000 size 5G" + kAligned +
                      "the same addresses take 2 ranges: 0x100000000 4G, 0x200000000 1G"},
        ErrorCase{"SmallPieces", "0x1000 0x7000 WB", 40,
                  "t.mtrr:1: 0x1000 size 28K" + kAligned +
                      "the same addresses take 3 ranges: 0x1000 4K, 0x2000 8K, 0x4000 16K"},
        ErrorCase{"BaseInsidePage", "0x800 4K UC", 40,
                  "t.mtrr:1: 0x800 size 4K is not whole 4K pages; MTRRs cover 4K-aligned multiples of 4K"},
        ErrorCase{"SizeInsidePage", "0 6K UC", 40,
                  "t.mtrr:1: 0x0 size 6K is not whole 4K pages; MTRRs cover 4K-aligned multiples of 4K"},
        ErrorCase{"SizeZero", "0 0 UC", 40, "t.mtrr:1: size 0; a range covers at least 4K"},
        ErrorCase{
            "PastTop36", "0xFFFFFF000 8K WB", 36,
            "t.mtrr:1: 0xffffff000 size 8K ends past the top of the 36-bit physical address space (0x1000000000)"},
        ErrorCase{"LargerThan36", "0 128G WB", 36,
                  "t.mtrr:1: 0x0 size 128G ends past the top of the 36-bit physical address space (0x1000000000)"},
        ErrorCase{"PastTop52", "0xFFFFFFFFFFFFF000 4K WB", 52,
                  "t.mtrr:1: 0xfffffffffffff000 size 4K ends past the top of the 52-bit physical address space "
                  "(0x10000000000000)"},
        ErrorCase{
            "NoWidth",
            "0 4K WB",
            {},
            "t.mtrr: no physical address width: give --phys-bits N or a 'phys-bits N' line before the ranges (the "
            "masks depend on it, and it differs between processors)"},
        ErrorCase{"WidthsDisagree", "phys-bits 40\n0 4K WB", 36,
                  "t.mtrr:1: phys-bits 40 disagrees with --phys-bits 36"},
        ErrorCase{"OptionOutOfRange", "0 4K WB", 60, "t.mtrr: --phys-bits 60: expected a width from 32 to 52 bits"}),
    [](const auto &info) { return std::string(info.param.what); });

// blocks is the smallest number of aligned power-of-two pieces that can cover the range.
struct BlocksCase {
  uint64_t base;
  uint64_t size;
  size_t blocks;
};
void PrintTo(const BlocksCase &c, std::ostream *os) { *os << std::hex << "0x" << c.base << "+0x" << c.size; }

class AlignedBlocks : public ::testing::TestWithParam<BlocksCase> {};

TEST_P(AlignedBlocks, CoverTheRangeExactlyWithTheFewestRanges) {
  const BlocksCase &c = GetParam();
  const std::vector<mtrr::Block> blocks = mtrr::AlignedBlocks(c.base, c.size);
  // The loop below proves that the pieces are legal and leave no gap or overlap, but splitting
  // further would pass it too. This count is what holds the result to the minimum.
  EXPECT_EQ(blocks.size(), c.blocks);
  uint64_t next = c.base;
  for (const mtrr::Block &block : blocks) {
    EXPECT_EQ(block.base, next);
    // A power of two has one bit set, so clearing the lowest bit leaves 0. Zero would pass that
    // test as well and is excluded first, which also matters for the remainder taken on the next
    // line.
    EXPECT_TRUE(block.size != 0 && (block.size & (block.size - 1)) == 0) << block.size;
    EXPECT_EQ(block.base % block.size, 0u);
    next += block.size;
  }
  EXPECT_EQ(next, c.base + c.size);
}

// From 4G, 190G splits into 4G, 8G, 16G, 32G, 64G, 64G and 2G: pieces grow while the base
// alignment limits them, then shrink to fit what remains. The last case does this at full length,
// with eleven pieces from 1M up to 1G and eleven back down to 1M.
INSTANTIATE_TEST_SUITE_P(Sizes, AlignedBlocks,
                         ::testing::Values(BlocksCase{0, 3 * G, 2}, BlocksCase{0x1000, 0x7000, 3},
                                           BlocksCase{4 * G, 190 * G, 7}, BlocksCase{0, 1ULL << 52, 1},
                                           BlocksCase{0xFFFFF000, 4 * K, 1}, BlocksCase{M, 4 * G - 2 * M, 22}));

// Distinct values in every slot, so that a wrong offset shows.
mtrr::Record Pattern() {
  mtrr::Record record;
  record.headerWord = 0x1122334455667788;
  for (unsigned i = 0; i < mtrr::kSlots; i++) {
    // Slot 2 gets base 0x300000006 and mask 0xFF00002800. The slot number lands in address bits
    // and leaves the low type byte and the 0x800 bit alone. Most of these masks have gaps, so the
    // record suits byte comparisons, not decoding into ranges.
    record.base[i] = 0x0000000100000006 + (uint64_t{i} << 32);
    record.mask[i] = 0x000000FF00000800 + (uint64_t{i} << 12);
  }
  return record;
}

// Reads from the highest byte down, so the byte at offset ends up lowest: 88 77 66 55 44 33 22 11
// gives 0x1122334455667788. at() throws past the end, which turns a short buffer into a test
// failure.
uint64_t LittleEndianAt(const std::vector<uint8_t> &bytes, size_t offset) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; i--) {
    value = value << 8 | bytes.at(offset + static_cast<size_t>(i));
  }
  return value;
}

TEST(BinaryForms, PayloadPutsEachSlotAtItsOffsetLittleEndian) {
  const mtrr::Record record = Pattern();
  const std::vector<uint8_t> payload = mtrr::PayloadBytes(record);
  // 8 bytes of header word, then 20 bases and 20 masks of 8 bytes each: 8 + 160 + 160. The bases
  // therefore start at 8 and the masks at 168.
  ASSERT_EQ(payload.size(), 328u);
  EXPECT_EQ(LittleEndianAt(payload, 0), record.headerWord);
  for (unsigned i = 0; i < mtrr::kSlots; i++) {
    EXPECT_EQ(LittleEndianAt(payload, 8 + 8 * i), record.base[i]) << i;
    EXPECT_EQ(LittleEndianAt(payload, 168 + 8 * i), record.mask[i]) << i;
  }
  EXPECT_EQ(payload[8], 0x06);  // the memory type is the first byte of a base
}

TEST(BinaryForms, HobIsTheGuidExtensionHobTheDriverLooksFor) {
  const mtrr::Record record = Pattern();
  const std::vector<uint8_t> hob = mtrr::HobBytes(record);
  const std::vector<uint8_t> header = {0x04, 0x00, 0x60, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF9, 0x7A, 0xC5, 0x15,
                                       0xB3, 0x1D, 0xB7, 0x4C, 0x81, 0x2B, 0x71, 0xC2, 0x9B, 0xC3, 0x80, 0x37};
  // The 24-byte header and the 328-byte payload. The size is asserted first because the iterator
  // arithmetic below needs at least 24 bytes.
  ASSERT_EQ(hob.size(), 352u);
  EXPECT_EQ(std::vector<uint8_t>(hob.begin(), hob.begin() + 24), header);
  EXPECT_EQ(std::vector<uint8_t>(hob.begin() + 24, hob.end()), mtrr::PayloadBytes(record));

  // The same bytes as the HOB the test layers' builder makes for this payload.
  alignas(8) uint8_t list[512];
  const std::vector<uint8_t> payload = mtrr::PayloadBytes(record);
  HobListBuilder builder(list, sizeof list);
  builder.addGuidHob(kSettingsGuid, payload.data(), static_cast<UINT16>(payload.size())).addEnd();
  ASSERT_FALSE(builder.overflowed());
  // Compares only the first HOB in the list; the end marker that follows it is left out.
  EXPECT_EQ(std::vector<uint8_t>(list, list + hob.size()), hob);
}

class Examples : public ::testing::TestWithParam<std::string> {};

TEST_P(Examples, RoundTripThroughPayloadAndHob) {
  const std::string path = ExamplePath(GetParam());
  const mtrr::TextRecord text = mtrr::ParseText(ReadText(path), path);
  // The width is dereferenced below, so every example has to state its own.
  ASSERT_TRUE(text.physBits);
  const mtrr::Record record = mtrr::Encode(text, *text.physBits);

  const mtrr::LoadedRecord payload = mtrr::ReadBinary(mtrr::PayloadBytes(record), "p");
  EXPECT_EQ(payload.source, mtrr::Source::Payload);
  EXPECT_EQ(payload.record, record);
  const mtrr::LoadedRecord hob = mtrr::ReadBinary(mtrr::HobBytes(record), "h");
  EXPECT_EQ(hob.source, mtrr::Source::Hob);
  EXPECT_EQ(hob.payloadSize, 328u);
  EXPECT_EQ(hob.record, record);

  for (size_t i = 0; i < text.ranges.size(); i++) {
    // Neither binary form carries a width, so the one from the text is needed to turn a mask back
    // into a size. Range i of the text is expected in slot i, and a disabled range must still give
    // back its address, size and type.
    const mtrr::RangeInfo info = mtrr::DescribeRange(hob.record, static_cast<unsigned>(i), *text.physBits);
    EXPECT_EQ(info.address, text.ranges[i].base) << "range " << i;
    EXPECT_EQ(info.size, text.ranges[i].size) << "range " << i;
    EXPECT_EQ(info.type, text.ranges[i].type) << "range " << i;
    EXPECT_EQ(info.valid, text.ranges[i].enabled) << "range " << i;
  }
}

// The driver, given the tool's HOB in a HOB list, programs exactly the
// registers the text form describes.
TEST_P(Examples, ProgramTheProcessorThroughTheDriver) {
  const std::string path = ExamplePath(GetParam());
  const mtrr::LoadedRecord loaded = mtrr::LoadRecord(Bytes(ReadText(path)), path, std::nullopt);
  const std::vector<uint8_t> hob = mtrr::HobBytes(loaded.record);

  alignas(8) uint8_t list[1024];
  HobListBuilder builder(list, sizeof list);
  // Two other HOBs come first, one of them a GUID HOB under a different name, so the driver has to
  // walk the list and compare names to reach the settings.
  builder.addHob(0x0003, 48).addGuidHob(kHobListGuid, nullptr, 0);
  // Taken before the settings HOB is added, so it is the offset where that HOB will start.
  const UINTN at = builder.size();
  // The builder reserves the space and places the end marker after it. It adds its own header, so
  // only the bytes past the tool's 24-byte header are passed, and both HOBs have the same length
  // for the copy below.
  builder.addGuidHob(kSettingsGuid, hob.data() + 24, static_cast<UINT16>(hob.size() - 24)).addEnd();
  // Must hold before the copy, which writes into list without a bounds check of its own.
  ASSERT_FALSE(builder.overflowed());
  std::copy(hob.begin(), hob.end(), list + at);  // the tool's own header bytes
  SystemTableFixture fixture;
  ASSERT_TRUE(fixture.addHobList(builder.list()));

  ResetFakeCpu();
  // The low byte of this register is the number of variable ranges. It reads 20 here, so the
  // processor has a register pair for every slot of the record.
  TheFakeCpu().msrs[MSR_IA32_MTRRCAP] = 0x500 | mtrr::kSlots;
  EXPECT_EQ(VariableMtrrDriverEntryPoint(nullptr, &fixture.systemTable), EFI_SUCCESS);
  // Runs over all slots, so unused and disabled ones must reach the registers unchanged too.
  for (unsigned i = 0; i < mtrr::kSlots; i++) {
    EXPECT_EQ(TheFakeCpu().msrs[MsrIa32MtrrPhysBase(i)], loaded.record.base[i]) << "range " << i;
    EXPECT_EQ(TheFakeCpu().msrs[MsrIa32MtrrPhysMask(i)], loaded.record.mask[i]) << "range " << i;
  }
}

// The directory is read when the tests are registered, so a new .mtrr file is covered without a
// change here. With no name function the tests are numbered in sorted order, and adding a file can
// shift those numbers.
INSTANTIATE_TEST_SUITE_P(All, Examples, ::testing::ValuesIn(ExampleNames()));

// Twenty ranges from 4K up to half the space, each ending at the top of it.
TEST(RoundTrip, TwentyRangesAtTheTopOfEachWidth) {
  for (const unsigned bits : {36u, 46u, 52u}) {
    std::string text = "phys-bits " + std::to_string(bits) + "\n";
    const char *const types[] = {"UC", "WC", "WT", "WP", "WB"};
    for (unsigned i = 0; i < mtrr::kSlots; i++) {
      // The shift grows from 0 to bits - 13 in whole steps. At 36 bits slot 0 gives 4K, slot 10
      // shifts by 230 / 19 = 12 for 16M, and slot 19 shifts by 23 for 32G, half of 64G. Each size
      // divides the space, so the base computed below is always a multiple of it.
      const uint64_t size = 4 * K << (i * (bits - 13) / (mtrr::kSlots - 1));
      // Types repeat every five slots and disabled every three, so within fifteen slots each type
      // appears both enabled and disabled.
      text += std::to_string((1ULL << bits) - size) + " " + std::to_string(size) + " " + types[i % 5] +
              (i % 3 == 2 ? " disabled\n" : "\n");
    }
    const mtrr::TextRecord parsed = mtrr::ParseText(text, "t.mtrr");
    const mtrr::LoadedRecord hob = mtrr::ReadBinary(mtrr::HobBytes(mtrr::Encode(parsed, bits)), "h");
    ASSERT_EQ(parsed.ranges.size(), mtrr::kSlots);
    for (unsigned i = 0; i < mtrr::kSlots; i++) {
      const mtrr::RangeInfo info = mtrr::DescribeRange(hob.record, i, bits);
      EXPECT_EQ(info.address, parsed.ranges[i].base) << bits << " bits, range " << i;
      EXPECT_EQ(info.size, parsed.ranges[i].size) << bits << " bits, range " << i;
      EXPECT_EQ(info.type, parsed.ranges[i].type) << bits << " bits, range " << i;
      EXPECT_EQ(info.valid, parsed.ranges[i].enabled) << bits << " bits, range " << i;
      // Mask bits above the physical width are reserved, and a processor faults when they are
      // written.
      EXPECT_EQ(hob.record.mask[i] >> bits, 0u) << "no mask bit at or above the width";
    }
  }
}

// maskSlots is the number of complete 8-byte masks after offset 168, at most 20.
struct ShortCase {
  size_t size;
  unsigned maskSlots;
};
void PrintTo(const ShortCase &c, std::ostream *os) { *os << c.size << " bytes"; }

class ShortPayloads : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortPayloads, HoldOnlyTheirWholeMaskSlots) {
  const ShortCase &c = GetParam();
  std::vector<uint8_t> bytes = mtrr::PayloadBytes(Pattern());
  // Cuts the payload short or, for the 400-byte case, pads it. The filler is nonzero so that it
  // would show if it were read into a slot.
  bytes.resize(c.size, 0xEE);
  const mtrr::LoadedRecord loaded = mtrr::ReadBinary(bytes, "p");
  EXPECT_EQ(loaded.payloadSize, c.size);
  EXPECT_EQ(loaded.record.maskSlots, c.maskSlots);
  EXPECT_EQ(loaded.record.headerWord, Pattern().headerWord);
  for (unsigned i = 0; i < mtrr::kSlots; i++) {
    EXPECT_EQ(loaded.record.base[i], Pattern().base[i]);
    // A mask cut off partway counts as absent and reads as 0, not as its remaining bytes. The
    // bases end at byte 168, the smallest size accepted, so they are complete in every case.
    EXPECT_EQ(loaded.record.mask[i], i < c.maskSlots ? Pattern().mask[i] : 0) << i;
  }
  // The second argument stands for a processor with 8 ranges: 5 received masks give 5, and 19 give
  // 8.
  EXPECT_EQ(mtrr::ReceivedRanges(loaded.record, 8), std::min(8u, c.maskSlots));
}

// The sizes sit on either side of a slot boundary: 175 is 7 bytes past 168 and holds no mask, 176
// holds one, and 327 is a byte short of the twentieth. In 400 bytes there is room for 29, but the
// record stops at 20.
INSTANTIATE_TEST_SUITE_P(Sizes, ShortPayloads,
                         ::testing::Values(ShortCase{168, 0}, ShortCase{175, 0}, ShortCase{176, 1}, ShortCase{208, 5},
                                           ShortCase{327, 19}, ShortCase{328, 20}, ShortCase{400, 20}));

// Length field and file size are set separately so that they can disagree. The length is stored
// low byte first, so 352 becomes 0x60, 0x01, and the name starts at byte 8. The resize comes last,
// while the buffer still has its full 352 bytes for the edits, and fills any growth with zeros.
std::vector<uint8_t> Hob(uint16_t length, const EFI_GUID &name, size_t fileSize) {
  std::vector<uint8_t> bytes = mtrr::HobBytes(Pattern());
  bytes[2] = static_cast<uint8_t>(length);
  bytes[3] = static_cast<uint8_t>(length >> 8);
  std::memcpy(bytes.data() + 8, &name, sizeof name);
  bytes.resize(fileSize);
  return bytes;
}

struct BinaryErrorCase {
  const char *what;
  std::vector<uint8_t> bytes;
  std::string message;
};
void PrintTo(const BinaryErrorCase &c, std::ostream *os) { *os << c.what; }

class BinaryErrors : public ::testing::TestWithParam<BinaryErrorCase> {};

TEST_P(BinaryErrors, AreRejectedWithOneMessage) {
  const BinaryErrorCase &c = GetParam();
  EXPECT_EQ(ErrorOf([&] { (void)mtrr::ReadBinary(c.bytes, "b.bin"); }), c.message);
}

// Each case breaks one rule and leaves the others intact where it can: OtherName has the right
// length and only the wrong GUID. In ShortPayload length and file agree, but 124 - 24 leaves 100
// bytes, below the 168 needed. Huge exceeds 65535, the most a 16-bit HobLength can express.
INSTANTIATE_TEST_SUITE_P(
    Rejected, BinaryErrors,
    ::testing::Values(
        BinaryErrorCase{"Empty", {}, "b.bin: empty file; expected a settings payload or a settings GUID HOB"},
        BinaryErrorCase{"Short", std::vector<uint8_t>(167),
                        "b.bin: 167 bytes; a settings payload is at least 168 bytes (328 in full)"},
        BinaryErrorCase{"OtherName", Hob(352, kHobListGuid, 352),
                        "b.bin: a GUID extension HOB named {7739F24C-93D7-11D4-9A3A-0090273FC14D}, not the settings "
                        "HOB {15C57AF9-1DB3-4CB7-812B-71C29BC38037}"},
        BinaryErrorCase{"Truncated", Hob(352, kSettingsGuid, 300),
                        "b.bin: settings HOB with HobLength 352 in a file of 300 bytes; expected the HOB alone"},
        BinaryErrorCase{"Trailing", Hob(352, kSettingsGuid, 360),
                        "b.bin: settings HOB with HobLength 352 in a file of 360 bytes; expected the HOB alone"},
        BinaryErrorCase{"LengthBelowHeader", Hob(16, kSettingsGuid, 352),
                        "b.bin: settings HOB with HobLength 16, shorter than its 24-byte header"},
        BinaryErrorCase{
            "ShortPayload", Hob(124, kSettingsGuid, 124),
            "b.bin: the HOB carries a payload of 100 bytes; a settings payload is at least 168 bytes (328 in "
            "full)"},
        BinaryErrorCase{
            "Huge", std::vector<uint8_t>(70000),
            "b.bin: 70000 bytes, more than a HOB can carry; expected a 328-byte payload or a 352-byte HOB"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(LoadRecord, TellsTextFromBinary) {
  const std::string text = "phys-bits 40\n0 4G WB\n";
  const mtrr::LoadedRecord fromText = mtrr::LoadRecord(Bytes(text), "t", std::nullopt);
  EXPECT_EQ(fromText.source, mtrr::Source::Text);
  EXPECT_EQ(fromText.physBits, 40u);
  EXPECT_EQ(fromText.record, EncodeText(text));

  const mtrr::LoadedRecord fromPayload = mtrr::LoadRecord(mtrr::PayloadBytes(fromText.record), "p", std::nullopt);
  EXPECT_EQ(fromPayload.source, mtrr::Source::Payload);
  // A payload has no field for the width, so it stays empty unless the caller supplies one.
  EXPECT_FALSE(fromPayload.physBits);
  EXPECT_EQ(fromPayload.record, fromText.record);

  // rfind with position 0 can match only at the start, so this checks the beginning of the message
  // and leaves the rest to the NoWidth case.
  EXPECT_EQ(ErrorOf([] { (void)mtrr::LoadRecord(Bytes("0 4G WB\n"), "t", std::nullopt); }).rfind("t: no physical", 0),
            0u);
  // The same text loads once a width is given. 4G at 36 bits leaves the top four address bits,
  // 0xF00000000, plus the valid bit 0x800.
  EXPECT_EQ(mtrr::LoadRecord(Bytes("0 4G WB\n"), "t", 36).record.mask[0], 0xF00000800u);
}

TEST(ReadInputFile, ReportsMissingAndOversizedFiles) {
  EXPECT_EQ(ErrorOf([] { (void)mtrr::ReadInputFile("/nonexistent/r.bin"); }),
            "/nonexistent/r.bin: cannot read: No such file or directory");
  // The second argument lowers the size limit to 16 bytes, so an ordinary example is already too
  // large. The last check reads the same file under the default limit and expects its bytes
  // unchanged.
  EXPECT_EQ(ErrorOf([] { (void)mtrr::ReadInputFile(ExamplePath("desktop"), 16); }),
            ExamplePath("desktop") + ": more than 16 bytes; not a settings record");
  // A directory exists but cannot be read as a file, so it must give the system's reason and not
  // pass as an empty record.
  EXPECT_EQ(ErrorOf([] { (void)mtrr::ReadInputFile(MTRR_EXAMPLES_DIR); }),
            std::string(MTRR_EXAMPLES_DIR) + ": cannot read: Is a directory");
  EXPECT_EQ(mtrr::ReadInputFile(ExamplePath("desktop")), Bytes(ReadText(ExamplePath("desktop"))));
}

}  // namespace
