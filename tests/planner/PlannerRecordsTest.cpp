// The records of seeded random maps, exact and with Fit at several budgets,
// byte for byte as PlannerRecords.txt keeps them from the library before
// Fit's faster walk: a change of speed changes no plan.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/planner/PlannerRecords.h"

namespace {

struct Stored {
  std::string map;
  std::string exact;
  std::map<uint32_t, std::string> fit;  // by budget
};

std::vector<Stored> ReadFixture() {
  std::ifstream in(PLANNER_RECORDS_FIXTURE);
  std::vector<Stored> stored;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("map ", 0) == 0) {
      stored.push_back({line, "", {}});
    } else if (line.rfind("exact ", 0) == 0 && !stored.empty()) {
      stored.back().exact = line;
    } else if (line.rfind("fit ", 0) == 0 && !stored.empty()) {
      stored.back().fit[static_cast<uint32_t>(std::stoul(line.substr(4)))] = line;
    }
  }
  return stored;
}

// What follows the plan's name: status, count, lost bytes, record.
std::string Outcome(const std::string &line) {
  return line.substr(line.rfind("exact ", 0) == 0 ? 6 : line.find(' ', 4) + 1);
}

TEST(PlannerRecords, EveryStoredPlanIsTheRecordItWas) {
  const std::vector<Stored> stored = ReadFixture();
  ASSERT_GE(stored.size(), 160u) << "cannot read " << PLANNER_RECORDS_FIXTURE;
  size_t fitted = 0;
  for (const Stored &entry : stored) {
    const planner_records::Map map = planner_records::ParseMap(entry.map);
    ASSERT_EQ(planner_records::MapLine(map), entry.map);
    EXPECT_EQ(planner_records::PlanLine(map, 0), entry.exact) << entry.map;
    const std::string exact = Outcome(entry.exact);
    const auto exactCount = static_cast<uint32_t>(std::stoul(exact.substr(exact.find(' ') + 1)));
    for (const uint32_t budget : planner_records::kFitBudgets) {
      const std::string got = planner_records::PlanLine(map, budget);
      if (planner_records::FitPlans(exactCount, budget)) {
        ASSERT_EQ(entry.fit.count(budget), 1u) << "no fit " << budget << " line for " << entry.map;
        EXPECT_EQ(got, entry.fit.at(budget)) << entry.map;
        fitted++;
      } else {
        EXPECT_EQ(Outcome(got), exact) << "fit " << budget << " of " << entry.map;
      }
    }
  }
  EXPECT_GT(fitted, 2 * stored.size());
}

}  // namespace
