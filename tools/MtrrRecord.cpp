/*
 * Converts variable MTRR settings between a text form, a raw payload and a GUID HOB, and analyses
 * the result. LoadRecord sends its input either to ReadBinary or through ParseText,
 * ResolvePhysBits and Encode, and both ways end in the same Record. PayloadBytes, HobBytes and
 * CInitializer write a Record out again. Check builds on EffectiveMap, which works out the ranges
 * covering each address, and on ResolveTypes, which combines their memory types. Bad input is
 * reported by throwing InputError through the local Fail helpers.
 */
#include "tools/MtrrRecord.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "cpu/ArchitecturalMsr.h"
#include "firmware/FirmwareTables.h"

namespace mtrr {

static_assert(kHobHeaderSize == sizeof(EFI_HOB_GUID_TYPE), "the payload follows the GUID HOB's name");
// HobBytes writes the length in two bytes, so a larger HOB would be cut off silently.
static_assert(kHobSize <= 0xFFFF, "a settings HOB fits HobLength");
static_assert(kPayloadSize == VARIABLE_MTRR_SETTINGS_MASK_OFFSET + 8 * kSlots, "masks end the record");
static_assert(VARIABLE_MTRR_SETTINGS_BASE_OFFSET + 8 * kSlots == kMinPayloadSize, "bases end where masks start");
// Sets of ranges are kept as one bit per slot in a uint32_t, here and in EffectiveMap and Check.
static_assert(kSlots <= 32, "a range set fits MapInterval::ranges");

namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kDefaultPhysBits = 36;  // what processors without CPUID 0x80000008 have

const EFI_GUID kSettingsGuid = VARIABLE_MTRR_SETTINGS_GUID;

// The shift is defined only for n below 64; the widths used here stop at kMaxPhysBits.
uint64_t Bit(unsigned n) { return uint64_t{1} << n; }
uint64_t WidthMask(unsigned physBits) { return Bit(physBits) - 1; }
// The argument must not be zero, for which the builtin has no defined result; callers test first.
// The same holds for HighestBit.
unsigned LowestBit(uint64_t v) { return static_cast<unsigned>(__builtin_ctzll(v)); }
unsigned HighestBit(uint64_t v) { return 63 - static_cast<unsigned>(__builtin_clzll(v)); }
// Subtracting 1 flips the lowest set bit and those below it, so the AND is zero only when a single
// bit was set. Zero is ruled out separately.
bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The first three fields are stored low byte first and Data4 in its given order, independent of
// the host's byte order. Data1 0x11223344 becomes 44 33 22 11.
std::array<uint8_t, 16> GuidBytes(const EFI_GUID &guid) {
  std::array<uint8_t, 16> bytes{};
  for (int i = 0; i < 4; i++) {
    bytes[i] = static_cast<uint8_t>(guid.Data1 >> (8 * i));
  }
  for (int i = 0; i < 2; i++) {
    bytes[4 + i] = static_cast<uint8_t>(guid.Data2 >> (8 * i));
    bytes[6 + i] = static_cast<uint8_t>(guid.Data3 >> (8 * i));
  }
  for (int i = 0; i < 8; i++) {
    bytes[8 + i] = guid.Data4[i];
  }
  return bytes;
}

// Registry form of the 16 GUID bytes at data.
std::string GuidText(const uint8_t *data) {
  // The text takes 38 characters and a terminator. The indexes run backwards within the first
  // three groups to undo the little-endian storage.
  char text[40];
  (void)std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                      data[3], data[2], data[1], data[0], data[5], data[4], data[7], data[6], data[8], data[9],
                      data[10], data[11], data[12], data[13], data[14], data[15]);
  return text;
}

// Starts at the highest byte and shifts down to the first: bytes 34 12 with width 2 give 0x1234.
// The caller guarantees that width bytes are readable.
uint64_t GetLe(const uint8_t *data, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; i--) {
    value = value << 8 | data[i];
  }
  return value;
}

void PutLe(std::vector<uint8_t> &out, uint64_t value, int width) {
  for (int i = 0; i < width; i++) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

// A token as it may be shown in a message: printable, and not too long.
std::string Quote(std::string_view token) {
  // The limit counts bytes of the token, not of the output, where an escaped byte takes four
  // characters.
  constexpr size_t kMaxShown = 40;
  std::string text = "'";
  for (size_t i = 0; i < token.size() && i < kMaxShown; i++) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and print as a long run of F
    // digits.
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

// Overflow is kept apart from Malformed so that Number can say the value is too large instead of
// asking for a number.
enum class NumberStatus { Ok, Malformed, Overflow };

// Decimal or 0x hex, then an optional K, M, G or T (binary multiples).
NumberStatus ParseNumber(std::string_view token, uint64_t &value) {
  unsigned radix = 10;
  size_t at = 0;
  // More than two characters are required, so a bare "0x" is read as decimal 0 followed by a bad
  // suffix and comes out as Malformed.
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
    // Tested before multiplying, since the product would wrap unnoticed. In decimal,
    // 1844674407370955161 may still take the digit 5, giving the largest 64-bit value, but not the
    // digit 6.
    if (value > (UINT64_MAX - digit) / radix) {
      // Scanning goes on after an overflow, so a long number with a bad ending is still Malformed.
      // The wrapped value is of no use to callers.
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
    // The suffix has to be the last character: "4K" passes and "4KB" does not.
    if (at + 1 != token.size()) {
      return NumberStatus::Malformed;
    }
    // For T the limit is 16777215, because 16777216T would be 2^64.
    if (value > (UINT64_MAX >> shift)) {
      overflow = true;
    }
    value <<= shift;
  }
  return overflow ? NumberStatus::Overflow : NumberStatus::Ok;
}

// The tokens are views into line, so the text behind it must outlive them. Counting '\r' as a
// separator lets files with CRLF line ends parse the same way.
std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) {
      at++;
    }
    const size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') {
      at++;
    }
    if (at > start) {
      tokens.push_back(line.substr(start, at - start));
    }
  }
  return tokens;
}

[[noreturn]] void Fail(const std::string &file, unsigned line, const std::string &what) {
  throw InputError(file + ":" + std::to_string(line) + ": " + what);
}

[[noreturn]] void Fail(const std::string &file, const std::string &what) { throw InputError(file + ": " + what); }

// Returns only for a good number. Fail does not return, so the Overflow case cannot run on into
// the next one.
uint64_t Number(const std::string &file, unsigned line, std::string_view token, const char *what) {
  uint64_t value = 0;
  switch (ParseNumber(token, value)) {
    case NumberStatus::Ok:
      return value;
    case NumberStatus::Overflow:
      Fail(file, line, std::string("the ") + what + " " + Quote(token) + " does not fit in 64 bits");
    case NumberStatus::Malformed:
      break;
  }
  Fail(file, line,
       std::string("expected a number for the ") + what +
           " (decimal or 0x hex, optionally with a K, M, G or T suffix), found " + Quote(token));
}

std::string BlockList(const std::vector<Block> &blocks) {
  std::string text;
  for (const Block &block : blocks) {
    text += (text.empty() ? "" : ", ") + Hex(block.base) + " " + FormatSize(block.size);
  }
  return text;
}

// Turns a bit set into words: bits 0, 2 and 3 might read "ranges 0 (WB), 2 (WC) and 3 (WP)".
std::string RangeList(uint32_t ranges, const Record &record) {
  std::vector<unsigned> members;
  for (unsigned i = 0; i < kSlots; i++) {
    if (ranges & (1u << i)) {
      members.push_back(i);
    }
  }
  std::string text;
  for (size_t k = 0; k < members.size(); k++) {
    if (k > 0) {
      text += k + 1 == members.size() ? " and " : ", ";
    }
    text += std::to_string(members[k]) + " (" + TypeName(record.base[members[k]] & MTRR_PHYSBASE_TYPE_MASK) + ")";
  }
  return (members.size() > 1 ? "ranges " : "range ") + text;
}

}  // namespace

// The digit count is a minimum padded with zeros and does not include the "0x"; longer values are
// not cut.
std::string Hex(uint64_t v, int digits) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(v));
  return text;
}

// IsDefinedType and ParseTypeName depend on the defined types having two-letter upper-case names
// and on the reserved text being longer. Keep that when changing a name.
std::string TypeName(uint8_t type) {
  switch (type) {
    case MTRR_CACHE_UNCACHEABLE:
      return "UC";
    case MTRR_CACHE_WRITE_COMBINING:
      return "WC";
    case MTRR_CACHE_WRITE_THROUGH:
      return "WT";
    case MTRR_CACHE_WRITE_PROTECTED:
      return "WP";
    case MTRR_CACHE_WRITE_BACK:
      return "WB";
    default: {
      char text[24];
      (void)std::snprintf(text, sizeof text, "reserved(0x%02X)", type);
      return text;
    }
  }
}

bool IsDefinedType(uint8_t type) { return TypeName(type).size() == 2; }

std::optional<uint8_t> ParseTypeName(std::string_view name) {
  if (name.size() != 2) {
    return std::nullopt;
  }
  // toupper is defined only for unsigned char values and EOF, hence the inner casts.
  const std::string upper{static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))),
                          static_cast<char>(std::toupper(static_cast<unsigned char>(name[1])))};
  // Searching through TypeName keeps reading and writing of names in step; a new type has to be
  // added to this list as well.
  for (const uint8_t type : {MTRR_CACHE_UNCACHEABLE, MTRR_CACHE_WRITE_COMBINING, MTRR_CACHE_WRITE_THROUGH,
                             MTRR_CACHE_WRITE_PROTECTED, MTRR_CACHE_WRITE_BACK}) {
    if (TypeName(type) == upper) {
      return type;
    }
  }
  return std::nullopt;
}

std::vector<uint8_t> ReadInputFile(const std::string &path, size_t limit) {
  std::error_code ignored;
  // Opening a directory as a stream can succeed and fail only at the first read, so it is turned
  // away here with a clear reason.
  if (std::filesystem::is_directory(path, ignored)) {
    Fail(path, std::string("cannot read: ") + std::strerror(EISDIR));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Fail(path, std::string("cannot read: ") + std::strerror(errno));
  }
  std::vector<uint8_t> bytes;
  char chunk[4096];
  while (in) {
    in.read(chunk, sizeof chunk);
    // The last read usually comes up short and sets the fail state, but gcount still tells how
    // many bytes arrived. The loop ends after they are stored.
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    // Testing after each chunk bounds memory to the limit plus one chunk, even for an endless
    // input such as a device.
    if (bytes.size() > limit) {
      Fail(path, "more than " + std::to_string(limit) + " bytes; not a settings record");
    }
  }
  // Reaching the end sets only eof and fail; bad means that the read itself broke.
  if (in.bad()) {
    Fail(path, std::string("cannot read: ") + std::strerror(errno));
  }
  return bytes;
}

// Reads line by line and stops at the first mistake with its line number. It checks syntax and the
// width's bounds, while alignment and address limits are left to Encode, which needs the width for
// them.
TextRecord ParseText(std::string_view text, const std::string &file) {
  TextRecord record;
  record.file = file;
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    Fail(file, "empty file; expected lines of the form 'BASE SIZE TYPE [disabled]'");
  }
  unsigned lineNumber = 0;
  size_t at = 0;
  // The last line needs no newline. After it, at is one past the size, which ends the loop; a text
  // that does end in a newline yields one empty line that is skipped.
  while (at <= text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    lineNumber++;
    // Without a '#', find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> tokens = Tokens(line);
    if (tokens.empty()) {
      continue;
    }

    if (tokens[0] == "phys-bits") {
      if (record.physBits) {
        Fail(file, lineNumber,
             "a second phys-bits line (the first is line " + std::to_string(record.physBitsLine) + ")");
      }
      // With the width line first, a reader knows it before meeting a range, and its line number
      // can be quoted in a later disagreement.
      if (!record.ranges.empty()) {
        Fail(file, lineNumber,
             "phys-bits must come before the first range (line " + std::to_string(record.ranges[0].line) + ")");
      }
      if (tokens.size() != 2) {
        Fail(file, lineNumber, "expected 'phys-bits N', with N the processor's physical address width");
      }
      const uint64_t bits = Number(file, lineNumber, tokens[1], "physical address width");
      // Compared as 64-bit numbers before the cast, so a huge value cannot shrink into the
      // accepted span.
      if (bits < kMinPhysBits || bits > kMaxPhysBits) {
        Fail(file, lineNumber, "expected a physical address width from 32 to 52 bits, found " + Quote(tokens[1]));
      }
      record.physBits = static_cast<unsigned>(bits);
      record.physBitsLine = lineNumber;
      continue;
    }

    RangeLine range;
    range.line = lineNumber;
    range.base = Number(file, lineNumber, tokens[0], "base");
    if (tokens.size() < 2) {
      Fail(file, lineNumber, "expected a size after the base");
    }
    range.size = Number(file, lineNumber, tokens[1], "size");
    if (tokens.size() < 3) {
      Fail(file, lineNumber, "expected a memory type (UC, WC, WT, WP or WB) after the size");
    }
    const std::optional<uint8_t> type = ParseTypeName(tokens[2]);
    if (!type) {
      Fail(file, lineNumber, "expected a memory type (UC, WC, WT, WP or WB), found " + Quote(tokens[2]));
    }
    range.type = *type;
    if (tokens.size() > 3) {
      if (tokens[3] != "disabled") {
        Fail(file, lineNumber, "expected 'disabled' or the end of the line, found " + Quote(tokens[3]));
      }
      range.enabled = false;
    }
    if (tokens.size() > 4) {
      Fail(file, lineNumber, "expected the end of the line after 'disabled', found " + Quote(tokens[4]));
    }
    // Disabled lines take a slot too, so they count towards the 20.
    if (record.ranges.size() == kSlots) {
      Fail(file, lineNumber, "a 21st range; the record holds 20");
    }
    record.ranges.push_back(range);
  }
  // Reached by a file holding only comments or a phys-bits line, which the emptiness test at the
  // top lets through.
  if (record.ranges.empty()) {
    Fail(file, "no ranges; expected lines of the form 'BASE SIZE TYPE [disabled]'");
  }
  return record;
}

// The option and the text may each give the width, or both if they agree. Having neither is an
// error, not a default, since a guessed width would produce wrong masks. ParseText has already
// checked the bounds of the text's own value.
unsigned ResolvePhysBits(const TextRecord &text, std::optional<unsigned> option) {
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
  Fail(text.file,
       "no physical address width: give --phys-bits N or a 'phys-bits N' line before the ranges (the masks depend on "
       "it, and it differs between processors)");
}

// Splits a span into naturally aligned power-of-two blocks from the bottom up. Base 0x3000 with
// size 0x5000 gives 4K at 0x3000, limited by the base, then 16K at 0x4000. Encode calls it only
// after checking that the span stays within the address space, so base does not wrap.
std::vector<Block> AlignedBlocks(uint64_t base, uint64_t size) {
  std::vector<Block> blocks;
  while (size != 0) {
    uint64_t block = Bit(HighestBit(size));
    // Zero is a multiple of each block size and has no lowest set bit to ask for, so only the size
    // limits the block.
    if (base != 0) {
      block = std::min(block, Bit(LowestBit(base)));
    }
    blocks.push_back({base, block});
    base += block;
    size -= block;
  }
  return blocks;
}

// Line n of the ranges fills slot n, disabled ones included. The checks go from simple to
// specific, so the message names the first rule a range breaks, and the later ones rely on the
// size being nonzero.
Record Encode(const TextRecord &text, unsigned physBits) {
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
    const std::string what = Hex(range.base) + " size " + FormatSize(range.size);
    if (range.size == 0) {
      Fail(text.file, range.line, "size 0; a range covers at least 4K");
    }
    if (range.base % kPage != 0 || range.size % kPage != 0) {
      Fail(text.file, range.line, what + " is not whole 4K pages; MTRRs cover 4K-aligned multiples of 4K");
    }
    // Written as a subtraction because base + size could wrap past 64 bits; the first half keeps
    // top - size from going below zero.
    if (range.size > top || range.base > top - range.size) {
      Fail(text.file, range.line,
           what + " ends past the top of the " + std::to_string(physBits) + "-bit physical address space (" + Hex(top) +
               ")");
    }
    if (!IsPowerOfTwo(range.size) || range.base % range.size != 0) {
      const std::vector<Block> blocks = AlignedBlocks(range.base, range.size);
      Fail(text.file, range.line,
           what +
               " is not one MTRR range (the size must be a power of two and the base a multiple of it); "
               "the same addresses take " +
               std::to_string(blocks.size()) + " ranges: " + BlockList(blocks));
    }
    // The base is 4K aligned by now, so its low bits are free to hold the type.
    record.base[i] = range.base | range.type;
    // The mask has ones from the size's bit up to the width: 1G at 36 bits gives 0xFC0000000, and
    // the valid bit makes it 0xFC0000800. A disabled range keeps its address bits and lacks only
    // the valid bit.
    record.mask[i] = (~(range.size - 1) & WidthMask(physBits)) | (range.enabled ? MTRR_PHYSMASK_VALID : 0);
  }
  return record;
}

// Writes the full 328 bytes: 8 of header word, 160 of bases and 160 of masks. Masks the record
// never had are written as zero, which leaves those ranges disabled.
std::vector<uint8_t> PayloadBytes(const Record &record) {
  std::vector<uint8_t> out;
  out.reserve(kPayloadSize);
  PutLe(out, record.headerWord, 8);
  for (const uint64_t base : record.base) {
    PutLe(out, base, 8);
  }
  for (unsigned i = 0; i < kSlots; i++) {
    PutLe(out, i < record.maskSlots ? record.mask[i] : 0, 8);
  }
  return out;
}

// The header is type, length, four zero bytes and the GUID, 24 bytes in all. The length field
// counts the header too, so it holds 352.
std::vector<uint8_t> HobBytes(const Record &record) {
  std::vector<uint8_t> out;
  out.reserve(kHobSize);
  PutLe(out, EFI_HOB_TYPE_GUID_EXTENSION, 2);
  PutLe(out, kHobSize, 2);
  PutLe(out, 0, 4);
  const std::array<uint8_t, 16> name = GuidBytes(kSettingsGuid);
  out.insert(out.end(), name.begin(), name.end());
  const std::vector<uint8_t> payload = PayloadBytes(record);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::string CInitializer(const Record &record, const std::string &comment) {
  std::string safe = comment;
  for (size_t at = safe.find("*/"); at != std::string::npos; at = safe.find("*/", at)) {
    safe.replace(at, 2, "* /");
  }
  std::ostringstream out;
  out << "/* " << safe << " */\n{\n    " << Hex(record.headerWord, 16) << "ULL, /* HeaderWord */\n";
  out << "    {\n        /* PhysBase */\n";
  for (unsigned i = 0; i < kSlots; i++) {
    // The width only affects the size shown for a mask without address bits, which reads 4096T at
    // the widest setting.
    const RangeInfo info = DescribeRange(record, i, kMaxPhysBits);
    out << "        " << Hex(record.base[i], 16) << "ULL, /* " << i << ": ";
    if (record.base[i] == 0 && record.mask[i] == 0) {
      out << "unused";
    } else {
      out << Hex(info.address) << " " << (info.size ? FormatSize(*info.size) : "non-contiguous") << " "
          << TypeName(info.type) << (info.valid ? "" : ", disabled");
    }
    out << " */\n";
  }
  out << "    },\n    {\n        /* PhysMask */\n";
  for (unsigned i = 0; i < kSlots; i++) {
    out << "        " << Hex(i < record.maskSlots ? record.mask[i] : 0, 16) << "ULL,\n";
  }
  out << "    },\n}\n";
  return out.str();
}

// Accepts a settings HOB or a bare payload and tells them apart by content. A shorter payload is
// allowed when its mask array is cut off; the number of masks present is kept in maskSlots for
// later readers.
LoadedRecord ReadBinary(const std::vector<uint8_t> &bytes, const std::string &file) {
  if (bytes.empty()) {
    Fail(file, "empty file; expected a settings payload or a settings GUID HOB");
  }
  LoadedRecord loaded;
  const uint8_t *payload = bytes.data();
  size_t size = bytes.size();
  // A payload's header word could begin with the same two bytes, so a matching type alone decides
  // nothing; the GUID is compared next.
  if (size >= kHobHeaderSize && GetLe(bytes.data(), 2) == EFI_HOB_TYPE_GUID_EXTENSION) {
    const size_t hobLength = GetLe(bytes.data() + 2, 2);
    const std::array<uint8_t, 16> name = GuidBytes(kSettingsGuid);
    if (std::equal(name.begin(), name.end(), bytes.begin() + 8)) {
      if (hobLength < kHobHeaderSize) {
        Fail(file, "settings HOB with HobLength " + std::to_string(hobLength) + ", shorter than its 24-byte header");
      }
      if (hobLength != size) {
        Fail(file, "settings HOB with HobLength " + std::to_string(hobLength) + " in a file of " +
                       std::to_string(size) + " bytes; expected the HOB alone");
      }
      loaded.source = Source::Hob;
      payload += kHobHeaderSize;
      // A foreign HOB is reported only if its length also fits the file. Otherwise the bytes are
      // taken as a payload whose start merely looks like a HOB.
      size -= kHobHeaderSize;
    } else if (hobLength == size) {
      Fail(file, "a GUID extension HOB named " + GuidText(bytes.data() + 8) + ", not the settings HOB " +
                     GuidText(name.data()));
    }
  }
  const std::string what = loaded.source == Source::Hob ? "the HOB carries a payload of " : "";
  // The minimum covers the header word and the bases, so a record without masks still loads.
  if (size < kMinPayloadSize) {
    Fail(file, what + std::to_string(size) + " bytes; a settings payload is at least 168 bytes (328 in full)");
  }
  if (size > kMaxHobPayloadSize) {
    Fail(file,
         std::to_string(size) + " bytes, more than a HOB can carry; expected a 328-byte payload or a 352-byte HOB");
  }
  loaded.payloadSize = size;
  Record &record = loaded.record;
  record.headerWord = GetLe(payload, 8);
  // A payload of 232 bytes has (232 - 168) / 8 = 8 masks. Trailing bytes short of a whole mask are
  // dropped, and anything beyond 20 masks is not read.
  record.maskSlots = static_cast<unsigned>(std::min<size_t>(kSlots, (size - kMinPayloadSize) / 8));
  for (unsigned i = 0; i < kSlots; i++) {
    record.base[i] = GetLe(payload + VARIABLE_MTRR_SETTINGS_BASE_OFFSET + size_t{8} * i, 8);
    if (i < record.maskSlots) {
      record.mask[i] = GetLe(payload + VARIABLE_MTRR_SETTINGS_MASK_OFFSET + size_t{8} * i, 8);
    }
  }
  return loaded;
}

LoadedRecord LoadRecord(const std::vector<uint8_t> &bytes, const std::string &file, std::optional<unsigned> physBits) {
  // The text form has no zero bytes, so one means binary. Empty input goes the same way to get
  // ReadBinary's message.
  if (bytes.empty() || std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) {
    return ReadBinary(bytes, file);
  }
  const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  const TextRecord parsed = ParseText(text, file);
  const unsigned bits = ResolvePhysBits(parsed, physBits);
  LoadedRecord loaded;
  loaded.record = Encode(parsed, bits);
  loaded.source = Source::Text;
  loaded.payloadSize = kPayloadSize;
  // Only text sets the width. For binary input it stays unset and the physBits argument is not
  // used.
  loaded.physBits = bits;
  return loaded;
}

unsigned RecordRanges(const Record &record) { return std::min(kSlots, record.maskSlots); }

// A processor takes no more ranges than it has registers for, nor more than the record has masks
// for.
unsigned ReceivedRanges(const Record &record, unsigned vcnt) { return std::min(vcnt, RecordRanges(record)); }

// A mask normally has ones up to the top of the width, so its highest set bit gives the width
// away: 0xFC0000800 has bit 35 on top, giving 36. The largest result among valid ranges counts and
// is raised to the minimum if lower; with no usable mask the default is returned.
unsigned InferPhysBits(const Record &record, unsigned count) {
  unsigned bits = 0;
  for (unsigned i = 0; i < std::min(count, RecordRanges(record)); i++) {
    const uint64_t address = record.mask[i] & MTRR_PHYS_ADDRESS_MASK;
    if ((record.mask[i] & MTRR_PHYSMASK_VALID) != 0 && address != 0) {
      bits = std::max(bits, HighestBit(address) + 1);
    }
  }
  return bits == 0 ? kDefaultPhysBits : std::max(bits, kMinPhysBits);
}

// The index must be below kSlots; a slot without a mask in the record reads as mask 0 and so as
// disabled. The width matters only for a mask without address bits.
RangeInfo DescribeRange(const Record &record, unsigned index, unsigned physBits) {
  RangeInfo info;
  info.index = index;
  info.base = record.base[index];
  info.mask = index < record.maskSlots ? record.mask[index] : 0;
  info.address = info.base & MTRR_PHYS_ADDRESS_MASK;
  info.type = static_cast<uint8_t>(info.base & MTRR_PHYSBASE_TYPE_MASK);
  info.valid = (info.mask & MTRR_PHYSMASK_VALID) != 0;
  const uint64_t address = info.mask & MTRR_PHYS_ADDRESS_MASK;
  // Such a mask compares no address bits, so the range matches the whole space.
  if (address == 0) {
    info.contiguous = true;
    info.size = Bit(std::min(physBits, kMaxPhysBits));
    return info;
  }
  // Shifted down, an unbroken mask is a run of ones, and adding 1 clears them all: 0x3F & 0x40 is
  // 0. With a hole, 0x3D & 0x3E is 0x3C, and size stays unset.
  const uint64_t run = address >> LowestBit(address);
  info.contiguous = (run & (run + 1)) == 0;
  if (info.contiguous) {
    info.size = Bit(LowestBit(address));
  }
  return info;
}

// Applies the processor's precedence for overlapping ranges; the order of tests matters. Equal
// types stand, then UC beats the others, then a mix of WT and WB gives WT. Other mixes return
// nullopt for undefined, as does an empty list, so callers deal with uncovered addresses
// themselves.
std::optional<uint8_t> ResolveTypes(const std::vector<uint8_t> &types) {
  if (types.empty()) {
    return std::nullopt;
  }
  if (std::all_of(types.begin(), types.end(), [&](uint8_t t) { return t == types[0]; })) {
    return types[0];
  }
  if (std::find(types.begin(), types.end(), MTRR_CACHE_UNCACHEABLE) != types.end()) {
    return MTRR_CACHE_UNCACHEABLE;
  }
  if (std::all_of(types.begin(), types.end(),
                  [](uint8_t t) { return t == MTRR_CACHE_WRITE_THROUGH || t == MTRR_CACHE_WRITE_BACK; })) {
    return MTRR_CACHE_WRITE_THROUGH;
  }
  return std::nullopt;
}

// Walks the address space by halving blocks until each range covers a block whole or not at all,
// which also handles masks with holes. One 1G range at 0xC0000000 in 36 bits gives three
// intervals: below it, the range itself, and the rest. The map is marked incomplete if either the
// interval or the visit limit is hit.
MemoryMap EffectiveMap(const Record &record, unsigned count, unsigned physBits, uint8_t defaultType,
                       size_t maxIntervals) {
  physBits = std::clamp(physBits, kMinPhysBits, kMaxPhysBits);
  // Bounds the walk where masks with holes split the space into pieces that
  // merge again (2^20 blocks for the default cap).
  const size_t maxVisits = 256 * std::max<size_t>(maxIntervals, 1);
  struct Range {
    uint64_t base;
    uint64_t mask;
    uint8_t type;
  };
  std::array<Range, kSlots> ranges{};
  uint32_t valid = 0;
  for (unsigned i = 0; i < std::min(count, RecordRanges(record)); i++) {
    const uint64_t bits = MTRR_PHYS_ADDRESS_MASK & WidthMask(physBits);
    ranges[i] = {record.base[i] & bits, record.mask[i] & bits,
                 static_cast<uint8_t>(record.base[i] & MTRR_PHYSBASE_TYPE_MASK)};
    // Disabled ranges are stored too, but stay out of the set the walk starts with, so they never
    // cover anything.
    if ((record.mask[i] & MTRR_PHYSMASK_VALID) != 0) {
      valid |= 1u << i;
    }
  }

  MemoryMap map;
  size_t visits = 0;
  // Blocks arrive in ascending order without gaps, which is why growing the last interval is
  // enough to merge neighbours.
  auto emit = [&](uint64_t start, uint64_t end, uint32_t covering) {
    // The same ranges make the same type: extend without resolving again.
    if (!map.intervals.empty() && map.intervals.back().ranges == covering) {
      map.intervals.back().end = end;
      return;
    }
    std::optional<uint8_t> type = defaultType;
    if (covering != 0) {
      std::vector<uint8_t> types;
      for (unsigned i = 0; i < kSlots; i++) {
        if (covering & (1u << i)) {
          types.push_back(ranges[i].type);
        }
      }
      type = ResolveTypes(types);
    }
    // A merge with the last interval is handled above, so the limit is hit only when one more
    // interval is needed.
    if (map.intervals.size() == maxIntervals) {
      map.complete = false;
    } else {
      map.intervals.push_back({start, end, type, covering});
    }
  };
  // The block [start, start + 2^level) is covered whole by the ranges in
  // covering, and perhaps in part by those in partial.
  std::function<void(uint64_t, unsigned, uint32_t, uint32_t)> visit = [&](uint64_t start, unsigned level,
                                                                          uint32_t partial, uint32_t covering) {
    // Once the map is incomplete, the calls still pending return here at once and add nothing.
    if (!map.complete || ++visits > maxVisits) {
      map.complete = false;
      return;
    }
    const uint64_t inside = Bit(level) - 1;
    uint32_t still = 0;
    // Clearing the lowest set bit on each turn visits just the ranges still undecided.
    for (uint32_t left = partial; left != 0; left &= left - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctz(left));
      // The bits above the block are the same for all its addresses; if the mask tests one that
      // differs from the base, the range misses the block entirely.
      if (((start ^ ranges[i].base) & ranges[i].mask & ~inside) != 0) {
        continue;
      }
      // With no tested bits inside the block, its addresses all match alike.
      if ((ranges[i].mask & inside) == 0) {
        covering |= 1u << i;
      } else {
        still |= 1u << i;
      }
    }
    if (still == 0) {
      // The end is inclusive, so a block of 4K at 0 is 0 to 0xFFF.
      emit(start, start + inside, covering);
      return;
    }
    // The lower half goes first to keep the order emit relies on. Address masks have no bits below
    // 12, so the split ends at 4K blocks at the latest.
    visit(start, level - 1, still, covering);
    visit(start + Bit(level - 1), level - 1, still, covering);
  };
  visit(0, physBits, valid, 0);
  return map;
}

// Collects findings and does not stop at the first. Each slot is examined alone, then valid slots
// beyond the processor's count, then the overlaps: undefined ones from the map as errors, and the
// remaining pairs as warnings.
std::vector<Finding> Check(const Record &record, const CheckOptions &options) {
  std::vector<Finding> findings;
  auto error = [&](std::optional<unsigned> range, std::string message) {
    findings.push_back({Finding::Severity::Error, range, std::move(message)});
  };
  auto warning = [&](std::optional<unsigned> range, std::string message) {
    findings.push_back({Finding::Severity::Warning, range, std::move(message)});
  };

  const unsigned slots = RecordRanges(record);
  const unsigned count = options.vcnt ? ReceivedRanges(record, *options.vcnt) : slots;
  const bool widthGiven = options.physBits.has_value();
  const unsigned physBits =
      std::clamp(options.physBits.value_or(InferPhysBits(record, count)), kMinPhysBits, kMaxPhysBits);
  const uint64_t architectural = WidthMask(kMaxPhysBits);
  // Without a given width only the 52-bit architectural limit can be enforced; the inferred width
  // would just restate what the masks contain.
  const uint64_t width = widthGiven ? WidthMask(physBits) : architectural;
  const std::string widthText = std::to_string(physBits) + "-bit";

  // The top mask bit of the widest valid range, for ranges whose masks stop
  // short of it when no width is given.
  unsigned widestTop = 0;
  unsigned widestRange = 0;
  for (unsigned i = 0; i < count; i++) {
    const uint64_t address = record.mask[i] & MTRR_PHYS_ADDRESS_MASK & architectural;
    // The strict comparison keeps the lowest-numbered of several equally wide ranges for the
    // message.
    if ((record.mask[i] & MTRR_PHYSMASK_VALID) != 0 && address != 0 && HighestBit(address) > widestTop) {
      widestTop = HighestBit(address);
      widestRange = i;
    }
  }

  for (unsigned i = 0; i < count; i++) {
    const uint64_t base = record.base[i];
    const uint64_t mask = record.mask[i];
    const auto type = static_cast<uint8_t>(base & MTRR_PHYSBASE_TYPE_MASK);
    if (!IsDefinedType(type)) {
      error(i, "memory type " + Hex(type, 2) + " in base " + Hex(base, 16) + " is reserved; WRMSR faults");
    }
    if ((base & MTRR_PHYSBASE_RESERVED) != 0) {
      error(i, "base " + Hex(base, 16) + " sets reserved bits 11:8; WRMSR faults");
    }
    if ((mask & MTRR_PHYSMASK_RESERVED) != 0) {
      error(i, "mask " + Hex(mask, 16) + " sets reserved bits 10:0; WRMSR faults");
    }
    for (const auto &[name, value] : {std::pair{"base", base}, std::pair{"mask", mask}}) {
      // The else keeps a value with bits above 52 from being reported a second time against the
      // width.
      if ((value & ~architectural) != 0) {
        error(i, std::string(name) + " " + Hex(value, 16) + " sets reserved bits 63:52; WRMSR faults");
      } else if ((value & ~width) != 0) {
        error(i, std::string(name) + " " + Hex(value, 16) + " has bits at or above the " + widthText +
                     " physical address width; WRMSR faults");
      }
    }

    // This comes after the reserved-bit tests, because writing those bits faults whether or not
    // the range is enabled.
    if ((mask & MTRR_PHYSMASK_VALID) == 0) {
      if (base != 0) {
        warning(i, "disabled, but its base is " + Hex(base, 16) + "; the processor ignores it");
      }
      continue;
    }
    const uint64_t address = mask & MTRR_PHYS_ADDRESS_MASK & width;
    uint64_t size = Bit(physBits);
    if (address != 0) {
      const unsigned low = LowestBit(address);
      const uint64_t run = address >> low;
      size = Bit(low);
      if ((run & (run + 1)) != 0) {
        error(i, "mask " + Hex(mask, 16) + " is not contiguous: it has clear bits between bit " + std::to_string(low) +
                     " and bit " + std::to_string(HighestBit(address)));
        // A mask with holes has no single size, so the repeat and alignment tests below would mean
        // nothing.
        continue;
      }
      const unsigned top = HighestBit(address);
      // Address bits above the mask's top are not compared. At a width of 39, a mask ending at bit
      // 35 matches again every 64G.
      if (widthGiven && top + 1 < physBits) {
        error(i, "mask " + Hex(mask, 16) + " stops at bit " + std::to_string(top) + ", below the " + widthText +
                     " width: the range repeats every " + FormatSize(Bit(top + 1)));
      } else if (!widthGiven && top < widestTop) {
        warning(i, "mask " + Hex(mask, 16) + " stops at bit " + std::to_string(top) + " but range " +
                       std::to_string(widestRange) + "'s reaches bit " + std::to_string(widestTop) +
                       ": with a wider address width the range repeats every " + FormatSize(Bit(top + 1)) +
                       " (give --phys-bits to check against the processor)");
      }
    }
    if ((base & MTRR_PHYS_ADDRESS_MASK & (size - 1)) != 0) {
      error(i, "base " + Hex(base & MTRR_PHYS_ADDRESS_MASK) + " is not aligned to the range's size, " +
                   FormatSize(size) + "; the processor ignores its low bits");
    }
  }

  if (options.vcnt) {
    // These slots were left out of the loop above, so their contents are not examined beyond the
    // valid bit.
    for (unsigned i = count; i < slots; i++) {
      if ((record.mask[i] & MTRR_PHYSMASK_VALID) != 0) {
        error(i, "valid, but a processor with " + std::to_string(*options.vcnt) + " variable ranges never receives it");
      }
    }
  }

  // Conflicts from the map, so that a UC range covering two others resolves them.
  const MemoryMap map = EffectiveMap(record, count, physBits, MTRR_CACHE_UNCACHEABLE, options.maxMapIntervals);
  // The vector keeps the sets in order of first address, while the map holds each set's first
  // interval and its number of places.
  std::vector<uint32_t> conflictSets;
  std::map<uint32_t, std::pair<MapInterval, size_t>> conflicts;
  for (const MapInterval &interval : map.intervals) {
    if (interval.type || interval.ranges == 0) {
      continue;
    }
    // try_emplace leaves an existing entry alone, so the first interval stays and only the count
    // grows.
    auto [it, fresh] = conflicts.try_emplace(interval.ranges, interval, 0);
    it->second.second++;
    if (fresh) {
      conflictSets.push_back(interval.ranges);
    }
  }
  for (const uint32_t set : conflictSets) {
    const auto &[first, places] = conflicts[set];
    std::string message = RangeList(set, record) + " overlap at " + Hex(first.start) + "-" + Hex(first.end);
    if (places > 1) {
      message += " and " + std::to_string(places - 1) + " more places";
    }
    error(std::nullopt, message + ", where the processor's rules leave the memory type undefined");
  }
  // An incomplete map could hide a conflict, so this is an error and not a warning.
  if (!map.complete) {
    error(std::nullopt, "the masks cut the address space into more than " + std::to_string(options.maxMapIntervals) +
                            " pieces; overlaps were not all checked");
  }

  const uint64_t bits = MTRR_PHYS_ADDRESS_MASK & WidthMask(physBits);
  for (unsigned j = 0; j < count; j++) {
    for (unsigned i = 0; i < j; i++) {
      // Two ranges meet when their bases agree on the bits both masks test. At 36 bits, 4G at 0
      // and 1G at 0xC0000000 differ only in bits 31:30, which the 4G mask does not test, so they
      // overlap.
      if ((record.mask[i] & record.mask[j] & MTRR_PHYSMASK_VALID) == 0 ||
          ((record.base[i] ^ record.base[j]) & record.mask[i] & record.mask[j] & bits) != 0) {
        continue;
      }
      const uint32_t pair = (1u << i) | (1u << j);
      // The pair is already part of a reported conflict, so a warning would repeat it.
      if (std::any_of(conflictSets.begin(), conflictSets.end(), [&](uint32_t set) { return (set & pair) == pair; })) {
        continue;
      }
      const auto ti = static_cast<uint8_t>(record.base[i] & MTRR_PHYSBASE_TYPE_MASK);
      const auto tj = static_cast<uint8_t>(record.base[j] & MTRR_PHYSBASE_TYPE_MASK);
      const std::string both = "overlaps range " + std::to_string(i) + "; ";
      if (ti == tj) {
        warning(j, both + "both are " + TypeName(ti) + ", so one is redundant where they meet");
      } else if (const std::optional<uint8_t> resolved = ResolveTypes({ti, tj})) {
        warning(j, both + TypeName(tj) + " with " + TypeName(ti) + " resolves to " + TypeName(*resolved));
      } else {
        warning(j, both + TypeName(tj) + " with " + TypeName(ti) +
                       " is undefined, but a UC range covers every place where they meet");
      }
    }
  }
  return findings;
}

std::string FormatSize(uint64_t size) {
  // Zero divides evenly by each unit and would otherwise print as "0T".
  if (size == 0) {
    return "0";
  }
  static constexpr struct {
    unsigned shift;
    char suffix;
  } kUnits[] = {{40, 'T'}, {30, 'G'}, {20, 'M'}, {10, 'K'}};
  // The largest unit that divides exactly is used, so nothing is rounded: 1.5G prints as 1536M,
  // and a size that is not a multiple of 1K prints in hex.
  for (const auto &unit : kUnits) {
    if (size % Bit(unit.shift) == 0) {
      return std::to_string(size >> unit.shift) + unit.suffix;
    }
  }
  return Hex(size);
}

std::string FormatFinding(const std::string &file, const Finding &finding) {
  std::string text = file + ": ";
  // Findings about several ranges or the map as a whole carry no range number, and the prefix is
  // left out.
  if (finding.range) {
    text += "range " + std::to_string(*finding.range) + ": ";
  }
  text += finding.severity == Finding::Severity::Error ? "error: " : "warning: ";
  return text + finding.message;
}

}  // namespace mtrr
