// plan: from the memory map a person wants to the fewest variable ranges
// that give it, exactly, under the processor's rules for overlaps; or, with a
// budget too small for that, the ranges that give up caching on the fewest
// bytes.
#ifndef TOOLS_RECORD_PLAN_H_
#define TOOLS_RECORD_PLAN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/record/Record.h"

namespace mtrr {

// One line of a map: START SIZE TYPE.
struct Region {
  uint64_t start = 0;
  uint64_t size = 0;
  uint8_t type = 0;
  unsigned line = 0;
};

// A piece of the address space and the type it has or should have.
struct Span {
  uint64_t start = 0;
  uint64_t end = 0;  // last byte, inclusive
  uint8_t type = 0;

  bool operator==(const Span &other) const { return start == other.start && end == other.end && type == other.type; }
};

// The memory type at every address of [0, 2^physBits): spans in address
// order, covering it all, neighbours of different types.
struct RequestedMap {
  unsigned physBits = 0;
  uint8_t defaultType = MTRR_CACHE_UNCACHEABLE;
  std::vector<Span> spans;
};

// The spans of a map as a person would write them, painted in order over
// the default type. Any width from 12 bits (one page) up to 52.
RequestedMap PaintMap(unsigned physBits, uint8_t defaultType, const std::vector<Region> &regions);

// An aligned power-of-two block of one type: one variable range.
struct PlannedRange {
  uint64_t base = 0;
  uint64_t size = 0;
  uint8_t type = 0;

  bool operator==(const PlannedRange &other) const {
    return base == other.base && size == other.size && type == other.type;
  }
};

// The fewest ranges whose effective map is the map at every address, in
// address order (an enclosing range before the ranges inside it).
std::vector<PlannedRange> PlanExact(const RequestedMap &map);

struct FitPlan {
  std::vector<PlannedRange> ranges;
  uint64_t lostBytes = 0;
  std::vector<Span> lost;  // where the map asks for the span's type and the ranges give UC
};
// At most budget ranges that differ from the map only where it asks for a
// cacheable type and they give UC, on the fewest bytes (then with the fewest
// ranges). nullopt when no such ranges exist: the budget does not even
// cover the uncached memory.
std::optional<FitPlan> PlanFit(const RequestedMap &map, unsigned budget);

// The record in the text form encode reads: phys-bits, default-type, then
// one line per range; comment lines (without their '#') go first.
std::string PlanText(const RequestedMap &map, const std::vector<PlannedRange> &ranges,
                     const std::vector<std::string> &comments = {});

// "0xc0000000-0xcfffffff WB, ..." for spans, at most limit of them named.
std::string SpanList(const std::vector<Span> &spans, size_t limit);

}  // namespace mtrr

#endif  // TOOLS_RECORD_PLAN_H_
