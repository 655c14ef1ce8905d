// Fuzzes the planner library's call with arbitrary regions, budgets and
// widths. The scratch is exactly the size it asks for, at the end of an
// allocation (AddressSanitizer catches a byte read or written past it), and
// one byte less must be too small. A success must give the map the tool
// paints from the same regions, as the tool's effective-map code finds the
// record, in the fewest ranges; Fit may only turn cacheable memory UC, on as
// many bytes as it reports. The fewest ranges, and Fit's fewest lost bytes
// and ranges, come from the tool's planner before the library.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "planner/VariableMtrrPlanner.h"
#include "tests/fuzz/ByteReader.h"
#include "tests/fuzz/PlannerFuzzInput.h"
#include "tests/support/ToolPlanner.h"
#include "tools/record/EffectiveMap.h"
#include "tools/record/Plan.h"

namespace {

using namespace planner_fuzz;

[[noreturn]] void Fail(const std::string &what) {
  (void)std::fprintf(stderr, "planner fuzzer: %s\n", what.c_str());
  std::abort();
}

void Check(bool ok, const std::string &what) {
  if (!ok) {
    Fail(what);
  }
}

bool Valid(const std::vector<VARIABLE_MTRR_PLAN_REGION> &regions, unsigned width, uint8_t defaultType,
           unsigned budget) {
  const uint64_t top = mtrr::Bit(width);
  bool valid = IsDefinedMtrrType(defaultType) && budget <= VARIABLE_MTRR_SETTINGS_SLOTS;
  for (const VARIABLE_MTRR_PLAN_REGION &region : regions) {
    valid = valid && region.Base % mtrr::kPage == 0 && region.Length != 0 && region.Length % mtrr::kPage == 0 &&
            region.Length <= top && region.Base <= top - region.Length && IsDefinedMtrrType(region.Type);
  }
  return valid;
}

// The record as spans of one type over [0, 2^width), by the tool's
// effective-map code. Below 32 bits the masks get the bits up to 32, which
// keeps each range where it is and nothing above the width.
std::vector<mtrr::Span> EffectiveSpans(const VARIABLE_MTRR_SETTINGS &settings, uint32_t count, unsigned width,
                                       uint8_t defaultType) {
  mtrr::Record record;
  const unsigned bits = width < mtrr::kMinPhysBits ? mtrr::kMinPhysBits : width;
  const uint64_t above = mtrr::WidthMask(bits) & ~mtrr::WidthMask(width);
  for (uint32_t i = 0; i < count; i++) {
    record.base[i] = settings.PhysBase[i];
    record.mask[i] = settings.PhysMask[i] | above;
  }
  const mtrr::MemoryMap effective = mtrr::EffectiveMap(record, mtrr::kSlots, bits, defaultType);
  Check(effective.complete, "the record's map is not complete");
  std::vector<mtrr::Span> spans;
  for (const mtrr::MapInterval &interval : effective.intervals) {
    if (interval.start > mtrr::WidthMask(width)) {
      break;
    }
    Check(interval.type.has_value(), "the record's map is undefined at " + mtrr::Hex(interval.start));
    const uint64_t end = std::min(interval.end, mtrr::WidthMask(width));
    if (!spans.empty() && spans.back().type == *interval.type) {
      spans.back().end = end;
    } else {
      spans.push_back({interval.start, end, *interval.type});
    }
  }
  return spans;
}

uint8_t TypeAt(const std::vector<mtrr::Span> &spans, uint64_t address) {
  const auto at = std::upper_bound(spans.begin(), spans.end(), address,
                                   [](uint64_t a, const mtrr::Span &span) { return a < span.start; });
  return (at - 1)->type;
}

// Fit's record against the map: where they differ the map asks for a
// cacheable type and the record gives UC; the bytes add up to lost.
void CheckFit(const std::vector<mtrr::Span> &wanted, const std::vector<mtrr::Span> &got, uint64_t lost) {
  std::vector<uint64_t> edges;
  for (const std::vector<mtrr::Span> *spans : {&wanted, &got}) {
    for (const mtrr::Span &span : *spans) {
      edges.push_back(span.start);
    }
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  uint64_t differ = 0;
  for (size_t i = 0; i < edges.size(); i++) {
    const uint64_t end = i + 1 < edges.size() ? edges[i + 1] - 1 : wanted.back().end;
    const uint8_t want = TypeAt(wanted, edges[i]);
    const uint8_t given = TypeAt(got, edges[i]);
    if (want != given) {
      Check(given == MTRR_CACHE_UNCACHEABLE && want != MTRR_CACHE_UNCACHEABLE,
            "Fit gives " + mtrr::TypeName(given) + " for " + mtrr::TypeName(want) + " at " + mtrr::Hex(edges[i]));
      differ += end - edges[i] + 1;
    }
  }
  Check(differ == lost && lost != 0, "Fit reports " + mtrr::Hex(lost) + " lost, its record loses " + mtrr::Hex(differ));
}

void CheckRecordForm(const VARIABLE_MTRR_SETTINGS &settings, uint32_t count, unsigned width) {
  Check(count <= VARIABLE_MTRR_SETTINGS_SLOTS && settings.HeaderWord == 0, "more ranges than slots, or a header");
  for (uint32_t i = 0; i < VARIABLE_MTRR_SETTINGS_SLOTS; i++) {
    if (i >= count) {
      Check(settings.PhysBase[i] == 0 && settings.PhysMask[i] == 0, "a slot past the ranges is not zero");
      continue;
    }
    Check((settings.PhysMask[i] & MTRR_PHYSMASK_VALID) != 0, "a range is not valid");
    Check((settings.PhysMask[i] & ~(mtrr::WidthMask(width) & ~0xFFFULL) & ~MTRR_PHYSMASK_VALID) == 0 &&
              (settings.PhysBase[i] & ~mtrr::WidthMask(width)) == 0,
          "a range has bits above the width or reserved bits");
  }
}

struct Inputs {
  std::vector<VARIABLE_MTRR_PLAN_REGION> regions;
  unsigned width;
  uint8_t defaultType;
  unsigned budget;
  uint8_t flags;
};

Inputs Read(const uint8_t *data, size_t size) {
  ByteReader in(data, size);
  Inputs inputs;
  inputs.width = 12 + in.u8() % 41u;
  inputs.defaultType = in.u8() % 8u;
  inputs.budget = in.u8() % 22u;
  inputs.flags = in.u8();
  const uint64_t top = mtrr::Bit(inputs.width);
  while (!in.empty() && inputs.regions.size() < kMaxRegions) {
    const uint8_t kind = in.u8();
    VARIABLE_MTRR_PLAN_REGION region;
    if (kind & kRaw) {
      region.Base = in.u64();
      region.Length = in.u64();
    } else {
      const unsigned shift = 12 + kind % (inputs.width - 11);
      region.Base = (uint64_t{in.u16()} << shift) & (top - 1);
      const uint64_t pages = uint64_t{in.u16()} + 1;
      const unsigned scale = 12 + in.u8() % (inputs.width - 11);
      const uint64_t length = scale + 17 < 64 ? pages << scale : top;
      region.Length = std::min(length, top - region.Base);
    }
    region.Type = in.u8() % 8u;
    inputs.regions.push_back(region);
  }
  return inputs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Inputs in = Read(data, size);
  const uint8_t fit = in.flags & kFit;
  const bool valid = Valid(in.regions, in.width, in.defaultType, in.budget);
  auto plan = [&](void *scratch, uintptr_t *scratchSize, VARIABLE_MTRR_SETTINGS *settings, uint32_t *count,
                  uint64_t *lost) {
    return PlanVariableMtrrs(in.regions.data(), in.regions.size(), in.defaultType, in.width, in.budget, fit, scratch,
                             scratchSize, settings, count, lost);
  };
  VARIABLE_MTRR_SETTINGS settings;
  std::memset(&settings, 0xA5, sizeof settings);
  const VARIABLE_MTRR_SETTINGS untouched = settings;
  uint32_t count = 0;
  uint64_t lost = 0;
  uintptr_t needed = 0;
  uintptr_t status = plan(nullptr, &needed, &settings, &count, &lost);
  if (!valid) {
    Check(status == VARIABLE_MTRR_PLAN_INVALID_PARAMETER, "an invalid call was not refused");
    return 0;
  }
  Check(status == VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL && needed > 0, "no scratch size asked for");

  // One byte less, then exactly the size, each ending where its allocation does.
  const size_t offset = in.flags & kUnaligned ? 1 : 0;
  for (const uintptr_t given : {needed - 1, needed}) {
    std::unique_ptr<uint8_t[]> block(new uint8_t[given + offset]);
    uintptr_t scratchSize = given;
    status = plan(block.get() + offset, &scratchSize, &settings, &count, &lost);
    if (given < needed) {
      Check(status == VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL && scratchSize == needed, "a short scratch was taken");
      Check(std::memcmp(&settings, &untouched, sizeof settings) == 0, "a short scratch wrote the record");
    }
  }

  const mtrr::RequestedMap map = mtrr::PaintMap(in.width, in.defaultType, [&] {
    std::vector<mtrr::Region> regions;
    for (const VARIABLE_MTRR_PLAN_REGION &region : in.regions) {
      regions.push_back({region.Base, region.Length, region.Type, 0});
    }
    return regions;
  }());
  const size_t minimum = tool_planner::PlanExact(map).size();
  if (status == VARIABLE_MTRR_PLAN_OUT_OF_RESOURCES) {
    Check(count == minimum && minimum > in.budget, "out of resources with a map that fits");
    Check(std::memcmp(&settings, &untouched, sizeof settings) == 0, "a failed plan wrote the record");
    return 0;
  }
  Check(status == VARIABLE_MTRR_PLAN_SUCCESS, "an unexpected status " + mtrr::Hex(status));
  CheckRecordForm(settings, count, in.width);
  const std::vector<mtrr::Span> got = EffectiveSpans(settings, count, in.width, in.defaultType);
  if (minimum <= in.budget) {
    Check(count == minimum && lost == 0, "not the fewest ranges, or bytes lost");
    Check(got == map.spans, "the record does not give the map");
  } else {
    Check(fit && count <= in.budget, "over the budget");
    CheckFit(map.spans, got, lost);
    const std::optional<mtrr::FitPlan> fewest = tool_planner::PlanFit(map, in.budget);
    Check(fewest && fewest->lostBytes == lost && fewest->ranges.size() == count,
          "Fit loses more bytes, or spends more ranges, than it needs");
  }

  // The same call again gives the same record.
  std::unique_ptr<uint8_t[]> again(new uint8_t[needed]);
  VARIABLE_MTRR_SETTINGS second;
  uint32_t secondCount = 0;
  uintptr_t scratchSize = needed;
  Check(plan(again.get(), &scratchSize, &second, &secondCount, nullptr) == VARIABLE_MTRR_PLAN_SUCCESS &&
            secondCount == count && std::memcmp(&second, &settings, sizeof settings) == 0,
        "the same call gave another record");
  return 0;
}
