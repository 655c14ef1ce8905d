// The one lexer of the text forms: a text cut into numbered lines, and a
// line into words. The text form and a map split words at blanks; the
// machines' dumps, which come from terminals and logs, at any white space.
#ifndef TOOLS_TEXT_LEXER_H_
#define TOOLS_TEXT_LEXER_H_

#include <string_view>
#include <vector>

namespace mtrr {

struct RawLine {
  unsigned number = 0;  // from 1
  std::string_view text;
};
// Every line, the empty ones too; the last runs to the end of the text.
std::vector<RawLine> RawLines(std::string_view text);

// Where words end.
enum class Separators { Blanks, WhiteSpace };  // ' ', '\t', '\r'; isspace
std::vector<std::string_view> Words(std::string_view line, Separators separators);

// The text without white space at either end.
std::string_view Trim(std::string_view text);

}  // namespace mtrr

#endif  // TOOLS_TEXT_LEXER_H_
