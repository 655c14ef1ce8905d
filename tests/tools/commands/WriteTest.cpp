// The built mtrr-settings, run as a user runs it: every write of every subcommand and what a failed one leaves.
#include "tests/tools/commands/ToolTestSupport.h"

namespace {

using namespace tooltest;

// Every write of every subcommand, and what a failed one leaves: an -o that
// is no regular file refused and left as it was, standard output on a full
// device exit 2 in one line, an existing OUT kept whole when the write fails.
struct WriteCase {
  const char *what;
  std::string command;  // a shell command line; T is the tool
  std::string err;      // the start of the one line on standard error
  std::string kept;     // a path that must be as it was: a device, a folder, OUT's bytes
};
void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.what; }

class Writes : public ::testing::TestWithParam<WriteCase> {};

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
    at += tool.size();
  }
  const std::string before = Kind(c.kept);
  const std::string err = Temp(std::string(c.what) + ".err");
  const int raw = std::system(("(" + command + ") 2>'" + err + "'").c_str());  // NOLINT(cert-env33-c)
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2) << command;
  const std::string said = ReadText(err);
  EXPECT_EQ(said.rfind("mtrr-settings: " + c.err, 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(Kind(c.kept), before);
  (void)std::remove(err.c_str());
}

const std::string kDesktopText = ExamplePath("desktop");
const std::string kFolder = [] {
  const std::string folder = Temp("a-folder");
  std::filesystem::create_directories(folder);
  return folder;
}();
const std::string kOld = WriteTemp("old-out", Bytes("what was there\n"));
const std::string kConsole = [] {
  std::string console = "run: physical-address-width 40\nrun: mtrrcap 0x508\nrun: def-type 0xc06\n";
  for (const char *when : {"before", "after"}) {
    for (unsigned i = 0; i < 8; i++) {
      console += std::string("run: ") + when + " " + std::to_string(i) + " 0x0 0x0\n";
    }
  }
  return WriteTemp("empty-console.txt", Bytes(console + "run: status EFI_SUCCESS\nrun: finished\n"));
}();
const std::string kFull = "cannot write to standard output";
const std::string kNotAFile = ": exists and is not a regular file; name a file, or - for standard output";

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

}  // namespace
