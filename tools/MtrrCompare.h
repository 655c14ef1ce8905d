// What two records program, range by range: a record against what an
// operating system reports it found in the registers (Linux's /proc/mtrr,
// read into a record), in the operating system's words.
#ifndef TOOLS_MTRR_COMPARE_H_
#define TOOLS_MTRR_COMPARE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/MtrrRecord.h"

namespace mtrr {

// The names Linux gives the memory types in /proc/mtrr and its messages:
// "uncachable", "write-combining", "write-through", "write-protect",
// "write-back", "?" for the others.
std::string LinuxTypeName(uint8_t type);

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

// A line per range ("range 1: 0xC0000000 1G uncachable: agrees"), then a
// summary; observedName is what the observed side is called ("Linux").
std::string FormatComparison(const std::vector<RangeComparison> &ranges, const std::string &observedName);

}  // namespace mtrr

#endif  // TOOLS_MTRR_COMPARE_H_
