// The regions of a publisher map as values a test compares and prints.
#ifndef TESTS_PUBLISHER_BOOT_MAP_REGIONS_H_
#define TESTS_PUBLISHER_BOOT_MAP_REGIONS_H_

#include <ostream>
#include <vector>

#include "publisher/BootMemoryMap.h"

// Copies the filled slots of a BootMemoryMap into plain values with equality and a print form, so
// a test can compare a whole map, order included, in one EXPECT_EQ and read both sides when it
// fails.
struct Region {
  UINT64 base;
  UINT64 length;
  UINT8 type;
  bool operator==(const Region &other) const {
    return base == other.base && length == other.length && type == other.type;
  }
};

inline std::ostream &operator<<(std::ostream &out, const Region &region) {
  // Hex stays set on a stream until changed, hence std::dec before the type; the cast keeps a
  // UINT8 from printing as a character.
  return out << std::hex << "{0x" << region.base << ", 0x" << region.length << ", " << std::dec << int(region.type)
             << "}";
}

inline std::vector<Region> Regions(const BootMemoryMap &map) {
  std::vector<Region> regions;
  for (UINTN i = 0; i < map.Count; i++) {
    regions.push_back({map.Regions[i].Base, map.Regions[i].Length, map.Regions[i].Type});
  }
  return regions;
}

#endif  // TESTS_PUBLISHER_BOOT_MAP_REGIONS_H_
