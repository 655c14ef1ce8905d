// The built mtrr-settings, run as a user runs it: verify: its options, the payload it prepares and its exit status.
#include "tests/tools/commands/ToolTestSupport.h"

namespace {

using namespace tooltest;

TEST(Verify, TakesPhysBitsAndItsOldSpelling) {
  // The record has no phys-bits line, so the 36 in the prepared file can only have come from the
  // option.
  const std::string record = WriteTemp("no-width.mtrr", Bytes("default-type UC\n0 2G WB\n"));
  for (const std::string option : {"--phys-bits", "--assume-phys-bits"}) {
    // Each spelling gets a folder of its own; in a shared one the second run could pass on the
    // file the first had left.
    const std::string dir = Temp("prepare" + option);
    std::filesystem::create_directory(dir);
    const Result result = RunTool("verify --prepare " + dir + " " + option + " 36 " + record);
    EXPECT_EQ(result.status, 0) << option << result.err;
    EXPECT_EQ(ReadText(dir + "/phys-bits"), "36\n") << option;
    std::filesystem::remove_all(dir);
  }
  // The old spelling cannot satisfy this search: in --assume-phys-bits the text "phys-bits"
  // follows a single dash, not two.
  EXPECT_NE(RunTool("verify --help").out.find("--phys-bits"), std::string::npos);
  EXPECT_EQ(RunTool("verify --help").out.find("--assume-phys-bits"), std::string::npos)
      << "the old spelling is not shown";
}

TEST(Verify, PreparesThePayloadTheDriverIsGiven) {
  const std::string dir = ::testing::TempDir() + "mtrr-verify-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  // The payload made from this record is brought to 200 bytes, and its case expects those same 200
  // bytes in settings.bin, neither padded nor cut.
  mtrr::Record shortRecord = MakeRecord({Range(0, 2 * G, WB), Range(2 * G, G, WB), Range(G, 4 * K, UC)});
  std::vector<uint8_t> payload = mtrr::PayloadBytes(shortRecord);
  payload.resize(200);
  // All cases run with --assume-phys-bits 44, yet only the record without a width yields 44. A
  // width in the input wins: 40 from a phys-bits line, 39 from the boot log, whose mask 7F80000000
  // has bit 38 as its highest. The binary inputs yield no phys-bits file at all, even with the
  // option given.
  const struct {
    std::string file;
    std::vector<uint8_t> payload;
    const char *physBits;     // the phys-bits file, or nullptr for none
    const char *defaultType;  // the default-type file: the record's, else UC
  } cases[] = {
      {ExamplePath("desktop"), Bytes(ReadText(Encoded("desktop", ".bin"))), "40\n", "0\n"},
      {Encoded("desktop", ".hob"), Bytes(ReadText(Encoded("desktop", ".bin"))), nullptr, "0\n"},
      {WriteTemp("short.bin", payload), payload, nullptr, "0\n"},
      {InputPath("ovmf-hob-list.bin"),
       mtrr::PayloadBytes(
           MakeRecord({Range(0, 4 * G, WB), Range(3 * G, G, UC), Range(4 * G, 4 * G, WB), Range(32 * G, 256 * M, WC)})),
       nullptr, "0\n"},
      {WriteTemp("nowidth.mtrr", Bytes("0 2G WB\n")), mtrr::PayloadBytes(MakeRecord({Range(0, 2 * G, WB, 44)})), "44\n",
       "0\n"},
      {WriteTemp("wb-default.mtrr", Bytes("phys-bits 40\ndefault-type WB\n0xfe000000 32M UC\n")),
       mtrr::PayloadBytes(MakeRecord({Range(0xFE000000, 32 * M, UC)})), "40\n", "6\n"},
      {WriteTemp("wt-dmesg.txt", Bytes("MTRR default type: write-through\nMTRR variable ranges enabled:\n"
                                       "  0 base 0000000000 mask 7F80000000 write-back\n")),
       mtrr::PayloadBytes(MakeRecord({Range(0, 2 * G, WB, 39)})), "39\n", "4\n"},
  };
  for (const auto &c : cases) {
    // The cases share one folder. Without this, the 40 written for the first would still be there
    // for the second, which expects no such file.
    std::filesystem::remove(dir + "/phys-bits");
    const Result result = RunTool("verify --prepare " + dir + " --assume-phys-bits 44 " + c.file);
    // Stops at the first failed run, since the checks below would otherwise read the files of the
    // case before.
    ASSERT_EQ(result.status, 0) << c.file << "\n" << result.err;
    EXPECT_EQ(Bytes(ReadText(dir + "/settings.bin")), c.payload) << c.file;
    EXPECT_EQ(std::filesystem::exists(dir + "/phys-bits"), c.physBits != nullptr) << c.file;
    if (c.physBits) {
      EXPECT_EQ(ReadText(dir + "/phys-bits"), c.physBits) << c.file;
    }
    EXPECT_EQ(ReadText(dir + "/default-type"), c.defaultType) << c.file;
  }
  std::filesystem::remove_all(dir);
}

TEST(Verify, ExitsOneWhenTheRecordWouldFault) {
  // Base 0x2 asks for memory type 2, which is reserved; mask 0xFF80000800 has the valid bit, bit
  // 11, set, so the range is in use.
  const std::string record = WriteTemp("reserved.bin", mtrr::PayloadBytes(MakeRecord({{0x2, 0xFF80000800}})));
  std::string console = "run: physical-address-width 40\nrun: mtrrcap 0x508\nrun: def-type 0xc06\n";
  // Eight ranges, because the low byte of mtrrcap 0x508 is the count of variable ranges.
  for (unsigned i = 0; i < 8; i++) {
    console += "run: before " + std::to_string(i) + " 0x0 0x0\n";
  }
  for (unsigned i = 0; i < 8; i++) {
    // Range 0 reads back just what the record asked for. The write was accepted in this console,
    // so the verdict has to come from the type itself and not from a difference.
    console += "run: after " + std::to_string(i) + (i == 0 ? " 0x2 0xff80000800\n" : " 0x0 0x0\n");
  }
  console += "run: status EFI_SUCCESS\nrun: finished\n";
  // The dash makes the tool read the console from standard input, which RunTool redirects from
  // this file.
  const Result result = RunTool("verify " + record + " -", WriteTemp("console.txt", Bytes(console)));
  // Status 1 is a judgement on the record, apart from the 2 of a wrong command line.
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.out.find("Verdict: would fault on a real processor (WRMSR #GP); QEMU accepted it: range 0: memory "
                            "type 0x02"),
            std::string::npos)
      << result.out;
}

}  // namespace
