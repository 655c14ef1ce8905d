// The words of the text forms and the consoles: numbered lines of tokens,
// numbers with their size suffixes, and tokens as messages show them.
#ifndef TOOLS_TEXT_TOKENS_H_
#define TOOLS_TEXT_TOKENS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mtrr {

// A line with something on it besides a comment, cut into words.
struct TextLine {
  unsigned number = 0;
  std::vector<std::string_view> tokens;
};
std::vector<TextLine> TextLines(std::string_view text);

// A token as it may be shown in a message: printable, quoted, not too long.
std::string Quote(std::string_view token);

// Untrusted. The token as a number; what names it in the message.
uint64_t ParseNumber(const std::string &file, unsigned line, std::string_view token, const char *what);

enum class NumberStatus { Ok, Malformed, Overflow };

// Decimal or 0x hex, then an optional K, M, G or T, alone or with B or iB
// (binary multiples all).
NumberStatus ScanNumber(std::string_view token, uint64_t &value);

}  // namespace mtrr

#endif  // TOOLS_TEXT_TOKENS_H_
