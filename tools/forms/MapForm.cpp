#include "tools/forms/MapForm.h"

#include <algorithm>

namespace mtrr {

namespace {

// A board's line (MapText's reserveRanges and holdsFor) into map: true, or
// false for any other line.
bool ReadBoardLine(const TextLine &line, MapText &map) {
  const std::string &file = map.file;
  const std::string_view word = line.tokens[0];
  const bool reserve = word == "reserve-ranges";
  if (!reserve && word != "holds-for-phys-bits") {
    return false;
  }
  if (!map.regions.empty()) {
    Fail(file, line.number,
         std::string(word) + " must come before the first region (line " + std::to_string(map.regions[0].line) + ")");
  }
  if (reserve ? map.reserveRanges.has_value() : !map.holdsFor.empty()) {
    Fail(file, line.number, "a second " + std::string(word) + " line");
  }
  if (reserve) {
    if (line.tokens.size() != 2) {
      Fail(file, line.number, "expected 'reserve-ranges N', the variable ranges left free for the firmware");
    }
    const uint64_t count = ParseNumber(file, line.number, line.tokens[1], "number of ranges");
    if (count > kSlots) {
      Fail(file, line.number, "expected 0 to " + std::to_string(kSlots) + " ranges, found " + Quote(line.tokens[1]));
    }
    map.reserveRanges = static_cast<unsigned>(count);
    return true;
  }
  if (line.tokens.size() < 2) {
    Fail(file, line.number, "expected 'holds-for-phys-bits W...', each W a width N or N-M");
  }
  for (size_t i = 1; i < line.tokens.size(); i++) {
    const std::string_view token = line.tokens[i];
    const size_t dash = token.find('-');
    const uint64_t first = ParseNumber(file, line.number, token.substr(0, dash), "physical address width");
    const uint64_t last =
        dash == std::string_view::npos ? first : ParseNumber(file, line.number, token.substr(dash + 1), "width");
    if (first < kMinPhysBits || last > kMaxPhysBits || first > last) {
      Fail(file, line.number, "expected widths from 32 to 52 bits, found " + Quote(token));
    }
    for (uint64_t bits = first; bits <= last; bits++) {
      map.holdsFor.push_back(static_cast<unsigned>(bits));
    }
  }
  std::sort(map.holdsFor.begin(), map.holdsFor.end());
  map.holdsFor.erase(std::unique(map.holdsFor.begin(), map.holdsFor.end()), map.holdsFor.end());
  return true;
}

// One line of a map into it: a setting or a region.
void ParseRegionLine(const TextLine &line, MapText &map) {
  const std::string &file = map.file;
  if (ReadSettingLine(line, map.regions.empty() ? 0 : map.regions[0].line, "region", map) || ReadBoardLine(line, map)) {
    return;
  }
  const std::vector<std::string_view> &tokens = line.tokens;
  Region region;
  region.line = line.number;
  const NumbersAndType words = ReadNumbersAndType(file, line, "start");
  region.start = words.first;
  region.size = words.size;
  region.type = words.type;
  if (tokens.size() > 3) {
    Fail(file, line.number, "expected the end of the line after the type, found " + Quote(tokens[3]));
  }
  if (region.start % kPage != 0) {
    Fail(file, line.number, "expected a start that is a multiple of 4K, found " + Quote(tokens[0]),
         "MTRRs cover whole 4K pages");
  }
  if (region.size == 0 || region.size % kPage != 0) {
    Fail(file, line.number, "expected a size that is a positive multiple of 4K, found " + Quote(tokens[1]),
         "MTRRs cover whole 4K pages");
  }
  map.regions.push_back(region);
}

}  // namespace

MapText ParseMap(std::string_view text, const std::string &file) {
  MapText map;
  map.file = file;
  ErrorList errors;
  for (const TextLine &line : TextLines(text)) {
    (void)errors.Try([&] { ParseRegionLine(line, map); });
  }
  errors.Throw();
  return map;
}

RequestedMap ResolveMap(const MapText &map, std::optional<unsigned> physBits, std::optional<uint8_t> defaultType) {
  if (physBits && (*physBits < kMinPhysBits || *physBits > kMaxPhysBits)) {
    Fail(map.file, "--phys-bits " + std::to_string(*physBits) + ": expected a width from 32 to 52 bits");
  }
  if (physBits && map.physBits && *physBits != *map.physBits) {
    Fail(map.file, map.physBitsLine,
         "phys-bits " + std::to_string(*map.physBits) + " disagrees with --phys-bits " + std::to_string(*physBits));
  }
  if (defaultType && map.defaultType && *defaultType != *map.defaultType) {
    Fail(map.file, map.defaultTypeLine,
         "default-type " + TypeName(*map.defaultType) + " disagrees with --default-type " + TypeName(*defaultType));
  }
  // Where both are given they are equal by now, so it doesn't matter which is taken.
  const std::optional<unsigned> bits = physBits ? physBits : map.physBits;
  if (!bits) {
    Fail(map.file, "no physical address width: give --phys-bits N or a 'phys-bits N' line before the regions",
         "the map spans 0 to 2^N");
  }
  const std::optional<uint8_t> type = defaultType ? defaultType : map.defaultType;
  if (!type) {
    Fail(map.file, "no default memory type: give --default-type T or a 'default-type T' line before the regions",
         "IA32_MTRR_DEF_TYPE: the type of every address no range covers");
  }
  const uint64_t top = Bit(*bits);
  for (const Region &region : map.regions) {
    // Written without start + size, which could wrap past 64 bits; the first test keeps top - size
    // from going below 0. At 36 bits the top is 0x1000000000: a 4K region at 0xFFFFFF000 ends
    // exactly there and passes, one at 0x1000000000 fails.
    if (region.size > top || region.start > top - region.size) {
      Fail(map.file, region.line,
           Hex(region.start) + " size " + FormatSize(region.size) + " ends past the top of the " +
               std::to_string(*bits) + "-bit physical address space (" + Hex(top) + ")");
    }
  }
  return PaintMap(*bits, *type, map.regions);
}

}  // namespace mtrr
