/*
 * Splits address ranges into blocks that a single mask can describe, and reads a record's
 * registers back as ranges. RecordRanges bounds the loops over slots, so a caller's count may
 * exceed what the record holds. InferPhysBits and MasksShowWidth must apply the same test to a
 * mask, since one gives the width and the other says whether a mask supplied it.
 */
#include "tools/record/Ranges.h"

#include <algorithm>

namespace mtrr {
std::vector<Block> AlignedBlocks(uint64_t base, uint64_t size) {
  std::vector<Block> blocks;
  while (size != 0) {
    uint64_t block = Bit(HighestBit(size));
    // A block may not exceed the alignment of base: base 0x3000 with size 0x5000 gives 0x1000 at
    // 0x3000, then 0x4000 at 0x4000. Base 0 suits a block of any size and has no lowest bit to
    // find.
    if (base != 0) {
      block = std::min(block, Bit(LowestBit(base)));
    }
    blocks.push_back({base, block});
    base += block;
    size -= block;
  }
  return blocks;
}

unsigned RecordRanges(const Record &record) { return std::min(kSlots, record.maskSlots); }

unsigned ReceivedRanges(const Record &record, unsigned vcnt) { return std::min(vcnt, RecordRanges(record)); }

unsigned InferPhysBits(const Record &record, unsigned count) {
  unsigned bits = 0;
  for (unsigned i = 0; i < std::min(count, RecordRanges(record)); i++) {
    const uint64_t address = MtrrAddressBits(record.mask[i], kMaxPhysBits);
    if (MtrrMaskValid(record.mask[i]) && address != 0) {
      bits = std::max(bits, HighestBit(address) + 1);
    }
  }
  return bits == 0 ? kDefaultPhysBits : std::max(bits, kMinPhysBits);
}

bool MasksShowWidth(const Record &record, unsigned count) {
  for (unsigned i = 0; i < std::min(count, RecordRanges(record)); i++) {
    if (MtrrMaskValid(record.mask[i]) && MtrrAddressBits(record.mask[i], kMaxPhysBits) != 0) {
      return true;
    }
  }
  return false;
}

RangeInfo DescribeRange(const Record &record, unsigned index, unsigned physBits) {
  RangeInfo info;
  info.index = index;
  info.base = record.base[index];
  info.mask = index < record.maskSlots ? record.mask[index] : 0;
  info.address = MtrrAddressBits(info.base, kMaxPhysBits);
  info.type = MtrrBaseType(info.base);
  info.valid = MtrrMaskValid(info.mask);
  const uint64_t address = MtrrAddressBits(info.mask, kMaxPhysBits);
  if (address == 0) {
    info.contiguous = true;
    if (info.mask != 0) {
      info.size = Bit(std::min(physBits, kMaxPhysBits));
    }
    return info;
  }
  const uint64_t run = address >> LowestBit(address);
  // Adding 1 to a solid run of ones clears it: 0b111 & 0b1000 is 0, while 0b101 & 0b110 leaves
  // 0b100.
  info.contiguous = (run & (run + 1)) == 0;
  if (info.contiguous) {
    info.size = Bit(LowestBit(address));
  }
  return info;
}

std::string SizeText(const RangeInfo &info) {
  if (info.mask == 0) {
    return "-";
  }
  return info.size ? FormatSize(*info.size) : "non-contiguous";
}

}  // namespace mtrr
