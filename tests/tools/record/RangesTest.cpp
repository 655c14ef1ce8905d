// The register arithmetic: text lines to base and mask values, and the aligned
// split of a range.
#include <gtest/gtest.h>

#include "tests/tools/RecordFixtures.h"

namespace {

using namespace tooltest;

// One line of a text record and the two register values it must give for a processor of this
// width.
struct EncodeCase {
  const char *what;
  unsigned physBits;
  const char *line;
  uint64_t base;
  uint64_t mask;
};
void PrintTo(const EncodeCase &c, std::ostream *os) { *os << c.what; }

class EncodeArithmetic : public ::testing::TestWithParam<EncodeCase> {};

// The line is the whole text of the record, so its range must land in slot 0 and leave the rest of
// the record at zero.
TEST_P(EncodeArithmetic, GivesTheBaseAndMaskRegisters) {
  const EncodeCase &c = GetParam();
  const mtrr::Record record = EncodeText(c.line, c.physBits);
  EXPECT_EQ(record.base[0], c.base) << std::hex << record.base[0];
  EXPECT_EQ(record.mask[0], c.mask) << std::hex << record.mask[0];
  for (unsigned i = 1; i < mtrr::kSlots; i++) {
    // The OR is 0 only if both registers are 0, so one check covers base and mask.
    EXPECT_EQ(record.base[i] | record.mask[i], 0u) << "unused slot " << i;
  }
  EXPECT_EQ(record.headerWord, 0u);
}

// The mask holds the address bits from the size up to the width, plus 0x800 for valid. For 1G
// under 40 bits that is 0xffc0000000 + 0x800 = 0xffc0000800. A range as large as the space, such
// as 64G under 36 bits, has no address bits left and gives 0x800 alone. A disabled range keeps its
// address bits and loses only the 0x800. The type sits in the low byte of the base: WB at 0 gives
// 0x6.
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

class EncodeErrors : public ::testing::TestWithParam<ErrorCase> {};

// Compares the whole message and not a part of it, so the file name, the line number and the
// suggested ranges are all held fixed.
TEST_P(EncodeErrors, NameTheFileTheLineAndWhatWasExpected) {
  const ErrorCase &c = GetParam();
  EXPECT_EQ(ErrorOf([&] { (void)EncodeText(c.text, c.physBits); }), c.message);
}

// The middle of the message that several cases share. It begins with a space and ends with "; ",
// so a case can put the place and size before it and the suggested split after it.
const std::string kAligned = " is not one MTRR range (the size must be a power of two and the base a multiple of it); ";

// The suggestions are the same addresses cut into aligned powers of two: 2G at 1G is not aligned,
// so it becomes 1G at 1G and 1G at 2G. That case also shows that a comment line counts towards the
// line number. In PastTop52 the base plus 4K wraps to 0 in 64 bits, so a plain comparison of that
// sum with the top would not notice it. Errors about the width option, or about having no width,
// belong to no line and name only the file.
INSTANTIATE_TEST_SUITE_P(
    Encode, EncodeErrors,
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
                  "t.mtrr:1: base 0x800 is not a multiple of 4K; MTRRs cover 4K-aligned multiples of 4K"},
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

// A range, and the smallest number of aligned power-of-two blocks that cover it.
struct BlocksCase {
  uint64_t base;
  uint64_t size;
  size_t blocks;
};
void PrintTo(const BlocksCase &c, std::ostream *os) { *os << std::hex << "0x" << c.base << "+0x" << c.size; }

class AlignedBlocks : public ::testing::TestWithParam<BlocksCase> {};

// Walks the blocks in order. That they are contiguous, aligned and end at the right address proves
// the cover; only the expected count proves that no shorter split was missed.
TEST_P(AlignedBlocks, CoverTheRangeExactlyWithTheFewestRanges) {
  const BlocksCase &c = GetParam();
  const std::vector<mtrr::Block> blocks = mtrr::AlignedBlocks(c.base, c.size);
  EXPECT_EQ(blocks.size(), c.blocks);
  uint64_t next = c.base;
  for (const mtrr::Block &block : blocks) {
    EXPECT_EQ(block.base, next);
    // A power of two has a single bit set, so clearing the lowest set bit leaves 0. Zero would
    // pass that test as well and is excluded first.
    EXPECT_TRUE(block.size != 0 && (block.size & (block.size - 1)) == 0) << block.size;
    EXPECT_EQ(block.base % block.size, 0u);
    next += block.size;
  }
  // Catches a split that stops early or runs past the end, which the checks in the loop cannot
  // see.
  EXPECT_EQ(next, c.base + c.size);
}

// From 4G, 190G takes 4G, 8G, 16G, 32G and 64G up to 128G, then 64G and 2G: 7 blocks. From 1M to
// 4G - 1M the blocks double from 1M to 1G until they reach 2G, and then halve from 1G to 1M: 11 +
// 11 = 22, a case where alignment limits the first half and the remaining size the second.
INSTANTIATE_TEST_SUITE_P(Sizes, AlignedBlocks,
                         ::testing::Values(BlocksCase{0, 3 * G, 2}, BlocksCase{0x1000, 0x7000, 3},
                                           BlocksCase{4 * G, 190 * G, 7}, BlocksCase{0, 1ULL << 52, 1},
                                           BlocksCase{0xFFFFF000, 4 * K, 1}, BlocksCase{M, 4 * G - 2 * M, 22}),
                         [](const auto &info) {
                           // Base and size together keep the names unique, and hexadecimal text
                           // holds only letters and digits, as a test name must.
                           return "At" + mtrr::Hex(info.param.base) + "Size" + mtrr::Hex(info.param.size);
                         });

}  // namespace
