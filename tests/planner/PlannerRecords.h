// The planner's records as lines of text, for the fixture of today's outputs
// (PlannerRecords.txt) and the program that wrote it. A map's line, then the
// line of each plan of it:
//   map WIDTH DEFAULT BASE+LENGTH:TYPE...
//   exact STATUS COUNT LOST BASE/MASK...
//   fit BUDGET STATUS COUNT LOST BASE/MASK...
// in hex but for WIDTH, DEFAULT, TYPE, BUDGET and COUNT; STATUS without its
// error bit; one BASE/MASK for each of the record's 20 slots that is not 0.
#ifndef TESTS_PLANNER_PLANNER_RECORDS_H_
#define TESTS_PLANNER_PLANNER_RECORDS_H_

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "planner/VariableMtrrPlanner.h"

namespace planner_records {

struct Map {
  uint32_t width = 0;
  uint8_t defaultType = 0;
  std::vector<VARIABLE_MTRR_PLAN_REGION> regions;
};

// The exact plan with the record's 20 ranges, and Fit at these budgets.
constexpr uint32_t kFitBudgets[] = {1, 3, 6, 10, 20};

inline std::string Hex(uint64_t value) {
  char text[20];
  (void)std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

inline std::string MapLine(const Map &map) {
  std::string line = "map " + std::to_string(map.width) + " " + std::to_string(map.defaultType);
  for (const VARIABLE_MTRR_PLAN_REGION &region : map.regions) {
    line += " " + Hex(region.Base) + "+" + Hex(region.Length) + ":" + std::to_string(region.Type);
  }
  return line;
}

// "exact" (budget 0) or "fit BUDGET", and what the call gave.
inline std::string PlanLine(const Map &map, uint32_t budget) {
  const uint8_t fit = budget != 0;
  const uint32_t rangeBudget = fit ? budget : VARIABLE_MTRR_SETTINGS_SLOTS;
  uintptr_t size = 0;
  VARIABLE_MTRR_SETTINGS settings{};
  uint32_t count = 0;
  uint64_t lost = 0;
  uintptr_t status = PlanVariableMtrrs(map.regions.data(), map.regions.size(), map.defaultType, map.width, rangeBudget,
                                       fit, nullptr, &size, &settings, &count, &lost);
  std::vector<uint8_t> scratch(size);
  if (status == VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL) {
    status = PlanVariableMtrrs(map.regions.data(), map.regions.size(), map.defaultType, map.width, rangeBudget, fit,
                               scratch.data(), &size, &settings, &count, &lost);
  }
  std::string line = fit ? "fit " + std::to_string(budget) : "exact";
  line += " " + Hex(status & ~VARIABLE_MTRR_PLAN_ERROR_BIT) + " " + std::to_string(count) + " " +
          Hex(status == VARIABLE_MTRR_PLAN_SUCCESS ? lost : 0);
  if (status == VARIABLE_MTRR_PLAN_SUCCESS) {
    if (settings.HeaderWord != 0) {
      line += " header " + Hex(settings.HeaderWord);
    }
    for (uint32_t slot = 0; slot < VARIABLE_MTRR_SETTINGS_SLOTS; slot++) {
      if (settings.PhysBase[slot] != 0 || settings.PhysMask[slot] != 0) {
        line += " " + Hex(settings.PhysBase[slot]) + "/" + Hex(settings.PhysMask[slot]);
      }
    }
  }
  return line;
}

// The fit lines worth keeping: those whose exact plan is over the budget
// (under it, Fit gives the exact record, which the test checks apart).
inline bool FitPlans(uint32_t exactCount, uint32_t budget) { return exactCount > budget; }

inline Map ParseMap(const std::string &line) {
  std::istringstream in(line);
  std::string word;
  Map map;
  unsigned defaultType = 0;
  in >> word >> map.width >> defaultType;
  map.defaultType = static_cast<uint8_t>(defaultType);
  while (in >> word) {
    const size_t plus = word.find('+');
    const size_t colon = word.find(':');
    map.regions.push_back({std::stoull(word.substr(0, plus), nullptr, 16),
                           std::stoull(word.substr(plus + 1, colon - plus - 1), nullptr, 16),
                           static_cast<uint8_t>(std::stoul(word.substr(colon + 1)))});
  }
  return map;
}

}  // namespace planner_records

#endif  // TESTS_PLANNER_PLANNER_RECORDS_H_
