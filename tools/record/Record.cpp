/*
 * Turns record values into the text the tool prints, and reads memory type names back. Names come
 * from the tables of cpu/MtrrMemoryType.h, in a short and a Linux spelling. The functions keep no
 * state and do not depend on call order. An unknown name makes a parser return nullopt, while an
 * unknown type makes a printer return a placeholder text.
 */
#include "tools/record/Record.h"

#include <cctype>
#include <cstdio>

namespace mtrr {

// digits is a minimum width filled with zeros: Hex(0x1F, 4) gives 0x001f, while 0 adds no padding.
std::string Hex(uint64_t v, int digits) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(v));
  return text;
}

std::string TypeName(uint8_t type) {
  if (const MTRR_MEMORY_TYPE_NAMES *names = MtrrMemoryTypeNames(type)) {
    return names->ShortName;
  }
  char text[24];
  (void)std::snprintf(text, sizeof text, "reserved(0x%02X)", type);
  return text;
}

std::string TypeOrUndefined(const std::optional<uint8_t> &type) { return type ? TypeName(*type) : "undefined"; }

std::optional<uint8_t> ParseTypeName(std::string_view name) {
  std::string upper(name);
  for (char &c : upper) {
    // Without the cast to unsigned char, a byte above 0x7F could reach toupper as a negative int,
    // which is undefined.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (const MTRR_MEMORY_TYPE_NAMES &names : mMtrrMemoryTypes) {
    if (upper == names.ShortName) {
      return names.Type;
    }
  }
  return std::nullopt;
}

std::string LinuxTypeName(uint8_t type) {
  const MTRR_MEMORY_TYPE_NAMES *names = MtrrMemoryTypeNames(type);
  return names != nullptr ? names->LinuxName : "?";
}

std::optional<uint8_t> ParseLinuxTypeName(std::string_view name) {
  for (const MTRR_MEMORY_TYPE_NAMES &names : mMtrrMemoryTypes) {
    if (name == names.LinuxName) {
      return names.Type;
    }
  }
  return std::nullopt;
}

std::string TypeChoice(const std::string &what) { return what + " (" + MTRR_SHORT_TYPE_LIST + ")"; }

std::string LinuxTypeChoice(const std::string &what) { return what + " (" + MTRR_LINUX_TYPE_LIST + ")"; }

std::string ExpectedType() { return "expected " + TypeChoice("a memory type"); }

std::string RangeSpan(unsigned first, unsigned last) {
  return first == last ? "range " + std::to_string(first)
                       : "ranges " + std::to_string(first) + "-" + std::to_string(last);
}

std::string Counted(size_t count, const std::string &noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string FormatSize(uint64_t size) {
  if (size == 0) {
    return "0";
  }
  // No unit is exact here, so 6145 bytes print as 0x1801 and not as a rounded 6K.
  if (size % Bit(10) != 0) {
    return Hex(size);
  }
  static constexpr struct {
    unsigned shift;
    char suffix;
  } kUnits[] = {{40, 'T'}, {30, 'G'}, {20, 'M'}, {10, 'K'}};
  std::string text;
  for (const auto &unit : kUnits) {
    // T has no larger unit above it and takes all the remaining high bits; the others take ten
    // bits each. 0x160000000 gives 5 for G and 512 for M: "5G 512M".
    const uint64_t count = unit.shift == 40 ? size >> 40 : (size >> unit.shift) & 0x3FF;
    if (count != 0) {
      text += (text.empty() ? "" : " ") + std::to_string(count) + unit.suffix;
    }
  }
  return text;
}

std::string FormName(Source source) {
  switch (source) {
    case Source::Text:
      return "the text form";
    case Source::Payload:
      return "the payload";
    case Source::Hob:
      return "the settings HOB";
    case Source::HobList:
      return "the HOB list";
    case Source::BootLog:
      return "the boot log";
    case Source::ProcMtrr:
      return "/proc/mtrr";
  }
  return "the file";
}

}  // namespace mtrr
