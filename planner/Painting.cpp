// The input checks and the painting: the regions, later over earlier, as
// spans of one type in address order.
#include "planner/PlannerStages.h"

namespace planner {

namespace {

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

}  // namespace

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

}  // namespace planner
