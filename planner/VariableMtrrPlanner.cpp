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

#include "cpu/ArchitecturalMsr.h"
#include "cpu/MtrrMemoryType.h"

namespace {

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

bool IsPlanType(uint8_t Type) {
  for (uint32_t Index = 0; Index < kTypeCount; Index++) {
    if (mTypes[Index] == Type) {
      return true;
    }
  }
  return false;
}

uint32_t TypeIndex(uint8_t Type) {
  uint32_t Index = 0;
  while (mTypes[Index] != Type) {
    Index++;
  }
  return Index;
}

uint64_t FitAdd(uint64_t A, uint64_t B) {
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

void EmitRange(RANGE_SINK *Sink, uint64_t Base, uint32_t Level, uint8_t Choice) {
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
uint32_t LowerTable(uint32_t Level) { return Level - kPageShift; }
uint32_t ExactTableCount(uint32_t Width) { return Width - kPageShift + 1; }

// Fit table numbers: 0 to FitPending - 1 for the halves solved second (at
// most one a halving of the changes of type, log2 of them), then a half of
// one type, FitCombine's merge and the walk's two halves.
uint32_t FitPendingTable(uint32_t Light) { return Light - 1; }
uint32_t FitUniformTable(const PLANNER *Planner) { return Planner->FitPending; }
uint32_t FitMergeTable(const PLANNER *Planner) { return Planner->FitPending + 1; }
uint32_t WalkHalfTable(const PLANNER *Planner, uint32_t Half) { return Planner->FitPending + 2 + Half; }
constexpr uint32_t kFitFixedTables = 4;

uint32_t *ExactTable(PLANNER *Planner, uint32_t Index) {
  return Planner->ExactTables + static_cast<uintptr_t>(Index) * kClasses;
}
uint64_t *FitTable(PLANNER *Planner, uint32_t Index) {
  return Planner->FitTables + Index * static_cast<uintptr_t>(kClasses) * (Planner->Budget + 1);
}
uint8_t *FitEnds(PLANNER *Planner, uint32_t Index) {
  return Planner->FitEnds + static_cast<uintptr_t>(Index) * 2 * kClasses;
}
// Each class's first class with the same row (and end): the rows of a block
// under classes the map does not tell apart are worked out and kept once,
// in the first's place.
uint8_t *FitAliases(PLANNER *Planner, uint32_t Index) { return FitEnds(Planner, Index) + kClasses; }
const uint64_t *FitRow(PLANNER *Planner, uint32_t Index, uint32_t Class) {
  return FitTable(Planner, Index) + static_cast<uintptr_t>(FitAliases(Planner, Index)[Class]) * (Planner->Budget + 1);
}

// A row's cost with at most Ranges ranges: past its end it falls no more.
uint64_t FitAt(const uint64_t *Row, uint8_t End, uint32_t Ranges) { return Row[Ranges < End ? Ranges : End]; }

// The type of every address of [Start, Start + 2^Level), or kNotUniform.
uint8_t UniformType(const PLANNER *Planner, uint64_t Start, uint32_t Level) {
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

// A block of one type needs no range below it: at most one at the block, of
// its own type, where the class lets that through.
uint8_t UniformExactChoice(const PLANNER *Planner, uint8_t Type, uint32_t Class, bool *Possible) {
  *Possible = true;
  if (Planner->ClassType[Class] == Type) {
    return kNoRange;
  }
  const uint32_t Own = TypeIndex(Type);
  if (Planner->ClassType[mAdd[Class][Own]] == Type) {
    return static_cast<uint8_t>(Own);
  }
  *Possible = false;
  return kNoRange;
}

// The same block under Fit with at most Ranges ranges: it keeps its type,
// or becomes UC where that is cacheable, or cannot be had.
uint64_t UniformFitCostAs(const PLANNER *Planner, uint8_t Type, uint32_t Class, uint32_t Level, uint32_t Count) {
  const uint8_t Given = Planner->ClassType[Class];
  if (Given == Type) {
    return Count;
  }
  if (Given == MTRR_CACHE_UNCACHEABLE) {
    return (Bit(Level - kPageShift) << kRangeBits) + Count;
  }
  return kImpossible;
}

uint8_t UniformFitChoice(const PLANNER *Planner, uint8_t Type, uint32_t Class, uint32_t Level, uint32_t Ranges,
                         uint64_t *Cost) {
  *Cost = UniformFitCostAs(Planner, Type, Class, Level, 0);
  uint8_t Choice = kNoRange;
  if (Ranges == 0) {
    return Choice;
  }
  const uint8_t Candidates[2] = {static_cast<uint8_t>(TypeIndex(Type)), kUc};
  for (uint32_t Index = 0; Index < 2; Index++) {
    const uint64_t With = UniformFitCostAs(Planner, Type, mAdd[Class][Candidates[Index]], Level, 1);
    if (With < *Cost) {
      *Cost = With;
      Choice = Candidates[Index];
    }
  }
  return Choice;
}

void ExactUniform(PLANNER *Planner, uint8_t Type, uint32_t Table) {
  uint32_t *Costs = ExactTable(Planner, Table);
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    bool Possible = false;
    const uint8_t Choice = UniformExactChoice(Planner, Type, Class, &Possible);
    Costs[Class] = !Possible ? kNoWay : Choice == kNoRange ? 0 : 1;
  }
}

// What a block of one type costs under each class with no range (low four
// bits) and with at most one (high four): the kinds of UniformFitChoice's
// costs, in the order of their values.
enum UNIFORM_KIND : uint8_t { kNone, kOneRange, kAllLost, kAllLostOneRange, kCannot, kUniformKinds };

uint8_t UniformKind(const PLANNER *Planner, uint8_t Type, uint32_t Class, uint32_t Count) {
  const uint8_t Given = Planner->ClassType[Class];
  if (Given == Type) {
    return Count == 0 ? kNone : kOneRange;
  }
  if (Given == MTRR_CACHE_UNCACHEABLE) {
    return Count == 0 ? kAllLost : kAllLostOneRange;
  }
  return kCannot;
}

void SetUniformKinds(PLANNER *Planner) {
  for (uint32_t Index = 0; Index < kTypeCount; Index++) {
    const uint8_t Type = mTypes[Index];
    for (uint32_t Class = 0; Class < kClasses; Class++) {
      const uint8_t None = UniformKind(Planner, Type, Class, 0);
      const uint8_t Own = UniformKind(Planner, Type, mAdd[Class][Index], 1);
      const uint8_t Uc = UniformKind(Planner, Type, mAdd[Class][kUc], 1);
      uint8_t One = Own < None ? Own : None;
      One = Uc < One ? Uc : One;
      Planner->UniformKinds[Type][Class] = static_cast<uint8_t>(None | One << 4);
      uint8_t Alias = 0;
      while (Planner->UniformKinds[Type][Alias] != Planner->UniformKinds[Type][Class]) {
        Alias++;
      }
      Planner->UniformAliases[Type][Class] = Alias;
    }
  }
}

void FitUniform(PLANNER *Planner, uint8_t Type, uint32_t Level, uint32_t Table) {
  uint64_t *Costs = FitTable(Planner, Table);
  uint8_t *Ends = FitEnds(Planner, Table);
  const uint32_t Width = Planner->Budget + 1;
  const uint64_t Lost = Bit(Level - kPageShift) << kRangeBits;
  const uint64_t Values[kUniformKinds] = {0, 1, Lost, Lost + 1, kImpossible};
  const uint8_t *Kinds = Planner->UniformKinds[Type];
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    FitAliases(Planner, Table)[Class] = Planner->UniformAliases[Type][Class];
    const uint32_t None = Kinds[Class] & 0xFu;
    const uint32_t One = Kinds[Class] >> 4;
    uint64_t *Row = Costs + static_cast<uintptr_t>(Class) * Width;
    Ends[Class] = 0;
    if (Planner->UniformAliases[Type][Class] != Class) {
      Ends[Class] = Ends[Planner->UniformAliases[Type][Class]];
      continue;
    }
    Row[0] = Values[None];
    if (One < None && Width > 1) {
      Row[1] = Values[One];
      Ends[Class] = 1;
    }
  }
}

// The block's costs from its halves' (Lower, and Out, which they replace),
// with its choice for each class stored at its node.
void ExactCombine(PLANNER *Planner, uint32_t Level, uint32_t Lower, uint32_t Out) {
  uint32_t *Below = ExactTable(Planner, Lower);
  uint32_t *Costs = ExactTable(Planner, Out);
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    const uint32_t Sum = Below[Class] + Costs[Class];
    Below[Class] = Sum < kNoWay ? Sum : kNoWay;
  }
  uint32_t Packed = 0;
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    uint32_t Best = Below[Class];
    uint32_t Choice = kNoRange;
    for (uint32_t Type = 0; Type < kTypeCount; Type++) {
      const uint32_t With = Below[mAdd[Class][Type]] + 1;
      if (With < Best) {
        Best = With;
        Choice = Type;
      }
    }
    Costs[Class] = Best;
    Packed |= Choice << (Class * kChoiceBits);
  }
  uint8_t *Node = Planner->Nodes + Planner->Solve[Level].Node * kNodeBytes;
  Node[0] = static_cast<uint8_t>(Packed);
  Node[1] = static_cast<uint8_t>(Packed >> 8);
  Node[2] = static_cast<uint8_t>(Packed >> 16);
}

// The fewest lost bytes (then ranges) of the two halves with Ranges between
// them, and how many the lower half takes: the first such split. Only the
// splits within both rows' ends need a look: below them the upper half's
// cost stays and the lower's falls or stays (the first of its equal costs
// stands for them), above them the lower's stays and the upper's rises.
uint64_t FitSplit(PLANNER *Planner, uint32_t Lower, uint32_t Upper, uint32_t Class, uint32_t Ranges,
                  uint32_t *LowerRanges) {
  const uint64_t *A = FitRow(Planner, Lower, Class);
  const uint64_t *B = FitRow(Planner, Upper, Class);
  const uint8_t EndA = FitEnds(Planner, Lower)[Class];
  const uint8_t EndB = FitEnds(Planner, Upper)[Class];
  uint64_t Best = kImpossible;
  *LowerRanges = 0;
  uint32_t First = Ranges > EndB ? Ranges - EndB : 0;
  const uint32_t Final = Ranges < EndA ? Ranges : EndA;
  First = First < Final ? First : Final;
  uint32_t Equal = First;
  while (Equal > 0 && FitAt(A, EndA, Equal - 1) == FitAt(A, EndA, First)) {
    Equal--;
  }
  const uint64_t Lowest = FitAdd(FitAt(A, EndA, First), FitAt(B, EndB, Ranges - First));
  if (Lowest < Best) {
    Best = Lowest;
    *LowerRanges = Equal;
  }
  for (uint32_t Low = First + 1; Low <= Final; Low++) {
    const uint64_t Both = FitAdd(FitAt(A, EndA, Low), FitAt(B, EndB, Ranges - Low));
    if (Both < Best) {
      Best = Both;
      *LowerRanges = Low;
    }
  }
  return Best;
}

// The block's costs from its halves' (Lower, and Out, which they replace).
// A row needs no entries past its end: the halves' sum falls no more once
// both halves have their ends' counts, and the block's once the sums below
// each of its choices do. So a block spends at most what its own least
// needs, and most blocks, with a change of type or two, need one or two.
// Entries past Planner->Cap are never read (the walk's shares) and are left.
void FitCombine(PLANNER *Planner, uint32_t Lower, uint32_t Out) {
  const uint32_t Cap = Planner->Cap;
  const uint32_t Width = Planner->Budget + 1;
  const uint32_t Merge = FitMergeTable(Planner);
  const uint64_t *Low = FitTable(Planner, Lower);
  const uint8_t *LowEnds = FitEnds(Planner, Lower);
  const uint8_t *LowAliases = FitAliases(Planner, Lower);
  uint64_t *Costs = FitTable(Planner, Out);
  uint8_t *Ends = FitEnds(Planner, Out);
  uint8_t *Aliases = FitAliases(Planner, Out);
  uint64_t *Below = FitTable(Planner, Merge);
  uint8_t *BelowEnds = FitEnds(Planner, Merge);
  // Classes whose rows are the same in both halves have the same sums.
  uint8_t SumAliases[kClasses];
  const uint64_t *Sums[kClasses];
  uint32_t Top = 0;  // the last count any row of the block needs
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    uint32_t Alias = 0;
    while (LowAliases[Alias] != LowAliases[Class] || Aliases[Alias] != Aliases[Class]) {
      Alias++;
    }
    SumAliases[Class] = static_cast<uint8_t>(Alias);
    Sums[Class] = Below + static_cast<uintptr_t>(Alias) * Width;
    if (Alias != Class) {
      BelowEnds[Class] = BelowEnds[Alias];
      continue;
    }
    const uint64_t *A = Low + static_cast<uintptr_t>(LowAliases[Class]) * Width;
    const uint64_t *B = Costs + static_cast<uintptr_t>(Aliases[Class]) * Width;
    uint64_t *Sum = Below + static_cast<uintptr_t>(Class) * Width;
    const uint32_t EndA = LowEnds[Class];
    const uint32_t EndB = Ends[Class];
    const uint32_t Last = EndA + EndB < Cap ? EndA + EndB : Cap;
    uint32_t End = 0;  // where the sums stop falling: their last fall
    // Two costs below kImpossible add without wrapping: a sum is held to
    // it once, after the least is found.
    if (EndA <= 1 || EndB <= 1) {
      // A half of one type (or nearly): each count has two splits at most.
      const bool Short = EndB <= 1;
      const uint64_t *Long = Short ? A : B;
      const uint64_t *Few = Short ? B : A;
      const uint64_t One = (Short ? EndB : EndA) != 0 ? Few[1] : kImpossible;
      const uint32_t LongEnd = Short ? EndA : EndB;
      for (uint32_t Ranges = 0; Ranges <= Last; Ranges++) {
        uint64_t Best = Ranges <= LongEnd ? Long[Ranges] + Few[0] : 2 * kImpossible;
        const uint64_t With = Ranges > 0 ? Long[Ranges - 1] + One : 2 * kImpossible;
        Best = With < Best ? With : Best;
        Best = Best < kImpossible ? Best : kImpossible;
        Sum[Ranges] = Best;
        End = Ranges > 0 && Best < Sum[Ranges - 1] ? Ranges : End;
      }
    } else {
      for (uint32_t Ranges = 0; Ranges <= Last; Ranges++) {
        // Past either end a count changes nothing: those splits are no better.
        const uint32_t First = Ranges > EndB ? Ranges - EndB : 0;
        const uint32_t Final = Ranges < EndA ? Ranges : EndA;
        uint64_t Best = 2 * kImpossible;
        for (uint32_t Split = First; Split <= Final; Split++) {
          const uint64_t Both = A[Split] + B[Ranges - Split];
          Best = Both < Best ? Both : Best;
        }
        Best = Best < kImpossible ? Best : kImpossible;
        Sum[Ranges] = Best;
        End = Ranges > 0 && Best < Sum[Ranges - 1] ? Ranges : End;
      }
    }
    BelowEnds[Class] = static_cast<uint8_t>(End);
    Top = BelowEnds[Class] + 1u > Top ? BelowEnds[Class] + 1u : Top;
  }
  Top = Top < Cap ? Top : Cap;
  // A class's row is another's where their sums are and so are the sums
  // under a range of each type (mAdd's row for each class).
  uint8_t Under[kClasses];
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    Under[Class] = 0;
    for (uint32_t Type = 0; Type < kTypeCount; Type++) {
      Under[Class] = static_cast<uint8_t>(Under[Class] | 1u << SumAliases[mAdd[Class][Type]]);
    }
    uint32_t Alias = 0;
    while (SumAliases[Alias] != SumAliases[Class] || Under[Alias] != Under[Class]) {
      Alias++;
    }
    Aliases[Class] = static_cast<uint8_t>(Alias);
  }
  // Each row of its own: no range at the block, or one of each type over
  // the sums below it. It falls no more once its sums and those under a
  // range have stopped, and needs no entries past its end. The least of
  // the sums under a range goes in first, then the row over it from the
  // top down (each count reads the one below, not yet overwritten).
  // UC's class and the undefined one are under a range of every type at
  // all but the nothing and UC classes: their least, once, in the table of
  // a half of one type (read by now).
  const uint32_t UcSum = SumAliases[1];
  const uint32_t MixedSum = SumAliases[6];
  const uint32_t Either = UcSum != MixedSum ? (1u << UcSum) | (1u << MixedSum) : 0;
  uint64_t *EitherRow = FitTable(Planner, FitUniformTable(Planner));
  for (uint32_t Ranges = 0; Either != 0 && Ranges < Top; Ranges++) {
    const uint64_t Uc = Below[UcSum * Width + (Ranges < BelowEnds[UcSum] ? Ranges : BelowEnds[UcSum])];
    const uint64_t Mixed = Below[MixedSum * Width + (Ranges < BelowEnds[MixedSum] ? Ranges : BelowEnds[MixedSum])];
    EitherRow[Ranges] = Uc < Mixed ? Uc : Mixed;
  }
  uint8_t RowEnds[kClasses] = {0, 0, 0, 0, 0, 0, 0};
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    if (Aliases[Class] != Class) {
      continue;
    }
    uint32_t Stop = BelowEnds[Class];
    for (uint32_t Inner = 0; Inner < kClasses; Inner++) {
      Stop = (Under[Class] >> Inner & 1u) != 0 && BelowEnds[Inner] + 1u > Stop ? BelowEnds[Inner] + 1u : Stop;
    }
    Stop = Stop < Top ? Stop : Top;
    uint64_t *Row = Costs + static_cast<uintptr_t>(Class) * Width;
    bool First = true;
    uint32_t Mask = Under[Class];
    if (Either != 0 && (Mask & Either) == Either) {
      for (uint32_t Ranges = 0; Ranges < Stop; Ranges++) {
        Row[Ranges] = EitherRow[Ranges];
      }
      Mask &= ~Either;
      First = false;
    }
    for (uint32_t Inner = 0; Inner < kClasses; Inner++) {
      if ((Mask >> Inner & 1u) == 0) {
        continue;
      }
      // A sum's entries past its end are its last.
      const uint64_t *From = Below + static_cast<uintptr_t>(Inner) * Width;
      const uint32_t Split = BelowEnds[Inner] < Stop ? BelowEnds[Inner] : Stop;
      const uint64_t Flat = From[Split];
      for (uint32_t Ranges = 0; First && Ranges < Stop; Ranges++) {
        Row[Ranges] = Ranges < Split ? From[Ranges] : Flat;
      }
      for (uint32_t Ranges = 0; !First && Ranges < Stop; Ranges++) {
        const uint64_t Cost = Ranges < Split ? From[Ranges] : Flat;
        Row[Ranges] = Cost < Row[Ranges] ? Cost : Row[Ranges];
      }
      First = false;
    }
    const uint64_t *Own = Sums[Class];
    const uint32_t OwnEnd = BelowEnds[Class];
    for (uint32_t Ranges = Stop; Ranges > 0; Ranges--) {
      const uint64_t With = Row[Ranges - 1] + 1;  // past kImpossible only where Own's is at most it
      const uint64_t Without = Own[Ranges < OwnEnd ? Ranges : OwnEnd];
      Row[Ranges] = With < Without ? With : Without;
    }
    Row[0] = Own[0];
    uint32_t End = 0;
    for (uint32_t Ranges = 1; Ranges <= Stop; Ranges++) {
      End = Row[Ranges] < Row[Ranges - 1] ? Ranges : End;
    }
    RowEnds[Class] = static_cast<uint8_t>(End);
  }
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    Ends[Class] = RowEnds[Aliases[Class]];
  }
}

// Exact costs of the split block [Start, Start + 2^Level) for every class
// into table Out, each split block's choices stored in visiting order.
void SolveBlock(PLANNER *Planner, uint64_t Start, uint32_t Level, uint32_t Out) {
  const uint32_t Top = Level;
  LEVEL *Stack = Planner->Solve;
  Stack[Level].Out = static_cast<uint8_t>(Out);
  Stack[Level].Phase = 0;
  for (;;) {
    LEVEL *Block = &Stack[Level];
    if (Block->Phase < 2) {
      const uint64_t Half = Start + (Block->Phase == 0 ? 0 : Bit(Level - 1));
      const uint32_t Table = Block->Phase == 0 ? LowerTable(Level) : Block->Out;
      if (Block->Phase == 0) {
        Block->Node = Planner->NodeCount++;
      }
      Block->Phase++;
      const uint8_t Type = UniformType(Planner, Half, Level - 1);
      if (Type == kNotUniform) {
        Start = Half;
        Level--;
        Stack[Level].Out = static_cast<uint8_t>(Table);
        Stack[Level].Phase = 0;
      } else {
        ExactUniform(Planner, Type, Table);
      }
      continue;
    }
    ExactCombine(Planner, Level, LowerTable(Level), Block->Out);
    if (Level == Top) {
      return;
    }
    Level++;
    Start &= ~(Bit(Level) - 1);
  }
}

// The span starts below Address.
uintptr_t SpansBelow(const PLANNER *Planner, uint64_t Address) {
  uintptr_t Low = 0;
  uintptr_t High = Planner->SpanCount;
  while (Low < High) {
    const uintptr_t Middle = Low + (High - Low) / 2;
    if (Planner->SpanStart[Middle] < Address) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return Low;
}

// Changes of type inside [Start, Start + 2^Level).
uintptr_t Changes(const PLANNER *Planner, uint64_t Start, uint32_t Level) {
  return SpansBelow(Planner, Start + Bit(Level)) - SpansBelow(Planner, Start + 1);
}

// A class's end and alias in a byte of a packed block's ends.
constexpr uint32_t kAliasShift = 5;
static_assert(VARIABLE_MTRR_PLAN_MAX_RANGE_BUDGET < (1u << kAliasShift) && kClasses <= (1u << (8 - kAliasShift)),
              "an end and an alias fit a byte");

// Packs table Table at the pool's top after a word of Key, when it has
// room: a word of ends and aliases, then each row of its own up to its end.
// Returns where the ends went + 1, 0 for no room.
uintptr_t PackBlock(PLANNER *Planner, uint32_t Table, uint64_t Key) {
  const uint8_t *Ends = FitEnds(Planner, Table);
  const uint8_t *Aliases = FitAliases(Planner, Table);
  uintptr_t Words = 2;
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    Words += Aliases[Class] == Class ? Ends[Class] + 1u : 0;
  }
  if (Planner->FitPoolWords - Planner->FitPoolUsed < Words) {
    return 0;
  }
  uint64_t *To = Planner->FitPool + Planner->FitPoolUsed;
  Planner->FitPoolUsed += Words;
  *To++ = Key;
  const uintptr_t At = static_cast<uintptr_t>(To - Planner->FitPool);
  uint64_t Packed = 0;
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    Packed |= static_cast<uint64_t>(Ends[Class] | Aliases[Class] << kAliasShift) << (Class * 8);
  }
  *To++ = Packed;
  const uint64_t *From = FitTable(Planner, Table);
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    const uint64_t *Row = From + static_cast<uintptr_t>(Class) * (Planner->Budget + 1);
    for (uint32_t Ranges = 0; Aliases[Class] == Class && Ranges <= Ends[Class]; Ranges++) {
      *To++ = Row[Ranges];
    }
  }
  return At + 1;
}

// A packed block (From at its ends) into table Table.
void UnpackBlock(PLANNER *Planner, const uint64_t *From, uint32_t Table) {
  const uint64_t Packed = *From++;
  uint8_t *Ends = FitEnds(Planner, Table);
  uint8_t *Aliases = FitAliases(Planner, Table);
  uint64_t *To = FitTable(Planner, Table);
  const uint32_t Width = Planner->Budget + 1;
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    const uint8_t Byte = static_cast<uint8_t>(Packed >> (Class * 8));
    Ends[Class] = Byte & ((1u << kAliasShift) - 1);
    Aliases[Class] = Byte >> kAliasShift;
    uint64_t *Row = To + static_cast<uintptr_t>(Class) * Width;
    for (uint32_t Ranges = 0; Aliases[Class] == Class && Ranges <= Ends[Class]; Ranges++) {
      Row[Ranges] = *From++;
    }
  }
}

// Each kept block's key (bit 63, which no cost has, with its start and
// level) goes before its ends; the index, open addressing over the keys,
// holds where a key went + 1. A place is live while it is below the pool's
// top and holds a key: words there only ever start a whole block, as the
// pool is written from its top up. Bit 62 marks the blocks a solve keeps
// when it runs out of room.
constexpr uint64_t kKeyBit = Bit(63);
constexpr uint64_t kStayBit = Bit(62);
constexpr uint32_t kIndexProbes = 8;
// The blocks with two split halves below each of the root's halves whose
// blocks the walk visits next, and which its solve keeps before others; a
// walk's solve keeps to the first.
constexpr uint8_t kRootLead = 3;
uint64_t KeptKey(uint64_t Start, uint32_t Level) { return kKeyBit | Start | Level; }
uint32_t IndexHome(const PLANNER *Planner, uint64_t Key) {
  return static_cast<uint32_t>((Key * 0x9E3779B97F4A7C15ULL) >> (64 - Planner->FitIndexBits));
}
// The key at a place of the index, 0 where it holds none.
uint64_t IndexedKey(const PLANNER *Planner, uint32_t Slot) {
  const uint32_t Place = Planner->FitIndex[Slot];
  if (Place == 0 || Place - 1u >= Planner->FitPoolUsed || (Planner->FitPool[Place - 1u] & kKeyBit) == 0) {
    return 0;
  }
  return Planner->FitPool[Place - 1u] & ~kStayBit;
}

// Where Key goes, a place of its own or of no live key; none past the probes.
void IndexBlock(PLANNER *Planner, uint64_t Key, uintptr_t At) {
  const uint32_t Mask = static_cast<uint32_t>(Bit(Planner->FitIndexBits)) - 1;
  for (uint32_t Probe = 0, Slot = IndexHome(Planner, Key); Probe < kIndexProbes; Probe++, Slot = (Slot + 1) & Mask) {
    const uint64_t Held = IndexedKey(Planner, Slot);
    if (Held == 0 || Held == Key) {
      Planner->FitIndex[Slot] = static_cast<uint16_t>(At + 1);
      return;
    }
  }
}

// The words of the packed block at From (its key).
uintptr_t PackedWords(const PLANNER *Planner, uintptr_t From) {
  const uint64_t Ends = Planner->FitPool[From + 1];
  uintptr_t Words = 2;
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    const uint32_t Byte = static_cast<uint32_t>(Ends >> (Class * 8)) & 0xFF;
    Words += Byte >> kAliasShift == Class ? (Byte & ((1u << kAliasShift) - 1)) + 1u : 0;
  }
  return Words;
}

// A solve keeps every block while the pool has room. Once it has none, it
// keeps only the blocks it must (the root's first levels, the walk's next
// visits), and of them the last solved, the nearest its top, in no more
// than half the room it started with: the others it kept are dropped and
// the rest moved down.
void DropBlocks(PLANNER *Planner) {
  const uintptr_t Words = (Planner->FitPoolWords - Planner->FitKeepBase) / 2;
  Planner->KeepAll = false;
  uintptr_t Marked = 0;
  for (uintptr_t From = Planner->FitKeepBase; From < Planner->FitPoolUsed; From += PackedWords(Planner, From)) {
    Marked += (Planner->FitPool[From] & kStayBit) != 0 ? PackedWords(Planner, From) : 0;
  }
  uintptr_t Skip = Marked > Words ? Marked - Words : 0;
  uintptr_t To = Planner->FitKeepBase;
  for (uintptr_t From = Planner->FitKeepBase; From < Planner->FitPoolUsed;) {
    const uintptr_t Size = PackedWords(Planner, From);
    if ((Planner->FitPool[From] & kStayBit) != 0 && Skip == 0) {
      for (uintptr_t Word = 0; Word < Size; Word++) {
        Planner->FitPool[To + Word] = Planner->FitPool[From + Word];
      }
      To += Size;
    } else if ((Planner->FitPool[From] & kStayBit) != 0) {
      Skip = Skip > Size ? Skip - Size : 0;
    }
    From += Size;
  }
  Planner->FitPoolUsed = To;
  for (uintptr_t At = Planner->FitKeepBase; At < To; At += PackedWords(Planner, At)) {
    IndexBlock(Planner, Planner->FitPool[At] & ~kStayBit, At);
  }
}

// Packs the block into the pool with its key and indexes it. Stay: a block
// the solve must keep.
void KeepBlock(PLANNER *Planner, uint64_t Start, uint32_t Level, uint32_t Table, bool Stay) {
  const uint64_t Key = KeptKey(Start, Level);
  uintptr_t At = PackBlock(Planner, Table, Key | (Stay ? kStayBit : 0));
  if (At == 0 && (Stay || Planner->KeepAll)) {
    DropBlocks(Planner);
    At = Stay ? PackBlock(Planner, Table, Key | kStayBit) : 0;
  }
  if (At != 0) {
    IndexBlock(Planner, Key, At - 2);
  }
}

bool UnkeepBlock(PLANNER *Planner, uint64_t Start, uint32_t Level, uint32_t Table) {
  const uint64_t Key = KeptKey(Start, Level);
  const uint32_t Mask = static_cast<uint32_t>(Bit(Planner->FitIndexBits)) - 1;
  for (uint32_t Probe = 0, Slot = IndexHome(Planner, Key); Probe < kIndexProbes; Probe++, Slot = (Slot + 1) & Mask) {
    if (Planner->FitIndex[Slot] == 0) {
      return false;
    }
    if (IndexedKey(Planner, Slot) == Key) {
      UnpackBlock(Planner, Planner->FitPool + Planner->FitIndex[Slot], Table);
      return true;
    }
  }
  return false;
}

// Fit's costs of the split block [Start, Start + 2^Level) into table Out.
// Of two split halves the one with more changes is solved first, into Out
// itself, and the other into the pending table of one level of lightness
// more: a half solved second has at most half its block's changes, so no
// more than log2 of them wait at once. A half of one type is worked out at
// the combine. The root's solve keeps every block while the pool has room
// (KeepBlock), a walk's solve the blocks its walk visits next: the halves
// of its top block and, while a block has one split half, of that half in
// turn (kRootLead blocks with two split halves deep for the root's). The
// walk would otherwise solve each of them again, a block more than its
// parent's solve: a long chain of blocks down to one change of type cost
// its length squared.
void SolveFitBlock(PLANNER *Planner, uint64_t Start, uint32_t Level, uint32_t Out) {
  const uint32_t Top = Level;
  LEVEL *Stack = Planner->Solve;
  Stack[Level].Out = static_cast<uint8_t>(Out);
  Stack[Level].Light = 0;
  Stack[Level].Phase = 0;
  Stack[Level].Lead = Planner->Capture ? kRootLead : 1;
  Stack[Level].Keep = 0;
  for (;;) {
    LEVEL *Block = &Stack[Level];
    if (Block->Phase == 0) {
      Block->HalfTypes[0] = UniformType(Planner, Start, Level - 1);
      Block->HalfTypes[1] = UniformType(Planner, Start + Bit(Level - 1), Level - 1);
      Block->First = Block->HalfTypes[0] != kNotUniform ? 1 : 0;
      if (Block->HalfTypes[0] == kNotUniform && Block->HalfTypes[1] == kNotUniform &&
          Changes(Planner, Start, Level - 1) < Changes(Planner, Start + Bit(Level - 1), Level - 1)) {
        Block->First = 1;
      }
    }
    if (Block->Phase < 2) {
      // Phase 0: the first half, into Out; phase 1: the other, pending.
      const uint32_t Half = Block->Phase == 0 ? Block->First : 1u - Block->First;
      const bool Second = Block->Phase == 1;
      Block->Phase++;
      if (Block->HalfTypes[Half] == kNotUniform) {
        const uint8_t Light = static_cast<uint8_t>(Block->Light + (Second ? 1 : 0));
        const uint32_t Table = Second ? FitPendingTable(Light) : Block->Out;
        Start += Half == 0 ? 0 : Bit(Level - 1);
        Level--;
        Stack[Level].Out = static_cast<uint8_t>(Table);
        Stack[Level].Light = Light;
        Stack[Level].Phase = 0;
        Stack[Level].Keep = Block->Lead;
        Stack[Level].Lead = static_cast<uint8_t>(
            Block->Lead == 0 || Block->HalfTypes[1u - Half] != kNotUniform ? Block->Lead : Block->Lead - 1);
      }
      continue;
    }
    // Out holds the first half's costs when it is split, the other table the second's.
    const bool FirstSplit = Block->HalfTypes[Block->First] == kNotUniform;
    const bool SecondSplit = Block->HalfTypes[1u - Block->First] == kNotUniform;
    uint32_t Other = FitPendingTable(Block->Light + 1u);
    if (!FirstSplit) {
      FitUniform(Planner, Block->HalfTypes[Block->First], Level - 1, Block->Out);
    }
    if (!SecondSplit) {
      Other = FitUniformTable(Planner);
      FitUniform(Planner, Block->HalfTypes[1u - Block->First], Level - 1, Other);
    }
    FitCombine(Planner, Other, Block->Out);
    const bool Stay = Block->Keep != 0 || (Planner->Capture && Planner->Width - Level <= Planner->FitPoolDepth);
    if (Stay || Planner->KeepAll) {
      KeepBlock(Planner, Start, Level, Block->Out, Stay);
    }
    if (Level == Top) {
      return;
    }
    Level++;
    Start &= ~(Bit(Level) - 1);
  }
}

// The ranges of the exact plan of the split block [Start, Start + 2^Top)
// under Class, the stored choices read in the order they were written. Only
// the levels up to Top of the walk's stack are used.
void WalkExact(PLANNER *Planner, RANGE_SINK *Sink, uint64_t Start, uint32_t Top, uint8_t Class) {
  LEVEL *Stack = Planner->Walk;
  uintptr_t Cursor = 0;
  uint32_t Level = Top;
  Stack[Level].Class = Class;
  Stack[Level].Phase = 0;
  for (;;) {
    LEVEL *Block = &Stack[Level];
    if (Block->Phase == 0) {
      const uint8_t *Node = Planner->Nodes + Cursor++ * kNodeBytes;
      const uint32_t Packed = Node[0] | static_cast<uint32_t>(Node[1]) << 8 | static_cast<uint32_t>(Node[2]) << 16;
      const uint8_t Choice = static_cast<uint8_t>(Packed >> (Block->Class * kChoiceBits) & 7);
      EmitRange(Sink, Start, Level, Choice);
      Block->Inner = Choice == kNoRange ? Block->Class : mAdd[Block->Class][Choice];
    }
    if (Block->Phase < 2) {
      const uint64_t Half = Start + (Block->Phase == 0 ? 0 : Bit(Level - 1));
      Block->Phase++;
      const uint8_t Type = UniformType(Planner, Half, Level - 1);
      if (Type == kNotUniform) {
        Start = Half;
        Level--;
        Stack[Level].Class = Block->Inner;
        Stack[Level].Phase = 0;
      } else {
        bool Possible = false;
        EmitRange(Sink, Half, Level - 1, UniformExactChoice(Planner, Type, Block->Inner, &Possible));
      }
      continue;
    }
    if (Level == Top) {
      return;
    }
    Level++;
    Start &= ~(Bit(Level) - 1);
  }
}

// The tables of the two halves of [Start, Start + 2^Level) in the walk's:
// kept, or solved.
void SolveHalves(PLANNER *Planner, uint64_t Start, uint32_t Level, uint32_t Tables[2], uint8_t Types[2]) {
  for (uint32_t Half = 0; Half < 2; Half++) {
    const uint64_t HalfStart = Start + (Half == 0 ? 0 : Bit(Level - 1));
    Tables[Half] = WalkHalfTable(Planner, Half);
    const uint8_t Type = UniformType(Planner, HalfStart, Level - 1);
    Types[Half] = Type;
    if (Type != kNotUniform) {
      FitUniform(Planner, Type, Level - 1, Tables[Half]);
    } else if (Planner->Capture || !UnkeepBlock(Planner, HalfStart, Level - 1, Tables[Half])) {
      Planner->FitKeepBase = Planner->FitPoolUsed;
      Planner->KeepAll = Planner->Capture;
      SolveFitBlock(Planner, HalfStart, Level - 1, Tables[Half]);
    }
  }
}

// The block's choice as the solve made it, over its halves' best splits,
// and the shares of its halves; returns the block's cost.
uint64_t DecideFit(PLANNER *Planner, LEVEL *Block, const uint32_t Tables[2]) {
  const uint32_t Lower = Tables[0];
  const uint32_t Upper = Tables[1];
  uint32_t Split = 0;
  uint8_t Choice = kNoRange;
  uint64_t Best = FitSplit(Planner, Lower, Upper, Block->Class, Block->Share, &Split);
  uint32_t BestSplit = Split;
  // Each class under a range once: types that lead to the same class split alike.
  uint64_t Under[kClasses];
  uint32_t UnderSplits[kClasses];
  uint32_t Done = 0;
  for (uint32_t Type = 0; Block->Share > 0 && Type < kTypeCount; Type++) {
    const uint32_t Inner = mAdd[Block->Class][Type];
    if ((Done >> Inner & 1u) == 0) {
      Under[Inner] = FitAdd(FitSplit(Planner, Lower, Upper, Inner, Block->Share - 1u, &UnderSplits[Inner]), 1);
      Done |= 1u << Inner;
    }
    if (Under[Inner] < Best) {
      Best = Under[Inner];
      BestSplit = UnderSplits[Inner];
      Choice = static_cast<uint8_t>(Type);
    }
  }
  Block->Choice = Choice;
  Block->Inner = Choice == kNoRange ? Block->Class : mAdd[Block->Class][Choice];
  const uint32_t Left = Choice == kNoRange ? Block->Share : Block->Share - 1u;
  Split = BestSplit;
  Block->Share = static_cast<uint8_t>(Split);
  Block->Upper = static_cast<uint8_t>(Left - Split);
  // A half that loses nothing with its share has the exact plan (the same
  // choices, in the same order of preference, and at each split the lower
  // half its own least): the walk takes it from the exact pass.
  const uint64_t LowerCost = FitAt(FitRow(Planner, Lower, Block->Inner), FitEnds(Planner, Lower)[Block->Inner], Split);
  const uint64_t UpperCost =
      FitAt(FitRow(Planner, Upper, Block->Inner), FitEnds(Planner, Upper)[Block->Inner], Left - Split);
  Block->Exact = static_cast<uint8_t>((LowerCost >> kRangeBits == 0 ? 1 : 0) | (UpperCost >> kRangeBits == 0 ? 2 : 0));
  return Best;
}

// The ranges of the Fit plan from the root's decision (SolveFit's): at each
// block it spends ranges in, its halves are solved again for its choice and
// split. Blocks given no range need no visit, and a block that loses nothing
// is solved and walked exactly.
void WalkFit(PLANNER *Planner, RANGE_SINK *Sink) {
  const uint32_t Top = Planner->Width;
  LEVEL *Stack = Planner->Walk;
  uint64_t Start = 0;
  uint32_t Level = Top;
  Stack[Level].Phase = 0;
  for (;;) {
    LEVEL *Block = &Stack[Level];
    if (Block->Phase == 0 && (Block->Exact & 4) != 0) {
      Planner->NodeCount = 0;
      SolveBlock(Planner, Start, Level, 0);
      WalkExact(Planner, Sink, Start, Level, Block->Class);
      Block->Phase = 2;
    } else if (Block->Phase == 0) {
      if (Level != Top) {
        uint32_t Tables[2];
        Planner->Cap = Block->Share;
        SolveHalves(Planner, Start, Level, Tables, Block->HalfTypes);
        (void)DecideFit(Planner, Block, Tables);
      }
      EmitRange(Sink, Start, Level, Block->Choice);
    }
    if (Block->Phase < 2) {
      const uint64_t Half = Start + (Block->Phase == 0 ? 0 : Bit(Level - 1));
      const uint32_t Share = Block->Phase == 0 ? Block->Share : Block->Upper;
      const bool Exact = (Block->Exact & (Block->Phase == 0 ? 1 : 2)) != 0;
      Block->Phase++;
      if (Share == 0) {
        continue;
      }
      const uint8_t Type = Block->HalfTypes[Block->Phase - 1];  // SolveHalves's
      if (Type == kNotUniform) {
        Start = Half;
        Level--;
        Stack[Level].Class = Block->Inner;
        Stack[Level].Share = static_cast<uint8_t>(Share);
        Stack[Level].Exact = Exact ? 4 : 0;
        Stack[Level].Phase = 0;
        Stack[Level].Mark = static_cast<uint16_t>(Planner->FitPoolUsed);
      } else {
        uint64_t Cost = 0;
        EmitRange(Sink, Half, Level - 1, UniformFitChoice(Planner, Type, Block->Inner, Level - 1, Share, &Cost));
      }
      continue;
    }
    if (Level == Top) {
      return;
    }
    Planner->FitPoolUsed = Block->Mark;  // what its solves kept is spent
    Level++;
    Start &= ~(Bit(Level) - 1);
  }
}

// Split blocks at most: at each level below the width, no more than the
// blocks there and no more than the boundaries between spans.
uint64_t NodeBound(uint64_t Boundaries, uint32_t Width) {
  uint64_t Nodes = 0;
  for (uint32_t Level = kPageShift + 1; Level <= Width; Level++) {
    const uint32_t Shift = Width - Level;
    Nodes += Shift < 63 && Bit(Shift) < Boundaries ? Bit(Shift) : Boundaries;
  }
  return Nodes;
}

uint64_t AlignUp8(uint64_t Value) { return (Value + 7) & ~7ULL; }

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
uint64_t RegionBytes(uintptr_t Count) {
  const uint64_t Wide = Count;  // widened first: on IA-32 every count is below the bound
  return Wide < kMaxRegions ? Wide * sizeof(VARIABLE_MTRR_PLAN_REGION) : ~0ULL;
}

// The levels below the root whose split blocks Fit keeps first: the walk
// spends most of its budget there, and solving them again costs the most.
// The pool takes kFitPoolTables whole tables' bytes, no more than keeps the
// scratch within kFitScratchTarget.
constexpr uint32_t kFitPoolDepth = 6;
constexpr uint64_t kFitScratchTarget = 63ULL * 1024;
constexpr uint64_t kFitMinPoolWords = 64;
constexpr uint64_t kFitPoolTables = 70;
static_assert(kFitScratchTarget / 8 < 0xFFFF, "a place in the pool fits 16 bits, with 1 added");

LAYOUT Layout(uintptr_t RegionCount, uint32_t Width, uint32_t Budget, bool Fit) {
  LAYOUT Result;
  Result.FitPending = 0;
  Result.FitPoolDepth = 0;
  Result.FitIndexOffset = 0;
  Result.FitIndexBits = 0;
  Result.FitPoolOffset = 0;
  Result.FitPoolWords = 0;
  Result.FitEndsOffset = 0;
  Result.Edges = 2 * static_cast<uint64_t>(RegionCount) + 1;
  Result.TypesOffset = Result.Edges * 8;
  Result.WorkOffset = AlignUp8(Result.TypesOffset + Result.Edges);
  const uint64_t Links = (Result.Edges + 1) * sizeof(uintptr_t);
  Result.NodeOffset = static_cast<uint64_t>(ExactTableCount(Width)) * kClasses * sizeof(uint32_t);
  uint64_t Work = Result.NodeOffset + NodeBound(Result.Edges - 1, Width) * kNodeBytes;
  if (Fit) {
    // Changes of type: at most the edges less one. No more levels than the width has.
    while (Result.FitPending < Width - kPageShift && (2ULL << Result.FitPending) <= Result.Edges - 1) {
      Result.FitPending++;
    }
    const uint64_t TableBytes = static_cast<uint64_t>(kClasses) * (Budget + 1) * 8;
    const uint64_t Own = Result.FitPending + kFitFixedTables;
    const uint64_t OwnBytes = Own * TableBytes;
    Result.FitIndexOffset = AlignUp8(OwnBytes > Work ? OwnBytes : Work);
    Result.FitPoolDepth = Width > kPageShift + kFitPoolDepth ? kFitPoolDepth : Width - kPageShift;
    const uint64_t EndsBytes = Own * 2 * kClasses;  // and the aliases
    // The pool, no fewer than kFitMinPoolWords, with an index of twice the places as blocks it could hold (a key,
    // ends and seven costs at least). No division: IA-32 has none for 64 bits.
    const uint64_t Before = 7 + Result.WorkOffset + Result.FitIndexOffset + EndsBytes + 8;
    uint64_t PoolBytes = kFitPoolTables * TableBytes;
    PoolBytes = Before + PoolBytes <= kFitScratchTarget             ? PoolBytes
                : Before + kFitMinPoolWords * 8 < kFitScratchTarget ? kFitScratchTarget - Before
                                                                    : kFitMinPoolWords * 8;
    Result.FitIndexBits = 1;
    while (Bit(Result.FitIndexBits) * (2 + kClasses) * 8 < PoolBytes * 2) {
      Result.FitIndexBits++;
    }
    const uint64_t IndexBytes = Bit(Result.FitIndexBits) * sizeof(uint16_t);
    PoolBytes = PoolBytes > IndexBytes + kFitMinPoolWords * 8 ? PoolBytes - IndexBytes : kFitMinPoolWords * 8;
    Result.FitPoolOffset = AlignUp8(Result.FitIndexOffset + IndexBytes);
    Result.FitPoolWords = PoolBytes / 8;
    Result.FitEndsOffset = Result.FitPoolOffset + Result.FitPoolWords * 8;
    Work = Result.FitEndsOffset + EndsBytes;
  }
  Work = Links > Work ? Links : Work;
  Result.Total = 7 + Result.WorkOffset + Work;
  return Result;
}

// Sorts the edges, heapsort in place.
void SortEdges(uint64_t *Edges, uintptr_t Count) {
  for (uintptr_t Heap = Count, Index = Count / 2; Heap > 1 || Index > 0;) {
    uintptr_t Parent;
    if (Index > 0) {
      Parent = --Index;
    } else {
      Heap--;
      const uint64_t Top = Edges[0];
      Edges[0] = Edges[Heap];
      Edges[Heap] = Top;
      Parent = 0;
    }
    for (;;) {
      uintptr_t Child = 2 * Parent + 1;
      if (Child >= Heap) {
        break;
      }
      if (Child + 1 < Heap && Edges[Child + 1] > Edges[Child]) {
        Child++;
      }
      if (Edges[Child] <= Edges[Parent]) {
        break;
      }
      const uint64_t Swap = Edges[Child];
      Edges[Child] = Edges[Parent];
      Edges[Parent] = Swap;
      Parent = Child;
    }
  }
}

uintptr_t EdgeIndex(const uint64_t *Edges, uintptr_t Count, uint64_t Address) {
  uintptr_t Low = 0;
  uintptr_t High = Count;
  while (Low < High) {
    const uintptr_t Middle = Low + (High - Low) / 2;
    if (Edges[Middle] < Address) {
      Low = Middle + 1;
    } else {
      High = Middle;
    }
  }
  return Low;
}

// The first piece from Index on that no later region painted.
uintptr_t Unpainted(uintptr_t *Next, uintptr_t Index) {
  while (Next[Index] != Index) {
    Next[Index] = Next[Next[Index]];
    Index = Next[Index];
  }
  return Index;
}

// Paints the regions, later over earlier, over the default type: the last
// region first, each piece taking the type of the first region to reach it.
// Leaves the spans of one type, in address order, in Edges and Types.
uintptr_t PaintSpans(const VARIABLE_MTRR_PLAN_REGION *Regions, uintptr_t RegionCount, uint8_t DefaultType, uint64_t Top,
                     uint64_t *Edges, uint8_t *Types, uintptr_t *Next) {
  uintptr_t Count = 0;
  Edges[Count++] = 0;
  for (uintptr_t Index = 0; Index < RegionCount; Index++) {
    const uint64_t End = Regions[Index].Base + Regions[Index].Length;
    Edges[Count++] = Regions[Index].Base;
    if (End < Top) {
      Edges[Count++] = End;
    }
  }
  SortEdges(Edges, Count);
  uintptr_t Pieces = 1;
  for (uintptr_t Index = 1; Index < Count; Index++) {
    if (Edges[Index] != Edges[Pieces - 1]) {
      Edges[Pieces++] = Edges[Index];
    }
  }
  for (uintptr_t Index = 0; Index <= Pieces; Index++) {
    Next[Index] = Index;
  }
  for (uintptr_t Region = RegionCount; Region-- > 0;) {
    const uint64_t End = Regions[Region].Base + Regions[Region].Length;
    const uintptr_t Last = End < Top ? EdgeIndex(Edges, Pieces, End) : Pieces;
    for (uintptr_t Piece = Unpainted(Next, EdgeIndex(Edges, Pieces, Regions[Region].Base)); Piece < Last;
         Piece = Unpainted(Next, Piece + 1)) {
      Types[Piece] = Regions[Region].Type;
      Next[Piece] = Piece + 1;
    }
  }
  uintptr_t Spans = 0;
  for (uintptr_t Piece = 0; Piece < Pieces; Piece++) {
    const uint8_t Type = Next[Piece] == Piece ? DefaultType : Types[Piece];
    if (Spans == 0 || Types[Spans - 1] != Type) {
      Edges[Spans] = Edges[Piece];
      Types[Spans] = Type;
      Spans++;
    }
  }
  return Spans;
}

// Bytes the caller lends or takes back: an input or an out-parameter.
struct MEMORY_BLOCK {
  const void *Start;
  uint64_t Bytes;
};

// None of the blocks shares a byte with the scratch: the planner writes the
// scratch before it has read every input, and an out-parameter inside it
// would be overwritten. Widened to 64 bits, so that no end wraps on IA-32.
[[nodiscard]] bool ApartFromScratch(const void *Scratch, const uintptr_t *ScratchSize, const MEMORY_BLOCK *Blocks,
                                    uint32_t Count) {
  if (Scratch == nullptr || ScratchSize == nullptr) {
    return true;
  }
  const uint64_t Start = reinterpret_cast<uintptr_t>(Scratch);
  const uint64_t Bytes = *ScratchSize;
  for (uint32_t Index = 0; Index < Count; Index++) {
    const uint64_t Other = reinterpret_cast<uintptr_t>(Blocks[Index].Start);
    if (Blocks[Index].Start == nullptr || Blocks[Index].Bytes == 0 || Bytes == 0) {
      continue;
    }
    if (Other >= Start ? Other - Start < Bytes : Start - Other < Blocks[Index].Bytes) {
      return false;
    }
  }
  return true;
}

struct REQUEST {
  const VARIABLE_MTRR_PLAN_REGION *Regions;
  uintptr_t RegionCount;
  uint8_t DefaultType;
  uint32_t Width;
  uint32_t Budget;
  bool Fit;
};

// A size query (a null Scratch) needs no regions: the size depends on their
// count alone.
[[nodiscard]] bool RegionsValid(const REQUEST *Request, const void *Scratch) {
  if (Request->Regions == nullptr) {
    return Request->RegionCount == 0 || Scratch == nullptr;
  }
  const uint64_t Top = Bit(Request->Width);
  for (uintptr_t Index = 0; Index < Request->RegionCount; Index++) {
    const VARIABLE_MTRR_PLAN_REGION *Region = &Request->Regions[Index];
    if ((Region->Base & kPageMask) != 0 || Region->Length == 0 || (Region->Length & kPageMask) != 0 ||
        Region->Length > Top || Region->Base > Top - Region->Length || !IsPlanType(Region->Type)) {
      return false;
    }
  }
  return true;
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
  Planner->ExactTables = reinterpret_cast<uint32_t *>(Work);
  Planner->Nodes = Work + Place.NodeOffset;
  Planner->NodeCount = 0;
  Planner->FitTables = reinterpret_cast<uint64_t *>(Work);
  Planner->FitEnds = Work + Place.FitEndsOffset;
  Planner->FitPending = Place.FitPending;
  Planner->FitPoolDepth = Place.FitPoolDepth;
  Planner->FitIndex = reinterpret_cast<uint16_t *>(Work + Place.FitIndexOffset);
  Planner->FitIndexBits = Place.FitIndexBits;
  Planner->FitPool = reinterpret_cast<uint64_t *>(Work + Place.FitPoolOffset);
  Planner->FitPoolWords = static_cast<uintptr_t>(Place.FitPoolWords);
  Planner->FitPoolUsed = 0;
  Planner->FitKeepBase = 0;
  Planner->KeepAll = false;
  Planner->Capture = false;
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

void WalkExactPlan(PLANNER *Planner, RANGE_SINK *Sink) {
  const uint8_t Type = UniformType(Planner, 0, Planner->Width);
  if (Type == kNotUniform) {
    WalkExact(Planner, Sink, 0, Planner->Width, kNothing);
    return;
  }
  bool Possible = false;
  EmitRange(Sink, 0, Planner->Width, UniformExactChoice(Planner, Type, kNothing, &Possible));
}

// Fit over the budget: the fewest lost bytes, kImpossible where no ranges
// within the budget keep the UC memory UC.
uint64_t SolveFit(PLANNER *Planner) {
  const uint8_t Type = UniformType(Planner, 0, Planner->Width);
  if (Type != kNotUniform) {
    uint64_t Cost = 0;
    (void)UniformFitChoice(Planner, Type, kNothing, Planner->Width, Planner->Budget, &Cost);
    return Cost;
  }
  // The root's halves and decision, which the walk starts from.
  LEVEL *Root = &Planner->Walk[Planner->Width];
  Root->Class = kNothing;
  Root->Share = static_cast<uint8_t>(Planner->Budget);
  Root->Exact = 0;
  uint32_t Tables[2];
  Planner->Cap = Planner->Budget;
  for (uint32_t Slot = 0; Slot < Bit(Planner->FitIndexBits); Slot++) {
    Planner->FitIndex[Slot] = 0;
  }
  Planner->FitPoolUsed = 0;
  Planner->FitKeepBase = 0;
  Planner->KeepAll = true;  // and so it stays where both halves are of one type
  Planner->Capture = true;
  SolveHalves(Planner, 0, Planner->Width, Tables, Root->HalfTypes);
  // Room for the walk's solves, unless the root's kept every block.
  if (!Planner->KeepAll && Planner->FitPoolUsed > Planner->FitPoolWords / 2) {
    DropBlocks(Planner);
  }
  Planner->Capture = false;
  return DecideFit(Planner, Root, Tables);
}

void WalkFitPlan(PLANNER *Planner, RANGE_SINK *Sink) {
  const uint8_t Type = UniformType(Planner, 0, Planner->Width);
  if (Type == kNotUniform) {
    WalkFit(Planner, Sink);
    return;
  }
  uint64_t Cost = 0;
  EmitRange(Sink, 0, Planner->Width, UniformFitChoice(Planner, Type, kNothing, Planner->Width, Planner->Budget, &Cost));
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
