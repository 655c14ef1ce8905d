// The text form: what it accepts, and the one-line errors for what it does not.
#include <gtest/gtest.h>

#include "tests/tools/RecordFixtures.h"

namespace {

using namespace tooltest;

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
        FormCase{"Terabytes", "1T 1t wc", std::nullopt, {T, T, WC, true, 1}},
        // The bounds of the width: 31 and 53 are refused below.
        FormCase{"NarrowestWidth", "phys-bits 32\n0 2G WB\n", 32, {0, 2 * G, WB, true, 2}},
        FormCase{"WidestWidth", "phys-bits 52\n0 2T WB\n", 52, {0, 2 * T, WB, true, 2}}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(TextForms, DefaultTypeIsKeptOutOfThePayload) {
  const std::string ranges = "0 4G WB\n0xC0000000 1G UC\n";
  const mtrr::TextRecord parsed = mtrr::ParseText("# board\ndefault-type wb\nphys-bits 40\n" + ranges, "t.mtrr");
  EXPECT_EQ(parsed.defaultType, std::optional<uint8_t>(WB));
  EXPECT_EQ(parsed.defaultTypeLine, 2u);
  EXPECT_EQ(mtrr::PayloadBytes(mtrr::Encode(parsed, 40)), mtrr::PayloadBytes(EncodeText(ranges, 40)));
  EXPECT_EQ(mtrr::ParseText(ranges, "t.mtrr").defaultType, std::nullopt);

  // The record of a map that is the default type everywhere.
  EXPECT_EQ(EncodeText("phys-bits 40\ndefault-type WB\n"), mtrr::Record{});

  const mtrr::LoadedRecord loaded = Load(Bytes("default-type WT\n" + ranges), "t.mtrr", 40);
  EXPECT_EQ(loaded.defaultType, std::optional<uint8_t>(WT));
}

class TextErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TextErrors, NameTheFileTheLineAndWhatWasExpected) {
  const ErrorCase &c = GetParam();
  EXPECT_EQ(ErrorOf([&] { (void)EncodeText(c.text, c.physBits); }), c.message);
}

std::string Lines(int count) {
  std::string text = "phys-bits 40\n";
  for (int i = 0; i < count; i++) {
    text += std::to_string(i) + "G 1G WB\n";
  }
  return text;
}

const std::string kNumber = "(decimal or 0x hex, optionally with a K, M, G or T suffix, or KB, KiB and the like)";
const std::string kForm = "expected lines of the form 'BASE SIZE TYPE [disabled]'";
const std::string kAligned = " is not one MTRR range (the size must be a power of two and the base a multiple of it); ";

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
        ErrorCase{"UnitAfterTheSuffix", "0 4KiBs WB\n", 40,
                  "t.mtrr:1: expected a number for the size " + kNumber + ", found '4KiBs'"},
        ErrorCase{"BinaryUnitMisspelt", "0 4Kix WB\n", 40,
                  "t.mtrr:1: expected a number for the size " + kNumber + ", found '4Kix'"},
        ErrorCase{"UnitBeforeI", "0 4KBi WB\n", 40,
                  "t.mtrr:1: expected a number for the size " + kNumber + ", found '4KBi'"},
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
        ErrorCase{"TwentyOneRanges", Lines(21), {}, "t.mtrr:22: a 21st range; the record holds 20"},
        ErrorCase{"DefaultTypeAfterRange", "0 4K WB\ndefault-type UC\n", 40,
                  "t.mtrr:2: default-type must come before the first range (line 1)"},
        ErrorCase{"DefaultTypeTwice", "default-type UC\n# x\ndefault-type WB\n", 40,
                  "t.mtrr:3: a second default-type line (the first is line 1)"},
        ErrorCase{"DefaultTypeUnknown", "default-type XB\n", 40,
                  "t.mtrr:1: expected a default memory type (UC, WC, WT, WP or WB), found 'XB'"},
        ErrorCase{"DefaultTypeMissing", "default-type\n", 40,
                  "t.mtrr:1: expected 'default-type T', with T the memory type of addresses no range covers (UC, WC, "
                  "WT, WP or WB)"}),
    [](const auto &info) { return std::string(info.param.what); });

}  // namespace
