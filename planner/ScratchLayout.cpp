// Where the planner keeps everything in the caller's scratch, and how much
// of it a request needs.
#include "planner/PlannerStages.h"

namespace planner {

namespace {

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

}  // namespace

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

}  // namespace planner
