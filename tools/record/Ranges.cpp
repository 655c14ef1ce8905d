#include "tools/record/Ranges.h"

#include <algorithm>

namespace mtrr {
namespace {

std::string BlockList(const std::vector<Block> &blocks) {
  std::string text;
  for (const Block &block : blocks) {
    text += (text.empty() ? "" : ", ") + Hex(block.base) + " " + FormatSize(block.size);
  }
  return text;
}

}  // namespace

std::vector<Block> AlignedBlocks(uint64_t base, uint64_t size) {
  std::vector<Block> blocks;
  while (size != 0) {
    uint64_t block = Bit(HighestBit(size));
    if (base != 0) {
      block = std::min(block, Bit(LowestBit(base)));
    }
    blocks.push_back({base, block});
    base += block;
    size -= block;
  }
  return blocks;
}

Record Encode(const TextRecord &text, unsigned physBits) {
  ErrorList errors;
  const Record record = Encode(text, physBits, errors);
  errors.Throw();
  return record;
}

Record Encode(const TextRecord &text, unsigned physBits, ErrorList &errors) {
  if (physBits < kMinPhysBits || physBits > kMaxPhysBits) {
    Fail(text.file, "physical address width " + std::to_string(physBits) + ": expected 32 to 52 bits");
  }
  if (text.ranges.size() > kSlots) {
    Fail(text.file, text.ranges[kSlots].line, "a 21st range; the record holds 20");
  }
  const uint64_t top = Bit(physBits);
  Record record;
  for (size_t i = 0; i < text.ranges.size(); i++) {
    const RangeLine &range = text.ranges[i];
    if (range.unused) {
      continue;
    }
    (void)errors.Try([&] {
      const std::string what = Hex(range.base) + " size " + FormatSize(range.size);
      if (range.size == 0) {
        Fail(text.file, range.line, "size 0; a range covers at least 4K");
      }
      if (range.base % kPage != 0) {
        Fail(text.file, range.line,
             "base " + Hex(range.base) + " is not a multiple of 4K; MTRRs cover 4K-aligned multiples of 4K");
      }
      if (range.size % kPage != 0) {
        Fail(text.file, range.line, what + " is not whole 4K pages; MTRRs cover 4K-aligned multiples of 4K");
      }
      if (range.size > top || range.base > top - range.size) {
        Fail(text.file, range.line,
             what + " ends past the top of the " + std::to_string(physBits) + "-bit physical address space (" +
                 Hex(top) + ")");
      }
      if (!IsPowerOfTwo(range.size) || range.base % range.size != 0) {
        const std::vector<Block> blocks = AlignedBlocks(range.base, range.size);
        Fail(text.file, range.line,
             what +
                 " is not one MTRR range (the size must be a power of two and the base a multiple of it); "
                 "the same addresses take " +
                 Counted(blocks.size(), "range") + ": " + BlockList(blocks));
      }
    });
    record.base[i] = range.base | range.type;
    record.mask[i] = (~(range.size - 1) & WidthMask(physBits)) | (range.enabled ? MTRR_PHYSMASK_VALID : 0);
  }
  return record;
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
