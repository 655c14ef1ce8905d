// The built mtrr-settings, run as a user runs it: import: the text form of a boot log or a paste.
#include "tests/tools/commands/ToolTestSupport.h"

namespace {

using namespace tooltest;

TEST(Import, WritesTheTextFormEncodeReads) {
  const std::string out = Temp("laptop.mtrr");
  const Result result = RunTool("import -o " + out + " " + InputPath("laptop-dmesg.txt"));
  ASSERT_EQ(result.status, 0) << result.err;
  const Result encoded = RunTool("encode " + out);
  EXPECT_EQ(encoded.status, 0) << encoded.err;
  const mtrr::LoadedRecord dump = Load(Bytes(ReadText(InputPath("laptop-dmesg.txt"))), "dump", std::nullopt);
  EXPECT_EQ(Bytes(encoded.out), mtrr::PayloadBytes(dump.record));
  EXPECT_EQ(RunTool("import " + InputPath("desktop-proc-mtrr.txt")).status, 2);
  EXPECT_EQ(RunTool("check --phys-bits 40 " + InputPath("desktop-proc-mtrr.txt")).out,
            InputPath("desktop-proc-mtrr.txt") + ": ok, 4 valid ranges\n");
}

TEST(Import, WritesWhichBootAndWhereTheDefaultTypeCameFrom) {
  EXPECT_EQ(RunTool("import " + InputPath("dmesg-two-boots.txt")).out,
            "# " + InputPath("dmesg-two-boots.txt") +
                ": the variable MTRRs of a Linux boot log, boot 2 of 2 (from line 8), imported by mtrr-settings\n"
                "phys-bits 40   # from the masks\n"
                "default-type WB\n"
                "0xc0000000  1G  UC    # register 0, line 12\n"
                "disabled              # register 1, line 13\n");
  const std::string paste = WriteTemp("paste", Bytes(kPaste));
  EXPECT_EQ(RunTool("import --phys-bits 40 " + paste).out, "# " + paste +
                                                               ": /proc/mtrr, imported by mtrr-settings\n"
                                                               "phys-bits 40\n"
                                                               "default-type WB   # the kernel's, line 1 of the paste\n"
                                                               "0xc0000000  1G  UC    # register 0, line 3\n");
}

}  // namespace
