/*
 * Works out the memory type at each address by halving the address space until the valid ranges
 * cover a block whole or miss it. visit takes the lower half before the upper, so emit receives
 * blocks in address order and can extend the last interval instead of adding one. Both share map
 * and its complete flag; once that is false the walk unwinds and the intervals may stop short of
 * the top.
 */
#include "tools/record/EffectiveMap.h"

#include <algorithm>
#include <functional>

#include "tools/record/Ranges.h"

namespace mtrr {

std::optional<uint8_t> ResolveTypes(const std::vector<uint8_t> &types) {
  uint8_t combined = 0;
  return CombineMtrrTypeList(types.data(), types.size(), &combined) ? std::optional(combined) : std::nullopt;
}

MemoryMap EffectiveMap(const Record &record, unsigned count, unsigned physBits, uint8_t defaultType,
                       size_t maxIntervals) {
  physBits = std::clamp(physBits, kMinPhysBits, kMaxPhysBits);
  // Bounds the walk where masks with holes split the space into pieces that
  // merge again (2^20 blocks for the default cap).
  const size_t maxVisits = 256 * std::max<size_t>(maxIntervals, 1);
  struct Range {
    uint64_t base;
    uint64_t mask;
    uint8_t type;
  };
  std::array<Range, kSlots> ranges{};
  uint32_t valid = 0;
  for (unsigned i = 0; i < std::min(count, RecordRanges(record)); i++) {
    ranges[i] = {MtrrAddressBits(record.base[i], physBits), MtrrAddressBits(record.mask[i], physBits),
                 MtrrBaseType(record.base[i])};
    if (MtrrMaskValid(record.mask[i])) {
      valid |= 1u << i;
    }
  }

  MemoryMap map;
  size_t visits = 0;
  auto emit = [&](uint64_t start, uint64_t end, uint32_t covering) {
    // The same ranges make the same type: extend without resolving again.
    if (!map.intervals.empty() && map.intervals.back().ranges == covering) {
      map.intervals.back().end = end;
      return;
    }
    std::optional<uint8_t> type = defaultType;
    if (covering != 0) {
      std::vector<uint8_t> types;
      for (unsigned i = 0; i < kSlots; i++) {
        if (covering & (1u << i)) {
          types.push_back(ranges[i].type);
        }
      }
      type = ResolveTypes(types);
    }
    // A dropped interval also ends the walk, since visit tests complete first; going on could
    // stretch the last interval across the gap.
    if (map.intervals.size() == maxIntervals) {
      map.complete = false;
    } else {
      map.intervals.push_back({start, end, type, covering});
    }
  };
  // The block [start, start + 2^level) is covered whole by the ranges in
  // covering, and perhaps in part by those in partial.
  std::function<void(uint64_t, unsigned, uint32_t, uint32_t)> visit = [&](uint64_t start, unsigned level,
                                                                          uint32_t partial, uint32_t covering) {
    if (!map.complete || ++visits > maxVisits) {
      map.complete = false;
      return;
    }
    const uint64_t inside = Bit(level) - 1;
    uint32_t still = 0;
    for (uint32_t left = partial; left != 0; left &= left - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctz(left));
      // Compares just the mask bits this block fixes. For base 0xc0000000 with mask bits from 30
      // up, the 2G block at 0x80000000 matches but bit 30 is still open, so the range stays
      // partial; one level down the half at 0x80000000 drops out and the half at 0xc0000000 is
      // covered.
      if (((start ^ ranges[i].base) & ranges[i].mask & ~inside) != 0) {
        continue;
      }
      if ((ranges[i].mask & inside) == 0) {
        covering |= 1u << i;
      } else {
        still |= 1u << i;
      }
    }
    if (still == 0) {
      emit(start, start + inside, covering);
      return;
    }
    // The level cannot pass below 0: there inside is 0, so a range left over either misses or
    // covers, and still is 0.
    visit(start, level - 1, still, covering);
    visit(start + Bit(level - 1), level - 1, still, covering);
  };
  visit(0, physBits, valid, 0);
  return map;
}

}  // namespace mtrr
