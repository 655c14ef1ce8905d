// What a processor makes of a record's ranges: the memory type at every
// address, under its rules for overlapping ranges.
#ifndef TOOLS_RECORD_EFFECTIVE_MAP_H_
#define TOOLS_RECORD_EFFECTIVE_MAP_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/record/Record.h"

namespace mtrr {

// The type the ranges of these types give where they all apply, by
// CombineMtrrTypeList (cpu/MtrrMemoryType.h); nullopt when it is undefined.
std::optional<uint8_t> ResolveTypes(const std::vector<uint8_t> &types);

// An interval of the address space and what the valid ranges among the
// first count make of it.
struct MapInterval {
  uint64_t start = 0;
  uint64_t end = 0;             // last byte, inclusive
  std::optional<uint8_t> type;  // nullopt: the rules leave it undefined
  uint32_t ranges = 0;          // bit i set: range i covers the interval
};
struct MemoryMap {
  std::vector<MapInterval> intervals;
  bool complete = true;  // false when masks cut the space into too many pieces to list
};
constexpr size_t kMaxMapIntervals = 4096;
MemoryMap EffectiveMap(const Record &record, unsigned count, unsigned physBits, uint8_t defaultType,
                       size_t maxIntervals = kMaxMapIntervals);

}  // namespace mtrr

#endif  // TOOLS_RECORD_EFFECTIVE_MAP_H_
