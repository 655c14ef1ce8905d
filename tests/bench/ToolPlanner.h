// The record tool's planner before the planner library, for the bench and
// the planner fuzzer.
#ifndef TESTS_BENCH_TOOL_PLANNER_H_
#define TESTS_BENCH_TOOL_PLANNER_H_

#include <optional>
#include <vector>

#include "tools/record/Plan.h"

namespace tool_planner {

std::vector<mtrr::PlannedRange> PlanExact(const mtrr::RequestedMap &map);
std::optional<mtrr::FitPlan> PlanFit(const mtrr::RequestedMap &map, unsigned budget);

}  // namespace tool_planner

#endif  // TESTS_BENCH_TOOL_PLANNER_H_
