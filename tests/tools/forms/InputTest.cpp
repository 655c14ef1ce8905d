// The one door for input: what people paste reaches the right reader, a
// file of no form gets one message, and every subcommand follows one rule
// for the width and the default type.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/tools/RecordFixtures.h"
#include "tools/commands/Commands.h"
#include "tools/forms/Dump.h"
#include "tools/forms/Input.h"
#include "tools/forms/MapForm.h"
#include "tools/record/Compare.h"
#include "tools/record/Plan.h"

namespace {

using namespace tooltest;

// The search resumes after the inserted text. This matters when the replacement contains what is
// searched for: turning "\n" into "\r\n" would otherwise find the same newline again and never
// finish. The from string must not be empty.
std::string Replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// text as Windows saves "Unicode": a byte-order mark, two bytes a character.
std::string Utf16(const std::string &text, bool little) {
  // The mark is FF FE for little-endian text and FE FF for big-endian.
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (const char c : text) {
    // Each character gets a zero high byte, so "A" becomes 41 00 or 00 41. This is right for the
    // plain ASCII of the input files. The braces build a two-character string, which keeps the NUL
    // that a C string would end at.
    out += little ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

// Options with only a width set, needed because /proc/mtrr does not show one. The other options
// keep their defaults.
mtrr::InputOptions Width(unsigned physBits) {
  mtrr::InputOptions options;
  options.physBits = physBits;
  return options;
}

// One way the desktop's /proc/mtrr can arrive after copying, saving or printing by another kernel.
// The expected registers are the same for all of them, so the case holds only text.
struct PasteCase {
  const char *what;
  std::string text;
};
void PrintTo(const PasteCase &c, std::ostream *os) { *os << c.what; }

class Pastes : public ::testing::TestWithParam<PasteCase> {};

// Compares each paste with the plain file and also with a record spelled out here. The first shows
// that the wrapping makes no difference, and the second catches a mistake that both readings would
// share.
TEST_P(Pastes, ReadAsTheProcMtrrTheyHold) {
  const mtrr::Input plain = mtrr::ReadRecord(Bytes(ReadText(InputPath("desktop-proc-mtrr.txt"))), "p", Width(40));
  const mtrr::Input pasted = mtrr::ReadRecord(Bytes(GetParam().text), "p", Width(40));
  EXPECT_EQ(pasted.loaded.source, mtrr::Source::ProcMtrr);
  EXPECT_EQ(pasted.loaded.record, plain.loaded.record);
  EXPECT_EQ(
      pasted.loaded.record,
      MakeRecord(
          {Range(0, 4 * G, WB), Range(3 * G, G, UC), Range(4 * G, 4 * G, WB), {0, 0}, Range(32 * G, 256 * M, WC)}));
}

// This is the file's text. The tests that need it as bytes convert it, so line ends and encodings
// can be changed first.
const std::string kDesktop = ReadText(InputPath("desktop-proc-mtrr.txt"));
const std::string kPasted = ReadText(InputPath("proc-mtrr-pasted.txt"));

// The changes are stacked where real pastes stack them: a byte-order mark together with CR LF and
// a prompt, or the same paste as UTF-16. A CR alone must also end a line, otherwise the whole file
// would be a single line.
INSTANTIATE_TEST_SUITE_P(
    Proc, Pastes,
    ::testing::Values(PasteCase{"HeadingPromptAndTrailingLines", kPasted},
                      PasteCase{"OlderKernelsLineForm", ReadText(InputPath("proc-mtrr-old-kernel.txt"))},
                      PasteCase{"ByteOrderMark", "\xEF\xBB\xBF" + kDesktop},
                      PasteCase{"CrLfLineEnds", Replaced(kDesktop, "\n", "\r\n")},
                      PasteCase{"CrLineEnds", Replaced(kDesktop, "\n", "\r")},
                      PasteCase{"MarkCrLfAndAPrompt", "\xEF\xBB\xBF" + Replaced(kPasted, "\n", "\r\n")},
                      PasteCase{"Utf16AsWindowsSavesIt", Utf16(Replaced(kPasted, "\n", "\r\n"), true)},
                      PasteCase{"Utf16BigEndian", Utf16(kDesktop, false)}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(Pastes, BootLogsAndTheTextFormTakeTheMarkAndCrLfToo) {
  const std::string log = ReadText(InputPath("laptop-dmesg.txt"));
  const mtrr::LoadedRecord plain = Load(Bytes(log), "l", std::nullopt);
  // The mark comes before the first line and a CR before each newline. Either one left in place
  // would become part of a token the reader has to match.
  const mtrr::LoadedRecord pasted = Load(Bytes("\xEF\xBB\xBF" + Replaced(log, "\n", "\r\n")), "l", {});
  EXPECT_EQ(pasted.source, mtrr::Source::BootLog);
  EXPECT_EQ(pasted.record, plain.record);
  // The type is read from the log's own line, since none is passed in.
  EXPECT_EQ(pasted.defaultType, UC);

  // The escape \xBF ends here because '#' is not a hex digit. A letter from A to F or a digit in
  // its place would be taken into the escape, and the literal would have to be split.
  const mtrr::LoadedRecord text =
      Load(Bytes("\xEF\xBB\xBF# board\r\nphys-bits 40\r\n0 2G WB\r\n0x80000000 1G WT\r\n"), "t", {});
  EXPECT_EQ(text.source, mtrr::Source::Text);
  EXPECT_EQ(text.record, EncodeText("phys-bits 40\n0 2G WB\n0x80000000 1G WT\n"));
}

// Text in UTF-16 and a binary payload can begin with the same two bytes, so the mark alone cannot
// decide. The first half goes through the record, dump and plan readers, and the second checks a
// payload that starts with FF FE.
TEST(Forms, Utf16IsTextAndAPayloadThatBeginsLikeItStaysAPayload) {
  const std::string log = ReadText(InputPath("laptop-dmesg.txt"));
  const mtrr::Input wide = mtrr::ReadRecord(Bytes(Utf16(log, true)), "l", {});
  EXPECT_EQ(wide.loaded.source, mtrr::Source::BootLog);
  EXPECT_EQ(wide.loaded.record, mtrr::ReadRecord(Bytes(log), "l", {}).loaded.record);
  EXPECT_EQ(mtrr::ReadDumpInput(Bytes(Utf16(log, false)), "l", {}).loaded.record, wide.loaded.record);
  // A BASE SIZE TYPE line can also be read as a map, and plan input takes it as one, which the
  // filled map member shows.
  EXPECT_TRUE(mtrr::ReadPlanInput(Bytes(Utf16("phys-bits 40\n0 4G WB\n", true)), "m", {}).map);

  mtrr::Record record = MakeRecord({Range(0, 2 * G, WB)});
  // Stored low byte first, this value puts a little-endian byte-order mark at the front of the
  // payload.
  record.headerWord = 0xFEFF;  // FF FE first
  const mtrr::Input payload = mtrr::ReadRecord(mtrr::PayloadBytes(record), "p", {});
  EXPECT_EQ(payload.loaded.source, mtrr::Source::Payload);
  // The comparison includes the header word, so the two bytes must come back as data and not be
  // dropped as a mark.
  EXPECT_EQ(payload.loaded.record, record);
}

// What makes a file a binary record is its structure, not a stray NUL: a
// text read as text whatever it holds, and a record read as one.
struct FileCase {
  // Exactly one outcome is set: a source for a file that can be read, or an error text for one
  // that cannot.
  const char *what;
  std::vector<uint8_t> bytes;
  std::optional<mtrr::Source> source;  // else error
  std::string error;                   // F for the file
};
void PrintTo(const FileCase &c, std::ostream *os) { *os << c.what; }

class Files : public ::testing::TestWithParam<FileCase> {};

// A width of 40 is given for all of the files because the /proc/mtrr ones need it. For the others
// it must not change which form is recognised.
TEST_P(Files, AreTextOrRecordByTheirStructure) {
  const FileCase &c = GetParam();
  // Without an expected source the whole message is compared, with "F" as the file's name.
  if (!c.source) {
    EXPECT_EQ(ErrorOf([&] { (void)mtrr::ReadRecord(c.bytes, "F", Width(40)); }), c.error);
    return;
  }
  const mtrr::Input read = mtrr::ReadRecord(c.bytes, "F", Width(40));
  EXPECT_EQ(read.loaded.source, *c.source);
  if (*c.source == mtrr::Source::BootLog) {
    // The expected record is loaded without a width. The log's masks are for 39 bits and 40 is
    // given above, so equality shows that reading does not rebuild them.
    EXPECT_EQ(read.loaded.record, Load(Bytes(ReadText(InputPath("laptop-dmesg.txt"))), "l", {}).record);
  }
  if (*c.source == mtrr::Source::ProcMtrr) {
    // The decoded record is checked as well as the source, because a UTF-16 file read with the
    // wrong byte order could not give these registers.
    EXPECT_EQ(read.loaded.record, mtrr::ReadRecord(Bytes(kDesktop), "p", Width(40)).loaded.record);
  }
}

using namespace std::string_view_literals;

// The tail is a string_view so that its length travels with it. As a C string, a tail of NULs
// would count as empty and add nothing.
std::vector<uint8_t> Concatenated(const std::string &text, std::string_view tail) {
  return Bytes(text + std::string(tail));
}

// Drops the two bytes of the mark, so the byte order can only be worked out from where the zero
// bytes fall.
std::string WithoutMark(const std::string &utf16) { return utf16.substr(2); }

// The laptop's log with a line holding one NUL before its MTRR block.
std::string LogWithANul() {
  // The new line goes in before the line that holds the default type. The search runs back from
  // there to the previous newline, and adding 1 gives the start of the line. If there were no
  // newline, npos + 1 wraps to 0, the start of the text, which is right as well.
  const std::string log = ReadText(InputPath("laptop-dmesg.txt"));
  const size_t block = log.find("MTRR default type");
  const size_t line = log.rfind('\n', block) + 1;
  // The sv suffix keeps the part after the \0. Without it the string would stop there and the
  // inserted line would lose its end and its newline.
  return log.substr(0, line) + std::string("[    0.000000] a line with a \0 in it\n"sv) + log.substr(line);
}

// A record of UC ranges only: its bases' type bytes are NULs.
const mtrr::Record kAllUc = MakeRecord({Range(0, 2 * G, UC), Range(2 * G, G, UC), Range(0xFEE00000, 4 * K, UC)});

// NULs after a text do not turn it into a record: they form one more line, number 11, and the
// message prints them as \x00. The UC records are the opposite trap, being full of zero bytes but
// still binary. The last case is 100 bytes, under the 168 a payload needs, so its message gives
// the sizes.
INSTANTIATE_TEST_SUITE_P(
    Structure, Files,
    ::testing::Values(
        FileCase{"TextWithNulsAppended", Concatenated(ReadText(ExamplePath("desktop")), "\0\0\0"sv), std::nullopt,
                 "F:11: expected a number for the base (decimal or 0x hex, optionally with a K, M, G or T suffix, or "
                 "KB, KiB and the like), found '\\x00\\x00\\x00'"},
        FileCase{"BootLogWithANul", Bytes(LogWithANul()), mtrr::Source::BootLog, ""},
        FileCase{"Utf16WithoutMark", Bytes(WithoutMark(Utf16(kDesktop, true))), mtrr::Source::ProcMtrr, ""},
        FileCase{"Utf16BigEndianWithoutMark", Bytes(WithoutMark(Utf16(kDesktop, false))), mtrr::Source::ProcMtrr, ""},
        FileCase{"Payload", mtrr::PayloadBytes(MakeRecord({Range(0, 2 * G, WB)})), mtrr::Source::Payload, ""},
        FileCase{"PayloadOfUcRanges", mtrr::PayloadBytes(kAllUc), mtrr::Source::Payload, ""},
        FileCase{"Hob", mtrr::HobBytes(kAllUc), mtrr::Source::Hob, ""},
        FileCase{"HobList", Bytes(ReadText(InputPath("ovmf-hob-list.bin"))), mtrr::Source::HobList, ""},
        FileCase{"Neither", std::vector<uint8_t>(100, 0x01), std::nullopt,
                 "F: 100 bytes; a settings payload is at least 168 bytes (328 in full)"}),
    [](const auto &info) { return std::string(info.param.what); });

// Two kinds of refusal are kept apart here. Prose that resembles no form gets one line listing
// what was tried, while input that looks like a form gets that form's own message with a line
// number.
TEST(Forms, AFileOfNoFormGetsOneMessageNamingTheFormsTried) {
  const std::string forms =
      "the text form ('BASE SIZE TYPE' lines), a Linux boot log ('MTRR variable ranges' lines), /proc/mtrr ('regNN: "
      "base=' lines), a payload, a settings HOB or a HOB list";
  const std::vector<uint8_t> prose = Bytes("Hello,\nthese are my board's settings:\n  see attachment\n");
  EXPECT_EQ(ErrorOf([&] { (void)mtrr::ReadRecord(prose, "f", {}); }),
            "f: not a form mtrr-settings reads; tried " + forms);
  // Plan also accepts a memory map, so its list starts with one more form and then repeats the
  // same text.
  EXPECT_EQ(ErrorOf([&] { (void)mtrr::ReadPlanInput(prose, "f", {}); }),
            "f: not a form mtrr-settings reads; tried a memory map ('START SIZE TYPE' lines), " + forms);
  // Where it looked like one, the line that stopped it.
  EXPECT_EQ(ErrorOf([] { (void)mtrr::ReadRecord(Bytes("my board:\nreg00: base=0x0\n"), "f", Width(36)); }),
            "f:2: expected 'regNN: base=0xHEX (NMB), size=NMB, count=N: TYPE', found 'reg00: base=0x0'");
  // Unlike the boot log's digits, the token in this message has lost its 0x prefix, which
  // /proc/mtrr prints before the base.
  EXPECT_EQ(ErrorOf([] {
              (void)mtrr::ReadRecord(Bytes("reg00: base=0xc00g00000 ( 3072MB), size= 1024MB, count=1: uncachable\n"),
                                     "f", Width(36));
            }),
            "f:1: expected the base in hex digits, found 'c00g00000'");
  // Here "my board:" is an error, although the same heading was passed over before a regNN line.
  // In the text form each line has to be a range or a setting, so both lines are reported.
  EXPECT_EQ(ErrorOf([] { (void)mtrr::ReadRecord(Bytes("my board:\n0 4G WBB\n"), "f", Width(36)); }),
            "f:1: expected a number for the base (decimal or 0x hex, optionally with a K, M, G or T suffix, or KB, "
            "KiB and the like), found 'my'\nf:2: expected a memory type (UC, WC, WT, WP or WB), found 'WBB'");
}

// A size as a user would type it and the number of bytes it must mean.
struct SuffixCase {
  const char *token;
  uint64_t value;
};

class SizeSuffixes : public ::testing::TestWithParam<SuffixCase> {};

// Puts one token through four readers: the number parser itself, a text range, a map region and a
// /proc/mtrr line. A suffix accepted by one and refused by another fails here.
TEST_P(SizeSuffixes, AreReadWhereverASizeIsRead) {
  const auto &[token, value] = GetParam();
  const std::string size = token;
  EXPECT_EQ(mtrr::ParseNumber("f", 1, size, "size"), value);
  // A 44-bit width leaves room for the largest size used, 1T, which is 2 to the power 40.
  EXPECT_EQ(mtrr::ParseText("phys-bits 44\n0 " + size + " WB\n", "t").ranges.at(0).size, value);
  EXPECT_EQ(mtrr::ParseMap("phys-bits 44\n0 " + size + " WB\n", "m").regions.at(0).size, value);
  // No width is needed, because this call only reads the line and does not encode a mask.
  const mtrr::ImportedRecord proc =
      mtrr::ReadDump("reg00: base=0x000000000 (    0MB), size=" + size + ", count=1: write-back\n", "p");
  EXPECT_EQ(proc.text.ranges.at(0).size, value);
}

void PrintTo(const SuffixCase &c, std::ostream *os) { *os << c.token; }

// The suffixes are powers of 1024 however they are spelled, so 1GB equals 1GiB, and case does not
// matter. In 0x10GB the hex digits end at the G, which gives 16G. The token also serves as the
// test's name, so a new one may hold only letters, digits and underscores and must not repeat.
INSTANTIATE_TEST_SUITE_P(Binary, SizeSuffixes,
                         ::testing::Values(SuffixCase{"4K", 4 * K}, SuffixCase{"4KB", 4 * K}, SuffixCase{"4KiB", 4 * K},
                                           SuffixCase{"16M", 16 * M}, SuffixCase{"16MB", 16 * M},
                                           SuffixCase{"512MiB", 512 * M}, SuffixCase{"1G", G}, SuffixCase{"1GB", G},
                                           SuffixCase{"1GiB", G}, SuffixCase{"2gb", 2 * G}, SuffixCase{"1T", T},
                                           SuffixCase{"1TB", T}, SuffixCase{"1TiB", T}, SuffixCase{"0x10GB", 16 * G}),
                         [](const auto &info) { return std::string(info.param.token); });

// A subcommand run as main runs it; F in messages stands for the file.
struct Outcome {
  // The exit status with both output streams, kept apart so that a test can require one of them to
  // be empty.
  int status = 0;
  std::string out;
  std::string err;
};

// The two command-line options under test. An empty field means that the option was not given,
// which is not the same as giving its default.
struct Ask {
  std::optional<unsigned> physBits;
  std::optional<uint8_t> defaultType;
};

// Builds the command struct for the named subcommand and runs it in this process. A name that
// matches no branch is run as a compare, so a misspelt one would not be reported.
Outcome RunSubcommand(const std::string &subcommand, const std::string &path, const Ask &ask) {
  std::ostringstream out;
  std::ostringstream err;
  Outcome outcome;
  try {
    if (subcommand == "decode") {
      outcome.status =
          mtrr::RunDecode({path, std::nullopt, ask.physBits, ask.defaultType, false, std::nullopt}, out, err);
    } else if (subcommand == "check") {
      outcome.status =
          mtrr::RunCheck({path, ask.physBits, std::nullopt, ask.defaultType, false, std::nullopt}, out, err);
    } else if (subcommand == "plan") {
      // Plan is asked for a record explicitly, because the inputs used here are records or dumps
      // and not maps.
      mtrr::PlanCommand plan;
      plan.file = path;
      plan.physBits = ask.physBits;
      plan.defaultType = ask.defaultType;
      plan.record = true;
      outcome.status = mtrr::RunPlan(plan, out, err);
    } else if (subcommand == "import") {
      outcome.status = mtrr::RunImport({path, "", ask.physBits, ask.defaultType, std::nullopt}, out, err);
    } else if (subcommand == "encode") {
      // Only the file and the width are passed on. A default type in ask has no effect on encode,
      // and the written bytes are thrown away.
      mtrr::EncodeCommand encode;
      encode.file = path;
      encode.output = "/dev/null";
      encode.physBits = ask.physBits;
      outcome.status = mtrr::RunEncode(encode, out, err);
    } else {
      // The file is compared with itself, so the result can depend only on how the width and the
      // default type are settled and not on any difference in ranges.
      mtrr::CompareCommand compare;
      compare.record = path;
      compare.observed = path;
      compare.physBits = ask.physBits;
      compare.map = subcommand == "compare --map";
      // The default type is passed only with the map comparison. A plain compare ignores the one
      // in ask.
      if (compare.map) {
        compare.defaultType = ask.defaultType;
      }
      outcome.status = mtrr::RunCompare(compare, out, err);
    }
  } catch (const mtrr::InputError &error) {
    // Bad input arrives as an exception and becomes a status and one prefixed message here. Text
    // that was already written to the streams is kept.
    outcome.status = mtrr::kExitBadInput;
    err << "mtrr-settings: " << error.what() << "\n";
  }
  // The temporary file's path is replaced in both streams, so the expected texts can be exact
  // wherever the file was written.
  outcome.out = Replaced(out.str(), path, "F");
  outcome.err = Replaced(err.str(), path, "F");
  return outcome;
}

const std::string kLog =
    "[    0.000498] MTRR default type: write-back\n[    0.000503] MTRR variable ranges enabled:\n"
    "[    0.000504]   0 base 00C0000000 mask FFC0000000 uncachable\n";
// 0xC0000000 is 3072MB. There is no width and no default type in this form, so both must come from
// elsewhere.
const std::string kProc = "reg00: base=0x0c0000000 ( 3072MB), size= 1024MB, count=1: uncachable\n";
const std::string kTyped = "phys-bits 40\ndefault-type WB\n0xC0000000 1G UC\n";
const std::string kUntyped = "phys-bits 40\n0xC0000000 1G UC\n";
// A binary form states neither value in words: its width can be read from the mask, but the
// default type cannot be known from it.
const std::vector<uint8_t> kPayload = mtrr::PayloadBytes(MakeRecord({Range(3 * G, G, UC)}));

// What each subcommand shows of the default type it used.
std::string Shows(const std::string &subcommand, const std::string &type) {
  // Returns the piece of output that names the default type, ending in a space and bracket where
  // the source of the type follows.
  if (subcommand == "decode") {
    return "Effective memory map: default type " + type + " (";
  }
  if (subcommand == "compare --map") {
    return "under default type " + type + " (";
  }
  // Check does not print the type, so for it the test can show only that the file passed. Plan and
  // import both write a default-type line.
  return subcommand == "check" ? ": ok, 1 valid range" : "default-type " + type;
}

struct TypeCase {
  // The name is also used for the temporary file, so it has to be usable as part of a file name.
  const char *what;
  std::vector<uint8_t> bytes;
  Ask ask;
  std::string type;  // the default type every subcommand uses; empty: the error
  std::string err;   // exact, F for the file
};
void PrintTo(const TypeCase &c, std::ostream *os) { *os << c.what; }

class DefaultTypes : public ::testing::TestWithParam<TypeCase> {};

// Runs one file and one set of options through five subcommands and expects the same default type,
// or the same error, from each of them.
TEST_P(DefaultTypes, FollowOneRuleInEverySubcommand) {
  const TypeCase &c = GetParam();
  const std::string path = WriteTemp(c.what, c.bytes);
  // Import is left out for the text form and the payload. The test tells them apart by comparing
  // the bytes with the two dump constants, so a new dump input must be added to this line or
  // import would be skipped for it.
  const bool dump = c.bytes == Bytes(kLog) || c.bytes == Bytes(kProc);
  for (const std::string subcommand : {"decode", "check", "plan", "import", "compare --map"}) {
    if (subcommand == "import" && !dump) {
      continue;  // import reads only what Linux prints
    }
    const Outcome outcome = RunSubcommand(subcommand, path, c.ask);
    // compare --map says what it assumed in its result line.
    const bool saysItInItsResult = subcommand == "compare --map" && !c.type.empty();
    EXPECT_EQ(outcome.err, saysItInItsResult ? "" : c.err) << subcommand;
    // A refused input must print nothing on standard output, so a half-finished result can never
    // be taken for a good one.
    if (c.type.empty()) {
      EXPECT_EQ(outcome.status, mtrr::kExitBadInput) << subcommand;
      EXPECT_EQ(outcome.out, "") << subcommand;
    } else {
      EXPECT_EQ(outcome.status, mtrr::kExitOk) << subcommand << "\n" << outcome.err;
      EXPECT_NE(outcome.out.find(Shows(subcommand, c.type)), std::string::npos) << subcommand << "\n" << outcome.out;
    }
  }
  (void)std::remove(path.c_str());
}

// The common end of the notes about an assumed type. The cases put the file's form in front of it.
const std::string kAssumed = "; UC assumed (--default-type T sets it)\n";

// The rule runs in this order: a type in the file is used, an option that agrees with it is
// accepted silently, and one that disagrees is an error, not an override. If the file has none,
// the option decides. If neither says, UC is used and a note tells the user.
INSTANTIATE_TEST_SUITE_P(
    Rule, DefaultTypes,
    ::testing::Values(
        TypeCase{"BootLogSays", Bytes(kLog), {}, "WB", ""},
        TypeCase{"BootLogAndOptionAgree", Bytes(kLog), {std::nullopt, WB}, "WB", ""},
        TypeCase{"BootLogAndOptionDisagree",
                 Bytes(kLog),
                 {std::nullopt, UC},
                 "",
                 "mtrr-settings: F:1: the boot log's default type WB disagrees with --default-type UC\n"},
        TypeCase{"TextSays", Bytes(kTyped), {}, "WB", ""},
        TypeCase{"TextAndOptionDisagree",
                 Bytes(kTyped),
                 {std::nullopt, WT},
                 "",
                 "mtrr-settings: F:2: default-type WB disagrees with --default-type WT\n"},
        TypeCase{"TextNeitherSays",
                 Bytes(kUntyped),
                 {},
                 "UC",
                 "mtrr-settings: F: no default type in the text form" + kAssumed},
        TypeCase{"TextOptionSays", Bytes(kUntyped), {std::nullopt, WT}, "WT", ""},
        TypeCase{"ProcMtrrNeitherSays",
                 Bytes(kProc),
                 {40, std::nullopt},
                 "UC",
                 "mtrr-settings: F: no default type in /proc/mtrr" + kAssumed},
        TypeCase{"ProcMtrrOptionSays", Bytes(kProc), {40, WB}, "WB", ""},
        TypeCase{
            "PayloadNeitherSays", kPayload, {}, "UC", "mtrr-settings: F: no default type in the payload" + kAssumed},
        TypeCase{"PayloadOptionSays", kPayload, {std::nullopt, WP}, "WP", ""}),
    [](const auto &info) { return std::string(info.param.what); });

// One subcommand run on one file, with the expected status and output. Unlike TypeCase, the
// subcommand is part of the case, because the wording about widths differs between them.
struct WidthCase {
  const char *what;
  std::string subcommand;
  std::vector<uint8_t> bytes;
  Ask ask;
  int status;
  std::string out;  // found in the output
  std::string err;  // exact, F for the file
};
void PrintTo(const WidthCase &c, std::ostream *os) { *os << c.what; }

class Widths : public ::testing::TestWithParam<WidthCase> {};

TEST_P(Widths, FollowOneRuleInEverySubcommand) {
  const WidthCase &c = GetParam();
  const std::string path = WriteTemp(c.what, c.bytes);
  const Outcome outcome = RunSubcommand(c.subcommand, path, c.ask);
  EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
  // An empty expected text is found in any output, so for the refused cases the status and the
  // exact error carry the test.
  EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.err, c.err);
  (void)std::remove(path.c_str());
}

// Shared by the five subcommands that are run on /proc/mtrr without a width, so they must word the
// refusal alike.
const std::string kNoWidth =
    "mtrr-settings: F: /proc/mtrr does not show the physical address width: give --phys-bits N (or paste the "
    "'address sizes' line of /proc/cpuinfo with it)\n";
const std::string kWidthsDisagree = "mtrr-settings: F:1: phys-bits 40 disagrees with --phys-bits 36\n";
// The masks in this log are for 39 bits, one fewer than kWider asks for. The cases that follow
// rest on that one-bit difference.
const std::vector<uint8_t> kLaptop = Bytes(ReadText(InputPath("laptop-dmesg.txt")));
const Ask kWider{40, std::nullopt};

// /proc/mtrr beside /proc/cpuinfo's line, as `grep -m1 'address sizes' /proc/cpuinfo; cat /proc/mtrr` prints it.
const std::string kAddressSizes = "address sizes\t: 39 bits physical, 48 bits virtual\n";
const std::vector<uint8_t> kProcWithWidth = Bytes(kAddressSizes + kProc);
// The note on the width comes before the one on the default type, and the test compares both as
// one string, so their order is fixed.
const std::string kWidthPasted =
    "mtrr-settings: F: physical address width 39 from line 1 ('address sizes') in the paste\n"
    "mtrr-settings: F: no default type in /proc/mtrr; UC assumed (--default-type T sets it)\n";

// Reading the 39-bit log at 40 bits leaves bit 39 out of the comparison, so each range also
// appears 512G higher: the block at 0 returns at 0x8000000000. Decode shows this and check exits
// with 1. Import and plan rebuild the masks instead, so nothing repeats. The cases on kUntyped and
// the zero payload pass a default type so that no note about an assumed one mixes with the text
// compared.
INSTANTIATE_TEST_SUITE_P(
    Rule, Widths,
    ::testing::Values(
        WidthCase{"ProcMtrrDecode", "decode", Bytes(kProc), {}, 2, "", kNoWidth},
        WidthCase{"ProcMtrrCheck", "check", Bytes(kProc), {}, 2, "", kNoWidth},
        WidthCase{"ProcMtrrPlan", "plan", Bytes(kProc), {}, 2, "", kNoWidth},
        WidthCase{"ProcMtrrImport", "import", Bytes(kProc), {}, 2, "", kNoWidth},
        WidthCase{"ProcMtrrCompare", "compare", Bytes(kProc), {}, 2, "", kNoWidth},
        WidthCase{"ProcMtrrPastedWidthImport",
                  "import",
                  kProcWithWidth,
                  {},
                  0,
                  "phys-bits 39   # /proc/cpuinfo's, line 1 of the paste\n",
                  kWidthPasted},
        WidthCase{"ProcMtrrPastedWidthDecode",
                  "decode",
                  kProcWithWidth,
                  {},
                  0,
                  "39-bit physical addresses (from the paste's 'address sizes' line)",
                  kWidthPasted},
        WidthCase{"ProcMtrrPastedWidthCheck", "check", kProcWithWidth, {}, 0, "F: ok, 1 valid range", kWidthPasted},
        WidthCase{"ProcMtrrPastedWidthPlan", "plan", kProcWithWidth, {}, 0, "phys-bits 39\n", kWidthPasted},
        WidthCase{"ProcMtrrPastedWidthAgreesWithTheOption",
                  "import",
                  kProcWithWidth,
                  {39, std::nullopt},
                  0,
                  "phys-bits 39   # /proc/cpuinfo's, line 1 of the paste\n",
                  kWidthPasted},
        WidthCase{"ProcMtrrPastedWidthDisagrees", "import", kProcWithWidth, kWider, 2, "",
                  "mtrr-settings: F:1: address sizes of 39 bits physical disagrees with --phys-bits 40\n"},
        WidthCase{"ProcMtrrPastedWidthsDisagree",
                  "decode",
                  Bytes(kAddressSizes + kProc + "address sizes\t: 46 bits physical, 57 bits virtual\n"),
                  {},
                  2,
                  "",
                  "mtrr-settings: F:3: address sizes of 46 bits physical disagrees with line 1's 39\n"},
        WidthCase{"ProcMtrrPastedWidthUnreadable",
                  "decode",
                  Bytes("address sizes\t: many bits\n" + kProc),
                  {},
                  2,
                  "",
                  "mtrr-settings: F:1: expected 'address sizes : N bits physical, M bits virtual', found 'address "
                  "sizes\\x09: many bits'\n"},
        WidthCase{"TextDecode", "decode", Bytes(kUntyped), {36, UC}, 2, "", kWidthsDisagree},
        WidthCase{"TextCheck", "check", Bytes(kUntyped), {36, UC}, 2, "", kWidthsDisagree},
        WidthCase{"TextPlan", "plan", Bytes(kUntyped), {36, UC}, 2, "", kWidthsDisagree},
        WidthCase{"TextEncode", "encode", Bytes(kUntyped), {36, UC}, 2, "", kWidthsDisagree},
        WidthCase{
            "BootLogWidth", "decode", kLaptop, {}, 0, "39-bit physical addresses (from the boot log's masks)", ""},
        // A wider processor reads a dump's exact values, as it reads a payload's.
        WidthCase{"BootLogWiderDecode", "decode", kLaptop, kWider, 0,
                  "40-bit physical addresses (from --phys-bits)\nstart         end              size  type  ranges\n"
                  "0x0000000000  0x00ddffffff  3G 480M  WB    0 1 2 3 4 5\n",
                  ""},
        WidthCase{"BootLogWiderNamesItsMasks", "decode", kLaptop, kWider, 0,
                  "F: Linux boot log's MTRR lines, masks for 39-bit physical addresses\n", ""},
        WidthCase{"BootLogWiderRepeats", "decode", kLaptop, kWider, 0,
                  "0x8000000000  0x80ddffffff  3G 480M  WB    0 1 2 3 4 5\n", ""},
        WidthCase{"BootLogWiderCheck", "check", kLaptop, kWider, 1,
                  "F: range 0: error: mask 0x0000007f80000800 stops at bit 38, below the 40-bit width: the range "
                  "repeats every 512G\n",
                  ""},
        WidthCase{"BootLogWiderCompare", "compare", kLaptop, kWider, 0, "agrees with the record on 8 valid ranges", ""},
        WidthCase{"BootLogWiderCompareMap", "compare --map", kLaptop, kWider, 0,
                  "give the same memory type at every address under default type UC (from both files) and 40-bit "
                  "physical addresses (from --phys-bits)",
                  ""},
        WidthCase{"TextCompareMap", "compare --map", Bytes(kUntyped), {36, UC}, 2, "", kWidthsDisagree},
        // import and plan move it: each range keeps its base and size.
        WidthCase{"BootLogWiderImport", "import", kLaptop, kWider, 0,
                  "phys-bits 40   # moved from the boot log's 39-bit masks\ndefault-type UC\n0x0          2G    WB",
                  ""},
        WidthCase{"BootLogWiderPlan", "plan", kLaptop, kWider, 0,
                  "# the boot log's masks were for 39-bit addresses; its ranges keep their bases and sizes at 40 "
                  "bits\nphys-bits 40\ndefault-type UC\n",
                  ""},
        WidthCase{"AllZeroPayload",
                  "decode",
                  mtrr::PayloadBytes(mtrr::Record{}),
                  {std::nullopt, UC},
                  0,
                  "36-bit physical addresses (assumed: the payload has no valid mask; --phys-bits N sets it)",
                  ""}),
    [](const auto &info) { return std::string(info.param.what); });

// The message names the form that was recognised and points to import, which is more use than a
// parse error for each line of the log.
TEST(Forms, EncodeNamesTheDumpItDoesNotRead) {
  const std::string path = WriteTemp("log", kLaptop);
  EXPECT_EQ(RunSubcommand("encode", path, {}).err,
            "mtrr-settings: F: the boot log is not the text form encode reads (mtrr-settings import writes it from a "
            "boot log or /proc/mtrr)\n");
  (void)std::remove(path.c_str());
}

// The JSON report has to say where each value came from, because a script reading it does not see
// the notes on the error stream.
TEST(DecodeJson, SaysWhereTheWidthAndTheDefaultTypeCameFrom) {
  // Local to this test: an input with its options and the two origin words expected in the report.
  struct Case {
    std::vector<uint8_t> bytes;
    Ask ask;
    const char *width;
    const char *type;
  };
  // Between them the rows give each of the four origins of the width and the three of the default
  // type. The second row differs from the first only in the option, which takes over the width
  // while the type still comes from the file.
  const Case cases[] = {{kLaptop, {}, "masks", "file"},
                        {kLaptop, kWider, "option", "file"},
                        {kPayload, {}, "masks", "assumed"},
                        {mtrr::PayloadBytes(mtrr::Record{}), {}, "assumed", "assumed"},
                        {Bytes(kUntyped), {std::nullopt, WB}, "text", "option"}};
  for (const Case &c : cases) {
    const std::string path = WriteTemp("json", c.bytes);
    std::ostringstream out;
    std::ostringstream err;
    // The fifth member switches decode to JSON; RunSubcommand passes false there. The notes go to
    // err, which keeps out a single JSON document.
    ASSERT_EQ(mtrr::RunDecode({path, std::nullopt, c.ask.physBits, c.ask.defaultType, true, std::nullopt}, out, err),
              0);
    // Parsing throws if anything but JSON was written, so a stray line of text fails the test as
    // well.
    const nlohmann::json report = nlohmann::json::parse(out.str());
    EXPECT_EQ(report.at("physBitsFrom"), c.width) << out.str();
    EXPECT_EQ(report.at("defaultTypeFrom"), c.type) << out.str();
    (void)std::remove(path.c_str());
  }
}

}  // namespace
