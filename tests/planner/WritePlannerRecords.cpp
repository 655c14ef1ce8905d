// Writes the fixture of the planner's records, PlannerRecords.txt, from maps
// of a seeded generator: the records the library gives today, which the test
// holds every later library to. Run it only where a plan is meant to change:
//   build/host/tests/planner/write_planner_records > tests/planner/PlannerRecords.txt
#include <cstdint>
#include <cstdio>

#include "tests/planner/PlannerRecords.h"

namespace {

uint64_t gState = 24;

uint64_t Next() {  // splitmix64
  uint64_t z = (gState += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

constexpr uint8_t kTypes[] = {0, 1, 4, 5, 6};
constexpr unsigned kMaps = 160;

// Regions on blocks of random sizes, so that edges line up as in real maps;
// every 8th map has up to 40 regions, the rest up to 14.
planner_records::Map RandomMap(unsigned index) {
  planner_records::Map map;
  map.width = 32 + static_cast<uint32_t>(Next() % 21);
  map.defaultType = kTypes[Next() % 5];
  const uint64_t top = uint64_t{1} << map.width;
  const unsigned count = 1 + static_cast<unsigned>(Next() % (index % 8 == 0 ? 40 : 14));
  for (unsigned i = 0; i < count; i++) {
    const uint32_t grain = 12 + static_cast<uint32_t>(Next() % (map.width - 11));
    const uint64_t start = ((Next() % 64) << grain) & (top - 1);
    uint64_t length = (1 + Next() % 8) << (12 + Next() % (grain - 11));
    if (length > top - start) {
      length = top - start;
    }
    map.regions.push_back({start, length, kTypes[Next() % 5]});
  }
  return map;
}

// As many regions as planner_bench's largest maps, edges 4 KiB past the
// starts of equal blocks: the most split blocks, more than Fit's pool holds.
planner_records::Map BlockMap(unsigned count, uint32_t width) {
  unsigned shift = 0;
  while ((1u << shift) < 2 * count) {
    shift++;
  }
  planner_records::Map map;
  map.width = width;
  map.defaultType = 0;
  for (uint64_t i = 0; i < count; i++) {
    map.regions.push_back(
        {(2 * i << (width - shift)) + 4096, uint64_t{1} << (width - shift), static_cast<uint8_t>(i % 2 ? 1 : 6)});
  }
  return map;
}

void Write(const planner_records::Map &map) {
  std::printf("%s\n", planner_records::MapLine(map).c_str());
  const std::string exact = planner_records::PlanLine(map, 0);
  std::printf("%s\n", exact.c_str());
  const uint32_t exactCount = static_cast<uint32_t>(std::stoul(exact.substr(exact.find(' ', 6) + 1)));
  for (const uint32_t budget : planner_records::kFitBudgets) {
    if (planner_records::FitPlans(exactCount, budget)) {
      std::printf("%s\n", planner_records::PlanLine(map, budget).c_str());
    }
  }
}

}  // namespace

int main() {
  std::printf(
      "# The planner's records for %u seeded random maps (tests/planner/PlannerRecords.h has the form),\n"
      "# written by tests/planner/WritePlannerRecords.cpp.\n",
      kMaps);
  for (unsigned index = 0; index < kMaps; index++) {
    Write(RandomMap(index));
  }
  Write(BlockMap(128, 52));
  Write(BlockMap(96, 44));
  return 0;
}
