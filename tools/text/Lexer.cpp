/*
 * Cuts text into numbered lines and lines into words, and strips white space from the ends. The
 * results are views into the caller's text, which must outlive them.
 */
#include "tools/text/Lexer.h"

#include <algorithm>
#include <cctype>

namespace mtrr {
namespace {

// isspace is undefined for negative values other than EOF, hence the cast.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool Separates(char c, Separators separators) {
  return separators == Separators::WhiteSpace ? IsSpace(c) : c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

std::vector<RawLine> RawLines(std::string_view text) {
  std::vector<RawLine> lines;
  unsigned number = 0;
  // With <=, text after a final newline still counts as a line: "a\n" gives "a" and "", and an
  // empty text gives one empty line.
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back({++number, text.substr(at, end - at)});
    at = end + 1;
  }
  return lines;
}

std::vector<std::string_view> Words(std::string_view line, Separators separators) {
  std::vector<std::string_view> words;
  for (size_t at = 0; at < line.size();) {
    while (at < line.size() && Separates(line[at], separators)) {
      at++;
    }
    const size_t start = at;
    while (at < line.size() && !Separates(line[at], separators)) {
      at++;
    }
    // Trailing separators leave at equal to start, so no empty word is added.
    if (at > start) {
      words.push_back(line.substr(start, at - start));
    }
  }
  return words;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace mtrr
