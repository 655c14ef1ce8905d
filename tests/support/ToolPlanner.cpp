// The record tool's planner as it was before the planner library: a node
// per split block, tables in std::vector. Kept so that the bench compares
// the library with it in the same run, and the planner fuzzer checks the
// library's range counts and lost bytes against it.
#include "tests/support/ToolPlanner.h"

#include <algorithm>
#include <array>
#include <limits>

#include "tools/record/EffectiveMap.h"

namespace tool_planner {

using mtrr::Bit;
using mtrr::FitPlan;
using mtrr::PlannedRange;
using mtrr::RequestedMap;
using mtrr::ResolveTypes;
using mtrr::Span;

namespace {

constexpr std::array<uint8_t, 5> kTypes = {MTRR_CACHE_UNCACHEABLE, MTRR_CACHE_WRITE_COMBINING, MTRR_CACHE_WRITE_THROUGH,
                                           MTRR_CACHE_WRITE_PROTECTED, MTRR_CACHE_WRITE_BACK};
constexpr uint8_t kNone = kTypes.size();  // no range at the block

// What the enclosing ranges make of an address: kNothing (the default type),
// the class of one type (kTypes index + 1), or kUndefined.
constexpr unsigned kNothing = 0;
constexpr unsigned kUndefined = kTypes.size() + 1;
constexpr unsigned kClasses = kTypes.size() + 2;

unsigned TypeIndex(uint8_t type) {
  return static_cast<unsigned>(std::find(kTypes.begin(), kTypes.end(), type) - kTypes.begin());
}

// The class after one more range of kTypes[c]: the processor's rules on the
// pair stand for the whole set (UC stays UC, a WT and WB mix acts as WT, an
// undefined mix stays undefined unless UC joins it).
unsigned Add(unsigned cls, unsigned c) {
  if (cls == kNothing) {
    return c + 1;
  }
  if (cls == kUndefined) {
    return kTypes[c] == MTRR_CACHE_UNCACHEABLE ? TypeIndex(MTRR_CACHE_UNCACHEABLE) + 1 : kUndefined;
  }
  const std::optional<uint8_t> type = ResolveTypes({kTypes[cls - 1], kTypes[c]});
  return type ? TypeIndex(*type) + 1 : kUndefined;
}

struct Classes {
  const std::array<std::array<unsigned, kTypes.size()>, kClasses> &add;
  std::array<std::optional<uint8_t>, kClasses> type{};  // what a class gives; nullopt: undefined

  explicit Classes(uint8_t defaultType) : add(AddTable()) {
    for (unsigned cls = 0; cls < kClasses; cls++) {
      if (cls == kNothing) {
        type[cls] = defaultType;
      } else if (cls != kUndefined) {
        type[cls] = kTypes[cls - 1];
      }
    }
  }

  static const std::array<std::array<unsigned, kTypes.size()>, kClasses> &AddTable() {
    static const auto table = [] {
      std::array<std::array<unsigned, kTypes.size()>, kClasses> added{};
      for (unsigned cls = 0; cls < kClasses; cls++) {
        for (unsigned c = 0; c < kTypes.size(); c++) {
          added[cls][c] = Add(cls, c);
        }
      }
      return added;
    }();
    return table;
  }
};

// The requested map, asked block by block.
class Blocks {
 public:
  explicit Blocks(const RequestedMap &map) : map_(map) {}

  // The type of every address in [start, start + 2^level), if only one.
  std::optional<uint8_t> Uniform(uint64_t start, unsigned level) const {
    const auto at = std::upper_bound(map_.spans.begin(), map_.spans.end(), start,
                                     [](uint64_t address, const Span &span) { return address < span.start; });
    const Span &span = *(at - 1);
    return span.end - start >= Bit(level) - 1 ? std::optional<uint8_t>(span.type) : std::nullopt;
  }

 private:
  const RequestedMap &map_;
};

// Blocks of one requested type are never split, and need at most one range:
// their type if the class lets it through.
struct UniformChoice {
  bool possible = false;
  uint8_t choice = kNone;
};
UniformChoice UniformExact(const Classes &classes, uint8_t type, unsigned cls) {
  if (classes.type[cls] == type) {
    return {true, kNone};
  }
  const unsigned own = TypeIndex(type);
  if (classes.type[classes.add[cls][own]] == type) {
    return {true, static_cast<uint8_t>(own)};
  }
  return {};
}

constexpr uint32_t kNoWay = std::numeric_limits<uint32_t>::max() / 4;

class ExactPlanner {
 public:
  explicit ExactPlanner(const RequestedMap &map) : map_(map), classes_(map.defaultType), blocks_(map) {}

  std::vector<PlannedRange> Plan() {
    std::vector<PlannedRange> ranges;
    const unsigned top = map_.physBits;
    if (const std::optional<uint8_t> type = blocks_.Uniform(0, top)) {
      Emit(0, top, UniformExact(classes_, *type, kNothing).choice, ranges);
      return ranges;
    }
    Table costs{};
    const int root = Solve(0, top, costs);
    Walk(root, 0, top, kNothing, ranges);
    return ranges;
  }

 private:
  using Table = std::array<uint32_t, kClasses>;
  struct Node {
    std::array<int, 2> child{};              // -1: a block of one type
    std::array<uint8_t, kClasses> choice{};  // the range at this block for each enclosing class
  };

  // The fewest ranges at and below a block that holds a change of type, for
  // each class of the ranges above it.
  int Solve(uint64_t start, unsigned level, Table &costs) {  // NOLINT(misc-no-recursion): as deep as the width
    const int index = static_cast<int>(nodes_.size());
    nodes_.emplace_back();
    std::array<Table, 2> halves{};
    std::array<int, 2> child{};
    for (unsigned h = 0; h < 2; h++) {
      const uint64_t half = start + (uint64_t{h} << (level - 1));
      child[h] = -1;
      if (const std::optional<uint8_t> type = blocks_.Uniform(half, level - 1)) {
        for (unsigned cls = 0; cls < kClasses; cls++) {
          const UniformChoice u = UniformExact(classes_, *type, cls);
          halves[h][cls] = !u.possible ? kNoWay : u.choice == kNone ? 0 : 1;
        }
      } else {
        child[h] = Solve(half, level - 1, halves[h]);
      }
    }
    Table below{};
    for (unsigned cls = 0; cls < kClasses; cls++) {
      below[cls] = std::min(kNoWay, halves[0][cls] + halves[1][cls]);
    }
    Node &node = nodes_[static_cast<size_t>(index)];
    node.child = child;
    for (unsigned cls = 0; cls < kClasses; cls++) {
      costs[cls] = below[cls];
      node.choice[cls] = kNone;
      for (unsigned c = 0; c < kTypes.size(); c++) {
        const uint32_t with = below[classes_.add[cls][c]] + 1;
        if (with < costs[cls]) {
          costs[cls] = with;
          node.choice[cls] = static_cast<uint8_t>(c);
        }
      }
    }
    return index;
  }

  void Emit(uint64_t start, unsigned level, uint8_t choice, std::vector<PlannedRange> &ranges) const {
    if (choice != kNone) {
      ranges.push_back({start, Bit(level), kTypes[choice]});
    }
  }

  // NOLINTNEXTLINE(misc-no-recursion): as deep as the width
  void Walk(int index, uint64_t start, unsigned level, unsigned cls, std::vector<PlannedRange> &ranges) const {
    const Node &node = nodes_[static_cast<size_t>(index)];
    const uint8_t choice = node.choice[cls];
    Emit(start, level, choice, ranges);
    const unsigned inner = choice == kNone ? cls : classes_.add[cls][choice];
    for (unsigned h = 0; h < 2; h++) {
      const uint64_t half = start + (uint64_t{h} << (level - 1));
      if (node.child[h] >= 0) {
        Walk(node.child[h], half, level - 1, inner, ranges);
      } else {
        Emit(half, level - 1, UniformExact(classes_, *blocks_.Uniform(half, level - 1), inner).choice, ranges);
      }
    }
  }

  const RequestedMap &map_;
  Classes classes_;
  Blocks blocks_;
  std::vector<Node> nodes_;
};

// Lost bytes first, then ranges.
struct Cost {
  uint64_t lost = std::numeric_limits<uint64_t>::max();  // max: no way
  uint32_t ranges = 0;

  bool Possible() const { return lost != std::numeric_limits<uint64_t>::max(); }
  bool operator<(const Cost &other) const { return lost != other.lost ? lost < other.lost : ranges < other.ranges; }
  Cost operator+(const Cost &other) const {
    if (!Possible() || !other.Possible()) {
      return {};
    }
    return {lost + other.lost, ranges + other.ranges};
  }
};

struct UniformFitChoice {
  Cost cost;
  uint8_t choice = kNone;
};
// A block of one requested type under a class, with at most `ranges` ranges:
// it keeps its type, or becomes UC where it may, or cannot be had.
UniformFitChoice UniformFit(const Classes &classes, uint8_t type, unsigned cls, uint64_t size, unsigned ranges) {
  auto cost = [&](unsigned c, uint32_t count) -> Cost {
    const std::optional<uint8_t> got = classes.type[c];
    if (got == type) {
      return {0, count};
    }
    if (got == MTRR_CACHE_UNCACHEABLE) {
      return {size, count};  // type is cacheable here: UC would have matched
    }
    return {};
  };
  UniformFitChoice best{cost(cls, 0), kNone};
  if (ranges == 0) {
    return best;
  }
  const unsigned own = TypeIndex(type);
  const unsigned uc = TypeIndex(MTRR_CACHE_UNCACHEABLE);
  for (const unsigned c : {own, uc}) {
    const Cost with = cost(classes.add[cls][c], 1);
    if (with < best.cost) {
      best = {with, static_cast<uint8_t>(c)};
    }
  }
  return best;
}

class FitPlanner {
 public:
  FitPlanner(const RequestedMap &map, unsigned budget)
      : map_(map), classes_(map.defaultType), blocks_(map), budget_(budget), width_(budget + 1) {}

  std::optional<FitPlan> Plan() {
    FitPlan plan;
    const unsigned top = map_.physBits;
    if (const std::optional<uint8_t> type = blocks_.Uniform(0, top)) {
      const UniformFitChoice u = UniformFit(classes_, *type, kNothing, Bit(top), budget_);
      if (!u.cost.Possible()) {
        return std::nullopt;
      }
      EmitUniform(0, top, *type, u, plan);
      return plan;
    }
    Table costs(kClasses * width_);
    const int root = Solve(0, top, costs);
    if (!costs[At(kNothing, budget_)].Possible()) {
      return std::nullopt;
    }
    Walk(root, 0, top, kNothing, budget_, plan);
    // Neighbouring lost blocks of one type read as one interval.
    std::vector<Span> merged;
    for (const Span &span : plan.lost) {
      if (!merged.empty() && merged.back().end + 1 == span.start && merged.back().type == span.type) {
        merged.back().end = span.end;
      } else {
        merged.push_back(span);
      }
    }
    plan.lost = merged;
    return plan;
  }

 private:
  using Table = std::vector<Cost>;  // [class][ranges allowed]
  struct Node {
    std::array<int, 2> child{};
    std::vector<uint8_t> choice;  // [class][ranges]: the range at this block
    std::vector<uint8_t> split;   // [inner class][ranges below]: how many go to the lower half
  };

  size_t At(unsigned cls, unsigned ranges) const { return cls * width_ + ranges; }

  int Solve(uint64_t start, unsigned level, Table &costs) {  // NOLINT(misc-no-recursion): as deep as the width
    const int index = static_cast<int>(nodes_.size());
    nodes_.emplace_back();
    std::array<Table, 2> halves{Table(kClasses * width_), Table(kClasses * width_)};
    std::array<int, 2> child{};
    for (unsigned h = 0; h < 2; h++) {
      const uint64_t half = start + (uint64_t{h} << (level - 1));
      child[h] = -1;
      if (const std::optional<uint8_t> type = blocks_.Uniform(half, level - 1)) {
        for (unsigned cls = 0; cls < kClasses; cls++) {
          // One range does all that more could.
          const Cost none = UniformFit(classes_, *type, cls, Bit(level - 1), 0).cost;
          const Cost one = UniformFit(classes_, *type, cls, Bit(level - 1), 1).cost;
          for (unsigned k = 0; k <= budget_; k++) {
            halves[h][At(cls, k)] = k == 0 ? none : one;
          }
        }
      } else {
        child[h] = Solve(half, level - 1, halves[h]);
      }
    }
    Node node;
    node.child = child;
    node.choice.assign(kClasses * width_, kNone);
    node.split.assign(kClasses * width_, 0);
    Table below(kClasses * width_);
    for (unsigned cls = 0; cls < kClasses; cls++) {
      for (unsigned k = 0; k <= budget_; k++) {
        for (unsigned low = 0; low <= k; low++) {
          const Cost both = halves[0][At(cls, low)] + halves[1][At(cls, k - low)];
          if (both < below[At(cls, k)]) {
            below[At(cls, k)] = both;
            node.split[At(cls, k)] = static_cast<uint8_t>(low);
          }
        }
      }
    }
    for (unsigned cls = 0; cls < kClasses; cls++) {
      for (unsigned k = 0; k <= budget_; k++) {
        Cost best = below[At(cls, k)];
        for (unsigned c = 0; k > 0 && c < kTypes.size(); c++) {
          const Cost with = below[At(classes_.add[cls][c], k - 1)] + Cost{0, 1};
          if (with < best) {
            best = with;
            node.choice[At(cls, k)] = static_cast<uint8_t>(c);
          }
        }
        costs[At(cls, k)] = best;
      }
    }
    nodes_[static_cast<size_t>(index)] = std::move(node);
    return index;
  }

  void EmitUniform(uint64_t start, unsigned level, uint8_t type, const UniformFitChoice &u, FitPlan &plan) const {
    if (u.choice != kNone) {
      plan.ranges.push_back({start, Bit(level), kTypes[u.choice]});
    }
    if (u.cost.lost != 0) {
      plan.lost.push_back({start, start + Bit(level) - 1, type});
      plan.lostBytes += u.cost.lost;
    }
  }

  // NOLINTNEXTLINE(misc-no-recursion): as deep as the width
  void Walk(int index, uint64_t start, unsigned level, unsigned cls, unsigned ranges, FitPlan &plan) const {
    const Node &node = nodes_[static_cast<size_t>(index)];
    const uint8_t choice = node.choice[At(cls, ranges)];
    if (choice != kNone) {
      plan.ranges.push_back({start, Bit(level), kTypes[choice]});
      cls = classes_.add[cls][choice];
      ranges--;
    }
    const unsigned low = node.split[At(cls, ranges)];
    for (unsigned h = 0; h < 2; h++) {
      const uint64_t half = start + (uint64_t{h} << (level - 1));
      const unsigned share = h == 0 ? low : ranges - low;
      if (node.child[h] >= 0) {
        Walk(node.child[h], half, level - 1, cls, share, plan);
      } else {
        const uint8_t type = *blocks_.Uniform(half, level - 1);
        EmitUniform(half, level - 1, type, UniformFit(classes_, type, cls, Bit(level - 1), share), plan);
      }
    }
  }

  const RequestedMap &map_;
  Classes classes_;
  Blocks blocks_;
  unsigned budget_;
  size_t width_;
  std::vector<Node> nodes_;
};

void SortRanges(std::vector<PlannedRange> &ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const PlannedRange &a, const PlannedRange &b) {
    return a.base != b.base ? a.base < b.base : a.size > b.size;
  });
}

}  // namespace

std::vector<PlannedRange> PlanExact(const RequestedMap &map) {
  std::vector<PlannedRange> ranges = ExactPlanner(map).Plan();
  SortRanges(ranges);
  return ranges;
}

std::optional<FitPlan> PlanFit(const RequestedMap &map, unsigned budget) {
  std::optional<FitPlan> plan = FitPlanner(map, budget).Plan();
  if (plan) {
    SortRanges(plan->ranges);
  }
  return plan;
}

}  // namespace tool_planner
