#include "tools/record/EffectiveMap.h"

#include <algorithm>

#include "tools/record/Ranges.h"

namespace mtrr {

std::optional<uint8_t> ResolveTypes(const std::vector<uint8_t> &types) {
  uint8_t combined = 0;
  return CombineMtrrTypeList(types.data(), types.size(), &combined) ? std::optional(combined) : std::nullopt;
}

namespace {

// The walk of the aligned blocks from the whole space down to where the
// valid ranges cover each block whole or not at all.
class MapWalk {
 public:
  MapWalk(const Record &record, unsigned count, unsigned physBits, uint8_t defaultType, size_t maxIntervals)
      : defaultType_(defaultType),
        maxIntervals_(maxIntervals),
        // Bounds the walk where masks with holes split the space into pieces that
        // merge again (2^20 blocks for the default cap).
        maxVisits_(256 * std::max<size_t>(maxIntervals, 1)) {
    for (unsigned i = 0; i < std::min(count, RecordRanges(record)); i++) {
      ranges_[i] = {MtrrAddressBits(record.base[i], physBits), MtrrAddressBits(record.mask[i], physBits),
                    MtrrBaseType(record.base[i])};
      if (MtrrMaskValid(record.mask[i])) {
        valid_ |= 1u << i;
      }
    }
  }

  MemoryMap Run(unsigned physBits) {
    Visit(0, physBits, valid_, 0);
    return map_;
  }

 private:
  struct Range {
    uint64_t base;
    uint64_t mask;
    uint8_t type;
  };

  void Emit(uint64_t start, uint64_t end, uint32_t covering) {
    // The same ranges make the same type: extend without resolving again.
    if (!map_.intervals.empty() && map_.intervals.back().ranges == covering) {
      map_.intervals.back().end = end;
      return;
    }
    std::optional<uint8_t> type = defaultType_;
    if (covering != 0) {
      std::vector<uint8_t> types;
      for (unsigned i = 0; i < kSlots; i++) {
        if (covering & (1u << i)) {
          types.push_back(ranges_[i].type);
        }
      }
      type = ResolveTypes(types);
    }
    if (map_.intervals.size() == maxIntervals_) {
      map_.complete = false;
    } else {
      map_.intervals.push_back({start, end, type, covering});
    }
  }

  // The block [start, start + 2^level) is covered whole by the ranges in
  // covering, and perhaps in part by those in partial.
  void Visit(uint64_t start, unsigned level, uint32_t partial, uint32_t covering) {
    if (!map_.complete || ++visits_ > maxVisits_) {
      map_.complete = false;
      return;
    }
    const uint64_t inside = Bit(level) - 1;
    uint32_t still = 0;
    for (uint32_t left = partial; left != 0; left &= left - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctz(left));
      if (((start ^ ranges_[i].base) & ranges_[i].mask & ~inside) != 0) {
        continue;
      }
      if ((ranges_[i].mask & inside) == 0) {
        covering |= 1u << i;
      } else {
        still |= 1u << i;
      }
    }
    if (still == 0) {
      Emit(start, start + inside, covering);
      return;
    }
    Visit(start, level - 1, still, covering);
    Visit(start + Bit(level - 1), level - 1, still, covering);
  }

  const uint8_t defaultType_;
  const size_t maxIntervals_;
  const size_t maxVisits_;
  std::array<Range, kSlots> ranges_{};
  uint32_t valid_ = 0;
  MemoryMap map_;
  size_t visits_ = 0;
};

}  // namespace

MemoryMap EffectiveMap(const Record &record, unsigned count, unsigned physBits, uint8_t defaultType,
                       size_t maxIntervals) {
  physBits = std::clamp(physBits, kMinPhysBits, kMaxPhysBits);
  return MapWalk(record, count, physBits, defaultType, maxIntervals).Run(physBits);
}

}  // namespace mtrr
