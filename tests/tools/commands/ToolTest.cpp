// The built mtrr-settings, run as a user runs it: on the examples, on faulty
// records, on bad input and for help.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/tools/RecordFixtures.h"
#include "tools/commands/Commands.h"
#include "tools/record/Report.h"

namespace {

using namespace tooltest;

// Both streams are kept whole, so a test can compare them exactly and notice one stray line. A
// status of -1 stays outside the codes 0, 1 and 2 that the tests expect, so a run that did not end
// by an ordinary exit cannot pass for a success, a finding or a refusal.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Builds one shell line, runs it and reads back the two files it redirected into. The arguments
// are pasted in unquoted so that the shell splits them into words; a path inside them must
// therefore hold no blank or shell character. The tool, the output files and the input stand in
// single quotes. Input defaults to /dev/null, so a run that reads standard input without being
// given one meets end of file and does not wait for a terminal.
Result RunTool(const std::string &arguments, const std::string &input = "/dev/null") {
  // The counter gives each call in this process its own pair of files: the first call uses out1
  // and out1.err, the second out2 and out2.err.
  static int calls = 0;
  const std::string out = Temp("out" + std::to_string(++calls));
  const std::string err = out + ".err";
  const std::string command =
      std::string("'") + MTRR_SETTINGS_TOOL + "' " + arguments + " >'" + out + "' 2>'" + err + "' <'" + input + "'";
  // The shell is the point: the tool runs as a user runs it, with redirections.
  const int raw = std::system(command.c_str());  // NOLINT(cert-env33-c)
  Result result;
  // system() returns a wait status, not an exit code: on Linux an exit of 2 arrives as 512, and
  // WEXITSTATUS takes the 2 back out. If a signal ends the tool, the result is either -1 or the
  // shell's 128 plus the signal number, and no test here expects either.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // The files must be read before the removals below. Either text may hold binary data, since
  // encode writes a payload to standard output; the tests turn it into bytes before comparing.
  result.out = ReadText(out);
  result.err = ReadText(err);
  (void)std::remove(out.c_str());
  (void)std::remove(err.c_str());
  return result;
}

// The line every subcommand writes when neither the file nor --default-type says.
std::string AssumedUc(const std::string &path, const std::string &form) {
  // The newline is part of the result, so it can be compared with the whole of standard error. The
  // form has to be the tool's own words for what it read: "the payload" gives "no default type in
  // the payload; UC assumed".
  return "mtrr-settings: " + path + ": no default type in " + form + "; UC assumed (--default-type T sets it)\n";
}

// The suffix brings its own dot: ".bin" names the bare payload and ".hob" the same payload wrapped
// in its GUID HOB. The directory is a string macro set at compile time.
std::string Encoded(const std::string &name, const char *suffix) {
  return std::string(MTRR_ENCODED_EXAMPLES_DIR) + "/" + name + suffix;
}

// The parameter is an example's bare name, such as "desktop". Each test turns it into paths
// itself, through ExamplePath for the text form and Encoded for the two binary forms.
class ExampleRuns : public ::testing::TestWithParam<std::string> {};

// The text form is parsed in the test process first, because it alone can state the width and the
// default type. The width is then handed to the two binary runs as an option, and the default type
// decides whether the text run may stay silent on standard error.
TEST_P(ExampleRuns, PassCheckInEveryForm) {
  const std::string text = ExamplePath(GetParam());
  const mtrr::TextRecord parsed = mtrr::ParseText(ReadText(text), text);
  // The width is dereferenced without a test, so each example's text has to carry a phys-bits
  // line. An example without one would break here and not in the tool.
  const std::string bits = std::to_string(*parsed.physBits);
  const std::string bin = Encoded(GetParam(), ".bin");
  const std::string hob = Encoded(GetParam(), ".hob");
  // The binary forms never say the default type; the text form may.
  const std::pair<std::string, std::string> runs[] = {
      {"check " + text, parsed.defaultType ? "" : AssumedUc(text, "the text form")},
      {"check --phys-bits " + bits + " " + bin, AssumedUc(bin, "the payload")},
      {"check --phys-bits " + bits + " " + hob, AssumedUc(hob, "the settings HOB")}};
  for (const auto &[arguments, err] : runs) {
    const Result result = RunTool(arguments);
    EXPECT_EQ(result.status, 0) << arguments << "\n" << result.out << result.err;
    // Only the fixed part of the closing line is searched for, because the count of ranges differs
    // between examples and warnings may come before it, as in "ok, 1 valid range, 1 warning".
    EXPECT_NE(result.out.find(": ok, "), std::string::npos) << result.out;
    EXPECT_EQ(result.err, err);
  }
}

// Compares the files on disk with what the library makes of the same text in this process, byte
// for byte. A change to the encoding that reaches only one side, or encoded files left over from
// an earlier text, shows up here.
TEST_P(ExampleRuns, BuildEncodedThePayloadAndHobOfTheText) {
  const std::string text = ExamplePath(GetParam());
  const mtrr::LoadedRecord loaded = Load(Bytes(ReadText(text)), text, std::nullopt);
  EXPECT_EQ(Bytes(ReadText(Encoded(GetParam(), ".bin"))), mtrr::PayloadBytes(loaded.record));
  EXPECT_EQ(Bytes(ReadText(Encoded(GetParam(), ".hob"))), mtrr::HobBytes(loaded.record));
}

// Runs decode on both binary forms with the same options. Their first lines must differ, as they
// name the file and its form, while all that follows has to be identical, because the HOB is only
// a wrapper around the payload.
TEST_P(ExampleRuns, DecodeTheHobAsThePayload) {
  const Result hob = RunTool("decode --vcnt 8 " + Encoded(GetParam(), ".hob"));
  const Result payload = RunTool("decode --vcnt 8 " + Encoded(GetParam(), ".bin"));
  ASSERT_EQ(hob.status, 0) << hob.err;
  ASSERT_EQ(payload.status, 0) << payload.err;
  // 328 bytes is the full payload: the smallest one of 168 bytes, which has no mask yet, plus 20
  // masks of 8 bytes each.
  EXPECT_NE(hob.out.find("settings GUID HOB, payload 328 bytes"), std::string::npos);
  // Cutting at the first newline drops the line that names the file. An output without a newline
  // would make substr throw, which the two status assertions above make unlikely, since they stop
  // the test after a failed run.
  EXPECT_EQ(hob.out.substr(hob.out.find('\n')), payload.out.substr(payload.out.find('\n')));

  const Result json = RunTool("decode --json " + Encoded(GetParam(), ".hob"));
  ASSERT_EQ(json.status, 0) << json.err;
  // parse throws on output that is not JSON and at throws on an absent key. The framework reports
  // either exception as a failure of this test.
  EXPECT_EQ(nlohmann::json::parse(json.out).at("source"), "hob");
}

// The example's name becomes the last part of the test's name, as in
// All/ExampleRuns.DecodeTheHobAsThePayload/desktop. The framework accepts only letters, digits and
// underscores there, and the names have to be unique, so a new example is bound by both rules.
INSTANTIATE_TEST_SUITE_P(All, ExampleRuns, ::testing::ValuesIn(ExampleNames()),
                         [](const auto &info) { return info.param; });

struct FaultCase {
  // Serves as the test's name and as the name of the temporary file, so it has to be unique within
  // the list and made of letters, digits or underscores.
  const char *what;
  std::vector<uint8_t> bytes;
  std::string options;
  // 1 when check reports an error, or a warning under --strict; 0 when the record passes, with or
  // without warnings.
  int status;
  std::string out;  // with F for the file's path
};
// The framework finds this overload through the type's namespace and uses it to describe the
// parameter. Without it, a failing test would print the struct as raw bytes. The later PrintTo
// overloads do the same for their own case types.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.what; }

class FaultyRecords : public ::testing::TestWithParam<FaultCase> {};

// Puts the real path where the expected text has its placeholder. It works on its own copy of the
// text, so the case tables stay unchanged.
std::string WithPath(std::string text, const std::string &path) {
  for (size_t at = text.find('F'); at != std::string::npos; at = text.find('F', at + path.size())) {
    // An F counts as the placeholder only at the start of the text or right after a newline. The F
    // in the middle of a GUID such as 15C57AF8 therefore stays as it is.
    if (at == 0 || text[at - 1] == '\n') {
      text.replace(at, 1, path);
    }
  }
  return text;
}

// Compares standard output as a whole, so an extra finding fails the test as surely as a missing
// one. The expected standard error is worked out and not listed in the cases: the same bytes are
// loaded in this process to learn which form they are and whether they state a default type.
TEST_P(FaultyRecords, FailCheckWithOneLinePerFinding) {
  const FaultCase &c = GetParam();
  const std::string path = WriteTemp(c.what, c.bytes);
  const Result result = RunTool("check " + c.options + " " + path);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, WithPath(c.out, path));
  const mtrr::LoadedRecord loaded = Load(c.bytes, path, std::nullopt, 40);
  // The note about an assumed UC is due only when neither source gives a type. ApicCachedStrict
  // has no default-type line but passes the option, so its standard error must be empty.
  const bool typed = StatedDefaultType(loaded) || c.options.find("--default-type") != std::string::npos;
  EXPECT_EQ(result.err, typed ? "" : AssumedUc(path, mtrr::FormName(loaded.source)));
}

// In NonContiguous the mask 0xFE80000800 has bits 39 to 33 and bit 31 set but bit 32 clear, which
// is the gap reported. In WidthOfTheProcessor a 2G range encoded for 40 bits has the mask
// 0xFF80000800, whose bits 39 to 36 do not exist at 36 bits. PastVcnt faults range 8 because 8
// registers take ranges 0 to 7. A UC hole in WB is well defined, so even --strict passes it, while
// the same APIC warning exits 0 without --strict and 1 with it.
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

struct BadInputCase {
  const char *what;
  std::string arguments;                      // the input's path follows them
  // An absent value and an empty vector are different cases: the first leaves the path without a
  // file, as in Missing, and the second writes a file of zero bytes, as in Empty.
  std::optional<std::vector<uint8_t>> bytes;  // no file at all when absent
  // Holds neither the "mtrr-settings: " prefix nor the final newline; the test adds both. The
  // placeholder works only at the start, so a message about another path, as in UnwritableOutput,
  // simply has none.
  std::string message;                        // F for the input's path
};
void PrintTo(const BadInputCase &c, std::ostream *os) { *os << c.what; }

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

// Status 2 marks input that cannot be used, as opposed to 1 for a record that was read and found
// faulty. Standard output has to be empty as well, so a script that reads it never gets half a
// result.
TEST_P(BadInput, GetsOneMessageAndStatusTwo) {
  const BadInputCase &c = GetParam();
  // For a case without bytes the path is made up but nothing is written there, so the tool's own
  // attempt to open it fails.
  const std::string path = c.bytes ? WriteTemp(c.what, *c.bytes) : Temp(std::string("missing-") + c.what);
  const Result result = RunTool(c.arguments + " " + path);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "mtrr-settings: " + WithPath(c.message, path) + "\n");
}

std::vector<uint8_t> TwentyOneRanges() {
  std::string text = "phys-bits 40\n";
  for (int i = 0; i < 21; i++) {
    text += std::to_string(i) + "G 1G WB\n";
  }
  return Bytes(text);
}

// Each case has one fault, so one message can be expected in full. In Misaligned, 0x40000000 is
// 1G, which is no multiple of the size 2G; the same addresses split into 1G at 1G and 1G at 2G, as
// the message offers. ShortBinary's 100 bytes lie below the 168 that even the shortest payload
// needs. The two overflow cases use 2 to the power of 64 as a base and a twenty-digit decimal
// number as a size, so both fields and both notations are covered.
INSTANTIATE_TEST_SUITE_P(
    Files, BadInput,
    ::testing::Values(
        BadInputCase{"Missing", "check", std::nullopt, "F: cannot read: No such file or directory"},
        BadInputCase{"Empty", "decode", Bytes(""),
                     "F: empty file; expected a record: the text form ('BASE SIZE TYPE' lines), a Linux boot log, "
                     "/proc/mtrr, a settings payload, a settings GUID HOB or a HOB list"},
        BadInputCase{"EmptyMap", "plan", Bytes(""),
                     "F: empty file; expected a memory map ('START SIZE TYPE' lines) or a record: the text form ('BASE "
                     "SIZE TYPE' lines), a Linux boot log ('MTRR variable ranges' lines), /proc/mtrr ('regNN: base=' "
                     "lines), a payload, a settings HOB or a HOB list"},
        BadInputCase{"ShortBinary", "decode", std::vector<uint8_t>(100),
                     "F: 100 bytes; a settings payload is at least 168 bytes (328 in full)"},
        BadInputCase{"OtherHob", "check",
                     [] {
                       std::vector<uint8_t> hob = mtrr::HobBytes({});
                       // The GUID starts after the HOB's 8-byte header and its first field is
                       // stored with the low byte first, so byte 8 is the F9 of 15C57AF9. Flipping
                       // its lowest bit gives F8. The header stays as it was, so the file is still
                       // a well-formed GUID HOB with another name.
                       hob[8] ^= 1;
                       return hob;
                     }(),
                     "F: a GUID extension HOB named {15C57AF8-1DB3-4CB7-812B-71C29BC38037}, not the settings HOB "
                     "{15C57AF9-1DB3-4CB7-812B-71C29BC38037}"},
        BadInputCase{"Unparseable", "encode -o -", Bytes("phys-bits 40\n# RAM\n0 4G XB\n"),
                     "F:3: expected a memory type (UC, WC, WT, WP or WB), found 'XB'"},
        BadInputCase{"Overflow", "encode -o -", Bytes("phys-bits 40\n0x10000000000000000 4K WB\n"),
                     "F:2: the base '0x10000000000000000' does not fit in 64 bits"},
        BadInputCase{"OverflowingSize", "decode", Bytes("phys-bits 40\n0 99999999999999999999 WB\n"),
                     "F:2: the size '99999999999999999999' does not fit in 64 bits"},
        BadInputCase{"TwentyOne", "check", TwentyOneRanges(), "F:22: a 21st range; the record holds 20"},
        BadInputCase{"NoWidth", "encode -o -", Bytes("0 4G WB\n"),
                     "F: no physical address width: give --phys-bits N or a 'phys-bits N' line before the ranges (the "
                     "masks depend on it, and it differs between processors)"},
        BadInputCase{"Misaligned", "encode --phys-bits 40 -o -", Bytes("0x40000000 2G WB\n"),
                     "F:1: 0x40000000 size 2G is not one MTRR range (the size must be a power of two and the base a "
                     "multiple of it); the same addresses take 2 ranges: 0x40000000 1G, 0x80000000 1G"},
        BadInputCase{"BinaryToEncode", "encode -o -", mtrr::PayloadBytes({}),
                     "F: binary data; encode reads the text form"},
        BadInputCase{"UnwritableOutput", "encode -o /nonexistent/out.bin", Bytes("phys-bits 40\n0 4G WB\n"),
                     "/nonexistent/out.bin: cannot write it: No such file or directory"}),
    [](const auto &info) { return std::string(info.param.what); });

// A file that is plainly no record, by its signature, and the line that says which.
struct SignatureCase {
  const char *what;
  std::vector<uint8_t> bytes;
  // Needs the placeholder at its start and leaves out the tool's prefix and the newline, as in
  // BadInputCase.
  std::string message;  // F for the file's path
};
void PrintTo(const SignatureCase &c, std::ostream *os) { *os << c.what; }

// Lays the signature over 512 zero bytes, starting at the given offset. The copy has no bounds
// check, so offset plus length must not exceed 512. The string_view carries its length, which lets
// a signature contain zero bytes; a plain C string would end at the first one.
std::vector<uint8_t> Signed(std::string_view signature, size_t at = 0) {
  std::vector<uint8_t> bytes(512, 0);
  std::copy(signature.begin(), signature.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
  return bytes;
}

// A tar header: a name, the magic at 257 and the checksum at 148 (the sum
// of the 512 bytes, its own 8 counted as blanks).
std::vector<uint8_t> TarHeader(std::string_view magic) {
  // 512 bytes is also the size of one tar header block, so Signed already gives a block of the
  // right length with the magic in place and zeros elsewhere. The name copied in next is therefore
  // ended by the zeros behind it.
  std::vector<uint8_t> header = Signed(magic, 257);
  const std::string name = "board.mtrr";
  std::copy(name.begin(), name.end(), header.begin());
  // The blanks have to be in place before the sum is taken. Left at zero, the eight bytes would
  // make it 8 times 32, that is 256, too small, and the header would not count as tar.
  std::fill(header.begin() + 148, header.begin() + 156, ' ');
  unsigned sum = 0;
  for (const uint8_t byte : header) {
    sum += byte;
  }
  // Six octal digits are enough: 512 bytes of 255 add up to 130560, which is 377000 in octal. With
  // the closing zero, snprintf fills seven of the eight bytes.
  char field[8];
  (void)std::snprintf(field, sizeof field, "%06o", sum);
  // Copies the six digits and their closing zero. The eighth byte keeps the blank set above, which
  // gives the usual layout of a tar checksum field.
  std::copy(field, field + 7, header.begin() + 148);
  return header;
}

// Only the parameterized tests use this class; they run as Signatures/NotARecord. The plain tests
// that share the name run as NotARecord, so a filter has to name both to run them all.
class NotARecord : public ::testing::TestWithParam<SignatureCase> {};

// The check is made through decode alone; that the other subcommands refuse such a file in the
// same words is tested once, with a single image, further down.
TEST_P(NotARecord, IsRefusedInOneLine) {
  const SignatureCase &c = GetParam();
  const std::string path = WriteTemp(c.what, c.bytes);
  const Result result = RunTool("decode " + path);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "mtrr-settings: " + WithPath(c.message, path) + "\n");
}

using namespace std::string_view_literals;
// Some literals are split because an escape takes in as many digits as it can: in "\x7FELF" the E
// would be read as a third hex digit, in "\xFD7zXZ" the 7 would be, and in "ustar\000" the two
// zeros would join the octal escape. The sv suffix keeps the zero bytes that belong to a
// signature.
INSTANTIATE_TEST_SUITE_P(
    Signatures, NotARecord,
    ::testing::Values(
        SignatureCase{"Pe", Signed("MZ\x90\0"sv), "F: an executable image (PE/COFF, 'MZ'), not a settings record"},
        SignatureCase{"Elf",
                      Signed("\x7F"
                             "ELF\x02\x01"sv),
                      "F: an executable or object file (ELF), not a settings record"},
        SignatureCase{"Zip", Signed("PK\x03\x04"sv), "F: a zip archive, not a settings record (unpack it first)"},
        SignatureCase{"EmptyZip", Signed("PK\x05\x06"sv), "F: a zip archive, not a settings record (unpack it first)"},
        SignatureCase{"Gzip", Signed("\x1F\x8B\x08\0"sv),
                      "F: a gzip-compressed file, not a settings record (decompress it first)"},
        SignatureCase{"Xz",
                      Signed("\xFD"
                             "7zXZ\0"sv),
                      "F: an xz-compressed file, not a settings record (decompress it first)"},
        SignatureCase{"Bzip2", Signed("BZh91AY"sv),
                      "F: a bzip2-compressed file, not a settings record (decompress it first)"},
        SignatureCase{"Zstd", Signed("\x28\xB5\x2F\xFD"sv),
                      "F: a zstd-compressed file, not a settings record (decompress it first)"},
        SignatureCase{"Lz4", Signed("\x04\x22\x4D\x18"sv),
                      "F: an lz4-compressed file, not a settings record (decompress it first)"},
        SignatureCase{"SevenZip", Signed("7z\xBC\xAF\x27\x1C"sv),
                      "F: a 7z archive, not a settings record (unpack it first)"},
        SignatureCase{"Rar", Signed("Rar!\x1A\x07\0"sv), "F: a RAR archive, not a settings record (unpack it first)"},
        SignatureCase{"Ar", Signed("!<arch>\n"sv),
                      "F: an ar archive (a static library or a .deb), not a settings record (unpack it first)"},
        SignatureCase{"Tar",
                      TarHeader("ustar\0"
                                "00"sv),
                      "F: a tar archive, not a settings record (unpack it first)"},
        SignatureCase{"GnuTar", TarHeader("ustar  \0"sv), "F: a tar archive, not a settings record (unpack it first)"},
        // Only the signature counts: a short file and one longer than any record are named alike.
        SignatureCase{"ShortPe", Bytes("MZ"), "F: an executable image (PE/COFF, 'MZ'), not a settings record"},
        SignatureCase{"LargeGzip",
                      [] {
                        std::vector<uint8_t> bytes = Signed("\x1F\x8B"sv);
                        // Grows the file with zeros to 2 MiB, twice the cap on the text form. The
                        // expected line still speaks of gzip, so the signature has to be judged
                        // before the size is.
                        bytes.resize(2 << 20);
                        return bytes;
                      }(),
                      "F: a gzip-compressed file, not a settings record (decompress it first)"}),
    [](const auto &info) { return std::string(info.param.what); });

// "ustar" at 257 without the rest of a tar header is no archive: a text
// that holds it there is read as text, and a header whose checksum is
// wrong is not refused as tar.
TEST(NotARecord, NeedsTheWholeTarMark) {
  std::string text = "phys-bits 40\n0 4G WB\n# ";
  // The first three pieces are 13, 8 and 2 bytes long, 23 in all, so 234 dashes bring "ustar" to
  // offset 257 exactly. It stands inside a comment line, so the text remains a valid record and
  // decode has to succeed.
  text += std::string(257 - text.size(), '-') + "ustar\n";
  const Result decoded = RunTool("decode " + WriteTemp("ustar.mtrr", Bytes(text)));
  EXPECT_EQ(decoded.status, 0) << decoded.err;

  std::vector<uint8_t> header = TarHeader(
      "ustar\0"
      "00"sv);
  // Turns "board.mtrr" into "coard.mtrr" after the checksum was stored. The bytes now add up to
  // one more than the field says. The test fixes only that the file is not called a tar archive,
  // not what decode says instead.
  header[0] = 'c';
  const Result checked = RunTool("decode " + WriteTemp("bad-sum.tar", header));
  EXPECT_EQ(checked.err.find("tar archive"), std::string::npos) << checked.err;
}

// Each cap by its kind: a long journal is read, a text form past its own
// cap and standard input that is no file say so.
TEST(Inputs, AreCappedByKindAndSaySo) {
  std::string journal;
  // 1.5 MiB of unrelated kernel lines is more than the text form may have and far less than the 64
  // MiB allowed for a log. The MTRR lines are appended after it, so they are found only if the
  // tool looks beyond the first 1 MiB.
  while (journal.size() < 1536 * 1024) {
    journal += "Jan 05 04:58:01 host kernel: usb 1-1: new high-speed USB device number 2 using xhci_hcd\n";
  }
  const std::string log = WriteTemp("long-journal.txt", Bytes(journal + ReadText(InputPath("laptop-dmesg.txt"))));
  const Result imported = RunTool("import " + log);
  EXPECT_EQ(imported.status, 0) << imported.err;
  // The two imports are compared as encoded records because their texts differ: the heading names
  // the input file, and the comments on ranges give log lines that the journal has shifted.
  EXPECT_EQ(EncodeText(imported.out), EncodeText(RunTool("import " + InputPath("laptop-dmesg.txt")).out));

  std::string comments;
  // The loop ends once the comments alone exceed 1048576 bytes, so the file is too long whatever
  // follows them.
  while (comments.size() <= (1 << 20)) {
    comments += "# a comment that is long enough to fill a file past the text form's cap quickly\n";
  }
  const std::string text = WriteTemp("long.mtrr", Bytes(comments + "phys-bits 40\n0 4G WB\n"));
  const Result refused = RunTool("decode " + text);
  EXPECT_EQ(refused.status, 2);
  // The 21 is the length of the two lines added after the comments: 13 bytes for "phys-bits 40"
  // and 8 for "0 4G WB", newlines included.
  EXPECT_EQ(refused.err, "mtrr-settings: " + text + ": " + std::to_string(comments.size() + 21) +
                             " bytes of text without a boot log's or /proc/mtrr's lines; the text form and a map are "
                             "capped at 1048576 bytes\n");
  EXPECT_NE(RunTool("--help").out.find("Inputs up to 64 MiB (a boot log, a /proc/mtrr paste, a console);\nthe text "
                                       "form and a map up to 1 MiB."),
            std::string::npos);

  // The shell can open a directory for reading without an error, so the tool does start, and it
  // has to tell from its standard input that there is no file to read.
  const Result directory = RunTool("decode -", "/");
  EXPECT_EQ(directory.status, 2);
  EXPECT_EQ(directory.err,
            "mtrr-settings: -: cannot read: standard input is a directory (give a file, or pipe one in)\n");
  const std::string err = Temp("closed.err");
  // RunTool always redirects standard input from some path, so it cannot produce a closed one.
  // This command line closes it with <&- and decodes the wait status in the same way.
  const int raw =
      std::system(("'" + std::string(MTRR_SETTINGS_TOOL) + "' check - <&- 2>'" + err + "'").c_str());  // NOLINT
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
  EXPECT_EQ(ReadText(err), "mtrr-settings: -: cannot read: standard input is closed (give a file, or pipe one in)\n");
}

// Puts the image in each position where a subcommand takes a file, next to a good record where two
// are needed. The message must name the image and not its neighbour, and no order of arguments may
// let it through.
TEST(NotARecord, IsRefusedByEverySubcommand) {
  const std::string image = WriteTemp("image.efi", Signed("MZ\x90\0"sv));
  const std::string output = Temp("not-written");
  const std::string record = ExamplePath("desktop");
  for (const std::string &arguments :
       {"encode -o " + output + " " + image, "decode " + image, "check " + image, "import -o " + output + " " + image,
        "verify " + image + " " + record, "verify " + record + " " + image,
        "verify --prepare " + Temp("prepare-dir") + " " + image, "plan -o " + output + " " + image,
        "plan --record " + image, "compare " + image + " " + record, "compare " + record + " " + image,
        "compare --map " + record + " " + image}) {
    const Result result = RunTool(arguments);
    EXPECT_EQ(result.status, 2) << arguments;
    EXPECT_EQ(result.err, "mtrr-settings: " + image + ": an executable image (PE/COFF, 'MZ'), not a settings record\n")
        << arguments;
    // The output path was never created, so its existence would mean that a subcommand opened or
    // wrote its output before it had judged its input. It is looked at after each run, which ties
    // a failure to the arguments that caused it.
    EXPECT_FALSE(std::filesystem::exists(output)) << arguments;
  }
  // Standard input too.
  EXPECT_EQ(RunTool("check -", image).err,
            "mtrr-settings: (standard input): an executable image (PE/COFF, 'MZ'), not a settings record\n");
}

TEST(Usage, HelpShowsAnExampleForTheToolAndEachSubcommand) {
  // The empty string stands for the tool itself, whose line becomes " --help". The search for
  // "mtrr-settings " with its blank then matches the tool's own usage or example.
  for (const std::string subcommand : {"", "encode", "decode", "check", "import", "verify", "plan", "compare"}) {
    const Result result = RunTool(subcommand + " --help");
    EXPECT_EQ(result.status, 0) << subcommand;
    EXPECT_NE(result.out.find("Example"), std::string::npos) << subcommand << "\n" << result.out;
    EXPECT_NE(result.out.find("mtrr-settings " + subcommand), std::string::npos) << subcommand << "\n" << result.out;
  }
}

TEST(Usage, HelpOfEveryReaderOfRecordsNamesTheFormsItReads) {
  for (const std::string subcommand : {"decode", "check", "compare", "plan"}) {
    const Result result = RunTool(subcommand + " --help");
    // The names are searched for literally, so a help text that is wrapped in the middle of "Linux
    // boot log" fails here just as one that leaves it out.
    for (const char *form : {"text form", "payload", "settings HOB", "HOB list", "Linux boot log", "/proc/mtrr"}) {
      EXPECT_NE(result.out.find(form), std::string::npos) << subcommand << " " << form << "\n" << result.out;
    }
  }
  const std::string plan = RunTool("plan --help").out;
  const size_t map = plan.find("  MAP ");
  ASSERT_NE(map, std::string::npos) << plan;
  // Looks at one line only, from the MAP heading to its newline. Plan also reads payloads, HOBs,
  // boot logs and /proc/mtrr, so a description that limits MAP to the text form would be wrong.
  EXPECT_EQ(plan.substr(map, plan.find('\n', map) - map).find("in text form"), std::string::npos) << plan;
}

TEST(Usage, HelpOfEveryReaderSaysADashIsStandardInput) {
  const struct {
    const char *subcommand;
    // How many of the subcommand's arguments are files that may be given as a dash. For verify
    // these are the record and the console, for compare the two sides.
    size_t files;
  } readers[] = {{"encode", 1}, {"decode", 1}, {"check", 1}, {"import", 1}, {"verify", 2}, {"plan", 1}, {"compare", 2}};
  for (const auto &reader : readers) {
    const std::string help = RunTool(std::string(reader.subcommand) + " --help").out;
    size_t count = 0;
    for (size_t at = help.find("- for standard input"); at != std::string::npos;
         at = help.find("- for standard input", at + 1)) {
      count++;
    }
    // The count has to match exactly: a file argument whose help lacks the phrase fails, and so
    // does the phrase on an argument that is not counted here.
    EXPECT_EQ(count, reader.files) << reader.subcommand << "\n" << help;
  }
}

// The two limits have different sources. VCNT is an 8-bit field of IA32_MTRRCAP, so a processor's
// count runs from 0 to 255, while plan's value is a budget for a record that has 20 slots. The
// help has to explain the difference because the option's name is the same.
TEST(Usage, VcntTakesOneRangeOrSaysWhyNot) {
  for (const std::string subcommand : {"decode", "check", "compare"}) {
    EXPECT_NE(RunTool(subcommand + " --help").out.find("--vcnt UINT:0-255"), std::string::npos) << subcommand;
  }
  const std::string plan = RunTool("plan --help").out;
  EXPECT_NE(plan.find("--vcnt UINT:0-20"), std::string::npos) << plan;
  EXPECT_NE(plan.find("unlike the other subcommands' --vcnt, 0 to 255, it stops at the 20 ranges a record holds"),
            std::string::npos)
      << plan;
}

TEST(Usage, VersionIsOneLine) {
  const Result result = RunTool("--version");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, std::string("mtrr-settings ") + MTRR_SETTINGS_VERSION + "\n");
  EXPECT_EQ(result.err, "");
}

TEST(Verify, TakesPhysBitsAndItsOldSpelling) {
  // The record leaves out its width on purpose, so the 36 found in the prepared folder can only
  // come from the option under test.
  const std::string record = WriteTemp("no-width.mtrr", Bytes("default-type UC\n0 2G WB\n"));
  for (const std::string option : {"--phys-bits", "--assume-phys-bits"}) {
    const std::string dir = Temp("prepare" + option);
    std::filesystem::create_directory(dir);
    const Result result = RunTool("verify --prepare " + dir + " " + option + " 36 " + record);
    EXPECT_EQ(result.status, 0) << option << result.err;
    EXPECT_EQ(ReadText(dir + "/phys-bits"), "36\n") << option;
    std::filesystem::remove_all(dir);
  }
  EXPECT_NE(RunTool("verify --help").out.find("--phys-bits"), std::string::npos);
  // The old spelling works but is kept out of the help, so both halves matter: dropping the option
  // breaks the loop above, and showing it fails here.
  EXPECT_EQ(RunTool("verify --help").out.find("--assume-phys-bits"), std::string::npos)
      << "the old spelling is not shown";
}

TEST(Encode, WritesEachFormWhereAsked) {
  const std::string text = ExamplePath("embedded");
  // Loaded in this process to give one reference for the outputs below. Each run has to produce
  // the same record, whether as a payload in a file or as a HOB on standard output.
  const mtrr::Record record = Load(Bytes(ReadText(text)), text, std::nullopt).record;

  const std::string payload = Temp("embedded.bin");
  ASSERT_EQ(RunTool("encode -o " + payload + " " + text).status, 0);
  EXPECT_EQ(Bytes(ReadText(payload)), mtrr::PayloadBytes(record));

  const Result stdoutHob = RunTool("encode --hob --phys-bits 36 " + text);
  EXPECT_EQ(stdoutHob.status, 0) << stdoutHob.err;
  EXPECT_EQ(Bytes(stdoutHob.out), mtrr::HobBytes(record));

  const Result c = RunTool("encode --c " + text);
  EXPECT_EQ(c.status, 0);
  // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
  // The file goes on with a comment and C code that this test does not fix in full.
  EXPECT_EQ(c.out.rfind("/* VARIABLE_MTRR_SETTINGS from " + text + ", 36-bit physical addresses", 0), 0u) << c.out;
  // Range 0 is 1G. In 36 bits the addresses above its 30 offset bits give 0xFC0000000, and the
  // valid bit 11 adds 0x800.
  EXPECT_NE(c.out.find("0x0000000fc0000800ULL,"), std::string::npos) << c.out;  // range 0's mask
}

// The example has three ranges and the run allows for two registers, so the table must stop after
// range 1 and the third range must be reported as dropped, with its address, and not vanish
// without a word.
TEST(Decode, ShowsWhatAProcessorGetsFromAPayload) {
  const Result result = RunTool("decode --vcnt 2 --default-type wb " + Encoded("embedded", ".bin"));
  ASSERT_EQ(result.status, 0) << result.err;
  // The low byte of the base is the type, and 4 is WT. The mask 0xFFF000800 has bits 35 to 24 set,
  // so the range covers 2 to the power of 24 bytes, the 16M in the size column.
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
  // Covers the text alone, the text with an option that agrees, and the option alone. In the
  // second case the text is still named as the origin. The tuples need exactly the same element
  // types, because the loop's list is deduced from them.
  for (const auto &[arguments, type, origin] :
       {std::tuple{path, "WB", line}, std::tuple{"--default-type wb " + path, "WB", line},
        std::tuple{"--default-type wt " + untyped, "WT", option}}) {
    const Result result = RunTool("decode " + arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(std::string("Effective memory map: default type ") + type + origin), std::string::npos)
        << result.out;
    // The only range starts at 3G, so the row from 0 to 0xbfffffff belongs to none, which the dash
    // shows, and takes the default type. That makes it the row in which a wrong default would be
    // seen.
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
  // The last row runs from 32G plus 256M to the end of a 40-bit space: 1024G less 32.25G is
  // 991.75G, which is written as 991G 768M and not rounded.
  EXPECT_NE(result.out.find("\n0x0810000000  0xffffffffff  991G 768M  UC    -\n"), std::string::npos) << result.out;
  const Result list = RunTool("decode " + InputPath("ovmf-hob-list.bin"));
  EXPECT_EQ(
      list.out.rfind(
          InputPath("ovmf-hob-list.bin") + ": HOB list, its first settings HOB at offset 240, payload 328 bytes\n", 0),
      0u)
      << list.out;
}

// Calls the command's function directly with two string streams and compares them with the built
// tool's output. The path has to be the same string in both runs because the output begins with
// it. All other fields keep their defaults, so those must match what the command line sets when no
// option is given.
TEST(Decode, IsAFunctionOfItsArgumentsAndStreams) {
  mtrr::DecodeCommand command;
  command.file = ExamplePath("desktop");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(mtrr::RunDecode(command, out, err), 0);
  EXPECT_EQ(out.str(), RunTool("decode " + command.file).out);
  EXPECT_EQ(err.str(), "");
}

struct UsageCase {
  const char *what;
  std::string arguments;
  // The complete line with the tool's prefix, unlike the messages of BadInputCase. The test adds
  // only the newline.
  std::string err;
};
void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.what; }

class UsageMessages : public ::testing::TestWithParam<UsageCase> {};

// Exit 2 and one line each, with the tool's prefix, the argument parser's
// own included. FILE is a record the tool reads, so that only the mistake
// can be what the line is about.
TEST_P(UsageMessages, SayWhatWasExpected) {
  std::string arguments = GetParam().arguments;
  // Each search starts again from the front, so the loop ends only because the path put in does
  // not itself contain FILE.
  for (size_t at = arguments.find("FILE"); at != std::string::npos; at = arguments.find("FILE")) {
    arguments.replace(at, 4, ExamplePath("desktop"));
  }
  const Result result = RunTool(arguments);
  EXPECT_EQ(result.status, 2) << arguments;
  EXPECT_EQ(result.out, "") << arguments;
  EXPECT_EQ(result.err, GetParam().err + "\n") << arguments;
}

// The numbers sit just outside their limits: 31 and 53 around 32 to 52, -1 and 256 around 0 to
// 255, and 21 above plan's 20. Several cases name a file x that need not exist, which shows that
// the command line is judged before a file is opened. "decod" is close enough to a real name to
// earn a suggestion, while "frobnicate" gets the list alone.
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

TEST(StandardInput, IsADash) {
  const std::string desktop = ExamplePath("desktop");
  // The two outputs differ in how they name the input. Both begin with that name, so putting a
  // dash over the first characters, as many as the path has, makes them equal.
  EXPECT_EQ(RunTool("decode -", desktop).out, RunTool("decode " + desktop).out.replace(0, desktop.size(), "-"));
  EXPECT_EQ(RunTool("check -", desktop).out, "-: ok, 5 valid ranges\n");
  EXPECT_EQ(Bytes(RunTool("encode -", desktop).out), Bytes(ReadText(Encoded("desktop", ".bin"))));
  const Result imported = RunTool("import -", InputPath("laptop-dmesg.txt"));
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(
      imported.out.rfind("# -: the variable MTRRs of a Linux boot log, imported by mtrr-settings\nphys-bits 39", 0), 0u)
      << imported.out;
}

// Goes from the boot log to the text form and on to a payload in two runs, then compares the
// result with a record loaded straight from the log. A range that the text form cannot carry
// exactly would be lost between the two runs.
TEST(Import, WritesTheTextFormEncodeReads) {
  const std::string out = Temp("laptop.mtrr");
  const Result result = RunTool("import -o " + out + " " + InputPath("laptop-dmesg.txt"));
  ASSERT_EQ(result.status, 0) << result.err;
  const Result encoded = RunTool("encode " + out);
  EXPECT_EQ(encoded.status, 0) << encoded.err;
  const mtrr::LoadedRecord dump = Load(Bytes(ReadText(InputPath("laptop-dmesg.txt"))), "dump", std::nullopt);
  EXPECT_EQ(Bytes(encoded.out), mtrr::PayloadBytes(dump.record));
  // /proc/mtrr lists bases and sizes but no masks, so it does not show the address width. Import
  // exits 2 here, and the check below passes the width as an option.
  EXPECT_EQ(RunTool("import " + InputPath("desktop-proc-mtrr.txt")).status, 2);
  EXPECT_EQ(RunTool("check --phys-bits 40 " + InputPath("desktop-proc-mtrr.txt")).out,
            InputPath("desktop-proc-mtrr.txt") + ": ok, 4 valid ranges\n");
}

// What a subcommand says on standard error of the boot it read and where the default type came from.
struct NoteCase {
  const char *what;
  std::string arguments;  // the input's path follows them
  // The content to write to the temporary file, not a path. Cases built on the stored logs read
  // them in full, and the test writes the copy that the tool sees.
  std::string input;      // its text
  int status;
  std::string err;  // F for the input's path
};
void PrintTo(const NoteCase &c, std::ostream *os) { *os << c.what; }

class Notes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(Notes, SayWhatWasReadInOneLine) {
  const NoteCase &c = GetParam();
  const std::string path = WriteTemp(c.what, Bytes(c.input));
  const Result result = RunTool(c.arguments + " " + path);
  EXPECT_EQ(result.status, c.status) << result.err;
  std::string err = c.err;
  // In these messages the placeholder comes after the tool's prefix and not at the start of a
  // line, so WithPath would not find it. The colon and blank before it are matched as well but
  // kept, since the replacement starts two characters later.
  for (size_t at = err.find(": F"); at != std::string::npos; at = err.find(": F", at + path.size())) {
    err.replace(at + 2, 1, path);
  }
  EXPECT_EQ(result.err, err);
}

// Mimics a terminal paste: one kernel log line with the default type, then the command and its
// output. The /proc/mtrr format has no default type of its own, so the first line is the only
// place it can come from. The base 0xc0000000 is 3072MB, the value shown in the brackets.
const std::string kPaste =
    "[    0.000000] MTRR default type: write-back\n$ cat /proc/mtrr\n"
    "reg00: base=0x0c0000000 ( 3072MB), size= 1024MB, count=1: uncachable\n";

INSTANTIATE_TEST_SUITE_P(
    Subcommands, Notes,
    ::testing::Values(
        NoteCase{"ImportLastBoot", "import", ReadText(InputPath("dmesg-two-boots.txt")), 0,
                 "mtrr-settings: F: the log holds 2 boots with MTRR lines; boot 2 read (from line 8, the last; --boot "
                 "N reads another)\n"},
        NoteCase{"DecodeBootAsked", "decode --boot 1", ReadText(InputPath("dmesg-two-boots.txt")), 0,
                 "mtrr-settings: F: the log holds 2 boots with MTRR lines; boot 1 read (from line 1, as --boot "
                 "asks)\n"},
        NoteCase{"CheckBootOutOfTheLog", "check --boot 3", ReadText(InputPath("dmesg-two-boots.txt")), 2,
                 "mtrr-settings: F: --boot 3: the log holds 2 boots with MTRR lines\n"},
        NoteCase{"OneBootSaysNothing", "import", ReadText(InputPath("laptop-dmesg.txt")), 0, ""},
        NoteCase{"ImportPasteWithTheKernelsDefaultType", "import --phys-bits 40", kPaste, 0,
                 "mtrr-settings: F: default type WB from the kernel's line 1 ('MTRR default type:') in the paste\n"},
        NoteCase{"PasteDisagreesWithTheOption", "import --phys-bits 40 --default-type UC", kPaste, 2,
                 "mtrr-settings: F:1: the paste's 'MTRR default type:' WB disagrees with --default-type UC\n"},
        NoteCase{"BootOnProcMtrr", "plan --boot 1 --phys-bits 40", kPaste, 2,
                 "mtrr-settings: F: --boot 1 reads a boot log; this is /proc/mtrr\n"},
        NoteCase{"BootOnTheTextForm", "decode --boot 1", "phys-bits 40\n0 2G WB\n", 2,
                 "mtrr-settings: F: --boot 1 reads a boot log; this is the text form\n"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(Notes, SayWhichBootVerifyAndCompareRead) {
  const std::string log = InputPath("dmesg-two-boots.txt");
  const std::string note = "mtrr-settings: " + log +
                           ": the log holds 2 boots with MTRR lines; boot 2 read (from line 8, the last; --boot N "
                           "reads another)\n";
  const std::string dir = Temp("prepare-boots");
  std::filesystem::create_directory(dir);
  const Result prepared = RunTool("verify --prepare " + dir + " " + log);
  EXPECT_EQ(prepared.status, 0) << prepared.err;
  EXPECT_EQ(prepared.err, note);
  // The file holds the type's number as the MTRR registers encode it, where 6 is write-back, 4
  // write-through and 0 uncacheable.
  EXPECT_EQ(ReadText(dir + "/default-type"), "6\n") << "the last boot's WB";
  std::filesystem::remove_all(dir);
  for (const std::string map : {"", "--map "}) {
    // The same log is passed twice, so the maps and ranges must agree and the note must appear
    // twice, once for each file read.
    const Result compared = RunTool("compare " + map + log + " " + log);
    EXPECT_EQ(compared.status, 0) << map << compared.out << compared.err;
    EXPECT_EQ(compared.err, note + note) << map;
  }
}

// Fixes the whole output, comments included. The width is marked as taken from the masks for the
// log but carries no remark when it was given as an option, and the default type in the paste
// names its source line. A register that is off is written as a disabled line and not left out.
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

// Every write of every subcommand, and what a failed one leaves: an -o that
// is no regular file refused and left as it was, standard output on a full
// device exit 2 in one line, an existing OUT kept whole when the write fails.
struct WriteCase {
  const char *what;
  // The marker is the T with the blank after it, and the test replaces both. Since this is a full
  // shell line, a case can add its own redirection or set a limit first.
  std::string command;  // a shell command line; T is the tool
  // Comes after the "mtrr-settings: " prefix. The rest of the line, such as the system's reason,
  // is not compared.
  std::string err;      // the start of the one line on standard error
  std::string kept;     // a path that must be as it was: a device, a folder, OUT's bytes
};
void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.what; }

class Writes : public ::testing::TestWithParam<WriteCase> {};

// Sums up what is at a path as one string, so that a single comparison covers its kind and, for a
// file, its bytes. lstat does not follow links. If a device were replaced by a regular file, the
// result would change from "character device" to "file: " and its content.
std::string Kind(const std::string &path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    return "missing";
  }
  return S_ISCHR(info.st_mode) ? "character device" : S_ISDIR(info.st_mode) ? "folder" : "file: " + ReadText(path);
}

TEST_P(Writes, FailInOneLineAndLoseNothing) {
  const WriteCase &c = GetParam();
  std::string command = c.command;
  for (size_t at = command.find("T "); at != std::string::npos; at = command.find("T ", at)) {
    const std::string tool = std::string("'") + MTRR_SETTINGS_TOOL + "' ";
    command.replace(at, 2, tool);
    // Goes on behind the inserted name, so a "T " inside the tool's own path is not taken for
    // another marker.
    at += tool.size();
  }
  // Has to be taken before the command runs; the final comparison with it is what shows that
  // nothing was lost.
  const std::string before = Kind(c.kept);
  const std::string err = Temp(std::string(c.what) + ".err");
  // The parentheses collect standard error from the whole line, not just its last command, and
  // confine a ulimit to this subshell. A case's own redirection of standard output stands inside
  // them and still applies.
  const int raw = std::system(("(" + command + ") 2>'" + err + "'").c_str());  // NOLINT(cert-env33-c)
  // An exit of 2 says more in the file-size case: the system sends SIGXFSZ, which by default kills
  // the process, so the tool has to outlive that signal to report "File too large".
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2) << command;
  const std::string said = ReadText(err);
  EXPECT_EQ(said.rfind("mtrr-settings: " + c.err, 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(Kind(c.kept), before);
  (void)std::remove(err.c_str());
}

const std::string kDesktopText = ExamplePath("desktop");
// This and the other constants made by a function or by WriteTemp are set up before main, so the
// folder and the files exist even when a filter leaves out the tests that use them. The folder is
// made with create_directories, which accepts one that is already there.
const std::string kFolder = [] {
  const std::string folder = Temp("a-folder");
  std::filesystem::create_directories(folder);
  return folder;
}();
// The content matters only in that it is known and not empty: Kind includes it in its result, so
// an emptied or half-written file would differ.
const std::string kOld = WriteTemp("old-out", Bytes("what was there\n"));
// A console log complete enough for verify to judge, so that its run gets as far as printing. The
// low byte of mtrrcap 0x508 gives 8 variable ranges, which is why the loop writes registers 0 to 7
// for each of the two moments. The registers are all zero and do not match the record, but the
// expected exit of 2 comes from the failed write.
const std::string kConsole = [] {
  std::string console = "run: physical-address-width 40\nrun: mtrrcap 0x508\nrun: def-type 0xc06\n";
  for (const char *when : {"before", "after"}) {
    for (unsigned i = 0; i < 8; i++) {
      console += std::string("run: ") + when + " " + std::to_string(i) + " 0x0 0x0\n";
    }
  }
  return WriteTemp("empty-console.txt", Bytes(console + "run: status EFI_SUCCESS\nrun: finished\n"));
}();
// /dev/full can be opened, but each write to it fails for lack of space. The failure may therefore
// first show when buffered output is flushed.
const std::string kFull = "cannot write to standard output";
const std::string kNotAFile = ": exists and is not a regular file; name a file, or - for standard output";

// Two kinds of failure are listed. A device or folder named with -o is refused for what it is,
// before any data goes to it. With a redirection the tool sees only a standard output that fails,
// and the exit has to be 2 even for check and compare, whose verdict would otherwise be 0 or 1.
// Help and version count as output too.
INSTANTIATE_TEST_SUITE_P(
    EverySubcommand, Writes,
    ::testing::Values(
        WriteCase{"EncodeOntoAFullDevice", "T encode -o /dev/full " + kDesktopText, "/dev/full" + kNotAFile,
                  "/dev/full"},
        WriteCase{"EncodeOntoAFolder", "T encode -o " + kFolder + " " + kDesktopText, kFolder + kNotAFile, kFolder},
        WriteCase{"ImportOntoAFolder", "T import -o " + kFolder + " " + InputPath("laptop-dmesg.txt"),
                  kFolder + kNotAFile, kFolder},
        WriteCase{"PlanOntoAFullDevice", "T plan -o /dev/full " + std::string(MTRR_EXAMPLES_DIR) + "/desktop.map",
                  "/dev/full" + kNotAFile, "/dev/full"},
        WriteCase{"PrepareIntoAFullDevice", "T verify --prepare /dev/full " + kDesktopText,
                  "/dev/full/settings.bin: cannot write it", "/dev/full"},
        // Past a file-size limit of 512 bytes the C initializer cannot be written: OUT stays whole.
        WriteCase{"ExistingOutKeptOnAFailedWrite", "ulimit -f 1; T encode --c -o " + kOld + " " + kDesktopText,
                  kOld + ": cannot write it: File too large", kOld},
        WriteCase{"DecodeToAFullDevice", "T decode " + kDesktopText + " >/dev/full", kFull, "/dev/full"},
        WriteCase{"DecodeJsonToAFullDevice", "T decode --json " + kDesktopText + " >/dev/full", kFull, "/dev/full"},
        WriteCase{"CheckToAFullDevice", "T check " + kDesktopText + " >/dev/full", kFull, "/dev/full"},
        WriteCase{"EncodeToAFullDevice", "T encode -o - " + kDesktopText + " >/dev/full", kFull, "/dev/full"},
        WriteCase{"ImportToAFullDevice", "T import " + InputPath("laptop-dmesg.txt") + " >/dev/full", kFull,
                  "/dev/full"},
        WriteCase{"PlanToAFullDevice", "T plan " + std::string(MTRR_EXAMPLES_DIR) + "/desktop.map >/dev/full", kFull,
                  "/dev/full"},
        WriteCase{"CompareToAFullDevice", "T compare " + kDesktopText + " " + kDesktopText + " >/dev/full", kFull,
                  "/dev/full"},
        WriteCase{"CompareMapsToAFullDevice", "T compare --map " + kDesktopText + " " + kDesktopText + " >/dev/full",
                  kFull, "/dev/full"},
        WriteCase{"VerifyToAFullDevice", "T verify " + kDesktopText + " " + kConsole + " >/dev/full", kFull,
                  "/dev/full"},
        WriteCase{"HelpToAFullDevice", "T --help >/dev/full", kFull, "/dev/full"},
        WriteCase{"VersionToAFullDevice", "T --version >/dev/full", kFull, "/dev/full"}),
    [](const auto &info) { return std::string(info.param.what); });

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

// The text reads without a fault, so the refusal exits 1 and not 2: 256M of WC inside 4G of WB is
// a finding about the record. With --force the payload is written and the exit is 0, but the same
// finding still goes to standard error.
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

TEST(Verify, PreparesThePayloadTheDriverIsGiven) {
  // The process number keeps test processes that run at the same time out of each other's folder.
  // Within this test one folder serves all cases.
  const std::string dir = ::testing::TempDir() + "mtrr-verify-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  mtrr::Record shortRecord = MakeRecord({Range(0, 2 * G, WB), Range(2 * G, G, WB), Range(G, 4 * K, UC)});
  std::vector<uint8_t> payload = mtrr::PayloadBytes(shortRecord);
  // Cuts the payload to 200 bytes: 168 before the masks and 32 for four of them, which still
  // covers the three ranges in use. The prepared file has to keep this length and must not be
  // filled up to 328 bytes.
  payload.resize(200);
  const struct {
    std::string file;
    std::vector<uint8_t> payload;
    // A null pointer means that the file must be absent. Payloads and HOBs do not state a width,
    // and none may be written for them even though each run passes 44. The text without a width
    // gets those 44 bits, while the desktop text keeps its own 40 and the boot log the 39 shown by
    // its masks.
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
    // The folder is used again for each case, so a width left by the one before would hide that
    // the current run wrote none.
    std::filesystem::remove(dir + "/phys-bits");
    const Result result = RunTool("verify --prepare " + dir + " --assume-phys-bits 44 " + c.file);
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
  const std::string record = WriteTemp("reserved.bin", mtrr::PayloadBytes(MakeRecord({{0x2, 0xFF80000800}})));
  std::string console = "run: physical-address-width 40\nrun: mtrrcap 0x508\nrun: def-type 0xc06\n";
  for (unsigned i = 0; i < 8; i++) {
    console += "run: before " + std::to_string(i) + " 0x0 0x0\n";
  }
  for (unsigned i = 0; i < 8; i++) {
    // Register 0 ends up holding exactly what the record asks for. Verify therefore finds no
    // difference between record and registers, and the exit of 1 has to come from the reserved
    // type 0x02, which a real processor would refuse.
    console += "run: after " + std::to_string(i) + (i == 0 ? " 0x2 0xff80000800\n" : " 0x0 0x0\n");
  }
  console += "run: status EFI_SUCCESS\nrun: finished\n";
  const Result result = RunTool("verify " + record + " -", WriteTemp("console.txt", Bytes(console)));
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.out.find("Verdict: would fault on a real processor (WRMSR #GP); QEMU accepted it: range 0: memory "
                            "type 0x02"),
            std::string::npos)
      << result.out;
}

TEST(Plan, ReplansAMachinesLayoutInFewerRanges) {
  // The plans lay one large WB range over memory and cut UC out of it, which works because UC wins
  // where the two overlap. In the laptop's plan the holes at 0xde000000 and 0xe0000000 meet, 32M
  // and 512M, and together reach up to 4G.
  const struct {
    std::string arguments;
    std::string out;
  } cases[] = {
      {InputPath("laptop-dmesg.txt"),
       "phys-bits 39\ndefault-type UC\n0x0            8G  WB\n0xde000000    32M  UC\n0xe0000000   512M  UC\n"
       "0x200000000    1G  WB\n"},
      {"--default-type UC " + InputPath("ovmf-hob-list.bin"),
       "phys-bits 40\ndefault-type UC\n0x0            8G  WB\n0xc0000000     1G  UC\n0x800000000  256M  WC\n"},
      {"--record " + ExamplePath("desktop"),
       "phys-bits 40\ndefault-type UC\n0x0            8G  WB\n0xc0000000     1G  UC\n0x200000000    1G  WB\n"
       "0x800000000  256M  WC\n"},
  };
  for (const auto &c : cases) {
    const Result result = RunTool("plan " + c.arguments);
    EXPECT_EQ(result.status, 0) << c.arguments << "\n" << result.err;
    EXPECT_EQ(result.out, c.out) << c.arguments;
  }
  // The laptop's 8 ranges and the plan's 4 make one map.
  const mtrr::LoadedRecord laptop = Load(Bytes(ReadText(InputPath("laptop-dmesg.txt"))), "dump", std::nullopt);
  const mtrr::LoadedRecord planned = Load(Bytes(cases[0].out), "planned", std::nullopt);
  // Counts the intervals left after neighbours of one type are merged, so the number depends on
  // the map and not on how many ranges were used to describe it.
  const auto spans = [](const mtrr::LoadedRecord &loaded) {
    return mtrr::MergeSameType(mtrr::EffectiveMap(loaded.record, mtrr::kSlots, 39, UC)).intervals.size();
  };
  // The loop below stops at the shorter of the two maps, so equal counts have to be established
  // here. Otherwise a plan that lost its last intervals would pass.
  EXPECT_EQ(spans(laptop), spans(planned));
  const mtrr::MemoryMap a = mtrr::MergeSameType(mtrr::EffectiveMap(laptop.record, mtrr::kSlots, 39, UC));
  const mtrr::MemoryMap b = mtrr::MergeSameType(mtrr::EffectiveMap(planned.record, mtrr::kSlots, 39, UC));
  for (size_t k = 0; k < a.intervals.size() && k < b.intervals.size(); k++) {
    EXPECT_EQ(a.intervals[k].start, b.intervals[k].start) << k;
    EXPECT_EQ(a.intervals[k].end, b.intervals[k].end) << k;
    EXPECT_EQ(a.intervals[k].type, b.intervals[k].type) << k;
  }

  const Result assumed = RunTool("plan --phys-bits 40 " + InputPath("desktop-proc-mtrr.txt"));
  EXPECT_EQ(assumed.status, 0);
  EXPECT_EQ(assumed.err, AssumedUc(InputPath("desktop-proc-mtrr.txt"), "/proc/mtrr"));
  EXPECT_NE(assumed.out.find("default-type UC\n"), std::string::npos) << assumed.out;
  // Two ranges cover the same 1G, one WB and one WC, a combination without a defined result. There
  // is then no map to keep, and plan has to say so and name the command that shows the ranges.
  const std::string undefined =
      WriteTemp("undefined.bin", mtrr::PayloadBytes(MakeRecord({Range(0, G, WB), Range(0, G, WC)})));
  EXPECT_EQ(RunTool("plan --default-type UC " + undefined).err,
            "mtrr-settings: " + undefined +
                ": the record makes 0x0-0x3fffffff undefined; there is no map to plan (mtrr-settings check " +
                undefined + " names the ranges)\n");
}

TEST(Counts, OfOneAreSingular) {
  // A payload with one mask slot, a base in the second.
  std::vector<uint8_t> oneSlot = mtrr::PayloadBytes(MakeRecord({Range(0, 2 * G, WB), Range(2 * G, G, WB)}));
  // Leaves room for exactly one mask after the bases. The second base, 0x80000006, is still in the
  // payload but has no mask, which gives a count of one where the messages speak of masks.
  oneSlot.resize(mtrr::kMinPayloadSize + 8);
  const std::string shortPayload = WriteTemp("one-slot.bin", oneSlot);
  const std::string twoRanges = WriteTemp("two.mtrr", Bytes("phys-bits 40\n0 2G WB\n2G 1G WB\n"));
  // One uncacheable page under a default of WB needs exactly one range, so a budget of 0 is short
  // by one and the message has to use the singular.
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
    // Both streams are joined because some of these lines are findings on standard output and
    // others errors on standard error. The added newline makes sure that the text ends where the
    // line does.
    EXPECT_NE((result.out + result.err).find(c.line + "\n"), std::string::npos) << c.arguments << "\n"
                                                                                << result.out << result.err;
  }
}

TEST(Compare, ExitsOneOnTheRangeThatDiffers) {
  const std::string desktop = ExamplePath("desktop");
  // --as gives the second file a name to use in the messages, so they speak of Linux and not of a
  // path. The run without it further down shows the path instead.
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
  // Base and size are all that /proc/mtrr shows of a range, so the masks for 36 bits and the
  // processor's 40 bits need not match for the ranges to agree.
  const std::string shown =
      "reg00: base=0x000000000 (    0MB), size= 1024MB, count=1: write-back\n"
      "reg01: base=0x03f000000 ( 1008MB), size=   16MB, count=1: write-through\n"
      "reg02: base=0x0ff000000 ( 4080MB), size=   16MB, count=1: write-protect\n";
  const Result linux =
      RunTool("compare --vcnt 8 --phys-bits 40 --as Linux " + embedded + " " + WriteTemp("proc-mtrr", Bytes(shown)));
  EXPECT_EQ(linux.status, 0) << linux.out << linux.err;
  EXPECT_NE(linux.out.find("range 1: 0x3f000000 16M write-through: agrees\n"), std::string::npos) << linux.out;
  std::string moved = shown;
  // Replaces the 11 characters of the base and leaves the 1008MB beside it as it was. The expected
  // output shows 0x3e000000, so the base is read from the hexadecimal number. Size and type are
  // unchanged, which is why the message lists the base alone.
  moved.replace(moved.find("0x03f000000"), 11, "0x03e000000");
  const Result wrong =
      RunTool("compare --vcnt 8 --phys-bits 40 --as Linux " + embedded + " " + WriteTemp("moved", Bytes(moved)));
  EXPECT_EQ(wrong.status, 1) << wrong.err;
  EXPECT_NE(wrong.out.find("range 1: the record says 0x3f000000 16M write-through, Linux shows 0x3e000000 16M "
                           "write-through: DISAGREES (base)\n"),
            std::string::npos)
      << wrong.out;

  const Result missing = RunTool("compare " + desktop + " " + Temp("no-such-file"));
  // A file that cannot be read has to give 2, so that a script does not take it for the 1 that
  // means the ranges differ.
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
  // Clearing base and mask also clears the valid bit, so the copy differs from the server's record
  // in range 8 alone, as if a processor had never received it.
  held.base[8] = 0;
  held.mask[8] = 0;
  const std::string observed = WriteTemp("server-held.bin", mtrr::PayloadBytes(held));
  const Result eight = RunTool("compare --vcnt 8 " + server + " " + observed);
  EXPECT_EQ(eight.status, 0) << eight.out << eight.err;
  EXPECT_NE(eight.out.find(observed + " agrees with the record on 8 valid ranges\n"), std::string::npos) << eight.out;
  // Range 8 must not even be mentioned under --vcnt 8, since a line about it would suggest a fault
  // in a processor that has no such register.
  EXPECT_EQ(eight.out.find("range 8"), std::string::npos) << eight.out;
  const Result all = RunTool("compare " + server + " " + observed);
  EXPECT_EQ(all.status, 1) << all.out << all.err;
  EXPECT_NE(all.out.find("range 8: the record says 0x200000000000 16G write-combining, " + observed +
                         " shows none (disabled): DISAGREES\n"),
            std::string::npos)
      << all.out;
  // Nine ranges are 0 to 8, so the missing one counts again. With the run for 8 above, this fixes
  // the limit on both sides.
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

// Expects 0 for equal maps, 1 for different ones and 2 for a comparison that could not be made.
// The status also decides which stream the expected text is looked for in.
TEST_P(CompareMaps, ExitZeroOnlyForOneTypeAtEveryAddress) {
  const MapCompareCase &c = GetParam();
  const Result result = RunTool("compare --map " + c.options + " " + c.first + " " + c.second);
  EXPECT_EQ(result.status, c.status) << result.out << result.err;
  std::string expected = c.out;
  for (const auto &[name, path] : {std::pair{"FIRST", c.first}, std::pair{"SECOND", c.second}}) {
    // The search goes on behind the inserted path, so a path that contains one of the words is not
    // changed a second time. A case that uses --as has no SECOND in its text, and the loop then
    // does nothing for it.
    for (size_t at = expected.find(name); at != std::string::npos; at = expected.find(name, at + path.size())) {
      expected.replace(at, std::string(name).size(), path);
    }
  }
  if (c.status == 2) {
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "mtrr-settings: " + expected + "\n");
  } else {
    // For different maps a table of intervals follows, so only the first line is compared, with
    // its newline.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), expected + "\n") << result.out;
    // Standard error stays empty even when the default type was assumed, because the sentence on
    // standard output already says so.
    EXPECT_EQ(result.err, "");
  }
}

// The desktop's map in four ranges where the example uses five. The static local writes the file
// on the first call and returns the same path afterwards.
std::string OtherRanges() {
  static const std::string path = WriteTemp(
      "other-ranges.mtrr", Bytes("phys-bits 40\ndefault-type UC\n0x0 8G WB\n0xc0000000 1G UC\n0x200000000 1G WB\n"
                                 "0x800000000 256M WC\n"));
  return path;
}
// The desktop's map without the 256M of WC at 32G. Those addresses fall back to the default UC,
// which leaves exactly one interval that differs.
std::string DesktopWithoutItsWindow() {
  static const std::string path = WriteTemp(
      "no-window.mtrr", Bytes("phys-bits 40\ndefault-type UC\n0x0 8G WB\n0xc0000000 1G UC\n0x200000000 1G WB\n"));
  return path;
}
// Has no default-type line, which the cases using it rely on: they expect the sentence to say that
// neither file names a type.
std::string ServerOnEight() {
  // The server's first 8 ranges: the map a processor with 8 ranges makes of it.
  static const std::string path = WriteTemp(
      "server8.mtrr", Bytes("phys-bits 46\n0x0 2G WB\n0x100000000 4G WB\n0x200000000 8G WB\n0x400000000 16G WB\n"
                            "0x800000000 32G WB\n0x1000000000 64G WB\n0x2000000000 64G WB\n0x3000000000 2G WB\n"));
  return path;
}
// Each sentence states where the default type and the width came from: a file, both, an option,
// the masks, or an assumption. Two stated widths that differ, such as 40 and 46, cannot be
// compared and exit 2, and so do two payloads whose masks were made for 40 and 36 bits, until
// --phys-bits settles it. The two server cases differ only in --vcnt: with 8 the ninth range is
// left out and the maps agree, without it one interval differs.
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
    // Takes the path after the last blank. Without a blank, rfind returns npos and adding 1 wraps
    // to 0, so the whole string is used. A path that contains a blank would be cut short.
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
  // Skips the summary line and fixes the table. Each file's column is as wide as its name, so the
  // two letters of WC are followed by as many blanks as fill up the path's length, and then by the
  // two that separate the columns.
  EXPECT_EQ(result.out.substr(result.out.find('\n') + 1),
            "start         end           size  " + desktop + "  " + DesktopWithoutItsWindow() +
                "\n0x0800000000  0x080fffffff  256M  WC" + std::string(desktop.size() - 2, ' ') + "  UC\n");
}

}  // namespace
