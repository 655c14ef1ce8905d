// The built mtrr-settings, run as a user runs it: encode: where each form goes and what it refuses.
#include "tests/tools/commands/ToolTestSupport.h"

namespace {

using namespace tooltest;

TEST(Encode, WritesEachFormWhereAsked) {
  const std::string text = ExamplePath("embedded");
  const mtrr::Record record = Load(Bytes(ReadText(text)), text, std::nullopt).record;

  const std::string payload = Temp("embedded.bin");
  ASSERT_EQ(RunTool("encode -o " + payload + " " + text).status, 0);
  EXPECT_EQ(Bytes(ReadText(payload)), mtrr::PayloadBytes(record));

  const Result stdoutHob = RunTool("encode --hob --phys-bits 36 " + text);
  EXPECT_EQ(stdoutHob.status, 0) << stdoutHob.err;
  EXPECT_EQ(Bytes(stdoutHob.out), mtrr::HobBytes(record));

  const Result c = RunTool("encode --c " + text);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.out.rfind("/* VARIABLE_MTRR_SETTINGS from " + text + ", 36-bit physical addresses", 0), 0u) << c.out;
  EXPECT_NE(c.out.find("0x0000000fc0000800ULL,"), std::string::npos) << c.out;  // range 0's mask
}

// Every bad line in one run, in line order: those that do not read and those
// that make no MTRR range alike.
TEST(Encode, ReportsEveryBadLineInOneRun) {
  const std::string path =
      WriteTemp("bad-lines.mtrr", Bytes("phys-bits 40\n0 4G XB\n0x40000000 2G WB\n0x1000 3K WB\n0x100000000 4G WBB\n"));
  const Result result = RunTool("encode -o - " + path);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "mtrr-settings: " + path + ":2: expected a memory type (UC, WC, WT, WP or WB), found 'XB'\n" +
                "mtrr-settings: " + path +
                ":3: 0x40000000 size 2G is not one MTRR range (the size must be a power of two and the base a "
                "multiple of it); the same addresses take 2 ranges: 0x40000000 1G, 0x80000000 1G\n" +
                "mtrr-settings: " + path +
                ":4: 0x1000 size 3K is not whole 4K pages; MTRRs cover 4K-aligned multiples of 4K\n" +
                "mtrr-settings: " + path + ":5: expected a memory type (UC, WC, WT, WP or WB), found 'WBB'\n");
}

TEST(Encode, RefusesWhatCheckRejectsUnlessForced) {
  const std::string path = WriteTemp("undefined.mtrr", Bytes("phys-bits 40\n0 4G WB\n0xC0000000 256M WC\n"));
  const std::string finding =
      path +
      ": error: ranges 0 (WB, line 2) and 1 (WC, line 3) overlap at 0xc0000000-0xcfffffff, where the "
      "processor's rules leave the memory type undefined\n";
  const Result refused = RunTool("encode " + path);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            finding + "mtrr-settings: " + path + ": not written: check rejects it (--force writes it anyway)\n");
  const Result forced = RunTool("encode --force " + path);
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.err, finding);
  EXPECT_EQ(Bytes(forced.out), mtrr::PayloadBytes(EncodeText(ReadText(path))));
}

}  // namespace
