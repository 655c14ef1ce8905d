// The text form people write: '#' comments, a 'phys-bits N' and a
// 'default-type T' line, then lines of numbers (decimal or 0x hex with an
// optional K/M/G/T suffix) and memory type names. Records and memory maps
// share it.
#ifndef TOOLS_FORMS_TEXT_FORM_H_
#define TOOLS_FORMS_TEXT_FORM_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/record/Record.h"
#include "tools/text/Tokens.h"

namespace mtrr {

// The lines that set the processor's properties rather than a range.
struct TextSettings {
  std::string file;
  std::optional<unsigned> physBits;  // from a "phys-bits N" line
  unsigned physBitsLine = 0;
  std::optional<uint8_t> defaultType;  // from a "default-type T" line
  unsigned defaultTypeLine = 0;
};

// Untrusted. Takes a phys-bits or default-type line into settings and says
// true; false for any other line. These lines come before the first item
// ("range", "region"); firstItemLine is its line so far (0: none yet).
bool ReadSettingLine(const TextLine &line, unsigned firstItemLine, const char *item, TextSettings &settings);

// Untrusted. The words a record's and a map's lines start with: a number
// (first names it in messages: "base", "start"), a size and a type.
struct NumbersAndType {
  uint64_t first = 0;
  uint64_t size = 0;
  uint8_t type = 0;
};
NumbersAndType ReadNumbersAndType(const std::string &file, const TextLine &line, const char *first);

// One line of a record: BASE SIZE TYPE [disabled], or 'disabled' alone for a
// register left unused (base and mask 0).
struct RangeLine {
  uint64_t base = 0;
  uint64_t size = 0;
  uint8_t type = 0;
  bool enabled = true;
  unsigned line = 0;
  bool unused = false;  // a 'disabled' line: base and mask 0
};

struct TextRecord : TextSettings {
  std::vector<RangeLine> ranges;  // in range order, at most kSlots
};

// Untrusted. Parses the text form of a record; file names the source in
// messages, and every bad line is reported (up to 20). A record without ranges must say its default type: it is the
// record of a map that is the default type everywhere.
TextRecord ParseText(std::string_view text, const std::string &file);
// The same, each bad line's error kept in errors and the lines that read
// returned, so that what is made of them reports its own bad lines in the
// same run.
TextRecord ParseText(std::string_view text, const std::string &file, ErrorList &errors);

// Base and mask registers for each line at physBits. A size that is not a
// power of two, a base not aligned to it, a range below 4 KiB or past the
// top of the address space is an InputError naming the line (and, where it
// helps, the aligned ranges that would cover the same addresses).
Record Encode(const TextRecord &text, unsigned physBits);
// The same, each bad line's error kept in errors beside those already there.
Record Encode(const TextRecord &text, unsigned physBits, ErrorList &errors);

// Whether any line reads as the text form's: a setting, 'disabled', or a
// number first. A file without one is no text form (nor map) at all.
bool LooksLikeText(std::string_view text);

// The width to encode with: the option and the file's line must agree, and
// one of them must be there.
unsigned ResolvePhysBits(const TextSettings &text, std::optional<unsigned> option);

}  // namespace mtrr

#endif  // TOOLS_FORMS_TEXT_FORM_H_
