// plan from a map's text to the record's text, on maps of 1, 8 and 32
// regions at 52 bits: the exact plan, and --fit at a budget of 8. The maps
// are the same on every run; each row's counters give the map's spans and
// the ranges the plan takes (exact) or keeps and the bytes it gives up (fit).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/forms/MapForm.h"
#include "tools/record/Plan.h"

namespace {

constexpr unsigned kPhysBits = 52;
constexpr unsigned kBudget = 8;

uint64_t Next(uint64_t &state) {  // splitmix64
  uint64_t z = (state += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

// Regions one after another up the address space, each of a random
// cacheable type, granularity (4K to 16G) and size, with UC gaps between
// some of them: a map of n regions has up to 2n + 1 spans.
std::string MapText(unsigned regions) {
  uint64_t state = regions;
  const char *const types[] = {"WC", "WT", "WP", "WB"};
  std::string text = "phys-bits 52\ndefault-type UC\n";
  uint64_t cursor = 0;
  for (unsigned i = 0; i < regions; i++) {
    const unsigned grain = 12 + static_cast<unsigned>(Next(state) % 23);
    cursor += (Next(state) % 3) << grain;
    cursor = (cursor + (uint64_t{1} << grain) - 1) >> grain << grain;
    const uint64_t size = (1 + Next(state) % 8) << grain;
    text += std::to_string(cursor) + " " + std::to_string(size) + " " + types[Next(state) % 4] + "\n";
    cursor += size;
  }
  return text;
}

void Plan(benchmark::State &state, bool fit) {
  const std::string text = MapText(static_cast<unsigned>(state.range(0)));
  size_t ranges = 0;
  uint64_t lost = 0;
  size_t spans = 0;
  for (auto _ : state) {
    const mtrr::RequestedMap map = mtrr::ResolveMap(mtrr::ParseMap(text, "bench.map"), std::nullopt, std::nullopt);
    spans = map.spans.size();
    if (fit) {
      const std::optional<mtrr::FitPlan> plan = mtrr::PlanFit(map, kBudget);
      ranges = plan ? plan->ranges.size() : 0;
      lost = plan ? plan->lostBytes : 0;
      benchmark::DoNotOptimize(mtrr::PlanText(map, plan ? plan->ranges : std::vector<mtrr::PlannedRange>{}));
    } else {
      const std::vector<mtrr::PlannedRange> plan = mtrr::PlanExact(map);
      ranges = plan.size();
      benchmark::DoNotOptimize(mtrr::PlanText(map, plan));
    }
  }
  state.counters["spans"] = static_cast<double>(spans);
  state.counters["ranges"] = static_cast<double>(ranges);
  if (fit) {
    state.counters["lost_MiB"] = static_cast<double>(lost >> 20);
  }
}

}  // namespace

BENCHMARK_CAPTURE(Plan, exact, false)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Plan, fit_budget_8, true)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
