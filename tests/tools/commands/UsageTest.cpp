// The built mtrr-settings, run as a user runs it: help, version and the messages of a wrong command line.
#include "tests/tools/commands/ToolTestSupport.h"

namespace {

using namespace tooltest;

// The empty string stands for the tool itself: its command line is then just " --help", and the
// text looked for is "mtrr-settings " with its trailing space. Adding a subcommand means adding it
// here, since nothing derives this list from the tool.
TEST(Usage, HelpShowsAnExampleForTheToolAndEachSubcommand) {
  for (const std::string subcommand : {"", "encode", "decode", "check", "import", "verify", "plan", "compare"}) {
    const Result result = RunTool(subcommand + " --help");
    EXPECT_EQ(result.status, 0) << subcommand;
    EXPECT_NE(result.out.find("Example"), std::string::npos) << subcommand << "\n" << result.out;
    EXPECT_NE(result.out.find("mtrr-settings " + subcommand), std::string::npos) << subcommand << "\n" << result.out;
  }
}

TEST(Usage, HelpOfEveryReaderOfRecordsNamesTheFormsItReads) {
  // These four are expected to name every form below. The forms are matched as plain substrings,
  // so the help may be reworded around them but must keep the names themselves.
  for (const std::string subcommand : {"decode", "check", "compare", "plan"}) {
    const Result result = RunTool(subcommand + " --help");
    for (const char *form : {"text form", "payload", "settings HOB", "HOB list", "Linux boot log", "/proc/mtrr"}) {
      EXPECT_NE(result.out.find(form), std::string::npos) << subcommand << " " << form << "\n" << result.out;
    }
  }
  // In plan's help the line for MAP is judged alone, so that "in text form" may still stand
  // elsewhere in the same help.
  const std::string plan = RunTool("plan --help").out;
  const size_t map = plan.find("  MAP ");
  // An assertion, not an expectation: substr below throws when its start is npos.
  ASSERT_NE(map, std::string::npos) << plan;
  // The slice runs from MAP to the end of that line. Were there no newline after it, the count
  // would be huge and substr would stop at the end of the text.
  EXPECT_EQ(plan.substr(map, plan.find('\n', map) - map).find("in text form"), std::string::npos) << plan;
}

TEST(Usage, HelpOfEveryReaderSaysADashIsStandardInput) {
  // files is how many arguments of the subcommand must offer the dash: two for verify and compare,
  // one for the others. The count is compared exactly, so an extra mention fails as a missing one
  // does.
  const struct {
    const char *subcommand;
    size_t files;
  } readers[] = {{"encode", 1}, {"decode", 1}, {"check", 1}, {"import", 1}, {"verify", 2}, {"plan", 1}, {"compare", 2}};
  for (const auto &reader : readers) {
    const std::string help = RunTool(std::string(reader.subcommand) + " --help").out;
    size_t count = 0;
    // Stepping on by one character cannot count a mention twice, because the phrase holds a single
    // dash and so cannot overlap itself.
    for (size_t at = help.find("- for standard input"); at != std::string::npos;
         at = help.find("- for standard input", at + 1)) {
      count++;
    }
    EXPECT_EQ(count, reader.files) << reader.subcommand << "\n" << help;
  }
}

TEST(Usage, VcntTakesOneRangeOrSaysWhyNot) {
  // These three share the full range 0 to 255, while plan, checked below, stops at 20 and has to
  // give the reason.
  for (const std::string subcommand : {"decode", "check", "compare"}) {
    EXPECT_NE(RunTool(subcommand + " --help").out.find("--vcnt UINT:0-255"), std::string::npos) << subcommand;
  }
  const std::string plan = RunTool("plan --help").out;
  // Both texts must appear unbroken, so a line wrap put inside either of them in the help fails
  // here.
  EXPECT_NE(plan.find("--vcnt UINT:0-20"), std::string::npos) << plan;
  EXPECT_NE(plan.find("unlike the other subcommands' --vcnt, 0 to 255, it stops at the 20 ranges a record holds"),
            std::string::npos)
      << plan;
}

TEST(Usage, VersionIsOneLine) {
  const Result result = RunTool("--version");
  EXPECT_EQ(result.status, 0);
  // Comparing the whole output, newline included, is what pins it to one line. The version comes
  // from a macro, so a new version needs no edit here.
  EXPECT_EQ(result.out, std::string("mtrr-settings ") + MTRR_SETTINGS_VERSION + "\n");
  EXPECT_EQ(result.err, "");
}

// One wrong command line and its answer. what also becomes the test's name, so it has to be unique
// and made of letters and digits; err is written without the final newline, which the test adds.
struct UsageCase {
  const char *what;
  std::string arguments;
  std::string err;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name with a failure;
// without it the parameter would be shown as raw bytes.
void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.what; }

class UsageMessages : public ::testing::TestWithParam<UsageCase> {};

// Exit 2 and one line each, with the tool's prefix, the argument parser's
// own included. FILE is a record the tool reads, so that only the mistake
// can be what the line is about.
TEST_P(UsageMessages, SayWhatWasExpected) {
  // A copy, because GetParam returns a const reference and the placeholder is replaced in place.
  std::string arguments = GetParam().arguments;
  // Every FILE becomes the path of a good record. Each search starts again from the beginning, so
  // the path put in must not itself contain FILE. Arguments without the placeholder pass through
  // unchanged.
  for (size_t at = arguments.find("FILE"); at != std::string::npos; at = arguments.find("FILE")) {
    arguments.replace(at, 4, ExamplePath("desktop"));
  }
  const Result result = RunTool(arguments);
  EXPECT_EQ(result.status, 2) << arguments;
  EXPECT_EQ(result.out, "") << arguments;
  // The whole of standard error is compared, so a second line, a usage dump or a lost prefix
  // fails. Cases that name x instead of FILE also show that the mistake is reported, rather than
  // anything about a file x.
  EXPECT_EQ(result.err, GetParam().err + "\n") << arguments;
}

// The numeric cases sit just outside each bound: widths 31 and 53 around 32 to 52, counts -1 and
// 256 around 0 to 255, and a budget of 21 over 20. The lambda at the end names each test after its
// what, as in Mistakes/UsageMessages.SayWhatWasExpected/NoFile. Both the wording of a message and
// the order of the subcommands in it are part of what is checked, so a new subcommand changes the
// first two cases.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, UsageMessages,
    ::testing::Values(
        UsageCase{"MistypedSubcommand", "decod x",
                  "mtrr-settings: no subcommand 'decod' (did you mean decode?); the subcommands are encode, decode, "
                  "check, import, verify, plan, compare (--help lists them)"},
        UsageCase{"UnknownSubcommand", "frobnicate FILE",
                  "mtrr-settings: no subcommand 'frobnicate'; the subcommands are encode, decode, check, import, "
                  "verify, plan, compare (--help lists them)"},
        UsageCase{"WidthOutOfRange", "decode --phys-bits 99 x",
                  "mtrr-settings: --phys-bits: expected a physical address width in bits, a whole number from 32 to "
                  "52, found '99' (--help shows the usage)"},
        UsageCase{"VcntNotANumber", "check --vcnt eight FILE",
                  "mtrr-settings: --vcnt: expected a count of variable ranges (IA32_MTRRCAP.VCNT), a whole number "
                  "from 0 to 255, found 'eight' (--help shows the usage)"},
        UsageCase{"BudgetOverTheRecordsSlots", "plan --vcnt 21 x",
                  "mtrr-settings: --vcnt: expected a budget of ranges (a record holds 20), a whole number from 0 to "
                  "20, found '21' (--help shows the usage)"},
        UsageCase{"UnknownType", "check --default-type WX x",
                  "mtrr-settings: --default-type: expected a memory type (UC, WC, WT, WP or WB), found 'WX' (--help "
                  "shows the usage)"},
        UsageCase{"RecordAndMap", "plan --record --map x",
                  "mtrr-settings: --record excludes --map (--help shows the usage)"},
        UsageCase{"NoSubcommand", "", "mtrr-settings: A subcommand is required (--help shows the usage)"},
        UsageCase{"NoFile", "decode", "mtrr-settings: FILE is required (--help shows the usage)"},
        UsageCase{"WidthAboveTheArchitectures", "encode --phys-bits 53 FILE",
                  "mtrr-settings: --phys-bits: expected a physical address width in bits, a whole number from 32 to "
                  "52, found '53' (--help shows the usage)"},
        UsageCase{"WidthBelowAnyRecords", "encode --phys-bits 31 FILE",
                  "mtrr-settings: --phys-bits: expected a physical address width in bits, a whole number from 32 to "
                  "52, found '31' (--help shows the usage)"},
        UsageCase{"VcntOverTheField", "decode --vcnt 256 FILE",
                  "mtrr-settings: --vcnt: expected a count of variable ranges (IA32_MTRRCAP.VCNT), a whole number "
                  "from 0 to 255, found '256' (--help shows the usage)"},
        UsageCase{"VcntNegative", "decode --vcnt -1 FILE",
                  "mtrr-settings: --vcnt: expected a count of variable ranges (IA32_MTRRCAP.VCNT), a whole number "
                  "from 0 to 255, found '-1' (--help shows the usage)"},
        UsageCase{"DecodeUnknownType", "decode --default-type XX FILE",
                  "mtrr-settings: --default-type: expected a memory type (UC, WC, WT, WP or WB), found 'XX' (--help "
                  "shows the usage)"},
        UsageCase{"HobAndC", "encode --hob --c FILE", "mtrr-settings: --hob excludes --c (--help shows the usage)"},
        UsageCase{"ExtraArgument", "check x y",
                  "mtrr-settings: The following argument was not expected: y (--help shows the usage)"},
        UsageCase{"UnknownOption", "decode --bogus FILE",
                  "mtrr-settings: The following argument was not expected: --bogus (--help shows the usage)"},
        UsageCase{"VerifyWidthOutOfRange", "verify --phys-bits 31 x y",
                  "mtrr-settings: --phys-bits: expected a physical address width in bits, a whole number from 32 to "
                  "52, found '31' (--help shows the usage)"},
        UsageCase{"VerifyNeedsAConsoleOrPrepare", "verify x",
                  "mtrr-settings: verify: give CONSOLE to judge a boot, or --prepare DIR before it"}),
    [](const auto &info) { return std::string(info.param.what); });

}  // namespace
