// The built mtrr-settings, run as a user runs it: what every subcommand reads: bad input, files that are no record,
// caps, standard input and the notes on what was read.
#include "tests/tools/commands/ToolTestSupport.h"

namespace {

using namespace tooltest;

struct BadInputCase {
  const char *what;
  std::string arguments;                      // the input's path follows them
  std::optional<std::vector<uint8_t>> bytes;  // no file at all when absent
  std::string message;                        // F for the input's path
};
void PrintTo(const BadInputCase &c, std::ostream *os) { *os << c.what; }

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInput, GetsOneMessageAndStatusTwo) {
  const BadInputCase &c = GetParam();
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
  std::string message;  // F for the file's path
};
void PrintTo(const SignatureCase &c, std::ostream *os) { *os << c.what; }

std::vector<uint8_t> Signed(std::string_view signature, size_t at = 0) {
  std::vector<uint8_t> bytes(512, 0);
  std::copy(signature.begin(), signature.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
  return bytes;
}

// A tar header: a name, the magic at 257 and the checksum at 148 (the sum
// of the 512 bytes, its own 8 counted as blanks).
std::vector<uint8_t> TarHeader(std::string_view magic) {
  std::vector<uint8_t> header = Signed(magic, 257);
  const std::string name = "board.mtrr";
  std::copy(name.begin(), name.end(), header.begin());
  std::fill(header.begin() + 148, header.begin() + 156, ' ');
  unsigned sum = 0;
  for (const uint8_t byte : header) {
    sum += byte;
  }
  char field[8];
  (void)std::snprintf(field, sizeof field, "%06o", sum);
  std::copy(field, field + 7, header.begin() + 148);
  return header;
}

class NotARecord : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(NotARecord, IsRefusedInOneLine) {
  const SignatureCase &c = GetParam();
  const std::string path = WriteTemp(c.what, c.bytes);
  const Result result = RunTool("decode " + path);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "mtrr-settings: " + WithPath(c.message, path) + "\n");
}

using namespace std::string_view_literals;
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
  text += std::string(257 - text.size(), '-') + "ustar\n";
  const Result decoded = RunTool("decode " + WriteTemp("ustar.mtrr", Bytes(text)));
  EXPECT_EQ(decoded.status, 0) << decoded.err;

  std::vector<uint8_t> header = TarHeader(
      "ustar\0"
      "00"sv);
  header[0] = 'c';
  const Result checked = RunTool("decode " + WriteTemp("bad-sum.tar", header));
  EXPECT_EQ(checked.err.find("tar archive"), std::string::npos) << checked.err;
}

// Each cap by its kind: a long journal is read, a text form past its own
// cap and standard input that is no file say so.
TEST(Inputs, AreCappedByKindAndSaySo) {
  std::string journal;
  while (journal.size() < 1536 * 1024) {
    journal += "Jan 05 04:58:01 host kernel: usb 1-1: new high-speed USB device number 2 using xhci_hcd\n";
  }
  const std::string log = WriteTemp("long-journal.txt", Bytes(journal + ReadText(InputPath("laptop-dmesg.txt"))));
  const Result imported = RunTool("import " + log);
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(EncodeText(imported.out), EncodeText(RunTool("import " + InputPath("laptop-dmesg.txt")).out));

  std::string comments;
  while (comments.size() <= (1 << 20)) {
    comments += "# a comment that is long enough to fill a file past the text form's cap quickly\n";
  }
  const std::string text = WriteTemp("long.mtrr", Bytes(comments + "phys-bits 40\n0 4G WB\n"));
  const Result refused = RunTool("decode " + text);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "mtrr-settings: " + text + ": " + std::to_string(comments.size() + 21) +
                             " bytes of text without a boot log's or /proc/mtrr's lines; the text form and a map are "
                             "capped at 1048576 bytes\n");
  EXPECT_NE(RunTool("--help").out.find("Inputs up to 64 MiB (a boot log, a /proc/mtrr paste, a console);\nthe text "
                                       "form and a map up to 1 MiB."),
            std::string::npos);

  const Result directory = RunTool("decode -", "/");
  EXPECT_EQ(directory.status, 2);
  EXPECT_EQ(directory.err,
            "mtrr-settings: -: cannot read: standard input is a directory (give a file, or pipe one in)\n");
  const std::string err = Temp("closed.err");
  const int raw =
      std::system(("'" + std::string(MTRR_SETTINGS_TOOL) + "' check - <&- 2>'" + err + "'").c_str());  // NOLINT
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
  EXPECT_EQ(ReadText(err), "mtrr-settings: -: cannot read: standard input is closed (give a file, or pipe one in)\n");
}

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
    EXPECT_FALSE(std::filesystem::exists(output)) << arguments;
  }
  // Standard input too.
  EXPECT_EQ(RunTool("check -", image).err,
            "mtrr-settings: (standard input): an executable image (PE/COFF, 'MZ'), not a settings record\n");
}

TEST(StandardInput, IsADash) {
  const std::string desktop = ExamplePath("desktop");
  EXPECT_EQ(RunTool("decode -", desktop).out, RunTool("decode " + desktop).out.replace(0, desktop.size(), "-"));
  EXPECT_EQ(RunTool("check -", desktop).out, "-: ok, 5 valid ranges\n");
  EXPECT_EQ(Bytes(RunTool("encode -", desktop).out), Bytes(ReadText(Encoded("desktop", ".bin"))));
  const Result imported = RunTool("import -", InputPath("laptop-dmesg.txt"));
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(
      imported.out.rfind("# -: the variable MTRRs of a Linux boot log, imported by mtrr-settings\nphys-bits 39", 0), 0u)
      << imported.out;
}

// What a subcommand says on standard error of the boot it read and where the default type came from.
struct NoteCase {
  const char *what;
  std::string arguments;  // the input's path follows them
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
  for (size_t at = err.find(": F"); at != std::string::npos; at = err.find(": F", at + path.size())) {
    err.replace(at + 2, 1, path);
  }
  EXPECT_EQ(result.err, err);
}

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
  EXPECT_EQ(ReadText(dir + "/default-type"), "6\n") << "the last boot's WB";
  std::filesystem::remove_all(dir);
  for (const std::string map : {"", "--map "}) {
    const Result compared = RunTool("compare " + map + log + " " + log);
    EXPECT_EQ(compared.status, 0) << map << compared.out << compared.err;
    EXPECT_EQ(compared.err, note + note) << map;
  }
}

}  // namespace
