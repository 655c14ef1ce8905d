#include "tools/record/Record.h"

#include <cctype>
#include <cstdio>

namespace mtrr {

std::string Hex(uint64_t v, int digits) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(v));
  return text;
}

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

std::string TypeOrUndefined(const std::optional<uint8_t> &type) { return type ? TypeName(*type) : "undefined"; }

bool IsDefinedType(uint8_t type) { return TypeName(type).size() == 2; }

std::optional<uint8_t> ParseTypeName(std::string_view name) {
  if (name.size() != 2) {
    return std::nullopt;
  }
  const std::string upper{static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))),
                          static_cast<char>(std::toupper(static_cast<unsigned char>(name[1])))};
  for (const uint8_t type : {MTRR_CACHE_UNCACHEABLE, MTRR_CACHE_WRITE_COMBINING, MTRR_CACHE_WRITE_THROUGH,
                             MTRR_CACHE_WRITE_PROTECTED, MTRR_CACHE_WRITE_BACK}) {
    if (TypeName(type) == upper) {
      return type;
    }
  }
  return std::nullopt;
}

std::string Counted(size_t count, const std::string &noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string FormatSize(uint64_t size) {
  if (size == 0) {
    return "0";
  }
  if (size % Bit(10) != 0) {
    return Hex(size);
  }
  static constexpr struct {
    unsigned shift;
    char suffix;
  } kUnits[] = {{40, 'T'}, {30, 'G'}, {20, 'M'}, {10, 'K'}};
  std::string text;
  for (const auto &unit : kUnits) {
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
