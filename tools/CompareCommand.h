// mtrr-settings compare: a record against what a processor or an operating
// system shows, range by range.
#ifndef TOOLS_COMPARE_COMMAND_H_
#define TOOLS_COMPARE_COMMAND_H_

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

struct CompareCommand {
  CLI::App *command = nullptr;
  std::string record;
  std::string observed;
  std::string observedName;
  unsigned physBits = 0;
  CLI::Option *physBitsOption = nullptr;
  unsigned vcnt = 0;
  CLI::Option *vcntOption = nullptr;
};

// Registers the subcommand and its options on app.
void AddCompareCommand(CLI::App &app, CompareCommand &compare);

// 0 when every range agrees, 1 when one does not; bad input throws
// mtrr::InputError.
int RunCompare(const CompareCommand &compare, std::ostream &out);

#endif  // TOOLS_COMPARE_COMMAND_H_
