/*
 * Turns what a Linux kernel shows of its MTRRs, a boot log or /proc/mtrr, into a record and into
 * the tool's text form. DetectDump picks the kind and ReadDump parses it. A boot log is split into
 * boots, one is chosen, and it is encoded at the width its masks show; /proc/mtrr shows no width,
 * so its record is filled in only when EncodeDump is called with one. ImportedText then prints the
 * result with notes on where each value came from. Line errors are gathered in an ErrorList, so
 * that one run can report several.
 */
#include "tools/forms/Dump.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "tools/record/Ranges.h"
#include "tools/text/Lexer.h"

namespace mtrr {
namespace {

constexpr std::string_view kDefaultTypeLine = "MTRR default type:";
constexpr std::string_view kVariableLine = "MTRR variable ranges";
constexpr std::string_view kAddressSizesLine = "address sizes";  // /proc/cpuinfo's

// An empty text is refused, so callers need no test of their own. The cast is needed because the
// character tests are undefined for negative values.
bool AllOf(std::string_view text, int (*is)(int)) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [&](char c) { return is(static_cast<unsigned char>(c)) != 0; });
}

// The limit of 16 digits is what 64 bits hold, so the shift loses nothing. "fc" gives 15, then 15
// * 16 + 12 = 252.
uint64_t HexValue(const std::string &file, unsigned line, std::string_view digits, const char *what) {
  if (!AllOf(digits, isxdigit) || digits.size() > 16) {
    Fail(file, line, std::string("expected the ") + what + " in hex digits, found " + Quote(digits));
  }
  uint64_t value = 0;
  for (const char c : digits) {
    value = value << 4 |
            static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
  }
  return value;
}

// Puts a range at its register number; registers skipped stay unused.
void Place(TextRecord &text, unsigned index, const RangeLine &range, const std::string &file) {
  // Also catches the 999 that the callers put in place of a larger number.
  if (index >= kSlots) {
    Fail(file, range.line, "register " + std::to_string(index) + "; the record holds 20 (0 to 19)");
  }
  if (index < text.ranges.size() && text.ranges[index].unused && text.ranges[index].line == 0) {
    text.ranges[index] = range;  // listed after a later register
    return;
  }
  if (index < text.ranges.size()) {
    Fail(
        file, range.line,
        "register " + std::to_string(index) + " again (first on line " + std::to_string(text.ranges[index].line) + ")");
  }
  // The position in ranges is the register number. If register 3 comes first, fillers go in at 0,
  // 1 and 2, and the range lands at 3.
  while (text.ranges.size() < index) {
    RangeLine unused;
    unused.enabled = false;
    unused.unused = true;  // line 0: the dump does not list it
    text.ranges.push_back(unused);
  }
  text.ranges.push_back(range);
}

// An enabled line's mask, kept until all lines are read, because the width it is checked against
// is that of the widest mask.
struct LogMask {
  uint64_t mask;
  unsigned line;
  unsigned index;
};

// "MTRR default type: NAME" found at at: the type into text.
void ReadDefaultType(const RawLine &raw, size_t at, TextRecord &text) {
  // Starts after the label, so a time stamp or host name in front of it does not matter.
  const std::string_view name = Trim(raw.text.substr(at + kDefaultTypeLine.size()));
  const std::optional<uint8_t> type = ParseLinuxTypeName(name);
  if (!type) {
    Fail(text.file, raw.number, "expected " + LinuxTypeChoice("the default type's name") + ", found " + Quote(name));
  }
  // A later line overwrites an earlier one, so the last default type in the lines read is the one
  // used.
  text.defaultType = *type;
  text.defaultTypeLine = raw.number;
}

// A boot starts at a boot marker (journalctl's "-- Boot ...", "-- Reboot --",
// the kernel's "Linux version" line) once the boot before has MTRR lines,
// or at an MTRR line once the boot before has its block: the kernel prints
// its default type, then the block, once a boot.
struct LogBoot {
  std::vector<RawLine> lines;
  // Set by a default type line or a block heading; only then does a boot marker start a new boot,
  // so markers in a row open no empty ones.
  bool mtrrLines = false;
  // Set by the block heading alone.
  bool block = false;
};

// The journal's markers must begin the line, while the kernel's version line may follow a log
// prefix and is searched for anywhere.
bool IsBootMarker(std::string_view line) {
  const std::string_view trimmed = Trim(line);
  return trimmed.substr(0, 8) == "-- Boot " || trimmed.substr(0, 12) == "-- Reboot --" ||
         line.find("Linux version ") != std::string_view::npos;
}

// There is at least one boot in the result, and each line goes into exactly one. With a default
// type, a block, and another default type, the third opens the second boot, even with no marker
// between them.
std::vector<LogBoot> Boots(std::string_view dump) {
  std::vector<LogBoot> boots(1);
  for (const RawLine &raw : RawLines(dump)) {
    const bool variable = raw.text.find(kVariableLine) != std::string_view::npos;
    const bool mtrr = variable || raw.text.find(kDefaultTypeLine) != std::string_view::npos;
    const LogBoot &current = boots.back();
    if ((IsBootMarker(raw.text) && current.mtrrLines) || (mtrr && current.block)) {
      boots.emplace_back();
    }
    // Fetched again, because emplace_back may move the boots and leave the reference above
    // dangling.
    LogBoot &boot = boots.back();
    boot.lines.push_back(raw);
    boot.mtrrLines = boot.mtrrLines || mtrr;
    boot.block = boot.block || variable;
  }
  return boots;
}

// The block of one boot, with that boot's default type.
// Where a block line's register number is: "N base HEX mask HEX TYPE" or
// "N disabled", after whatever prefix the log adds; nullopt for none.
std::optional<size_t> RegisterWord(const std::vector<std::string_view> &words) {
  // In "[ 0.000000] 1 disabled" the words are "[", "0.000000]", "1" and "disabled", so the result
  // is 2. A digit word alone is not enough: the word after it must be one of the two keywords,
  // which keeps numbers in the prefix from matching.
  size_t k = 0;
  while (k + 1 < words.size() &&
         !(AllOf(words[k], isdigit) && (words[k + 1] == "base" || words[k + 1] == "disabled"))) {
    k++;
  }
  return k + 1 < words.size() ? std::optional(k) : std::nullopt;
}

// A block line from its register number at words[k] into text; an enabled
// range's mask into masks, and its digits counted.
void ReadBlockLine(const RawLine &raw, const std::vector<std::string_view> &words, size_t k, TextRecord &text,
                   std::vector<LogMask> &masks, size_t &digits) {
  const std::string &file = text.file;
  // Capped before the narrowing cast, since a number such as 4294967296 would otherwise turn into
  // register 0. Place then refuses 999.
  const unsigned index =
      static_cast<unsigned>(std::min<uint64_t>(ParseNumber(file, raw.number, words[k], "register"), 999));
  RangeLine range;
  range.line = raw.number;
  // A disabled register has no mask, so it has no say in the width.
  if (words[k + 1] == "disabled") {
    range.enabled = false;
    range.unused = true;
    Place(text, index, range, file);
    return;
  }
  // Exactly six words from the register number on; the tests before this one have already settled
  // the first two.
  if (words.size() != k + 6 || words[k + 3] != "mask") {
    Fail(file, raw.number,
         "expected 'N base HEX mask HEX TYPE', found " +
             Quote(Trim(raw.text.substr(static_cast<size_t>(words[k].data() - raw.text.data())))));
  }
  range.base = HexValue(file, raw.number, words[k + 2], "base");
  const uint64_t mask = HexValue(file, raw.number, words[k + 4], "mask");
  digits = std::max(digits, words[k + 4].size());
  const std::optional<uint8_t> type = ParseLinuxTypeName(words[k + 5]);
  if (!type) {
    Fail(file, raw.number, "expected " + LinuxTypeChoice("a memory type") + ", found " + Quote(words[k + 5]));
  }
  range.type = *type;
  // A mask of zero has no lowest bit for the steps below, and set low bits would mean a size under
  // one page.
  if (mask == 0 || (mask & (kPage - 1)) != 0) {
    Fail(file, raw.number, "mask " + Hex(mask) + " is no MTRR mask (its low 12 bits are clear, its others not all)");
  }
  // Shifted down, a contiguous mask is all ones, so adding 1 carries past every bit and the AND is
  // zero. 0x7FC0000000 has bits 30 to 38 and gives 0x1FF & 0x200 = 0, while a run of 0x5 gives 5 &
  // 6 = 4 and is refused.
  const uint64_t run = mask >> LowestBit(mask);
  if ((run & (run + 1)) != 0) {
    Fail(file, raw.number,
         "mask " + Hex(mask) + " is not contiguous; the text form holds only ranges of one power-of-two size");
  }
  // The lowest set bit of a contiguous mask is the size: bit 30 means 1 GiB.
  range.size = Bit(LowestBit(mask));
  Place(text, index, range, file);
  // Comes after Place, so a register refused there adds no mask.
  masks.push_back({mask, raw.number, index});
}

// The width the masks were made for. Without an enabled range the digits
// are all there is (four bits each), and without those the width of
// processors that do not report one.
unsigned ShownWidth(const std::vector<LogMask> &masks, size_t digits) {
  // The highest bit of the widest mask gives the width: 0x7FC0000000 ends at bit 38, so 39 bits.
  unsigned shown = 0;
  for (const LogMask &mask : masks) {
    shown = std::max(shown, HighestBit(mask.mask) + 1);
  }
  if (masks.empty()) {
    shown = digits != 0 ? static_cast<unsigned>(std::min<size_t>(digits * 4, kMaxPhysBits)) : kDefaultPhysBits;
  }
  // A mask that reaches past the maximum is held to it here and then reported with its line by
  // CheckMaskWidths.
  return std::clamp(shown, kMinPhysBits, kMaxPhysBits);
}

// Every mask as wide as the widest: the text form cannot say a range repeats.
void CheckMaskWidths(const std::vector<LogMask> &masks, unsigned shown, const std::string &file) {
  ErrorList errors;
  for (const LogMask &mask : masks) {
    (void)errors.Try([&] {
      if (HighestBit(mask.mask) + 1 > kMaxPhysBits) {
        Fail(file, mask.line,
             "mask " + Hex(mask.mask) + " has bits at or above the " + std::to_string(kMaxPhysBits) +
                 "-bit physical address width");
      }
      // Next to a 39-bit mask, 0xFC0000000 ends at bit 35 and so is 36 bits wide. Address bits 36
      // to 38 would not be compared, and the range would show up again at every 64 GiB.
      if (HighestBit(mask.mask) + 1 < shown) {
        Fail(file, mask.line,
             "mask " + Hex(mask.mask) + " stops below the " + std::to_string(shown) +
                 "-bit width, so the range repeats; the text form cannot say that");
      }
    });
  }
  errors.Throw();
}

// The lines are those of one boot, so the register numbers may not repeat among them.
ImportedRecord ReadBootLog(const std::vector<RawLine> &lines, const std::string &file) {
  ImportedRecord imported;
  imported.kind = DumpKind::BootLog;
  TextRecord &text = imported.text;
  text.file = file;
  ErrorList errors;
  std::vector<LogMask> masks;
  size_t digits = 0;
  bool inBlock = false;
  bool blockSeen = false;
  for (const RawLine &raw : lines) {
    if (const size_t at = raw.text.find(kDefaultTypeLine); at != std::string_view::npos) {
      (void)errors.Try([&] { ReadDefaultType(raw, at, text); });
    } else if (raw.text.find(kVariableLine) != std::string_view::npos) {
      // Stays set to the end of the boot: other messages may come between the block's lines, and
      // RegisterWord passes over those.
      inBlock = true;
      blockSeen = true;
    } else if (inBlock) {
      const std::vector<std::string_view> words = Words(raw.text, Separators::WhiteSpace);
      if (const std::optional<size_t> k = RegisterWord(words)) {
        (void)errors.Try([&] { ReadBlockLine(raw, words, *k, text, masks, digits); });
      }
    }
  }
  // Before the width is worked out, because a line that failed left no mask and the width could
  // come out too small.
  errors.Throw();
  if (!blockSeen) {
    Fail(file, "no 'MTRR variable ranges' line; expected the block a Linux kernel writes to its boot log");
  }
  const unsigned shown = ShownWidth(masks, digits);
  CheckMaskWidths(masks, shown, file);
  // Stays as the masks show it, while physBits may be changed by EncodeDump; ImportedText compares
  // the two.
  imported.shownPhysBits = shown;
  imported.physBits = shown;
  text.physBits = shown;
  imported.record = Encode(text, shown);
  return imported;
}

// /proc/cpuinfo's "address sizes\t: 39 bits physical, 48 bits virtual",
// found at at: the width into imported; every such line must agree.
void ReadAddressSizes(const RawLine &raw, size_t at, ImportedRecord &imported) {
  const std::string &file = imported.text.file;
  const std::string_view rest = Trim(raw.text.substr(at + kAddressSizesLine.size()));
  // Without the colon there are no words at all, so the test below refuses the line.
  const std::vector<std::string_view> words =
      Words(rest.substr(0, 1) == ":" ? rest.substr(1) : std::string_view(), Separators::WhiteSpace);
  // At most three digits, so the conversion below cannot overflow.
  if (words.size() < 3 || !AllOf(words[0], isdigit) || words[0].size() > 3 || words[1] != "bits" ||
      words[2].substr(0, 8) != "physical") {
    Fail(file, raw.number,
         "expected 'address sizes : N bits physical, M bits virtual', found " + Quote(Trim(raw.text)));
  }
  const unsigned bits = static_cast<unsigned>(std::stoul(std::string(words[0])));
  if (bits < kMinPhysBits || bits > kMaxPhysBits) {
    Fail(file, raw.number, "address sizes of " + std::to_string(bits) + " bits physical: expected 32 to 52 bits");
  }
  // /proc/cpuinfo repeats this line for each processor, so repeats are normal and only a different
  // width is an error.
  if (imported.pastedPhysBits && *imported.pastedPhysBits != bits) {
    Fail(file, raw.number,
         "address sizes of " + std::to_string(bits) + " bits physical disagrees with line " +
             std::to_string(imported.pastedPhysBitsLine) + "'s " + std::to_string(*imported.pastedPhysBits));
  }
  // The first line's number is kept, and the message above refers to it.
  if (!imported.pastedPhysBits) {
    imported.pastedPhysBits = bits;
    imported.pastedPhysBitsLine = raw.number;
  }
}

// "regNN:" at the start of a line (after blanks): /proc/mtrr's.
bool IsProcMtrrLine(std::string_view line) {
  line = Trim(line);
  const size_t colon = line.find(':');
  // "reg01:" has its colon at 5, which leaves "01" as the digits. A colon at 3 would leave none.
  return line.substr(0, 3) == "reg" && colon != std::string_view::npos && colon > 3 &&
         AllOf(line.substr(3, colon - 3), isdigit);
}

// Today's "reg01: base=0x0c0000000 ( 3072MB), size= 1024MB, count=1: uncachable"
// and older kernels' "reg01: base=0xc0000000 (3072MB), size=1024MB: uncachable, count=1";
// the lines around them (a heading, a prompt) are not read.
// One line of /proc/mtrr (IsProcMtrrLine's) as its register's range;
// index is the register's number.
RangeLine ReadProcMtrrLine(const RawLine &raw, const std::string &file, unsigned *index) {
  const std::string_view line = Trim(raw.text);
  // Built at the start because two of the failures below share it.
  const std::string expected = "expected 'regNN: base=0xHEX (NMB), size=NMB, count=N: TYPE', found " + Quote(line);
  const size_t colon = line.find(':');
  RangeLine range;
  range.line = raw.number;
  *index = static_cast<unsigned>(
      std::min<uint64_t>(ParseNumber(file, raw.number, line.substr(3, colon - 3), "register"), 999));
  const size_t base = line.find("base=0x");
  const size_t size = line.find("size=");
  // Both fields must be there, with the base first, as in both kernels' forms.
  if (base == std::string_view::npos || size == std::string_view::npos || size < base) {
    Fail(file, raw.number, expected);
  }
  // The word after "base=0x", so that a bad digit is shown as it stands.
  size_t end = base + 7;
  // Stops at a blank or at "(", so "0x0c0000000 ( 3072MB)" gives "0c0000000" and the size in
  // brackets is left out.
  while (end < line.size() && line[end] != '(' && !std::isspace(static_cast<unsigned char>(line[end]))) {
    end++;
  }
  range.base = HexValue(file, raw.number, line.substr(base + 7, end - base - 7), "base");
  size_t at = size + 5;
  // The kernel pads the number, so "size= 1024MB" has a blank before it.
  while (at < line.size() && line[at] == ' ') {
    at++;
  }
  const size_t number = at;
  // Takes the number and its unit together, "1024MB", and stops at the comma or colon that tells
  // the two forms apart.
  while (at < line.size() && std::isalnum(static_cast<unsigned char>(line[at]))) {
    at++;
  }
  range.size = ParseNumber(file, raw.number, line.substr(number, at - number), "size");
  // Then ", count=N: TYPE" (today) or ": TYPE, count=N" (older kernels).
  const std::string_view rest = line.substr(at);
  std::string_view name;
  if (rest.substr(0, 8) == ", count=" && rest.find(':') != std::string_view::npos) {
    name = Trim(rest.substr(rest.find(':') + 1));
  } else if (rest.substr(0, 1) == ":" && rest.find(", count=") != std::string_view::npos) {
    // The name lies between the colon and ", count=". In ": uncachable, count=1" the comma is at
    // 12, so 11 characters are taken from position 1 and trimmed.
    name = Trim(rest.substr(1, rest.find(", count=") - 1));
  } else {
    Fail(file, raw.number, expected);
  }
  const std::optional<uint8_t> memoryType = ParseLinuxTypeName(name);
  if (!memoryType) {
    Fail(file, raw.number, "expected " + LinuxTypeChoice("a memory type") + ", found " + Quote(name));
  }
  range.type = *memoryType;
  return range;
}

// Fills in the text part only: neither the record nor a width is set, and EncodeDump must follow.
// Lines of other kinds are passed over, so a whole terminal paste will do.
ImportedRecord ReadProcMtrr(std::string_view dump, const std::string &file) {
  ImportedRecord imported;
  imported.kind = DumpKind::ProcMtrr;
  TextRecord &text = imported.text;
  text.file = file;
  ErrorList errors;
  for (const RawLine &raw : RawLines(dump)) {
    // The kernel's line in the same paste says the default type; the last is the latest boot's.
    if (const size_t at = raw.text.find(kDefaultTypeLine); at != std::string_view::npos) {
      (void)errors.Try([&] { ReadDefaultType(raw, at, text); });
      continue;
    }
    // Where /proc/mtrr says no width, /proc/cpuinfo's line beside it does.
    if (const size_t at = raw.text.find(kAddressSizesLine);
        at != std::string_view::npos && Trim(raw.text).substr(0, kAddressSizesLine.size()) == kAddressSizesLine) {
      (void)errors.Try([&] { ReadAddressSizes(raw, at, imported); });
      continue;
    }
    if (!IsProcMtrrLine(raw.text)) {
      continue;
    }
    (void)errors.Try([&] {
      // Reading and placing share one Try, so a line that cannot be read takes up no register.
      unsigned index = 0;
      const RangeLine range = ReadProcMtrrLine(raw, file, &index);
      Place(text, index, range, file);
    });
  }
  errors.Throw();
  return imported;
}

}  // namespace

// A register line decides for /proc/mtrr even if the kernel's own lines are in the same text,
// which is why ReadProcMtrr also looks for the default type.
DumpKind DetectDump(std::string_view text) {
  for (const RawLine &raw : RawLines(text)) {
    if (IsProcMtrrLine(raw.text)) {
      return DumpKind::ProcMtrr;
    }
  }
  if (text.find(kVariableLine) != std::string_view::npos || text.find(kDefaultTypeLine) != std::string_view::npos) {
    return DumpKind::BootLog;
  }
  return DumpKind::None;
}

ImportedRecord ReadDump(std::string_view text, const std::string &file, std::optional<unsigned> boot) {
  switch (DetectDump(text)) {
    case DumpKind::BootLog: {
      std::vector<LogBoot> boots = Boots(text);
      // Boots without a block have no ranges to import. Dropping them first means that boot
      // numbers count only the boots that can be chosen.
      boots.erase(std::remove_if(boots.begin(), boots.end(), [](const LogBoot &b) { return !b.block; }), boots.end());
      if (boots.empty()) {
        Fail(file, "no 'MTRR variable ranges' line; expected the block a Linux kernel writes to its boot log");
      }
      // Boots are numbered from 1, so 0 is refused along with numbers past the last.
      if (boot && (*boot == 0 || *boot > boots.size())) {
        Fail(file, "--boot " + std::to_string(*boot) + ": the log holds " + std::to_string(boots.size()) +
                       (boots.size() == 1 ? " boot" : " boots") + " with MTRR lines");
      }
      // The latest boot is the default: with 3 boots, 3 is chosen and index 2 is read.
      const unsigned chosen = boot.value_or(static_cast<unsigned>(boots.size()));
      ImportedRecord imported = ReadBootLog(boots[chosen - 1].lines, file);
      imported.boots = static_cast<unsigned>(boots.size());
      imported.boot = chosen;
      // A boot with a block has at least the block's own line, so front is valid.
      imported.bootLine = boots[chosen - 1].lines.front().number;
      return imported;
    }
    case DumpKind::ProcMtrr:
      // The boot number plays no part for this kind.
      return ReadProcMtrr(text, file);
    case DumpKind::None:
      break;
  }
  // There is no value to return after this call, so it must not come back.
  FailNoDump(file);
}

void FailNoDump(const std::string &file) {
  Fail(file,
       "neither a Linux boot log's MTRR lines ('MTRR variable ranges enabled:') nor /proc/mtrr ('reg00: base=...')");
}

// A physBits of 0 means that no width was given. A boot log then keeps the width of its masks, so
// 39 stays 39, while a given 46 encodes the same ranges again for 46 bits.
void EncodeDump(ImportedRecord &imported, unsigned physBits) {
  const std::string &file = imported.text.file;
  // A width pasted with the dump is not picked up here; it has to come in as physBits.
  if (physBits == 0 && imported.kind == DumpKind::ProcMtrr) {
    Fail(file, "/proc/mtrr does not show the physical address width: give --phys-bits N",
         "or paste the 'address sizes' line of /proc/cpuinfo with it");
  }
  if (physBits == 0) {
    physBits = imported.shownPhysBits;
  }
  if (physBits < kMinPhysBits || physBits > kMaxPhysBits) {
    Fail(file, "--phys-bits " + std::to_string(physBits) + ": expected a width from 32 to 52 bits");
  }
  // Both copies of the width change together with the record, so the printed text and the encoded
  // masks agree.
  imported.text.physBits = physBits;
  imported.physBits = physBits;
  imported.record = Encode(imported.text, physBits);
}

std::string ImportedText(const ImportedRecord &imported, const std::string &file) {
  const TextRecord &text = imported.text;
  // Which boot was taken is said only when there was a choice.
  const std::string boot = imported.boots > 1
                               ? ", boot " + std::to_string(imported.boot) + " of " + std::to_string(imported.boots) +
                                     " (from line " + std::to_string(imported.bootLine) + ")"
                               : "";
  std::string out = "# " + file + ": " +
                    (imported.kind == DumpKind::BootLog ? "the variable MTRRs of a Linux boot log" + boot
                                                        : std::string("/proc/mtrr")) +
                    ", imported by mtrr-settings\n";
  out += "phys-bits " + std::to_string(imported.physBits);
  // An empty pastedPhysBits equals no width, so the note appears only if a line was pasted and its
  // width is the one in use.
  if (imported.kind == DumpKind::ProcMtrr && imported.pastedPhysBits == imported.physBits) {
    out += "   # /proc/cpuinfo's, line " + std::to_string(imported.pastedPhysBitsLine) + " of the paste";
  } else if (imported.kind == DumpKind::BootLog && imported.physBits == imported.shownPhysBits) {
    out += "   # from the masks";
  } else if (imported.kind == DumpKind::BootLog) {
    out += "   # moved from the boot log's " + std::to_string(imported.shownPhysBits) + "-bit masks";
  }
  out += "\n";
  if (text.defaultType) {
    // A note that is already set goes before the one made here.
    std::string note = imported.defaultTypeNote;
    if (note.empty() && imported.kind == DumpKind::ProcMtrr && text.defaultTypeLine != 0) {
      // Not the kernel's words: the text form must not read as a boot log.
      note = "the kernel's, line " + std::to_string(text.defaultTypeLine) + " of the paste";
    }
    out += "default-type " + TypeName(*text.defaultType) + (note.empty() ? "" : "   # " + note) + "\n";
  } else {
    // Written as a comment, so that the missing value is visible without being given one.
    out += "# no default-type line: the dump does not show IA32_MTRR_DEF_TYPE\n";
  }
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < text.ranges.size(); i++) {
    const RangeLine &range = text.ranges[i];
    const std::string comment =
        "# register " + std::to_string(i) + (range.line != 0 ? ", line " + std::to_string(range.line) : ", not listed");
    if (range.unused) {
      // Has the same five cells as a full row, the middle ones empty, so that the comments still
      // line up.
      rows.push_back({"disabled", "", "", "", comment});
    } else {
      rows.push_back(
          {Hex(range.base), FormatSize(range.size), TypeName(range.type), range.enabled ? "" : "disabled", comment});
    }
  }
  // One width for each of the five cells that both kinds of row have.
  std::vector<size_t> widths(5, 0);
  for (const auto &row : rows) {
    for (size_t c = 0; c < row.size(); c++) {
      widths[c] = std::max(widths[c], row[c].size());
    }
  }
  for (const auto &row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); c++) {
      // Pads to the widest cell plus two blanks: an 8-character cell in a column 11 wide gets 3 +
      // 2 = 5. The last cell gets none, so lines have no trailing blanks.
      line += row[c] + (c + 1 < row.size() ? std::string(widths[c] - row[c].size() + 2, ' ') : "");
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace mtrr
