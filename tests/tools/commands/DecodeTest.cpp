// The built mtrr-settings, run as a user runs it: decode: what a processor gets from a record.
#include "tests/tools/commands/ToolTestSupport.h"

namespace {

using namespace tooltest;

TEST(Decode, ShowsWhatAProcessorGetsFromAPayload) {
  const Result result = RunTool("decode --vcnt 2 --default-type wb " + Encoded("embedded", ".bin"));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\n    1  0x000000003f000004  0x0000000fff000800   16M  WT    yes\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("\n    2  "), std::string::npos) << "range 2 never reaches the processor\n" << result.out;
  EXPECT_NE(result.out.find("A processor with 2 variable ranges gets ranges 0-1 of this record.\n"
                            "Dropped: range 2 (0xff000000 16M WP) is valid in the record, but this processor never "
                            "receives it.\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Effective memory map: default type WB (from --default-type), 36-bit physical addresses "
                            "(inferred from the masks)"),
            std::string::npos)
      << result.out;
}

TEST(Decode, TakesTheDefaultTypeFromTheTextOrTheOption) {
  const std::string path = WriteTemp("typed.mtrr", Bytes("phys-bits 40\ndefault-type WB\n0xC0000000 1G UC\n"));
  const std::string untyped = WriteTemp("untyped.mtrr", Bytes("phys-bits 40\n0xC0000000 1G UC\n"));
  const Result disagrees = RunTool("decode --default-type wt " + path);
  EXPECT_EQ(disagrees.status, 2);
  EXPECT_EQ(disagrees.err, "mtrr-settings: " + path + ":2: default-type WB disagrees with --default-type WT\n");
  const std::string line = " (from the text form's default-type line), 40-bit";
  const std::string option = " (from --default-type), 40-bit";
  const std::string assumed = " (assumed: the text form has none; --default-type T sets it), 40-bit";
  for (const auto &[arguments, type, origin] :
       {std::tuple{path, "WB", line}, std::tuple{"--default-type wb " + path, "WB", line},
        std::tuple{"--default-type wt " + untyped, "WT", option}}) {
    const Result result = RunTool("decode " + arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(std::string("Effective memory map: default type ") + type + origin), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(std::string("0x0000000000  0x00bfffffff     3G  ") + type + "    -\n"), std::string::npos)
        << result.out;
  }
  const Result neither = RunTool("decode " + untyped);
  ASSERT_EQ(neither.status, 0) << neither.err;
  EXPECT_NE(neither.out.find("Effective memory map: default type UC" + assumed), std::string::npos) << neither.out;
  EXPECT_EQ(RunTool("encode -o - " + path).status, 0);
}

TEST(Decode, MergesNeighboursOfOneTypeAndSizesExactly) {
  const Result result = RunTool("decode " + ExamplePath("desktop"));
  ASSERT_EQ(result.status, 0) << result.err;
  // Ranges 2 and 3 (4-8G and 8-9G, both WB) make one row; the top is 991G 768M, not 1015552M.
  EXPECT_NE(result.out.find("\n0x0100000000  0x023fffffff         5G  WB    2 3\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\n0x0810000000  0xffffffffff  991G 768M  UC    -\n"), std::string::npos) << result.out;
  const Result list = RunTool("decode " + InputPath("ovmf-hob-list.bin"));
  EXPECT_EQ(
      list.out.rfind(
          InputPath("ovmf-hob-list.bin") + ": HOB list, its first settings HOB at offset 240, payload 328 bytes\n", 0),
      0u)
      << list.out;
}

TEST(Decode, IsAFunctionOfItsArgumentsAndStreams) {
  mtrr::DecodeCommand command;
  command.file = ExamplePath("desktop");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(mtrr::RunDecode(command, out, err), 0);
  EXPECT_EQ(out.str(), RunTool("decode " + command.file).out);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
