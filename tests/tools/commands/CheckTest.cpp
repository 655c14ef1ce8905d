// The built mtrr-settings, run as a user runs it: check: faulty records, one line per finding, and counts said right.
#include "tests/tools/commands/ToolTestSupport.h"

namespace {

using namespace tooltest;

// Writes records to temporary files, runs the tool on them and compares what it prints. The
// parameterized suite pins the exit status, the whole of stdout and the whole of stderr for a
// record, so an extra or missing finding fails. The last test looks for single lines in the output
// of plan, check and decode, at counts where the wording must be singular.
struct FaultCase {
  const char *what;
  std::vector<uint8_t> bytes;
  std::string options;
  int status;
  std::string out;  // with F for the file's path
};
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.what; }

class FaultyRecords : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultyRecords, FailCheckWithOneLinePerFinding) {
  const FaultCase &c = GetParam();
  // The case name doubles as the file name and, below, as the test name, so it must be unique and
  // made of letters and digits.
  const std::string path = WriteTemp(c.what, c.bytes);
  const Result result = RunTool("check " + c.options + " " + path);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, WithPath(c.out, path));
  // Read again in-process to learn the form and whether the file states a default type. The width
  // of 40 is a fallback for records that state none; the tool itself gets just c.options.
  const mtrr::LoadedRecord loaded = Load(c.bytes, path, std::nullopt, 40);
  // Either source of the type silences the note on stderr: ApicCachedStrict has no default-type
  // line, but its option supplies one.
  const bool typed = StatedDefaultType(loaded) || c.options.find("--default-type") != std::string::npos;
  EXPECT_EQ(result.err, typed ? "" : AssumedUc(path, mtrr::FormName(loaded.source)));
}

// NonContiguous has mask bits 39 to 33 and 31 set but 32 clear, hence the gap. In HoleIsNoWarning
// the 1G UC range at 0xC0000000 covers the APIC window, so even --strict finds nothing. In
// ApicCached the 2G range ends at 0x7fffffff and the window falls to the WB default: a warning
// with status 0, which --strict turns into status 1 without the ok line.
INSTANTIATE_TEST_SUITE_P(
    Check, FaultyRecords,
    ::testing::Values(
        FaultCase{"NonContiguous", mtrr::PayloadBytes(MakeRecord({{0x6, 0xFE80000800}})), "", 1,
                  "F: range 0: error: mask 0x000000fe80000800 is not contiguous: it has clear bits between bit 31 and "
                  "bit 39\n"},
        FaultCase{"ReservedType", mtrr::HobBytes(MakeRecord({{0x2, 0xFF80000800}})), "--phys-bits 40", 1,
                  "F: range 0: error: memory type 0x02 in base 0x0000000000000002 is reserved; WRMSR faults\n"},
        FaultCase{"Conflict", Bytes("phys-bits 40\ndefault-type UC\n0 2G WB\n0x40000000 256M WC\n"), "", 1,
                  "F: error: ranges 0 (WB, line 3) and 1 (WC, line 4) overlap at 0x40000000-0x4fffffff, where the "
                  "processor's rules "
                  "leave the memory type undefined\n"},
        FaultCase{"HoleIsNoWarning", Bytes("phys-bits 40\ndefault-type UC\n0 4G WB\n0xC0000000 1G UC\n"), "--strict", 0,
                  "F: ok, 2 valid ranges\n"},
        FaultCase{"ApicCached", Bytes("phys-bits 40\ndefault-type WB\n0 2G WB\n"), "", 0,
                  "F: warning: the local APIC and I/O APIC window 0xfec00000-0xfeffffff is cacheable: WB at "
                  "0xfec00000-0xfeffffff (default type WB)\nF: ok, 1 valid range, 1 warning\n"},
        FaultCase{"ApicCachedStrict", Bytes("phys-bits 40\n0 2G WB\n"), "--strict --default-type wb", 1,
                  "F: warning: the local APIC and I/O APIC window 0xfec00000-0xfeffffff is cacheable: WB at "
                  "0xfec00000-0xfeffffff (default type WB)\n"},
        FaultCase{"PastVcnt", Bytes(ReadText(ExamplePath("server"))), "--vcnt 8", 1,
                  "F: range 8: error: valid, but a processor with 8 variable ranges never receives it\n"},
        FaultCase{"WidthOfTheProcessor", mtrr::PayloadBytes(MakeRecord({Range(0, 2 * G, WB, 40)})), "--phys-bits 36", 1,
                  "F: range 0: error: mask 0x000000ff80000800 has bits at or above the 36-bit physical address width; "
                  "WRMSR faults\n"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(Counts, OfOneAreSingular) {
  // A payload with one mask slot, a base in the second.
  std::vector<uint8_t> oneSlot = mtrr::PayloadBytes(MakeRecord({Range(0, 2 * G, WB), Range(2 * G, G, WB)}));
  // The cut drops the second range's mask but keeps its base, 2G with type WB, which is the
  // 0x0000000080000006 expected below.
  oneSlot.resize(mtrr::kMinPayloadSize + 8);
  const std::string shortPayload = WriteTemp("one-slot.bin", oneSlot);
  const std::string twoRanges = WriteTemp("two.mtrr", Bytes("phys-bits 40\n0 2G WB\n2G 1G WB\n"));
  // One UC page in a WB map takes one range, so a budget of 0 is one short.
  const std::string onePage = WriteTemp("one.map", Bytes("phys-bits 36\ndefault-type WB\n0 4K UC\n"));
  const struct {
    std::string arguments;
    std::string line;
  } cases[] = {
      {"plan --vcnt 0 " + onePage,
       "mtrr-settings: " + onePage +
           ": the map needs 1 range, more than the budget of 0 (--fit gives up caching on the fewest bytes to fit it)"},
      {"check --vcnt 1 " + twoRanges,
       twoRanges + ": range 1: error: valid, but a processor with 1 variable range never receives it"},
      {"check --phys-bits 40 " + shortPayload,
       shortPayload +
           ": range 1: error: base 0x0000000080000006 has no mask in the payload, so the driver leaves register 1 as "
           "it was: a processor with more than 1 range keeps what it held"},
      {"decode --vcnt 2 " + shortPayload,
       "A processor with 2 variable ranges gets range 0 of this record; the record has masks for 1 range, so its "
       "range 1 keeps what it held."},
  };
  for (const auto &c : cases) {
    const Result result = RunTool(c.arguments);
    // Both streams are searched, as the line may come with other output such as the note on an
    // assumed default type. The added newline pins the end of the line, so text running on after
    // the expected words fails.
    EXPECT_NE((result.out + result.err).find(c.line + "\n"), std::string::npos) << c.arguments << "\n"
                                                                                << result.out << result.err;
  }
}

}  // namespace
