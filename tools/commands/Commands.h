// One function per mtrr-settings subcommand, each in its own file beside
// this header. Each takes its arguments and the streams to write to,
// returns the exit status, and reports bad input by throwing InputError;
// main parses the command line and catches.
#ifndef TOOLS_COMMANDS_COMMANDS_H_
#define TOOLS_COMMANDS_COMMANDS_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace mtrr {

constexpr int kExitOk = 0;
constexpr int kExitFindings = 1;  // check found problems
constexpr int kExitBadInput = 2;  // bad input or usage

struct EncodeCommand {
  std::string file;
  std::string output;  // empty or "-": out
  std::optional<unsigned> physBits;
  bool hob = false;
  bool cInitializer = false;
  bool force = false;  // write a record check rejects
};
int RunEncode(const EncodeCommand &command, std::ostream &out, std::ostream &err);

struct DecodeCommand {
  std::string file;
  std::optional<unsigned> vcnt;
  std::optional<unsigned> physBits;
  std::optional<uint8_t> defaultType;  // must agree with the file's; UC, assumed, when neither says
  bool json = false;
  std::optional<unsigned> boot;  // a boot log's boot to read (else its last)
};
int RunDecode(const DecodeCommand &command, std::ostream &out, std::ostream &err);

struct CheckCommand {
  std::string file;
  std::optional<unsigned> physBits;
  std::optional<unsigned> vcnt;
  std::optional<uint8_t> defaultType;  // must agree with the file's; UC, assumed, when neither says
  bool strict = false;
  std::optional<unsigned> boot;  // a boot log's boot to read (else its last)
};
int RunCheck(const CheckCommand &command, std::ostream &out, std::ostream &err);

struct ImportCommand {
  std::string file;                    // a Linux boot log or /proc/mtrr; "-": standard input
  std::string output;                  // empty or "-": out
  std::optional<unsigned> physBits;    // the width to write masks for (a dump moved to it)
  std::optional<uint8_t> defaultType;  // for a dump that does not show it
  std::optional<unsigned> boot;        // a boot log's boot to read (else its last)
};
int RunImport(const ImportCommand &command, std::ostream &out, std::ostream &err);

struct PlanCommand {
  std::string file;
  std::string output;  // empty or "-": out
  std::optional<unsigned> physBits;
  std::optional<uint8_t> defaultType;
  bool bestDefaultType = false;  // --default-type best: the record's default type with the fewest ranges
  std::optional<unsigned> vcnt;  // the budget of ranges; 20 when not given
  bool fit = false;
  bool record = false;           // a text file is a record, not a map (binary records and dumps always are)
  bool map = false;              // a text file is a map, however else it reads
  std::optional<unsigned> boot;  // a boot log's boot to read (else its last)
};
// Exit 1 when the map needs more ranges than the budget (and --fit cannot help).
int RunPlan(const PlanCommand &command, std::ostream &out, std::ostream &err);

// `make run`: with prepareDir, writes there the payload the driver is booted
// with (settings.bin), the width it was encoded for (phys-bits) and the
// default type it names, else UC (default-type); with a console, judges the
// boot (tools/record/Verify.h).
struct VerifyCommand {
  std::string file;
  std::string console;
  std::string prepareDir;
  std::optional<unsigned> assumedPhysBits;  // for a record that states no width
};
int RunVerify(const VerifyCommand &command, std::ostream &out, std::ostream &err);

// compare: two records range by range, in Linux's words, or their memory maps.
struct CompareCommand {
  std::string record;
  std::string observed;
  std::string observedName;            // empty: the file's name
  std::optional<unsigned> physBits;    // the processor's: OBSERVED's, and RECORD's when it states none
  std::optional<unsigned> vcnt;        // compare only what such a processor receives
  bool map = false;                    // compare the effective memory maps, not the ranges
  std::optional<uint8_t> defaultType;  // --map: for a record that names none
};
// kExitOk when every range agrees (with map: every address has one type
// under both), kExitFindings when one does not.
int RunCompare(const CompareCommand &command, std::ostream &out, std::ostream &err);

// Writes bytes to path, or to out when path is empty or "-". Binary bytes are
// not written to a terminal; a file goes through tools/files/WholeFile.h, so
// a failure leaves what path held as it was.
void WriteOutput(const std::string &path, const std::string &bytes, bool binary, std::ostream &out);

}  // namespace mtrr

#endif  // TOOLS_COMMANDS_COMMANDS_H_
