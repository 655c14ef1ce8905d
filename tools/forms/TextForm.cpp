#include "tools/forms/TextForm.h"

#include <algorithm>
#include <cstdio>

#include "tools/record/Ranges.h"
#include "tools/text/Lexer.h"

namespace mtrr {

bool ReadSettingLine(const TextLine &line, unsigned firstItemLine, const char *item, TextSettings &settings) {
  const std::string &file = settings.file;
  const std::string_view word = line.tokens[0];
  const bool width = word == "phys-bits";
  if (!width && word != "default-type") {
    return false;
  }
  // Lines count from 1, so 0 means not set yet. The line is recorded after the value passes, so a
  // bad setting doesn't make a later good one a second.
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
    // Checked in 64 bits, before the cast: 4294967332 would become 36 in a 32-bit unsigned.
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

// Each word's presence is tested just before it is read, so the error names the first thing
// missing or wrong from the left. Words after the third are left to the caller, since a range
// allows one more and a region none.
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
  // 'disabled' alone marks the register unused; after BASE SIZE TYPE it clears enabled and the
  // values are kept.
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
  // One such line is enough. A number that overflows counts too, so the parser gets to report it
  // with its line.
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
  // The text's own width needs no range check here; ReadSettingLine made it before storing the
  // value.
  if (text.physBits) {
    return *text.physBits;
  }
  Fail(text.file, "no physical address width: give --phys-bits N or a 'phys-bits N' line before the ranges",
       "the masks depend on it, and it differs between processors");
}

namespace {

std::string BlockList(const std::vector<Block> &blocks) {
  std::string text;
  for (const Block &block : blocks) {
    text += (text.empty() ? "" : ", ") + Hex(block.base) + " " + FormatSize(block.size);
  }
  return text;
}

}  // namespace

Record Encode(const TextRecord &text, unsigned physBits) {
  ErrorList errors;
  const Record record = Encode(text, physBits, errors);
  errors.Throw();
  return record;
}

Record Encode(const TextRecord &text, unsigned physBits, ErrorList &errors) {
  if (physBits < kMinPhysBits || physBits > kMaxPhysBits) {
    Fail(text.file, "physical address width " + std::to_string(physBits) + ": expected 32 to 52 bits");
  }
  if (text.ranges.size() > kSlots) {
    Fail(text.file, text.ranges[kSlots].line, "a 21st range; the record holds 20");
  }
  const uint64_t top = Bit(physBits);
  Record record;
  for (size_t i = 0; i < text.ranges.size(); i++) {
    const RangeLine &range = text.ranges[i];
    if (range.unused) {
      continue;
    }
    (void)errors.Try([&] {
      const std::string what = Hex(range.base) + " size " + FormatSize(range.size);
      if (range.size == 0) {
        Fail(text.file, range.line, "size 0; a range covers at least 4K");
      }
      if (range.base % kPage != 0) {
        Fail(text.file, range.line,
             "base " + Hex(range.base) + " is not a multiple of 4K; MTRRs cover 4K-aligned multiples of 4K");
      }
      if (range.size % kPage != 0) {
        Fail(text.file, range.line, what + " is not whole 4K pages; MTRRs cover 4K-aligned multiples of 4K");
      }
      if (range.size > top || range.base > top - range.size) {
        Fail(text.file, range.line,
             what + " ends past the top of the " + std::to_string(physBits) + "-bit physical address space (" +
                 Hex(top) + ")");
      }
      if (!IsPowerOfTwo(range.size) || range.base % range.size != 0) {
        const std::vector<Block> blocks = AlignedBlocks(range.base, range.size);
        Fail(text.file, range.line,
             what +
                 " is not one MTRR range (the size must be a power of two and the base a multiple of it); "
                 "the same addresses take " +
                 Counted(blocks.size(), "range") + ": " + BlockList(blocks));
      }
    });
    record.base[i] = range.base | range.type;
    record.mask[i] = (~(range.size - 1) & WidthMask(physBits)) | (range.enabled ? MTRR_PHYSMASK_VALID : 0);
  }
  return record;
}

}  // namespace mtrr
