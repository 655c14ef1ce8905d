/*
 * Compares two records slot by slot and words the result. CompareRanges reduces each slot to what
 * a processor would apply, at that record's own width, and FormatComparison prints the pairs.
 * RunCompare loads both inputs, picks how many slots count and derives the exit code from the same
 * list that was printed.
 */
#include "tools/Compare.h"

#include <algorithm>
#include <sstream>

#include "tools/BinaryForm.h"
#include "tools/Commands.h"
#include "tools/Input.h"
#include "tools/Ranges.h"

namespace mtrr {

namespace {

// A disabled range becomes nullopt whatever its base still holds, so two disabled slots compare
// equal even when their leftover bits differ.
std::optional<AppliedRange> Applied(const Record &record, unsigned index, unsigned physBits) {
  const RangeInfo info = DescribeRange(record, index, physBits);
  if (!info.valid) {
    return std::nullopt;
  }
  return AppliedRange{info.address, info.size, info.type};
}

// A missing size means the mask has holes, so there is no single length to print.
std::string Describe(const AppliedRange &range) {
  return Hex(range.address) + " " + (range.size ? FormatSize(*range.size) : "(non-contiguous mask)") + " " +
         LinuxTypeName(range.type);
}

std::string Describe(const std::optional<AppliedRange> &range) { return range ? Describe(*range) : "disabled"; }

// What differs between two valid ranges, for the end of the line.
std::string Differences(const AppliedRange &expected, const AppliedRange &observed) {
  // Fields are collected in a fixed order and then joined, giving for example "base, type" when
  // only the size matches.
  std::vector<std::string> fields;
  if (expected.address != observed.address) {
    fields.emplace_back("base");
  }
  if (expected.size != observed.size) {
    fields.emplace_back("size");
  }
  if (expected.type != observed.type) {
    fields.emplace_back("type");
  }
  std::string text;
  for (const std::string &field : fields) {
    text += (text.empty() ? "" : ", ") + field;
  }
  return text;
}

}  // namespace

std::string LinuxTypeName(uint8_t type) {
  switch (type) {
    case MTRR_CACHE_UNCACHEABLE:
      return "uncachable";  // sic: Linux's spelling
    case MTRR_CACHE_WRITE_COMBINING:
      return "write-combining";
    case MTRR_CACHE_WRITE_THROUGH:
      return "write-through";
    case MTRR_CACHE_WRITE_PROTECTED:
      return "write-protect";
    case MTRR_CACHE_WRITE_BACK:
      return "write-back";
    default:
      return "?";
  }
}

// Slots are paired by index, not by address: the same range held in slot 1 on one side and slot 2
// on the other gives two disagreements. The count is capped at kSlots, the size of the record's
// arrays.
std::vector<RangeComparison> CompareRanges(const Record &expected, unsigned expectedBits, const Record &observed,
                                           unsigned observedBits, unsigned count) {
  std::vector<RangeComparison> ranges;
  for (unsigned i = 0; i < std::min(count, kSlots); i++) {
    RangeComparison range;
    range.index = i;
    range.expected = Applied(expected, i, expectedBits);
    range.observed = Applied(observed, i, observedBits);
    // Slots disabled on both sides are dropped, so the list can have gaps in its indexes and its
    // size is the total the summary quotes.
    if (range.expected || range.observed) {
      ranges.push_back(range);
    }
  }
  return ranges;
}

std::string FormatComparison(const std::vector<RangeComparison> &ranges, const std::string &observedName) {
  std::ostringstream out;
  size_t differ = 0;
  for (const RangeComparison &range : ranges) {
    out << "range " << range.index << ": ";
    if (range.agrees()) {
      out << Describe(range.expected) << ": agrees\n";
      continue;
    }
    differ++;
    out << "the record says " << Describe(range.expected) << ", " << observedName << " shows "
        << (range.observed ? Describe(*range.observed) : "none (disabled)") << ": DISAGREES";
    // Differences needs both values; when one side is disabled the line already says so.
    if (range.expected && range.observed) {
      out << " (" << Differences(*range.expected, *range.observed) << ")";
    }
    out << "\n";
  }
  // An empty list ends here as well and reads "agrees with the record on 0 valid ranges".
  if (differ == 0) {
    out << observedName << " agrees with the record on " << ranges.size() << " valid range"
        << (ranges.size() == 1 ? "" : "s") << "\n";
  } else {
    out << observedName << " disagrees with the record on " << differ << " of " << ranges.size() << " range"
        << (ranges.size() == 1 ? "" : "s") << "\n";
  }
  return out.str();
}

int RunCompare(const CompareCommand &command, std::ostream &out, std::ostream & /*err*/) {
  // The record keeps the width it states; the processor's is for one that
  // states none, and for what the processor shows (/proc/mtrr has no width).
  const LoadedRecord record = LoadRecord(ReadInputFile(command.record), command.record, std::nullopt, command.physBits);
  const LoadedRecord observed = LoadRecord(ReadInputFile(command.observed), command.observed, command.physBits);
  // A record with fewer mask slots than the processor has ranges leaves the
  // others as they were: only the ranges the record sets are compared.
  const unsigned count = command.vcnt ? ReceivedRanges(record.record, *command.vcnt) : RecordRanges(record.record);
  // A record without a stated width gets one inferred from its own masks, so the two sides may be
  // read at different widths.
  const auto bits = [](const LoadedRecord &loaded) {
    return loaded.physBits.value_or(InferPhysBits(loaded.record, RecordRanges(loaded.record)));
  };
  const std::vector<RangeComparison> ranges =
      CompareRanges(record.record, bits(record), observed.record, bits(observed), count);
  out << FormatComparison(ranges, command.observedName.empty() ? command.observed : command.observedName);
  // all_of is true for an empty list, so two records with no valid range among those compared exit
  // with kExitOk.
  const bool agree = std::all_of(ranges.begin(), ranges.end(), [](const RangeComparison &r) { return r.agrees(); });
  return agree ? kExitOk : kExitFindings;
}

}  // namespace mtrr
