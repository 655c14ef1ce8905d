// Until tests/bench, tests/planner and tests/fuzz/PlannerFuzzer.cpp include
// the headers the map form and the planning moved to.
#ifndef TOOLS_PLAN_H_
#define TOOLS_PLAN_H_
#include "tools/forms/MapForm.h"
#include "tools/record/Plan.h"
#endif  // TOOLS_PLAN_H_
