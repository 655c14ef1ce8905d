// The record tool's side of the planner: maps painted into spans, planned by
// the freestanding library (planner/) the producing stage links,
// and written as text.
#include "tools/record/Plan.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "planner/VariableMtrrPlanner.h"
#include "tools/record/EffectiveMap.h"

namespace mtrr {
namespace {

// The spans not of the default type, as the library's regions.
std::vector<VARIABLE_MTRR_PLAN_REGION> RegionsOf(const RequestedMap &map) {
  std::vector<VARIABLE_MTRR_PLAN_REGION> regions;
  for (const Span &span : map.spans) {
    if (span.type != map.defaultType) {
      // Span ends are inclusive, so the length needs the + 1: 0xc0000000 to 0xcfffffff is
      // 0x10000000 bytes.
      regions.push_back({span.start, span.end - span.start + 1, span.type});
    }
  }
  return regions;
}

[[noreturn]] void PlannerFailed(const char *call, uintptr_t status) {
  throw std::logic_error(std::string(call) + " returned status " + Hex(status) + " for a resolved map");
}

std::vector<PlannedRange> RangesOf(const RequestedMap &map, const VARIABLE_MTRR_SETTINGS &settings, uint32_t count) {
  std::vector<PlannedRange> ranges;
  // Drops the low 12 bits, which hold the type in the base and the valid bit in the mask.
  const uint64_t mask = WidthMask(map.physBits) & ~(kPage - 1);
  // A contiguous mask is 2^physBits minus the size, so the subtraction recovers the size: at 36
  // bits, mask 0xfc0000000 gives 0x1000000000 - 0xfc0000000 = 0x40000000, 1G.
  for (uint32_t i = 0; i < count; i++) {
    ranges.push_back({settings.PhysBase[i] & mask, Bit(map.physBits) - (settings.PhysMask[i] & mask),
                      MtrrBaseType(settings.PhysBase[i])});
  }
  return ranges;
}

// Where the ranges give UC and the map asks for a cacheable type, neighbours
// of one type as one interval.
std::vector<Span> LostSpans(const RequestedMap &map, const std::vector<PlannedRange> &ranges) {
  // Neither the wanted type nor the set of covering ranges can change between two neighbouring
  // edges, so testing the address at each edge decides the whole piece.
  const uint64_t top = Bit(map.physBits);
  std::vector<uint64_t> edges;
  for (const Span &span : map.spans) {
    edges.push_back(span.start);
  }
  for (const PlannedRange &range : ranges) {
    edges.push_back(range.base);
    if (range.base + range.size < top) {
      edges.push_back(range.base + range.size);
    }
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<Span> lost;
  auto span = map.spans.begin();
  for (size_t i = 0; i < edges.size(); i++) {
    // Edges ascend and the first span starts at 0, so span only moves forward and ends up as the
    // one holding edges[i].
    while (std::next(span) != map.spans.end() && std::next(span)->start <= edges[i]) {
      ++span;
    }
    std::vector<uint8_t> types;
    for (const PlannedRange &range : ranges) {
      if (edges[i] >= range.base && edges[i] - range.base < range.size) {
        types.push_back(range.type);
      }
    }
    const std::optional<uint8_t> given = types.empty() ? map.defaultType : ResolveTypes(types);
    // An undefined overlap gives nullopt, which equals no type, so it would be listed as well.
    if (given == span->type) {
      continue;
    }
    const uint64_t end = i + 1 < edges.size() ? edges[i + 1] - 1 : top - 1;
    if (!lost.empty() && lost.back().end + 1 == edges[i] && lost.back().type == span->type) {
      lost.back().end = end;
    } else {
      lost.push_back({edges[i], end, span->type});
    }
  }
  return lost;
}

}  // namespace

RequestedMap PaintMap(unsigned physBits, uint8_t defaultType, const std::vector<Region> &regions) {
  // Each key starts a piece that runs to the next key (or the top).
  std::map<uint64_t, uint8_t> pieces = {{0, defaultType}};
  const uint64_t top = Bit(physBits);
  // Makes at a key without changing the type of any address: the piece holding it is split in two
  // with the same type. Key 0 is there from the start, so prev has an element to return.
  auto cut = [&](uint64_t at) {
    if (at < top) {
      const auto piece = std::prev(pieces.upper_bound(at));
      if (piece->first != at) {
        pieces.emplace(at, piece->second);
      }
    }
  };
  // Later regions paint over earlier ones. Each must start below the top; one that ends past it is
  // cut off there, and one of size 0 changes nothing.
  for (const Region &region : regions) {
    const uint64_t end = region.start + region.size;
    cut(region.start);
    // Cutting the end before erasing keeps the old type beyond the region. Painting UC at
    // 0x40000000 size 0x40000000 over WB from 0 to 4G leaves keys 0 WB, 0x40000000 UC and
    // 0x80000000 WB.
    cut(end);
    pieces.erase(pieces.find(region.start), end < top ? pieces.find(end) : pieces.end());
    pieces.emplace(region.start, region.type);
  }
  RequestedMap map;
  map.physBits = physBits;
  map.defaultType = defaultType;
  for (auto piece = pieces.begin(); piece != pieces.end(); ++piece) {
    const auto next = std::next(piece);
    const uint64_t end = next == pieces.end() ? top - 1 : next->first - 1;
    if (!map.spans.empty() && map.spans.back().type == piece->second) {
      map.spans.back().end = end;
    } else {
      map.spans.push_back({piece->first, end, piece->second});
    }
  }
  return map;
}

std::vector<PlannedRange> PlanExact(const RequestedMap &map) {
  const std::vector<VARIABLE_MTRR_PLAN_REGION> regions = RegionsOf(map);
  const uint8_t defaultType = map.defaultType;
  uintptr_t size = 0;
  uintptr_t count = 0;
  // With no scratch and no room for blocks this call is made for the scratch size alone, so too
  // small is the expected answer and any other status is an error.
  uintptr_t status = PlanVariableMtrrRanges(regions.data(), regions.size(), defaultType, map.physBits, nullptr, &size,
                                            nullptr, &count);
  if (status != VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL) {
    PlannerFailed("PlanVariableMtrrRanges", status);
  }
  std::vector<uint8_t> scratch(size);
  std::vector<VARIABLE_MTRR_PLAN_REGION> blocks(kSlots);
  for (;;) {
    // count goes in as the capacity and comes back as the number of blocks, so it has to be set
    // again before each try.
    count = blocks.size();
    status = PlanVariableMtrrRanges(regions.data(), regions.size(), defaultType, map.physBits, scratch.data(), &size,
                                    blocks.data(), &count);
    // Retries only when more blocks are needed than there is room for. Too small with a count that
    // fits would repeat without progress, so it leaves the loop and fails below.
    if (status != VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL || count <= blocks.size()) {
      break;
    }
    blocks.resize(count);
  }
  if (status != VARIABLE_MTRR_PLAN_SUCCESS) {
    PlannerFailed("PlanVariableMtrrRanges", status);
  }
  std::vector<PlannedRange> ranges;
  for (uintptr_t i = 0; i < count; i++) {
    ranges.push_back({blocks[i].Base, blocks[i].Length, blocks[i].Type});
  }
  return ranges;
}

std::optional<FitPlan> PlanFit(const RequestedMap &map, unsigned budget) {
  const std::vector<VARIABLE_MTRR_PLAN_REGION> regions = RegionsOf(map);
  VARIABLE_MTRR_SETTINGS settings;
  uint32_t count = 0;
  uint64_t lost = 0;
  uintptr_t size = 0;
  uintptr_t status = PlanVariableMtrrs(regions.data(), regions.size(), map.defaultType, map.physBits, budget, 1,
                                       nullptr, &size, &settings, &count, &lost);
  if (status != VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL) {
    PlannerFailed("PlanVariableMtrrs", status);
  }
  std::vector<uint8_t> scratch(size);
  status = PlanVariableMtrrs(regions.data(), regions.size(), map.defaultType, map.physBits, budget, 1, scratch.data(),
                             &size, &settings, &count, &lost);
  // A budget that is too small is an answer and not a failure, so this status alone becomes
  // nullopt.
  if (status == VARIABLE_MTRR_PLAN_OUT_OF_RESOURCES) {
    return std::nullopt;
  }
  if (status != VARIABLE_MTRR_PLAN_SUCCESS) {
    PlannerFailed("PlanVariableMtrrs", status);
  }
  FitPlan plan;
  plan.ranges = RangesOf(map, settings, count);
  plan.lostBytes = lost;
  plan.lost = LostSpans(map, plan.ranges);
  return plan;
}

std::string PlanText(const RequestedMap &map, const std::vector<PlannedRange> &ranges,
                     const std::vector<std::string> &comments) {
  std::string text;
  for (const std::string &comment : comments) {
    text += "# " + comment + "\n";
  }
  text += "phys-bits " + std::to_string(map.physBits) + "\ndefault-type " + TypeName(map.defaultType) + "\n";
  size_t baseWidth = 0;
  size_t sizeWidth = 0;
  for (const PlannedRange &range : ranges) {
    baseWidth = std::max(baseWidth, Hex(range.base).size());
    sizeWidth = std::max(sizeWidth, FormatSize(range.size).size());
  }
  for (const PlannedRange &range : ranges) {
    const std::string base = Hex(range.base);
    const std::string size = FormatSize(range.size);
    text += base;
    // One run of spaces pads the base on its right and the size on its left. With widths 10 and 4,
    // a base of 3 characters and a size of 2 get 10 - 3 + 2 + 4 - 2 = 11.
    text.append(baseWidth - base.size() + 2 + sizeWidth - size.size(), ' ');
    text += size + "  " + TypeName(range.type) + "\n";
  }
  return text;
}

std::string SpanList(const std::vector<Span> &spans, size_t limit) {
  std::string text;
  for (size_t i = 0; i < spans.size() && i < limit; i++) {
    text += (i ? ", " : "") + Hex(spans[i].start) + "-" + Hex(spans[i].end) + " (" + TypeName(spans[i].type) + ")";
  }
  if (spans.size() > limit) {
    text += " and " + std::to_string(spans.size() - limit) + " more";
  }
  return text;
}

}  // namespace mtrr
