// What the subcommands share: notes to standard error, a text file read
// for a subcommand that takes only text, and the one way output is written.
#ifndef TOOLS_COMMANDS_OUTPUT_H_
#define TOOLS_COMMANDS_OUTPUT_H_

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/forms/Input.h"

namespace mtrr {

// Each of the input's notes as an "mtrr-settings: " line.
void PrintNote(const Input &input, std::ostream &err);

// Untrusted. A record file as decode and check read it, with the options
// they share; its notes go to err.
Input ReadNoted(const std::string &file, std::optional<unsigned> physBits, std::optional<uint8_t> defaultType,
                std::optional<unsigned> boot, std::ostream &err);

// Untrusted. The file's bytes, text saved as UTF-16 as one byte a character;
// binary data is an InputError saying what the subcommand reads.
std::vector<uint8_t> ReadText(const std::string &file, const char *what);

}  // namespace mtrr

#endif  // TOOLS_COMMANDS_OUTPUT_H_
