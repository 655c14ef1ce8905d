// The planner's stages as its C API calls them: the input checks and the
// painting, the scratch layout, the exact plan and Fit.
#ifndef PLANNER_PLANNER_STAGES_H_
#define PLANNER_PLANNER_STAGES_H_

#include "planner/PlannerState.h"

namespace planner {

// Where everything lives in the scratch, from its first 8-byte boundary:
// the edges (then span starts), a type for each, and one area that holds
// the painting's links and then the planner's tables and choices.
struct LAYOUT {
  uint64_t Edges;  // most edges of the painted pieces
  uint64_t TypesOffset;
  uint64_t WorkOffset;
  uint64_t NodeOffset;
  uint32_t FitPending;
  uint64_t FitIndexOffset;  // after the exact pass's area: a lossless block's
                            // exact solve leaves the pool alone
  uint32_t FitPoolDepth;
  uint32_t FitIndexBits;
  uint64_t FitPoolOffset;
  uint64_t FitPoolWords;
  uint64_t FitEndsOffset;
  uint64_t Total;  // the bytes to ask for, alignment slack included
};

constexpr uint64_t kMaxRegions = 1ULL << 40;  // beyond: no scratch could hold it

// The bytes of Count regions, or all of memory for a count no memory holds.
inline uint64_t RegionBytes(uintptr_t Count) {
  const uint64_t Wide = Count;  // widened first: on IA-32 every count is below the bound
  return Wide < kMaxRegions ? Wide * sizeof(VARIABLE_MTRR_PLAN_REGION) : ~0ULL;
}

// Bytes the caller lends or takes back: an input or an out-parameter.
struct MEMORY_BLOCK {
  const void *Start;
  uint64_t Bytes;
};

struct REQUEST {
  const VARIABLE_MTRR_PLAN_REGION *Regions;
  uintptr_t RegionCount;
  uint8_t DefaultType;
  uint32_t Width;
  uint32_t Budget;
  bool Fit;
};
// Input checks and painting (Painting.cpp).
uintptr_t PaintSpans(const VARIABLE_MTRR_PLAN_REGION *Regions, uintptr_t RegionCount, uint8_t DefaultType, uint64_t Top,
                     uint64_t *Edges, uint8_t *Types, uintptr_t *Next);
[[nodiscard]] bool ApartFromScratch(const void *Scratch, const uintptr_t *ScratchSize, const MEMORY_BLOCK *Blocks,
                                    uint32_t Count);
[[nodiscard]] bool RegionsValid(const REQUEST *Request, const void *Scratch);

// The scratch layout (ScratchLayout.cpp).
LAYOUT Layout(uintptr_t RegionCount, uint32_t Width, uint32_t Budget, bool Fit);

// The exact plan (ExactPlan.cpp).
uint8_t UniformExactChoice(const PLANNER *Planner, uint8_t Type, uint32_t Class, bool *Possible);
void SolveBlock(PLANNER *Planner, uint64_t Start, uint32_t Level, uint32_t Out);
void WalkExact(PLANNER *Planner, RANGE_SINK *Sink, uint64_t Start, uint32_t Top, uint8_t Class);
void WalkExactPlan(PLANNER *Planner, RANGE_SINK *Sink);

// Fit (FitPlan.cpp).
void SetUniformKinds(PLANNER *Planner);
uint64_t SolveFit(PLANNER *Planner);
void WalkFitPlan(PLANNER *Planner, RANGE_SINK *Sink);

}  // namespace planner

#endif  // PLANNER_PLANNER_STAGES_H_
