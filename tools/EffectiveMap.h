// Until tests/bench, tests/planner and tests/fuzz/PlannerFuzzer.cpp include
// tools/record/EffectiveMap.h: the header moved there.
#ifndef TOOLS_EFFECTIVE_MAP_H_
#define TOOLS_EFFECTIVE_MAP_H_
#include "tools/record/EffectiveMap.h"
#endif  // TOOLS_EFFECTIVE_MAP_H_
