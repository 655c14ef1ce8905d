// Fit: the fewest lost bytes within the budget, its rows kept in the pool
// while there is room, and the walk that spends the budget.
#include "planner/PlannerStages.h"

namespace planner {

namespace {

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

}  // namespace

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

namespace {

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

// Sums of two halves when one of them has at most one fall: each count has
// two splits at most. Returns where the sums stop falling.
uint32_t SumWithAShortHalf(const uint64_t *A, const uint64_t *B, uint32_t EndA, uint32_t EndB, uint32_t Last,
                           uint64_t *Sum) {
  uint32_t End = 0;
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
  return End;
}

// Sums of two halves over every split within both rows' ends. Returns where
// the sums stop falling.
uint32_t SumEverySplit(const uint64_t *A, const uint64_t *B, uint32_t EndA, uint32_t EndB, uint32_t Last,
                       uint64_t *Sum) {
  uint32_t End = 0;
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
  return End;
}

// The sums of the lower half's rows (table Lower) and the upper's (Out)
// under each class, into the merge table: once for classes whose rows are
// the same in both halves, SumAliases saying whose. Returns the last count
// any row of the block needs.
uint32_t SumHalves(PLANNER *Planner, uint32_t Lower, uint32_t Out, uint8_t *SumAliases) {
  const uint32_t Cap = Planner->Cap;
  const uint32_t Width = Planner->Budget + 1;
  const uint64_t *Low = FitTable(Planner, Lower);
  const uint8_t *LowEnds = FitEnds(Planner, Lower);
  const uint8_t *LowAliases = FitAliases(Planner, Lower);
  const uint64_t *Costs = FitTable(Planner, Out);
  const uint8_t *Ends = FitEnds(Planner, Out);
  const uint8_t *Aliases = FitAliases(Planner, Out);
  uint64_t *Below = FitTable(Planner, FitMergeTable(Planner));
  uint8_t *BelowEnds = FitEnds(Planner, FitMergeTable(Planner));
  uint32_t Top = 0;
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    uint32_t Alias = 0;
    while (LowAliases[Alias] != LowAliases[Class] || Aliases[Alias] != Aliases[Class]) {
      Alias++;
    }
    SumAliases[Class] = static_cast<uint8_t>(Alias);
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
    // Two costs below kImpossible add without wrapping: a sum is held to
    // it once, after the least is found.
    const uint32_t End = EndA <= 1 || EndB <= 1 ? SumWithAShortHalf(A, B, EndA, EndB, Last, Sum)
                                                : SumEverySplit(A, B, EndA, EndB, Last, Sum);
    BelowEnds[Class] = static_cast<uint8_t>(End);
    Top = BelowEnds[Class] + 1u > Top ? BelowEnds[Class] + 1u : Top;
  }
  return Top < Cap ? Top : Cap;
}

// A class's row is another's where their sums are and so are the sums
// under a range of each type (mAdd's row for each class): Under, each
// class's set of sums under a range, and Aliases, the first class alike.
void AliasRows(const uint8_t *SumAliases, uint8_t *Under, uint8_t *Aliases) {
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
}

// The sums a block's rows are made of, in the merge table.
struct FIT_SUMS {
  const uint64_t *Below;     // each class's sums, Width apart
  const uint8_t *BelowEnds;  // where each stops falling
  uint32_t Width;
  uint32_t Either;            // the UC and undefined sums' bits, 0 when they are one
  const uint64_t *EitherRow;  // their least
  uint32_t Top;
};

// One class's row of its own (Under its sums under a range, Own its sums
// without one): no range at the block, or one of each type over the sums
// below it. It falls no more once its sums and those under a range have
// stopped, and needs no entries past its end. The least of the sums under
// a range goes in first, then the row over it from the top down (each
// count reads the one below, not yet overwritten). Returns its end.
uint32_t RowOverSums(const FIT_SUMS *Sums, uint32_t Under, const uint64_t *Own, uint32_t OwnEnd, uint64_t *Row) {
  uint32_t Stop = OwnEnd;
  for (uint32_t Inner = 0; Inner < kClasses; Inner++) {
    Stop = (Under >> Inner & 1u) != 0 && Sums->BelowEnds[Inner] + 1u > Stop ? Sums->BelowEnds[Inner] + 1u : Stop;
  }
  Stop = Stop < Sums->Top ? Stop : Sums->Top;
  bool First = true;
  uint32_t Mask = Under;
  if (Sums->Either != 0 && (Mask & Sums->Either) == Sums->Either) {
    for (uint32_t Ranges = 0; Ranges < Stop; Ranges++) {
      Row[Ranges] = Sums->EitherRow[Ranges];
    }
    Mask &= ~Sums->Either;
    First = false;
  }
  for (uint32_t Inner = 0; Inner < kClasses; Inner++) {
    if ((Mask >> Inner & 1u) == 0) {
      continue;
    }
    // A sum's entries past its end are its last.
    const uint64_t *From = Sums->Below + static_cast<uintptr_t>(Inner) * Sums->Width;
    const uint32_t Split = Sums->BelowEnds[Inner] < Stop ? Sums->BelowEnds[Inner] : Stop;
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
  return End;
}

// The block's costs from its halves' (Lower, and Out, which they replace).
// A row needs no entries past its end: the halves' sum falls no more once
// both halves have their ends' counts, and the block's once the sums below
// each of its choices do. So a block spends at most what its own least
// needs, and most blocks, with a change of type or two, need one or two.
// Entries past Planner->Cap are never read (the walk's shares) and are left.
void FitCombine(PLANNER *Planner, uint32_t Lower, uint32_t Out) {
  const uint32_t Width = Planner->Budget + 1;
  uint64_t *Costs = FitTable(Planner, Out);
  uint8_t *Ends = FitEnds(Planner, Out);
  uint8_t *Aliases = FitAliases(Planner, Out);
  uint64_t *Below = FitTable(Planner, FitMergeTable(Planner));
  const uint8_t *BelowEnds = FitEnds(Planner, FitMergeTable(Planner));
  uint8_t SumAliases[kClasses];
  const uint32_t Top = SumHalves(Planner, Lower, Out, SumAliases);
  uint8_t Under[kClasses];
  AliasRows(SumAliases, Under, Aliases);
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
  const FIT_SUMS Sums = {Below, BelowEnds, Width, Either, EitherRow, Top};
  uint8_t RowEnds[kClasses] = {0, 0, 0, 0, 0, 0, 0};
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    if (Aliases[Class] != Class) {
      continue;
    }
    const uint64_t *Own = Below + static_cast<uintptr_t>(SumAliases[Class]) * Width;
    RowEnds[Class] = static_cast<uint8_t>(
        RowOverSums(&Sums, Under[Class], Own, BelowEnds[Class], Costs + static_cast<uintptr_t>(Class) * Width));
  }
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    Ends[Class] = RowEnds[Aliases[Class]];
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

}  // namespace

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

}  // namespace planner
