// What two records program, range by range, and where two maps differ. Meant for
// a record against what an operating system reports it found in the
// registers (Linux's /proc/mtrr, read as a record), so ranges are described
// in Linux's words.
#ifndef TOOLS_RECORD_COMPARE_H_
#define TOOLS_RECORD_COMPARE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/record/EffectiveMap.h"
#include "tools/record/Record.h"

namespace mtrr {

// One valid range as a processor applies it.
struct AppliedRange {
  uint64_t address = 0;
  std::optional<uint64_t> size;  // nullopt: the mask is not contiguous
  uint8_t type = 0;
  bool operator==(const AppliedRange &other) const {
    return address == other.address && size == other.size && type == other.type;
  }
};

struct RangeComparison {
  unsigned index = 0;
  std::optional<AppliedRange> expected;  // nullopt: disabled
  std::optional<AppliedRange> observed;
  bool agrees() const { return expected == observed; }
};

// Ranges 0 to count - 1 (at most 20) that either record has valid, each
// record read at its own width.
std::vector<RangeComparison> CompareRanges(const Record &expected, unsigned expectedBits, const Record &observed,
                                           unsigned observedBits, unsigned count);

// A line per range ("range 1: 0xc0000000 1G uncachable: agrees"), then a
// summary; observedName is what the observed side is called ("Linux").
std::string FormatComparison(const std::vector<RangeComparison> &ranges, const std::string &observedName);

// An interval where two maps give different types (nullopt: undefined).
struct MapDifference {
  uint64_t start = 0;
  uint64_t end = 0;  // last byte, inclusive
  std::optional<uint8_t> first;
  std::optional<uint8_t> second;
};

// The intervals where maps a and b, each the whole address space, differ;
// neighbours with the same pair of types are one. An address either map
// leaves undefined differs, as no type is known there.
std::vector<MapDifference> CompareMaps(const MemoryMap &a, const MemoryMap &b);

// The table of differences, first and second the columns' names, at most
// maxRows rows.
std::string FormatMapDifferences(const std::vector<MapDifference> &differences, unsigned physBits,
                                 const std::string &first, const std::string &second, size_t maxRows = SIZE_MAX);

}  // namespace mtrr

#endif  // TOOLS_RECORD_COMPARE_H_
