// Until tests/bench, tests/planner and tests/fuzz/PlannerFuzzer.cpp include
// tools/record/Plan.h: the header moved there.
#ifndef TOOLS_PLAN_H_
#define TOOLS_PLAN_H_
#include "tools/record/Plan.h"
#endif  // TOOLS_PLAN_H_
