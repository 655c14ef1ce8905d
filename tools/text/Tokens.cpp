/*
 * Turns text into tokens and tokens into numbers, and renders tokens for messages. TextLines drops
 * comments and blank lines, and its tokens are views into the text it was given. ScanNumber
 * reports by status alone; ParseNumber wraps it and raises an InputError that shows the token
 * through Quote.
 */
#include "tools/text/Tokens.h"

#include <cstdio>

#include "tools/text/Error.h"
#include "tools/text/Lexer.h"

namespace mtrr {

// value is written even when the result is not Ok, and may have wrapped by then, so check the
// status first.
NumberStatus ScanNumber(std::string_view token, uint64_t &value) {
  unsigned radix = 10;
  size_t at = 0;
  // A bare "0x" fails the length test, reads as decimal 0 and stops at the x, which makes it
  // Malformed.
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
    radix = 16;
    at = 2;
  }
  value = 0;
  bool overflow = false;
  size_t digits = 0;
  for (; at < token.size(); at++, digits++) {
    const char c = token[at];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    // Tests before multiplying, since the product would wrap unnoticed: after 1844674407370955161
    // a decimal digit 5 still fits, a 6 does not.
    if (value > (UINT64_MAX - digit) / radix) {
      // Scanning goes on, so a token with a bad tail is Malformed even when its digits overflow.
      overflow = true;
    }
    value = value * radix + digit;
  }
  if (digits == 0) {
    return NumberStatus::Malformed;
  }
  if (at < token.size()) {
    unsigned shift = 0;
    switch (token[at]) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      case 'T':
      case 't':
        shift = 40;
        break;
      default:
        return NumberStatus::Malformed;
    }
    // K, KB and KiB alike (any case): binary multiples, as Linux and
    // firmware print them.
    const std::string_view unit = token.substr(at + 1);
    // Setting bit 0x20 folds ASCII upper case to lower. "4KiB" leaves the unit "iB" here and
    // becomes 4 << 10 = 4096.
    const auto is = [&](size_t k, char c) { return unit.size() > k && (unit[k] | 0x20) == c; };
    if (!(unit.empty() || (unit.size() == 1 && is(0, 'b')) || (unit.size() == 2 && is(0, 'i') && is(1, 'b')))) {
      return NumberStatus::Malformed;
    }
    if (value > (UINT64_MAX >> shift)) {
      overflow = true;
    }
    value <<= shift;
  }
  return overflow ? NumberStatus::Overflow : NumberStatus::Ok;
}

std::vector<TextLine> TextLines(std::string_view text) {
  std::vector<TextLine> lines;
  for (const RawLine &raw : RawLines(text)) {
    // Without a '#', find gives npos and substr keeps the whole line.
    std::vector<std::string_view> tokens = Words(raw.text.substr(0, raw.text.find('#')), Separators::Blanks);
    if (!tokens.empty()) {
      lines.push_back({raw.number, std::move(tokens)});
    }
  }
  return lines;
}

std::string Quote(std::string_view token) {
  constexpr size_t kMaxShown = 40;
  std::string text = "'";
  // The limit counts bytes of the token, so escapes, four characters each, can make the result
  // longer.
  for (size_t i = 0; i < token.size() && i < kMaxShown; i++) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      (void)std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  if (token.size() > kMaxShown) {
    text += "...";
  }
  return text + "'";
}

uint64_t ParseNumber(const std::string &file, unsigned line, std::string_view token, const char *what) {
  uint64_t value = 0;
  switch (ScanNumber(token, value)) {
    case NumberStatus::Ok:
      return value;
    case NumberStatus::Overflow:
      Fail(file, line, std::string("the ") + what + " " + Quote(token) + " does not fit in 64 bits");
    case NumberStatus::Malformed:
      break;
  }
  // Only Malformed gets here; Fail never returns, so no value is needed after it.
  Fail(file, line,
       std::string("expected a number for the ") + what +
           " (decimal or 0x hex, optionally with a K, M, G or T suffix, or KB, KiB and the like), found " +
           Quote(token));
}

}  // namespace mtrr
