// The planner is a dynamic program over the binary tree of aligned blocks.
// Ranges are aligned blocks, so two of them are nested or apart, and the type
// at an address depends only on the types of the ranges on its path from the
// root. A block's cost is computed for each class of types the enclosing
// ranges impose (nothing, one type, an undefined mix): seven classes, which
// the processor's rules keep apart exactly. Only blocks that hold a change of
// type are split, at most (boundaries x width) of them.
//
// Memory comes from the caller's scratch alone. The exact plan keeps each
// split block's choices in 3 bytes, in the order a walk visits them; the
// walk then reads them back one after another. Fit's costs are rows by
// count of ranges, each worked out only to where it stops falling (a block
// spends no more than its own least needs), and once for classes whose rows
// are the same. Fit's first solve keeps every block's rows its scratch has
// room for, the levels nearest the root first; the walk solves again only
// the halves of a block it spends a range in that it does not find kept,
// and keeps what it visits next. A block that loses nothing is walked as
// the exact plan.
//
// Both passes are loops over an explicit stack, one entry per level.
#include "planner/VariableMtrrPlanner.h"

#include "planner/PlannerStages.h"

using namespace planner;

namespace {

// The exact pass's tables and choices and Fit's tables, pool and index in
// the work area, where Place puts them; nothing kept yet.
void PlaceTables(PLANNER *Planner, const LAYOUT *Place, uint8_t *Work) {
  Planner->ExactTables = reinterpret_cast<uint32_t *>(Work);
  Planner->Nodes = Work + Place->NodeOffset;
  Planner->NodeCount = 0;
  Planner->FitTables = reinterpret_cast<uint64_t *>(Work);
  Planner->FitEnds = Work + Place->FitEndsOffset;
  Planner->FitPending = Place->FitPending;
  Planner->FitPoolDepth = Place->FitPoolDepth;
  Planner->FitIndex = reinterpret_cast<uint16_t *>(Work + Place->FitIndexOffset);
  Planner->FitIndexBits = Place->FitIndexBits;
  Planner->FitPool = reinterpret_cast<uint64_t *>(Work + Place->FitPoolOffset);
  Planner->FitPoolWords = static_cast<uintptr_t>(Place->FitPoolWords);
  Planner->FitPoolUsed = 0;
  Planner->FitKeepBase = 0;
  Planner->KeepAll = false;
  Planner->Capture = false;
}

// Checks the scratch, paints the map and solves it exactly: *Minimum is the
// fewest ranges that give it. The planner is ready to walk.
[[nodiscard]] uintptr_t Prepare(const REQUEST *Request, void *Scratch, uintptr_t *ScratchSize, PLANNER *Planner,
                                uint32_t *Minimum) {
  if (ScratchSize == nullptr || Request->Width < VARIABLE_MTRR_PLAN_MIN_PHYS_ADDRESS_BITS ||
      Request->Width > VARIABLE_MTRR_PLAN_MAX_PHYS_ADDRESS_BITS ||
      Request->Budget > VARIABLE_MTRR_PLAN_MAX_RANGE_BUDGET || !IsPlanType(Request->DefaultType) ||
      !RegionsValid(Request, Scratch)) {
    return VARIABLE_MTRR_PLAN_INVALID_PARAMETER;
  }
  const LAYOUT Place = Layout(Request->RegionCount, Request->Width, Request->Budget, Request->Fit);
  // Widened first: on IA-32 every count is below the bound.
  const uint64_t Needed = static_cast<uint64_t>(Request->RegionCount) < kMaxRegions ? Place.Total : ~0ULL;
  const uintptr_t Asked =
      Needed > static_cast<uintptr_t>(-1) ? static_cast<uintptr_t>(-1) : static_cast<uintptr_t>(Needed);
  if (Scratch == nullptr || *ScratchSize < Needed) {
    *ScratchSize = Asked;
    return VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL;
  }
  uint8_t *Base = static_cast<uint8_t *>(Scratch) + ((8 - (reinterpret_cast<uintptr_t>(Scratch) & 7)) & 7);
  uint64_t *Edges = reinterpret_cast<uint64_t *>(Base);
  uint8_t *Types = Base + Place.TypesOffset;
  uint8_t *Work = Base + Place.WorkOffset;
  const uint64_t Top = Bit(Request->Width);

  Planner->SpanStart = Edges;
  Planner->SpanType = Types;
  Planner->SpanCount = PaintSpans(Request->Regions, Request->RegionCount, Request->DefaultType, Top, Edges, Types,
                                  reinterpret_cast<uintptr_t *>(Work));
  Planner->Width = Request->Width;
  Planner->Budget = Request->Budget;
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    Planner->ClassType[Class] = Class == kNothing     ? Request->DefaultType
                                : Class == kUndefined ? kUndefinedType
                                                      : mTypes[Class - 1];
  }
  PlaceTables(Planner, &Place, Work);
  if (Request->Fit) {
    SetUniformKinds(Planner);
  }

  const uint8_t Type = UniformType(Planner, 0, Request->Width);
  if (Type != kNotUniform) {
    bool Possible = false;
    *Minimum = UniformExactChoice(Planner, Type, kNothing, &Possible) == kNoRange ? 0 : 1;
    return VARIABLE_MTRR_PLAN_SUCCESS;
  }
  SolveBlock(Planner, 0, Request->Width, 0);
  *Minimum = ExactTable(Planner, 0)[kNothing];
  return VARIABLE_MTRR_PLAN_SUCCESS;
}

}  // namespace

extern "C" uintptr_t PlanVariableMtrrs(const VARIABLE_MTRR_PLAN_REGION *Regions, uintptr_t RegionCount,
                                       uint8_t DefaultType, uint32_t PhysAddressBits, uint32_t RangeBudget, uint8_t Fit,
                                       void *Scratch, uintptr_t *ScratchSize, VARIABLE_MTRR_SETTINGS *Settings,
                                       uint32_t *RangeCount, uint64_t *LostBytes) {
  const MEMORY_BLOCK Blocks[] = {{Regions, RegionBytes(RegionCount)},
                                 {ScratchSize, sizeof *ScratchSize},
                                 {Settings, sizeof *Settings},
                                 {RangeCount, sizeof *RangeCount},
                                 {LostBytes, sizeof *LostBytes}};
  if (Settings == nullptr || RangeCount == nullptr ||
      !ApartFromScratch(Scratch, ScratchSize, Blocks, sizeof Blocks / sizeof Blocks[0])) {
    return VARIABLE_MTRR_PLAN_INVALID_PARAMETER;
  }
  const REQUEST Request = {Regions, RegionCount, DefaultType, PhysAddressBits, RangeBudget, Fit != 0};
  PLANNER Planner;
  uint32_t Minimum = 0;
  const uintptr_t Status = Prepare(&Request, Scratch, ScratchSize, &Planner, &Minimum);
  if (Status != VARIABLE_MTRR_PLAN_SUCCESS) {
    return Status;
  }
  uint64_t Lost = 0;
  const bool Exact = Minimum <= RangeBudget;
  if (!Exact) {
    const uint64_t Cost = Fit != 0 ? SolveFit(&Planner) : kImpossible;
    if (Cost == kImpossible) {
      *RangeCount = Minimum;
      return VARIABLE_MTRR_PLAN_OUT_OF_RESOURCES;
    }
    Lost = (Cost >> kRangeBits) << kPageShift;
  }
  Settings->HeaderWord = 0;
  for (uint32_t Slot = 0; Slot < VARIABLE_MTRR_SETTINGS_SLOTS; Slot++) {
    Settings->PhysBase[Slot] = 0;
    Settings->PhysMask[Slot] = 0;
  }
  RANGE_SINK Sink = {Settings, nullptr, Bit(PhysAddressBits) - 1, 0};
  if (Exact) {
    WalkExactPlan(&Planner, &Sink);
  } else {
    WalkFitPlan(&Planner, &Sink);
  }
  *RangeCount = Sink.Count;
  if (LostBytes != nullptr) {
    *LostBytes = Lost;
  }
  return VARIABLE_MTRR_PLAN_SUCCESS;
}

extern "C" uintptr_t PlanVariableMtrrRanges(const VARIABLE_MTRR_PLAN_REGION *Regions, uintptr_t RegionCount,
                                            uint8_t DefaultType, uint32_t PhysAddressBits, void *Scratch,
                                            uintptr_t *ScratchSize, VARIABLE_MTRR_PLAN_REGION *Ranges,
                                            uintptr_t *RangeCount) {
  if (RangeCount == nullptr || (Ranges == nullptr && *RangeCount > 0)) {
    return VARIABLE_MTRR_PLAN_INVALID_PARAMETER;
  }
  const MEMORY_BLOCK Blocks[] = {{Regions, RegionBytes(RegionCount)},
                                 {ScratchSize, sizeof *ScratchSize},
                                 {Ranges, RegionBytes(*RangeCount)},
                                 {RangeCount, sizeof *RangeCount}};
  if (!ApartFromScratch(Scratch, ScratchSize, Blocks, sizeof Blocks / sizeof Blocks[0])) {
    return VARIABLE_MTRR_PLAN_INVALID_PARAMETER;
  }
  const REQUEST Request = {Regions, RegionCount, DefaultType, PhysAddressBits, 0, false};
  PLANNER Planner;
  uint32_t Minimum = 0;
  const uintptr_t Status = Prepare(&Request, Scratch, ScratchSize, &Planner, &Minimum);
  if (Status != VARIABLE_MTRR_PLAN_SUCCESS) {
    return Status;
  }
  if (*RangeCount < Minimum) {
    *RangeCount = Minimum;
    return VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL;
  }
  RANGE_SINK Sink = {nullptr, Ranges, Bit(PhysAddressBits) - 1, 0};
  WalkExactPlan(&Planner, &Sink);
  *RangeCount = Sink.Count;
  return VARIABLE_MTRR_PLAN_SUCCESS;
}
