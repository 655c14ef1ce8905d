#include "tools/forms/TextForm.h"

#include <algorithm>
#include <cstdio>

#include "tools/text/Lexer.h"

namespace mtrr {
namespace {

enum class NumberStatus { Ok, Malformed, Overflow };

// Decimal or 0x hex, then an optional K, M, G or T, alone or with B or iB
// (binary multiples all).
NumberStatus ScanNumber(std::string_view token, uint64_t &value) {
  unsigned radix = 10;
  size_t at = 0;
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
    if (value > (UINT64_MAX - digit) / radix) {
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

}  // namespace

std::vector<TextLine> TextLines(std::string_view text) {
  std::vector<TextLine> lines;
  for (const RawLine &raw : RawLines(text)) {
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
  Fail(file, line,
       std::string("expected a number for the ") + what +
           " (decimal or 0x hex, optionally with a K, M, G or T suffix, or KB, KiB and the like), found " +
           Quote(token));
}

bool ReadSettingLine(const TextLine &line, unsigned firstItemLine, const char *item, TextSettings &settings) {
  const std::string &file = settings.file;
  const std::string_view word = line.tokens[0];
  const bool width = word == "phys-bits";
  if (!width && word != "default-type") {
    return false;
  }
  const unsigned earlier = width ? settings.physBitsLine : settings.defaultTypeLine;
  if (earlier != 0) {
    Fail(file, line.number,
         "a second " + std::string(word) + " line (the first is line " + std::to_string(earlier) + ")");
  }
  if (firstItemLine != 0) {
    Fail(file, line.number,
         std::string(word) + " must come before the first " + item + " (line " + std::to_string(firstItemLine) + ")");
  }
  if (width) {
    if (line.tokens.size() != 2) {
      Fail(file, line.number, "expected 'phys-bits N', with N the processor's physical address width");
    }
    const uint64_t bits = ParseNumber(file, line.number, line.tokens[1], "physical address width");
    if (bits < kMinPhysBits || bits > kMaxPhysBits) {
      Fail(file, line.number, "expected a physical address width from 32 to 52 bits, found " + Quote(line.tokens[1]));
    }
    settings.physBits = static_cast<unsigned>(bits);
    settings.physBitsLine = line.number;
    return true;
  }
  if (line.tokens.size() != 2) {
    Fail(file, line.number,
         "expected 'default-type T', with T " + TypeChoice("the memory type of addresses no range covers"));
  }
  const std::optional<uint8_t> type = ParseTypeName(line.tokens[1]);
  if (!type) {
    Fail(file, line.number, "expected " + TypeChoice("a default memory type") + ", found " + Quote(line.tokens[1]));
  }
  settings.defaultType = *type;
  settings.defaultTypeLine = line.number;
  return true;
}

NumbersAndType ReadNumbersAndType(const std::string &file, const TextLine &line, const char *first) {
  const std::vector<std::string_view> &tokens = line.tokens;
  NumbersAndType words;
  words.first = ParseNumber(file, line.number, tokens[0], first);
  if (tokens.size() < 2) {
    Fail(file, line.number, std::string("expected a size after the ") + first);
  }
  words.size = ParseNumber(file, line.number, tokens[1], "size");
  if (tokens.size() < 3) {
    Fail(file, line.number, ExpectedType() + " after the size");
  }
  const std::optional<uint8_t> type = ParseTypeName(tokens[2]);
  if (!type) {
    Fail(file, line.number, ExpectedType() + ", found " + Quote(tokens[2]));
  }
  words.type = *type;
  return words;
}

namespace {

RangeLine ParseRangeLine(const std::string &file, const TextLine &line) {
  const std::vector<std::string_view> &tokens = line.tokens;
  RangeLine range;
  range.line = line.number;
  if (tokens.size() == 1 && tokens[0] == "disabled") {
    // A register left unused (base and mask 0), as machines' dumps show them.
    range.enabled = false;
    range.unused = true;
    return range;
  }
  const NumbersAndType words = ReadNumbersAndType(file, line, "base");
  range.base = words.first;
  range.size = words.size;
  range.type = words.type;
  if (tokens.size() > 3) {
    if (tokens[3] != "disabled") {
      Fail(file, line.number, "expected 'disabled' or the end of the line, found " + Quote(tokens[3]));
    }
    range.enabled = false;
  }
  if (tokens.size() > 4) {
    Fail(file, line.number, "expected the end of the line after 'disabled', found " + Quote(tokens[4]));
  }
  return range;
}

}  // namespace

TextRecord ParseText(std::string_view text, const std::string &file) {
  ErrorList errors;
  TextRecord record = ParseText(text, file, errors);
  errors.Throw();
  return record;
}

TextRecord ParseText(std::string_view text, const std::string &file, ErrorList &errors) {
  TextRecord record;
  record.file = file;
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    Fail(file, "empty file; expected lines of the form 'BASE SIZE TYPE [disabled]'");
  }
  for (const TextLine &line : TextLines(text)) {
    (void)errors.Try([&] {
      if (ReadSettingLine(line, record.ranges.empty() ? 0 : record.ranges[0].line, "range", record)) {
        return;
      }
      record.ranges.push_back(ParseRangeLine(file, line));
      if (record.ranges.size() > kSlots) {
        record.ranges.pop_back();
        Fail(file, line.number, "a 21st range; the record holds 20");
      }
    });
  }
  if (errors.empty() && record.ranges.empty() && !record.defaultType) {
    Fail(file, "no ranges; expected lines of the form 'BASE SIZE TYPE [disabled]'");
  }
  return record;
}

bool LooksLikeText(std::string_view text) {
  const std::vector<TextLine> lines = TextLines(text);
  return std::any_of(lines.begin(), lines.end(), [](const TextLine &line) {
    const std::string_view first = line.tokens[0];
    uint64_t value = 0;
    return first == "phys-bits" || first == "default-type" || first == "disabled" ||
           ScanNumber(first, value) != NumberStatus::Malformed;
  });
}

unsigned ResolvePhysBits(const TextSettings &text, std::optional<unsigned> option) {
  if (option && (*option < kMinPhysBits || *option > kMaxPhysBits)) {
    Fail(text.file, "--phys-bits " + std::to_string(*option) + ": expected a width from 32 to 52 bits");
  }
  if (option && text.physBits && *option != *text.physBits) {
    Fail(text.file, text.physBitsLine,
         "phys-bits " + std::to_string(*text.physBits) + " disagrees with --phys-bits " + std::to_string(*option));
  }
  if (option) {
    return *option;
  }
  if (text.physBits) {
    return *text.physBits;
  }
  Fail(text.file, "no physical address width: give --phys-bits N or a 'phys-bits N' line before the ranges",
       "the masks depend on it, and it differs between processors");
}

}  // namespace mtrr
