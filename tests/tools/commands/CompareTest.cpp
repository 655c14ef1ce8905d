// The built mtrr-settings, run as a user runs it: compare: records against records, and their maps.
#include "tests/tools/commands/ToolTestSupport.h"

namespace {

using namespace tooltest;

TEST(Compare, ExitsOneOnTheRangeThatDiffers) {
  const std::string desktop = ExamplePath("desktop");
  const Result same = RunTool("compare --vcnt 8 --as Linux " + desktop + " " + Encoded("desktop", ".bin"));
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_NE(same.out.find("Linux agrees with the record on 5 valid ranges\n"), std::string::npos) << same.out;

  const Result other = RunTool("compare " + desktop + " " + Encoded("embedded", ".hob"));
  EXPECT_EQ(other.status, 1) << other.err;
  EXPECT_NE(other.out.find("range 1: the record says 0xc0000000 1G uncachable, " + Encoded("embedded", ".hob") +
                           " shows 0x3f000000 16M write-through: DISAGREES (base, size, type)\n"),
            std::string::npos)
      << other.out;

  // What Linux showed after the driver ran on the embedded example (36-bit
  // masks) on a 40-bit processor, and the same with range 1 moved.
  const std::string embedded = ExamplePath("embedded");
  const std::string shown =
      "reg00: base=0x000000000 (    0MB), size= 1024MB, count=1: write-back\n"
      "reg01: base=0x03f000000 ( 1008MB), size=   16MB, count=1: write-through\n"
      "reg02: base=0x0ff000000 ( 4080MB), size=   16MB, count=1: write-protect\n";
  const Result linux =
      RunTool("compare --vcnt 8 --phys-bits 40 --as Linux " + embedded + " " + WriteTemp("proc-mtrr", Bytes(shown)));
  EXPECT_EQ(linux.status, 0) << linux.out << linux.err;
  EXPECT_NE(linux.out.find("range 1: 0x3f000000 16M write-through: agrees\n"), std::string::npos) << linux.out;
  std::string moved = shown;
  moved.replace(moved.find("0x03f000000"), 11, "0x03e000000");
  const Result wrong =
      RunTool("compare --vcnt 8 --phys-bits 40 --as Linux " + embedded + " " + WriteTemp("moved", Bytes(moved)));
  EXPECT_EQ(wrong.status, 1) << wrong.err;
  EXPECT_NE(wrong.out.find("range 1: the record says 0x3f000000 16M write-through, Linux shows 0x3e000000 16M "
                           "write-through: DISAGREES (base)\n"),
            std::string::npos)
      << wrong.out;

  const Result missing = RunTool("compare " + desktop + " " + Temp("no-such-file"));
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("no-such-file"), std::string::npos) << missing.err;

  // Ranges are compared without a default type: one given is not ignored silently.
  const Result typed = RunTool("compare --default-type WB " + desktop + " " + Encoded("desktop", ".bin"));
  EXPECT_EQ(typed.status, 2);
  EXPECT_EQ(typed.err, "mtrr-settings: compare: --default-type is for --map; ranges are compared without one\n");
}

TEST(Compare, TakesOnlyTheRangesTheVcntGives) {
  // The server's range 8 is valid; a processor with 8 ranges holds ranges 0-7 alone.
  const std::string server = ExamplePath("server");
  mtrr::Record held = Load(Bytes(ReadText(server)), server, std::nullopt).record;
  held.base[8] = 0;
  held.mask[8] = 0;
  const std::string observed = WriteTemp("server-held.bin", mtrr::PayloadBytes(held));
  const Result eight = RunTool("compare --vcnt 8 " + server + " " + observed);
  EXPECT_EQ(eight.status, 0) << eight.out << eight.err;
  EXPECT_NE(eight.out.find(observed + " agrees with the record on 8 valid ranges\n"), std::string::npos) << eight.out;
  EXPECT_EQ(eight.out.find("range 8"), std::string::npos) << eight.out;
  const Result all = RunTool("compare " + server + " " + observed);
  EXPECT_EQ(all.status, 1) << all.out << all.err;
  EXPECT_NE(all.out.find("range 8: the record says 0x200000000000 16G write-combining, " + observed +
                         " shows none (disabled): DISAGREES\n"),
            std::string::npos)
      << all.out;
  const Result nine = RunTool("compare --vcnt 9 " + server + " " + observed);
  EXPECT_EQ(nine.status, 1) << nine.out << nine.err;
}

struct MapCompareCase {
  const char *what;
  std::string options;
  std::string first;
  std::string second;
  int status;
  std::string out;  // the first line, the error for status 2; FIRST and SECOND for the files' paths
};
void PrintTo(const MapCompareCase &c, std::ostream *os) { *os << c.what; }

class CompareMaps : public ::testing::TestWithParam<MapCompareCase> {};

TEST_P(CompareMaps, ExitZeroOnlyForOneTypeAtEveryAddress) {
  const MapCompareCase &c = GetParam();
  const Result result = RunTool("compare --map " + c.options + " " + c.first + " " + c.second);
  EXPECT_EQ(result.status, c.status) << result.out << result.err;
  std::string expected = c.out;
  for (const auto &[name, path] : {std::pair{"FIRST", c.first}, std::pair{"SECOND", c.second}}) {
    for (size_t at = expected.find(name); at != std::string::npos; at = expected.find(name, at + path.size())) {
      expected.replace(at, std::string(name).size(), path);
    }
  }
  if (c.status == 2) {
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "mtrr-settings: " + expected + "\n");
  } else {
    EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), expected + "\n") << result.out;
    EXPECT_EQ(result.err, "");
  }
}

std::string OtherRanges() {
  static const std::string path = WriteTemp(
      "other-ranges.mtrr", Bytes("phys-bits 40\ndefault-type UC\n0x0 8G WB\n0xc0000000 1G UC\n0x200000000 1G WB\n"
                                 "0x800000000 256M WC\n"));
  return path;
}
std::string DesktopWithoutItsWindow() {
  static const std::string path = WriteTemp(
      "no-window.mtrr", Bytes("phys-bits 40\ndefault-type UC\n0x0 8G WB\n0xc0000000 1G UC\n0x200000000 1G WB\n"));
  return path;
}
std::string ServerOnEight() {
  // The server's first 8 ranges: the map a processor with 8 ranges makes of it.
  static const std::string path = WriteTemp(
      "server8.mtrr", Bytes("phys-bits 46\n0x0 2G WB\n0x100000000 4G WB\n0x200000000 8G WB\n0x400000000 16G WB\n"
                            "0x800000000 32G WB\n0x1000000000 64G WB\n0x2000000000 64G WB\n0x3000000000 2G WB\n"));
  return path;
}
INSTANTIATE_TEST_SUITE_P(
    Maps, CompareMaps,
    ::testing::Values(
        MapCompareCase{"OtherRangesTheSameMap", "", ExamplePath("desktop"), OtherRanges(), 0,
                       "FIRST and SECOND give the same memory type at every address under default type UC (from both "
                       "files) and 40-bit physical addresses (from both files)"},
        MapCompareCase{"PayloadTakesTheTextsTypeAndWidth", "", ExamplePath("desktop"), Encoded("desktop", ".bin"), 0,
                       "FIRST and SECOND give the same memory type at every address under default type UC (from "
                       "FIRST) and 40-bit physical addresses (from FIRST)"},
        MapCompareCase{"NeitherNamesADefaultType", "", Encoded("embedded", ".bin"), Encoded("embedded", ".hob"), 0,
                       "FIRST and SECOND give the same memory type at every address under default type UC (assumed: "
                       "neither file names one, give --default-type T) and 36-bit physical addresses (inferred from "
                       "the masks)"},
        MapCompareCase{"TheOptionsForBoth", "--default-type wb --phys-bits 36 --as board", Encoded("embedded", ".bin"),
                       Encoded("embedded", ".hob"), 0,
                       "FIRST and board give the same memory type at every address under default type WB (from "
                       "--default-type) and 36-bit physical addresses (from --phys-bits)"},
        MapCompareCase{"AnIntervalDiffers", "", ExamplePath("desktop"), DesktopWithoutItsWindow(), 1,
                       "FIRST and SECOND give different memory types in 1 interval under default type UC (from both "
                       "files) and 40-bit physical addresses (from both files):"},
        MapCompareCase{"OnlyTheRangesTheVcntGives", "--vcnt 8", ExamplePath("server"), ServerOnEight(), 0,
                       "FIRST and SECOND give the same memory type at every address under default type UC (assumed: "
                       "neither file names one, give --default-type T) and 46-bit physical addresses (from both "
                       "files)"},
        MapCompareCase{"EveryRangeWithoutVcnt", "", ExamplePath("server"), ServerOnEight(), 1,
                       "FIRST and SECOND give different memory types in 1 interval under default type UC (assumed: "
                       "neither file names one, give --default-type T) and 46-bit physical addresses (from both "
                       "files):"},
        MapCompareCase{"WidthsDisagree", "", ExamplePath("desktop"), ExamplePath("server"), 2,
                       "SECOND: phys-bits 46 disagrees with FIRST's phys-bits 40 (compare --map needs one phys-bits "
                       "for both)"},
        MapCompareCase{"TheOptionDisagrees", "--default-type WB", ExamplePath("desktop"), Encoded("desktop", ".bin"), 2,
                       "FIRST:4: default-type UC disagrees with --default-type WB"},
        MapCompareCase{"MasksOfTwoWidths", "", Encoded("desktop", ".bin"), Encoded("embedded", ".bin"), 2,
                       "SECOND: masks made for 36-bit physical addresses, FIRST's for 40-bit (give --phys-bits N to "
                       "compare both maps at the processor's width)"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(Compare, FindsAReplannedRecordGivesTheSameMap) {
  for (const std::string &record : {"--record " + ExamplePath("desktop"), InputPath("laptop-dmesg.txt")}) {
    const std::string planned = Temp("replanned.mtrr");
    ASSERT_EQ(RunTool("plan -o " + planned + " " + record).status, 0) << record;
    const std::string original = record.substr(record.rfind(' ') + 1);
    const Result result = RunTool("compare --map " + original + " " + planned);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(" give the same memory type at every address "), std::string::npos) << result.out;
    // Range by range they differ: the plan has fewer.
    EXPECT_EQ(RunTool("compare " + original + " " + planned).status, 1) << record;
  }
}

TEST(Compare, ShowsEachIntervalOfTheMapsThatDiffers) {
  const std::string desktop = ExamplePath("desktop");  // longer than any type's name
  const Result result = RunTool("compare --map " + desktop + " " + DesktopWithoutItsWindow());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out.substr(result.out.find('\n') + 1),
            "start         end           size  " + desktop + "  " + DesktopWithoutItsWindow() +
                "\n0x0800000000  0x080fffffff  256M  WC" + std::string(desktop.size() - 2, ' ') + "  UC\n");
}

}  // namespace
