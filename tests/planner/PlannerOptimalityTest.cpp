// The planner, through the tool's wrappers, against brute force: every map of
// a small address space planned to the minimum of ranges, and --fit to the
// minimum of lost bytes at every budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "tests/support/TestFixtures.h"
#include "tools/record/EffectiveMap.h"
#include "tools/record/Plan.h"

// How gtest shows the planner's values, found beside them.
namespace mtrr {
void PrintTo(const Span &s, std::ostream *os) { *os << Hex(s.start) << "-" << Hex(s.end) << " " << TypeName(s.type); }
void PrintTo(const PlannedRange &r, std::ostream *os) {
  *os << Hex(r.base) << " " << FormatSize(r.size) << " " << TypeName(r.type);
}
}  // namespace mtrr

namespace {

using namespace testtypes;

// Small spaces against a brute-force search. A space is Pages pages; what a
// set of ranges makes of it is, for each page, the set of the types covering
// it (bit i: kTypes[i]).
template <unsigned Pages>
struct Space {
  static constexpr unsigned kBits = 12 + __builtin_ctz(Pages);
  using PageMap = std::array<uint8_t, Pages>;  // a type, or a set of types, for each page

  // The processor's type for each page, or nullopt where one is undefined.
  static std::optional<PageMap> Resolve(const PageMap &cover, uint8_t defaultType) {
    static const std::array<std::optional<uint8_t>, 32> kResolved = [] {
      std::array<std::optional<uint8_t>, 32> resolved{};
      for (unsigned set = 1; set < 32; set++) {
        std::vector<uint8_t> types;
        for (unsigned i = 0; i < 5; i++) {
          if (set & (1u << i)) {
            types.push_back(kTypes[i]);
          }
        }
        resolved[set] = mtrr::ResolveTypes(types);
      }
      return resolved;
    }();
    PageMap map{};
    for (unsigned p = 0; p < Pages; p++) {
      const std::optional<uint8_t> type = cover[p] == 0 ? defaultType : kResolved[cover[p]];
      if (!type) {
        return std::nullopt;
      }
      map[p] = *type;
    }
    return map;
  }

  // A range of each type at each aligned block: (first page, pages, type index).
  static std::vector<std::array<unsigned, 3>> Blocks() {
    std::vector<std::array<unsigned, 3>> blocks;
    for (unsigned pages = 1; pages <= Pages; pages *= 2) {
      for (unsigned first = 0; first < Pages; first += pages) {
        for (unsigned type = 0; type < 5; type++) {
          blocks.push_back({first, pages, type});
        }
      }
    }
    return blocks;
  }

  // Every set of at most depth typed blocks, breadth first, told apart by
  // what it makes of the pages: each distinct cover with its fewest ranges.
  std::vector<std::pair<PageMap, unsigned>> covers;

  explicit Space(unsigned depth) {
    std::vector<PageMap> seen = {PageMap{}};
    std::vector<PageMap> frontier = seen;
    covers.push_back({PageMap{}, 0});
    for (unsigned d = 1; d <= depth; d++) {
      std::vector<PageMap> next;
      for (const PageMap &cover : frontier) {
        for (const auto &[first, pages, type] : Blocks()) {
          PageMap more = cover;
          for (unsigned p = first; p < first + pages; p++) {
            more[p] = static_cast<uint8_t>(more[p] | 1u << type);
          }
          next.push_back(more);
        }
      }
      std::sort(next.begin(), next.end());
      next.erase(std::unique(next.begin(), next.end()), next.end());
      std::vector<PageMap> fresh;
      std::set_difference(next.begin(), next.end(), seen.begin(), seen.end(), std::back_inserter(fresh));
      for (const PageMap &cover : fresh) {
        covers.push_back({cover, d});
      }
      std::vector<PageMap> all;
      std::merge(seen.begin(), seen.end(), fresh.begin(), fresh.end(), std::back_inserter(all));
      seen = std::move(all);
      frontier = std::move(fresh);
    }
  }

  // Each map some covers give, with the fewest ranges that give it, by map.
  std::vector<std::pair<PageMap, unsigned>> Minimums(uint8_t defaultType) const {
    std::vector<std::pair<PageMap, unsigned>> minimums;
    for (const auto &[cover, depth] : covers) {
      if (const std::optional<PageMap> map = Resolve(cover, defaultType)) {
        minimums.push_back({*map, depth});
      }
    }
    std::sort(minimums.begin(), minimums.end());
    minimums.erase(
        std::unique(minimums.begin(), minimums.end(), [](const auto &a, const auto &b) { return a.first == b.first; }),
        minimums.end());
    return minimums;
  }

  static std::optional<unsigned> Find(const std::vector<std::pair<PageMap, unsigned>> &minimums, const PageMap &map) {
    const auto at = std::lower_bound(minimums.begin(), minimums.end(), std::pair{map, 0u});
    return at != minimums.end() && at->first == map ? std::optional<unsigned>(at->second) : std::nullopt;
  }

  // The map of those page types, as ResolveMap would give it.
  static mtrr::RequestedMap Map(const PageMap &pages, uint8_t defaultType) {
    mtrr::RequestedMap map;
    map.physBits = kBits;
    map.defaultType = defaultType;
    for (unsigned p = 0; p < Pages; p++) {
      if (!map.spans.empty() && map.spans.back().type == pages[p]) {
        map.spans.back().end += 4096;
      } else {
        map.spans.push_back({uint64_t{p} * 4096, uint64_t{p} * 4096 + 4095, pages[p]});
      }
    }
    return map;
  }

  // What ranges make of each page.
  static std::optional<PageMap> PagesOf(const std::vector<mtrr::PlannedRange> &ranges, uint8_t defaultType) {
    PageMap cover{};
    for (const mtrr::PlannedRange &range : ranges) {
      EXPECT_EQ(range.base % range.size, 0u);
      EXPECT_TRUE(mtrr::IsPowerOfTwo(range.size) && range.size >= 4096 && range.base + range.size <= mtrr::Bit(kBits));
      const auto type =
          static_cast<unsigned>(std::find(std::begin(kTypes), std::end(kTypes), range.type) - std::begin(kTypes));
      for (uint64_t p = range.base / 4096; p < (range.base + range.size) / 4096 && p < Pages; p++) {
        cover[p] = static_cast<uint8_t>(cover[p] | 1u << type);
      }
    }
    return Resolve(cover, defaultType);
  }
};

// 32 KiB: every map. 64 KiB: every map painted from up to three aligned
// blocks. The searches go to four and three ranges in the host build. Under
// AddressSanitizer, twenty times slower, they go to three and two, over every
// 13th map and maps of up to two blocks: its point there is memory, not the
// minimum.
using Space32K = Space<8>;
using Space64K = Space<16>;
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kMapStride = 13;
constexpr unsigned kSearchDepth32K = 3;
constexpr unsigned kSearchDepth64K = 2;
constexpr unsigned kPaintedBlocks = 2;
#else
constexpr uint32_t kMapStride = 1;
constexpr unsigned kSearchDepth32K = 4;
constexpr unsigned kSearchDepth64K = 3;
constexpr unsigned kPaintedBlocks = 3;
#endif

const Space32K &Search32K() {
  static const Space32K search(kSearchDepth32K);
  return search;
}

Space32K::PageMap NthMap(uint32_t n) {
  Space32K::PageMap pages{};
  for (unsigned p = 0; p < 8; p++, n /= 5) {
    pages[p] = kTypes[n % 5];
  }
  return pages;
}

constexpr uint32_t kAllMaps = 390625;  // 5^8

class EveryMap : public ::testing::TestWithParam<uint8_t> {};

TEST_P(EveryMap, PlansTheBruteForceMinimum) {
  const uint8_t defaultType = GetParam();
  const auto minimums = Search32K().Minimums(defaultType);
  size_t matched = 0;
  for (uint32_t n = 0; n < kAllMaps; n += kMapStride) {
    const Space32K::PageMap pages = NthMap(n);
    const std::vector<mtrr::PlannedRange> ranges = mtrr::PlanExact(Space32K::Map(pages, defaultType));
    ASSERT_EQ(Space32K::PagesOf(ranges, defaultType), std::optional(pages)) << "map " << n;
    if (const std::optional<unsigned> minimum = Space32K::Find(minimums, pages)) {
      ASSERT_EQ(ranges.size(), *minimum) << "map " << n;
      matched++;
    } else {
      ASSERT_GT(ranges.size(), kSearchDepth32K) << "map " << n;
    }
  }
  // Each map the search reached was planned.
  if (kMapStride == 1) {
    EXPECT_EQ(matched, minimums.size());
  }
  std::printf(
      "32 KiB, default %s: %u maps planned, %zu of them with a minimum of at most %u checked against the "
      "search\n",
      mtrr::TypeName(defaultType).c_str(), (kAllMaps + kMapStride - 1) / kMapStride, matched, kSearchDepth32K);
}

INSTANTIATE_TEST_SUITE_P(DefaultTypes, EveryMap, ::testing::ValuesIn(kTypes),
                         [](const auto &info) { return mtrr::TypeName(info.param); });

class PaintedMaps : public ::testing::TestWithParam<uint8_t> {};

TEST_P(PaintedMaps, PlanTheBruteForceMinimum) {
  const uint8_t defaultType = GetParam();
  const Space64K search(kSearchDepth64K);
  const auto minimums = search.Minimums(defaultType);
  // Every map of up to kPaintedBlocks blocks painted in order over the default type.
  std::vector<Space64K::PageMap> maps;
  Space64K::PageMap unpainted{};
  unpainted.fill(defaultType);
  std::vector<Space64K::PageMap> layer = {unpainted};
  maps.push_back(unpainted);
  for (unsigned regions = 1; regions <= kPaintedBlocks; regions++) {
    std::vector<Space64K::PageMap> next;
    for (const Space64K::PageMap &map : layer) {
      for (const auto &[first, pages, type] : Space64K::Blocks()) {
        Space64K::PageMap painted = map;
        std::fill(painted.begin() + first, painted.begin() + first + pages, kTypes[type]);
        next.push_back(painted);
      }
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    maps.insert(maps.end(), next.begin(), next.end());
    layer = std::move(next);
  }
  std::sort(maps.begin(), maps.end());
  maps.erase(std::unique(maps.begin(), maps.end()), maps.end());

  size_t planned = 0;
  size_t matched = 0;
  for (size_t n = 0; n < maps.size(); n += kMapStride, planned++) {
    const std::vector<mtrr::PlannedRange> ranges = mtrr::PlanExact(Space64K::Map(maps[n], defaultType));
    ASSERT_EQ(Space64K::PagesOf(ranges, defaultType), std::optional(maps[n])) << "map " << n;
    if (const std::optional<unsigned> minimum = Space64K::Find(minimums, maps[n])) {
      ASSERT_EQ(ranges.size(), *minimum) << "map " << n;
      matched++;
    } else {
      ASSERT_GT(ranges.size(), kSearchDepth64K) << "map " << n;
    }
  }
  EXPECT_GT(matched, 0u);
  std::printf(
      "64 KiB, default %s: %zu maps of up to %u blocks planned, %zu of them with a minimum of at most %u "
      "checked against the search\n",
      mtrr::TypeName(defaultType).c_str(), planned, kPaintedBlocks, matched, kSearchDepth64K);
}

INSTANTIATE_TEST_SUITE_P(DefaultTypes, PaintedMaps, ::testing::ValuesIn(kTypes),
                         [](const auto &info) { return mtrr::TypeName(info.param); });

// --fit against the fewest lost pages over every set of at most budget ranges.
class FitEveryBudget : public ::testing::TestWithParam<uint8_t> {};

TEST_P(FitEveryBudget, LosesTheBruteForceMinimum) {
  const uint8_t defaultType = GetParam();
  const auto reachable = Search32K().Minimums(defaultType);
  size_t fitted = 0;
  for (uint32_t n = 0; n < kAllMaps; n += 1009 * kMapStride) {  // 388 maps spread over all of them
    const Space32K::PageMap pages = NthMap(n);
    const mtrr::RequestedMap map = Space32K::Map(pages, defaultType);
    for (unsigned budget = 0; budget <= 3; budget++) {
      std::optional<unsigned> fewest;
      for (const auto &[got, depth] : reachable) {
        if (depth > budget) {
          continue;
        }
        unsigned lost = 0;
        bool allowed = true;
        for (unsigned p = 0; p < got.size(); p++) {
          allowed = allowed && (got[p] == pages[p] || (got[p] == UC && pages[p] != UC));
          lost += got[p] != pages[p];
        }
        if (allowed && (!fewest || lost < *fewest)) {
          fewest = lost;
        }
      }
      const std::optional<mtrr::FitPlan> plan = mtrr::PlanFit(map, budget);
      ASSERT_EQ(plan.has_value(), fewest.has_value()) << "map " << n << " budget " << budget;
      if (!plan) {
        continue;
      }
      fitted++;
      ASSERT_LE(plan->ranges.size(), budget);
      ASSERT_EQ(plan->lostBytes, uint64_t{*fewest} * 4096) << "map " << n << " budget " << budget;
      const std::optional<Space32K::PageMap> got = Space32K::PagesOf(plan->ranges, defaultType);
      ASSERT_TRUE(got.has_value());
      uint64_t listed = 0;
      for (const mtrr::Span &span : plan->lost) {
        listed += span.end - span.start + 1;
        for (uint64_t p = span.start / 4096; p <= span.end / 4096; p++) {
          EXPECT_EQ((*got)[p], UC);
          EXPECT_EQ(pages[p], span.type);
        }
      }
      EXPECT_EQ(listed, plan->lostBytes);
      for (unsigned p = 0; p < pages.size(); p++) {
        EXPECT_TRUE((*got)[p] == pages[p] || ((*got)[p] == UC && pages[p] != UC)) << "map " << n;
      }
    }
  }
  EXPECT_GT(fitted, 0u);
}

INSTANTIATE_TEST_SUITE_P(DefaultTypes, FitEveryBudget, ::testing::ValuesIn(kTypes),
                         [](const auto &info) { return mtrr::TypeName(info.param); });

}  // namespace
