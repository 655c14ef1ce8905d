// The exact plan: the fewest ranges that give every address its type, solved
// bottom-up over the split blocks and walked from the stored choices.
#include "planner/PlannerStages.h"

namespace planner {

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

namespace {

void ExactUniform(PLANNER *Planner, uint8_t Type, uint32_t Table) {
  uint32_t *Costs = ExactTable(Planner, Table);
  for (uint32_t Class = 0; Class < kClasses; Class++) {
    bool Possible = false;
    const uint8_t Choice = UniformExactChoice(Planner, Type, Class, &Possible);
    Costs[Class] = !Possible ? kNoWay : Choice == kNoRange ? 0 : 1;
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

}  // namespace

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

void WalkExactPlan(PLANNER *Planner, RANGE_SINK *Sink) {
  const uint8_t Type = UniformType(Planner, 0, Planner->Width);
  if (Type == kNotUniform) {
    WalkExact(Planner, Sink, 0, Planner->Width, kNothing);
    return;
  }
  bool Possible = false;
  EmitRange(Sink, 0, Planner->Width, UniformExactChoice(Planner, Type, kNothing, &Possible));
}

}  // namespace planner
