// Ranges and registers: a range as aligned blocks, and a record's slots
// read back as ranges.
#ifndef TOOLS_RECORD_RANGES_H_
#define TOOLS_RECORD_RANGES_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/record/Record.h"

namespace mtrr {

// The aligned power-of-two blocks that cover [base, base + size) exactly.
struct Block {
  uint64_t base;
  uint64_t size;
};
std::vector<Block> AlignedBlocks(uint64_t base, uint64_t size);

// The number of ranges a processor with vcnt variable ranges is given:
// min(vcnt, 20, maskSlots), as the driver computes it.
unsigned ReceivedRanges(const Record &record, unsigned vcnt);
// Slots the record holds for any processor: min(20, maskSlots).
unsigned RecordRanges(const Record &record);

// The width the masks were made for: one past the highest mask bit of the
// valid ranges among the first count (36 when there is none).
unsigned InferPhysBits(const Record &record, unsigned count);
// Whether InferPhysBits reads the width from a mask: a valid range among the
// first count has address bits in its mask (else the width is assumed).
bool MasksShowWidth(const Record &record, unsigned count);

// One range as registers and as addresses.
struct RangeInfo {
  unsigned index = 0;
  uint64_t base = 0;  // register values
  uint64_t mask = 0;
  uint64_t address = 0;  // base address bits
  uint8_t type = 0;
  bool valid = false;
  bool contiguous = false;  // one run of mask bits from its lowest set bit up to its highest
  // 2^(lowest mask bit) when contiguous; 2^physBits for a valid mask without
  // address bits; none for a mask of 0 (a slot left unused describes no range).
  std::optional<uint64_t> size;
};
RangeInfo DescribeRange(const Record &record, unsigned index, unsigned physBits);
// The size as tables and comments show it: "-" for a mask of 0, else the size
// or "non-contiguous"; JSON gives null where there is no size.
std::string SizeText(const RangeInfo &info);

}  // namespace mtrr

#endif  // TOOLS_RECORD_RANGES_H_
