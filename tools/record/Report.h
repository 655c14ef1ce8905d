// What decode prints: the table of ranges, what a processor with vcnt ranges
// gets, and the effective memory map, as text for people or JSON for scripts.
#ifndef TOOLS_RECORD_REPORT_H_
#define TOOLS_RECORD_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/record/EffectiveMap.h"
#include "tools/record/Record.h"

namespace mtrr {

struct DecodeOptions {
  std::optional<unsigned> vcnt;
  std::optional<unsigned> physBits;  // else the text record's, else inferred from the masks
  uint8_t defaultType = 0;           // UC
  size_t maxMapIntervals = kMaxMapIntervals;
};
// decode's table of the first count ranges: registers, size, type, valid.
std::string RangeTable(const Record &record, unsigned count, unsigned physBits);

// Neighbouring intervals of one type as one (ranges: every range in them).
MemoryMap MergeSameType(const MemoryMap &map);
// The map as decode shows it, merged, at most maxRows intervals.
std::string MapTable(const MemoryMap &map, unsigned physBits, size_t maxRows = SIZE_MAX);

// "settings payload, 200 bytes", "text form, encoded for 40-bit physical addresses".
std::string DescribeSource(const LoadedRecord &loaded);

std::string DecodeText(const LoadedRecord &loaded, const std::string &file, const DecodeOptions &options);
std::string DecodeJson(const LoadedRecord &loaded, const std::string &file, const DecodeOptions &options);

}  // namespace mtrr

#endif  // TOOLS_RECORD_REPORT_H_
