// The record tool's planner before the planner library, kept as the
// reference the planner fuzzer and the planner benchmark compare it with.
#ifndef TESTS_SUPPORT_TOOL_PLANNER_H_
#define TESTS_SUPPORT_TOOL_PLANNER_H_

#include <optional>
#include <vector>

#include "tools/record/Plan.h"

namespace tool_planner {

std::vector<mtrr::PlannedRange> PlanExact(const mtrr::RequestedMap &map);
std::optional<mtrr::FitPlan> PlanFit(const mtrr::RequestedMap &map, unsigned budget);

}  // namespace tool_planner

#endif  // TESTS_SUPPORT_TOOL_PLANNER_H_
