// What the planner's stages share: the types and classes, the planner's
// state and its explicit stacks, and the numbering of its tables.
#ifndef PLANNER_PLANNER_STATE_H_
#define PLANNER_PLANNER_STATE_H_

#include "cpu/ArchitecturalMsr.h"
#include "cpu/MtrrMemoryType.h"
#include "planner/VariableMtrrPlanner.h"

namespace planner {

constexpr uint32_t kPageShift = 12;
constexpr uint64_t kPageMask = (1ULL << kPageShift) - 1;
constexpr uint32_t kLevels = VARIABLE_MTRR_PLAN_MAX_PHYS_ADDRESS_BITS + 1;

// Range types in the planner's order, and what the enclosing ranges make of
// an address: nothing (the default type), the class of one type (index + 1),
// or undefined.
constexpr uint32_t kTypeCount = 5;
constexpr uint8_t mTypes[kTypeCount] = {MTRR_CACHE_UNCACHEABLE, MTRR_CACHE_WRITE_COMBINING, MTRR_CACHE_WRITE_THROUGH,
                                        MTRR_CACHE_WRITE_PROTECTED, MTRR_CACHE_WRITE_BACK};
constexpr uint8_t kUc = 0;                // index of UC in mTypes
constexpr uint8_t kNoRange = kTypeCount;  // no range at the block
constexpr uint8_t kNotUniform = 0xFF;     // a block holds more than one type
constexpr uint8_t kUndefinedType = 0xFE;  // what the undefined class gives
constexpr uint32_t kNothing = 0;
constexpr uint32_t kUndefined = kTypeCount + 1;
constexpr uint32_t kClasses = kTypeCount + 2;

// The class after one more range of mTypes[c]: UC wins over anything, WT
// over WB, one type stays itself, any other mix is undefined (and stays so
// unless UC joins it).
constexpr uint8_t mAdd[kClasses][kTypeCount] = {
    {1, 2, 3, 4, 5},  // nothing
    {1, 1, 1, 1, 1},  // UC
    {1, 2, 6, 6, 6},  // WC
    {1, 6, 3, 6, 3},  // WT
    {1, 6, 6, 4, 6},  // WP
    {1, 6, 3, 6, 5},  // WB
    {1, 6, 6, 6, 6},  // undefined
};
static_assert(mTypes[kUc] == MTRR_CACHE_UNCACHEABLE, "UC first");

// mAdd is the overlap rule of cpu/MtrrMemoryType.h: each class stands for a
// set of types (undefined for WC with WB), and a range more gives the class
// of the set with its type, by CombineMtrrTypeList.
constexpr uint32_t ClassOfSet(const uint8_t *Types, size_t Count) {
  uint8_t Combined = 0;
  if (Count == 0) {
    return kNothing;
  }
  if (!CombineMtrrTypeList(Types, Count, &Combined)) {
    return kUndefined;
  }
  for (uint32_t Index = 0; Index < kTypeCount; Index++) {
    if (mTypes[Index] == Combined) {
      return Index + 1;
    }
  }
  return kUndefined;
}
constexpr bool AddFollowsTheRule() {
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    uint8_t Set[3] = {};
    size_t Count = 0;
    if (Class == kUndefined) {
      Set[Count++] = MTRR_CACHE_WRITE_COMBINING;
      Set[Count++] = MTRR_CACHE_WRITE_BACK;
    } else if (Class != kNothing) {
      Set[Count++] = mTypes[Class - 1];
    }
    for (uint32_t Type = 0; Type < kTypeCount; Type++) {
      Set[Count] = mTypes[Type];
      if (ClassOfSet(Set, Count) != Class || mAdd[Class][Type] != ClassOfSet(Set, Count + 1)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(AddFollowsTheRule(), "mAdd gives what CombineMtrrTypeList gives");

// Exact costs: ranges, kNoWay where the class cannot give the block's type.
constexpr uint32_t kNoWay = 0xFFFFFFFFu / 4;
// Fit costs: lost pages above the ranges (5 bits, at most the budget + 1),
// so that one comparison orders by lost bytes, then ranges.
constexpr uint32_t kRangeBits = 5;
// Far above any cost (lost pages are below 2^40), and two of it add without
// wrapping: FitAdd saturates there without a branch.
constexpr uint64_t kImpossible = 1ULL << 62;
static_assert(VARIABLE_MTRR_PLAN_MAX_RANGE_BUDGET + 1 < (1u << kRangeBits), "the range count fits its bits");

// A split block's choices, 3 bits for each class.
constexpr uint32_t kNodeBytes = 3;
constexpr uint32_t kChoiceBits = 3;
static_assert(kClasses * kChoiceBits <= kNodeBytes * 8, "a block's choices fit its bytes");

constexpr uint64_t Bit(uint32_t N) { return 1ULL << N; }

inline bool IsPlanType(uint8_t Type) {
  for (uint32_t Index = 0; Index < kTypeCount; Index++) {
    if (mTypes[Index] == Type) {
      return true;
    }
  }
  return false;
}

inline uint32_t TypeIndex(uint8_t Type) {
  uint32_t Index = 0;
  while (mTypes[Index] != Type) {
    Index++;
  }
  return Index;
}

inline uint64_t FitAdd(uint64_t A, uint64_t B) {
  const uint64_t Sum = A + B;
  return Sum < kImpossible ? Sum : kImpossible;
}

// Where a range goes: the record's slots or a list of blocks.
struct RANGE_SINK {
  VARIABLE_MTRR_SETTINGS *Settings;
  VARIABLE_MTRR_PLAN_REGION *Ranges;
  uint64_t AddressMask;  // 2^width - 1
  uint32_t Count;
};

// Static rather than inline here and in UniformType: GCC then calls them as
// when the planner was one file, and does not inline them into the exact
// pass's loops, which costs IA-32's exact plan about a tenth.
[[maybe_unused]] static void EmitRange(RANGE_SINK *Sink, uint64_t Base, uint32_t Level, uint8_t Choice) {
  if (Choice == kNoRange) {
    return;
  }
  const uint32_t Index = Sink->Count++;
  if (Sink->Settings != nullptr) {
    Sink->Settings->PhysBase[Index] = Base | mTypes[Choice];
    Sink->Settings->PhysMask[Index] = (Sink->AddressMask & ~(Bit(Level) - 1)) | MTRR_PHYSMASK_VALID;
  } else if (Sink->Ranges != nullptr) {
    Sink->Ranges[Index].Base = Base;
    Sink->Ranges[Index].Length = Bit(Level);
    Sink->Ranges[Index].Type = mTypes[Choice];
  }
}

// One level of the explicit stack.
struct LEVEL {
  uintptr_t Node;        // the exact pass: this block's place in the store
  uint8_t Phase;         // 0 entering, 1 lower half done, 2 both done
  uint8_t Out;           // the table this block's costs go to
  uint8_t Class;         // the walks: the class of the ranges above
  uint8_t Inner;         // the walks: the class below this block's range
  uint8_t Share;         // the Fit walk: ranges this block may spend
  uint8_t Upper;         // the Fit walk: of them, those for the upper half
  uint8_t Choice;        // the Fit walk: the range at the block, or kNoRange
  uint8_t Exact;         // the Fit walk: bit 0, the lower half loses nothing with
                         // its share, bit 1 the upper; bit 2, this block
  uint8_t Light;         // Fit's solve: the halves solved second above this block
  uint8_t First;         // Fit's solve: the half solved first (0 lower, 1 upper)
  uint8_t HalfTypes[2];  // Fit's solve and walk: each half's type, or kNotUniform
  uint8_t Lead;          // Fit's solve: while not 0, this block's halves are
                         // kept (the walk's next visits); 1 less below a
                         // block with two split halves
  uint8_t Keep;          // Fit's solve: this block's costs are kept
  uint16_t Mark;         // the Fit walk: the pool's top before this block's solve
};

struct PLANNER {
  const uint64_t *SpanStart;  // spans of one type in address order, the first at 0
  const uint8_t *SpanType;
  uintptr_t SpanCount;
  uint32_t Width;
  uint8_t ClassType[kClasses];  // what each class gives
  // Exact: tables of kClasses costs; the stored choices.
  uint32_t *ExactTables;
  uint8_t *Nodes;
  uintptr_t NodeCount;
  // Fit: tables of kClasses rows of Budget + 1 costs, where each row stops
  // falling (the entries after it are its last) and the first class with
  // the same row: the solve's and the walk's, FitPending + 4.
  uint64_t *FitTables;
  uint8_t *FitEnds;
  uint32_t FitPending;
  // Split blocks' rows up to their ends, packed in the
  // pool while it has room (KeepBlock), found through FitIndex. The root's
  // solve keeps every block it can, the walk's solves the blocks the walk
  // visits next; what a walk's solve kept goes as the walk leaves its block.
  uint64_t *FitPool;
  uintptr_t FitPoolWords;
  uintptr_t FitPoolUsed;
  uint32_t FitPoolDepth;  // the levels the root's solve keeps first
  uint16_t *FitIndex;
  uint32_t FitIndexBits;
  uintptr_t FitKeepBase;              // where the pool stood when this solve began
  bool KeepAll;                       // this solve has had room for every block
  bool Capture;                       // the root's solve, which keeps for the walk
  uint32_t Cap;                       // the most ranges any cost worked out may spend
  uint8_t UniformKinds[8][kClasses];  // by memory type: SetUniformKinds's
  uint8_t UniformAliases[8][kClasses];
  uint32_t Budget;
  LEVEL Solve[kLevels];
  LEVEL Walk[kLevels];
};

// Exact table numbers: 0 the root's, L - 12 for the lower half of a block
// at level L (13 to the width).
inline uint32_t LowerTable(uint32_t Level) { return Level - kPageShift; }
inline uint32_t ExactTableCount(uint32_t Width) { return Width - kPageShift + 1; }

// Fit table numbers: 0 to FitPending - 1 for the halves solved second (at
// most one a halving of the changes of type, log2 of them), then a half of
// one type, FitCombine's merge and the walk's two halves.
inline uint32_t FitPendingTable(uint32_t Light) { return Light - 1; }
inline uint32_t FitUniformTable(const PLANNER *Planner) { return Planner->FitPending; }
inline uint32_t FitMergeTable(const PLANNER *Planner) { return Planner->FitPending + 1; }
inline uint32_t WalkHalfTable(const PLANNER *Planner, uint32_t Half) { return Planner->FitPending + 2 + Half; }
constexpr uint32_t kFitFixedTables = 4;

inline uint32_t *ExactTable(PLANNER *Planner, uint32_t Index) {
  return Planner->ExactTables + static_cast<uintptr_t>(Index) * kClasses;
}
inline uint64_t *FitTable(PLANNER *Planner, uint32_t Index) {
  return Planner->FitTables + Index * static_cast<uintptr_t>(kClasses) * (Planner->Budget + 1);
}
inline uint8_t *FitEnds(PLANNER *Planner, uint32_t Index) {
  return Planner->FitEnds + static_cast<uintptr_t>(Index) * 2 * kClasses;
}
// Each class's first class with the same row (and end): the rows of a block
// under classes the map does not tell apart are worked out and kept once,
// in the first's place.
inline uint8_t *FitAliases(PLANNER *Planner, uint32_t Index) { return FitEnds(Planner, Index) + kClasses; }
inline const uint64_t *FitRow(PLANNER *Planner, uint32_t Index, uint32_t Class) {
  return FitTable(Planner, Index) + static_cast<uintptr_t>(FitAliases(Planner, Index)[Class]) * (Planner->Budget + 1);
}

// A row's cost with at most Ranges ranges: past its end it falls no more.
inline uint64_t FitAt(const uint64_t *Row, uint8_t End, uint32_t Ranges) { return Row[Ranges < End ? Ranges : End]; }

// The type of every address of [Start, Start + 2^Level), or kNotUniform.
[[maybe_unused]] static uint8_t UniformType(const PLANNER *Planner, uint64_t Start, uint32_t Level) {
  uintptr_t Low = 0;
  uintptr_t High = Planner->SpanCount;  // the span holding Start is in [Low, High)
  while (High - Low > 1) {
    const uintptr_t Middle = Low + (High - Low) / 2;
    if (Planner->SpanStart[Middle] <= Start) {
      Low = Middle;
    } else {
      High = Middle;
    }
  }
  if (Low + 1 < Planner->SpanCount && Planner->SpanStart[Low + 1] - Start < Bit(Level)) {
    return kNotUniform;
  }
  return Planner->SpanType[Low];
}

}  // namespace planner

#endif  // PLANNER_PLANNER_STATE_H_
