// What the end-to-end tests of mtrr-settings share: the built tool run as a
// user runs it, and the fixtures more than one subcommand reads.
#ifndef TESTS_TOOLS_COMMANDS_TOOL_TEST_SUPPORT_H_
#define TESTS_TOOLS_COMMANDS_TOOL_TEST_SUPPORT_H_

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

namespace tooltest {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

inline Result RunTool(const std::string &arguments, const std::string &input = "/dev/null") {
  static int calls = 0;
  const std::string out = Temp("out" + std::to_string(++calls));
  const std::string err = out + ".err";
  const std::string command =
      std::string("'") + MTRR_SETTINGS_TOOL + "' " + arguments + " >'" + out + "' 2>'" + err + "' <'" + input + "'";
  // The shell is the point: the tool runs as a user runs it, with redirections.
  const int raw = std::system(command.c_str());  // NOLINT(cert-env33-c)
  Result result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = ReadText(out);
  result.err = ReadText(err);
  (void)std::remove(out.c_str());
  (void)std::remove(err.c_str());
  return result;
}

// The line every subcommand writes when neither the file nor --default-type says.
inline std::string AssumedUc(const std::string &path, const std::string &form) {
  return "mtrr-settings: " + path + ": no default type in " + form + "; UC assumed (--default-type T sets it)\n";
}

inline std::string Encoded(const std::string &name, const char *suffix) {
  return std::string(MTRR_ENCODED_EXAMPLES_DIR) + "/" + name + suffix;
}

inline std::string WithPath(std::string text, const std::string &path) {
  for (size_t at = text.find('F'); at != std::string::npos; at = text.find('F', at + path.size())) {
    if (at == 0 || text[at - 1] == '\n') {
      text.replace(at, 1, path);
    }
  }
  return text;
}

inline const std::string kPaste =
    "[    0.000000] MTRR default type: write-back\n$ cat /proc/mtrr\n"
    "reg00: base=0x0c0000000 ( 3072MB), size= 1024MB, count=1: uncachable\n";

}  // namespace tooltest

#endif  // TESTS_TOOLS_COMMANDS_TOOL_TEST_SUPPORT_H_
