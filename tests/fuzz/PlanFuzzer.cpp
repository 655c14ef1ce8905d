// Fuzzes plan: maps in the text form and maps built from random regions.
// A map is read or rejected with a one-line InputError naming the file. A
// read map is planned: the ranges must give it back at every address, as a
// separate walk over the ranges finds and, for a record that fits, as
// encode and the effective map find; over the budget the tool exits 1, and
// --fit's ranges must keep to the budget and give UC only where the map
// asks for a cacheable type, on as many bytes as it reports.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "tests/fuzz/ByteReader.h"
#include "tests/fuzz/PlanFuzzInput.h"
#include "tools/forms/BinaryForm.h"
#include "tools/forms/Input.h"
#include "tools/forms/MapForm.h"
#include "tools/record/EffectiveMap.h"
#include "tools/record/Plan.h"

namespace {

using namespace plan_fuzz;

constexpr char kFile[] = "fuzz.map";

[[noreturn]] void Fail(const std::string &what) {
  (void)std::fprintf(stderr, "plan fuzzer: %s\n", what.c_str());
  std::abort();
}

void Check(bool ok, const std::string &what) {
  if (!ok) {
    Fail(what);
  }
}

uint8_t TypeAt(const mtrr::RequestedMap &map, uint64_t address) {
  const auto at = std::upper_bound(map.spans.begin(), map.spans.end(), address,
                                   [](uint64_t a, const mtrr::Span &span) { return a < span.start; });
  return (at - 1)->type;
}

// What the ranges give at each address where anything changes, by the
// processor's rules applied to the ranges covering it.
std::vector<mtrr::Span> Walk(const mtrr::RequestedMap &map, const std::vector<mtrr::PlannedRange> &ranges) {
  const uint64_t top = mtrr::Bit(map.physBits);
  std::vector<uint64_t> edges;
  for (const mtrr::Span &span : map.spans) {
    edges.push_back(span.start);
  }
  for (const mtrr::PlannedRange &range : ranges) {
    Check(range.size >= mtrr::kPage && mtrr::IsPowerOfTwo(range.size) && range.base % range.size == 0 &&
              range.size <= top && range.base <= top - range.size,
          "a range that is no aligned block of the space: " + mtrr::Hex(range.base) + " " + mtrr::Hex(range.size));
    edges.push_back(range.base);
    if (range.base + range.size < top) {
      edges.push_back(range.base + range.size);
    }
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<mtrr::Span> spans;
  for (size_t i = 0; i < edges.size(); i++) {
    std::vector<uint8_t> types;
    for (const mtrr::PlannedRange &range : ranges) {
      if (edges[i] >= range.base && edges[i] - range.base < range.size) {
        types.push_back(range.type);
      }
    }
    const std::optional<uint8_t> type = types.empty() ? map.defaultType : mtrr::ResolveTypes(types);
    Check(type.has_value(), "ranges overlap with an undefined type at " + mtrr::Hex(edges[i]));
    const uint64_t end = i + 1 < edges.size() ? edges[i + 1] - 1 : top - 1;
    if (!spans.empty() && spans.back().type == *type) {
      spans.back().end = end;
    } else {
      spans.push_back({edges[i], end, *type});
    }
  }
  return spans;
}

void CheckThroughEncode(const mtrr::RequestedMap &map, const std::vector<mtrr::PlannedRange> &ranges,
                        const std::vector<mtrr::Span> &expected) {
  const std::string text = mtrr::PlanText(map, ranges);
  mtrr::LoadedRecord loaded;
  try {
    loaded = mtrr::ReadRecord(std::vector<uint8_t>(text.begin(), text.end()), "planned", {}).loaded;
  } catch (const mtrr::InputError &error) {
    Fail(std::string("encode rejects what plan wrote: ") + error.what() + "\n" + text);
  }
  Check(loaded.defaultType == map.defaultType, "the record lost its default type");
  const mtrr::MemoryMap effective = mtrr::EffectiveMap(loaded.record, mtrr::kSlots, map.physBits, map.defaultType);
  Check(effective.complete, "the record's map is not complete");
  std::vector<mtrr::Span> spans;
  for (const mtrr::MapInterval &interval : effective.intervals) {
    Check(interval.type.has_value(), "the record's map is undefined at " + mtrr::Hex(interval.start));
    if (!spans.empty() && spans.back().type == *interval.type) {
      spans.back().end = interval.end;
    } else {
      spans.push_back({interval.start, interval.end, *interval.type});
    }
  }
  Check(spans == expected, "the record's effective map differs from the ranges':\n" + text);
}

void Exercise(const mtrr::RequestedMap &map, unsigned budget) {
  const std::vector<mtrr::PlannedRange> exact = mtrr::PlanExact(map);
  Check(Walk(map, exact) == map.spans, "the exact plan does not give the map");
  Check(mtrr::PlanExact(map) == exact, "the same map planned twice differs");
  if (exact.size() <= mtrr::kSlots) {
    CheckThroughEncode(map, exact, map.spans);
  }
  // The tool exits 0 with the exact plan when it fits, else 1 or --fit.
  const std::optional<mtrr::FitPlan> fit = mtrr::PlanFit(map, budget);
  if (exact.size() <= budget) {
    Check(fit && fit->lostBytes == 0 && fit->ranges.size() == exact.size(), "--fit changed a map that fits");
    return;
  }
  if (!fit) {
    return;
  }
  Check(fit->ranges.size() <= budget, "--fit went over the budget");
  const std::vector<mtrr::Span> got = Walk(map, fit->ranges);
  std::vector<uint64_t> edges;
  for (const std::vector<mtrr::Span> *spans : {&got, &map.spans}) {
    for (const mtrr::Span &span : *spans) {
      edges.push_back(span.start);
    }
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  uint64_t lost = 0;
  std::vector<mtrr::Span> lostSpans;
  for (size_t i = 0; i < edges.size(); i++) {
    const uint64_t end = i + 1 < edges.size() ? edges[i + 1] - 1 : mtrr::Bit(map.physBits) - 1;
    const uint8_t wanted = TypeAt(map, edges[i]);
    const auto given = std::upper_bound(got.begin(), got.end(), edges[i],
                                        [](uint64_t a, const mtrr::Span &span) { return a < span.start; });
    const uint8_t type = (given - 1)->type;
    if (wanted == type) {
      continue;
    }
    Check(type == MTRR_CACHE_UNCACHEABLE && wanted != MTRR_CACHE_UNCACHEABLE,
          "--fit gives " + mtrr::TypeName(type) + " for " + mtrr::TypeName(wanted) + " at " + mtrr::Hex(edges[i]));
    lost += end - edges[i] + 1;
    if (!lostSpans.empty() && lostSpans.back().end + 1 == edges[i] && lostSpans.back().type == wanted) {
      lostSpans.back().end = end;
    } else {
      lostSpans.push_back({edges[i], end, wanted});
    }
  }
  Check(lost == fit->lostBytes && lost != 0,
        "--fit reports " + mtrr::Hex(fit->lostBytes) + " lost, the ranges lose " + mtrr::Hex(lost));
  Check(lostSpans == fit->lost, "--fit lists other lost intervals than its ranges lose");
  CheckThroughEncode(map, fit->ranges, got);
}

}  // namespace

// The input form is in PlanFuzzInput.h.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ByteReader in(data, size);
  const uint8_t mode = in.u8() % kModes;
  const uint8_t widthByte = in.u8();
  const uint8_t typeByte = in.u8();
  const unsigned budget = in.u8() % (mtrr::kSlots + 1);
  try {
    if (mode == kText) {
      const std::vector<uint8_t> bytes = in.rest();
      const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
      // Options as the command line passes them: any width, a defined type.
      const std::optional<unsigned> width = widthByte ? std::optional<unsigned>(widthByte) : std::nullopt;
      const std::optional<uint8_t> type =
          typeByte & 1 ? std::optional<uint8_t>(kTypes[(typeByte >> 1) % kTypeCount]) : std::nullopt;
      const mtrr::MapText parsed = mtrr::ParseMap(text, kFile);
      if (parsed.regions.size() > kMaxRegions) {
        return 0;
      }
      Exercise(mtrr::ResolveMap(parsed, width, type), budget);
      return 0;
    }
    const unsigned width = mtrr::kMinPhysBits + widthByte % (mtrr::kMaxPhysBits - mtrr::kMinPhysBits + 1);
    const uint64_t top = mtrr::Bit(width);
    std::vector<mtrr::Region> regions;
    while (!in.empty() && regions.size() < kMaxRegions) {
      // Starts on blocks of a random size, so that edges line up as in real maps.
      const unsigned shift = 12 + in.u8() % (width - 11);
      const uint64_t start = (uint64_t{in.u16()} << shift) & (top - 1);
      const uint64_t pages = uint64_t{in.u16()} + 1;
      const unsigned scale = in.u8() % (width - 11);
      const uint64_t wanted = 12 + scale + 17 < 64 ? pages << (12 + scale) : top;
      const uint64_t regionSize = std::min(wanted, top - start);
      regions.push_back({start, regionSize, kTypes[in.u8() % kTypeCount], static_cast<unsigned>(regions.size() + 1)});
    }
    Exercise(mtrr::PaintMap(width, kTypes[typeByte % kTypeCount], regions), budget);
  } catch (const mtrr::InputError &error) {
    // One printable line for each bad line of the map, each naming the file.
    const std::string message = error.what();
    for (size_t at = 0; at <= message.size();) {
      const size_t end = std::min(message.find('\n', at), message.size());
      const std::string line = message.substr(at, end - at);
      Check(line.rfind(std::string(kFile) + ":", 0) == 0, "rejection does not name the file: " + message);
      for (const char c : line) {
        Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "rejection is not printable lines: " + message);
      }
      at = end + 1;
    }
  } catch (const std::exception &error) {
    Fail(std::string("an exception other than InputError escaped: ") + error.what());
  }
  return 0;
}
