/*
 * Compares two records range by range, and two memory maps address by address, and prints the
 * results as text. CompareRanges decodes both records through DescribeRange into AppliedRange
 * values, so agreement rests on address, size and type rather than on raw register bits.
 * FormatComparison turns its result into one line per range and a summary. CompareMaps walks two
 * interval lists in step and gives FormatMapDifferences the pieces to tabulate.
 */
#include "tools/record/Compare.h"

#include <algorithm>
#include <sstream>

#include "tools/record/Ranges.h"
#include "tools/record/Report.h"

namespace mtrr {

namespace {

// An invalid range becomes nullopt whatever its registers hold, so two disabled ranges compare
// equal even when their leftover bases differ.
std::optional<AppliedRange> Applied(const Record &record, unsigned index, unsigned physBits) {
  const RangeInfo info = DescribeRange(record, index, physBits);
  if (!info.valid) {
    return std::nullopt;
  }
  return AppliedRange{info.address, info.size, info.type};
}

std::string Describe(const AppliedRange &range) {
  return Hex(range.address) + " " + (range.size ? FormatSize(*range.size) : "(non-contiguous mask)") + " " +
         LinuxTypeName(range.type);
}

std::string Describe(const std::optional<AppliedRange> &range) { return range ? Describe(*range) : "disabled"; }

// What differs between two valid ranges, for the end of the line.
std::string Differences(const AppliedRange &expected, const AppliedRange &observed) {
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

// Text longer than width is kept whole; testing first keeps the unsigned subtraction from wrapping
// to a huge count.
std::string Pad(const std::string &text, size_t width, bool right = false) {
  const std::string pad(width > text.size() ? width - text.size() : 0, ' ');
  return right ? pad + text : text + pad;
}

}  // namespace

std::vector<MapDifference> CompareMaps(const MemoryMap &a, const MemoryMap &b) {
  std::vector<MapDifference> differences;
  size_t i = 0;
  size_t j = 0;
  // Each step handles the overlap of the two current intervals. This relies on both lists being in
  // address order, without gaps and from the same start. The walk stops when either list ends, so
  // a tail only one map has is not reported.
  while (i < a.intervals.size() && j < b.intervals.size()) {
    const MapInterval &x = a.intervals[i];
    const MapInterval &y = b.intervals[j];
    const uint64_t start = std::max(x.start, y.start);
    const uint64_t end = std::min(x.end, y.end);
    if (!x.type || !y.type || *x.type != *y.type) {
      MapDifference *last = differences.empty() ? nullptr : &differences.back();
      // Optionals compare equal when both are empty, so neighbouring undefined pieces merge as
      // well. A type pair can repeat across a boundary because a map also splits where the
      // covering ranges change and the type does not.
      if (last && last->end + 1 == start && last->first == x.type && last->second == y.type) {
        last->end = end;
      } else {
        differences.push_back({start, end, x.type, y.type});
      }
    }
    // Whichever interval ends here is used up, and both are when they end together. With ends
    // 0x3fff and 0x7fff only the first list moves on, and the next overlap starts at 0x4000.
    i += x.end == end;
    j += y.end == end;
  }
  return differences;
}

std::string FormatMapDifferences(const std::vector<MapDifference> &differences, unsigned physBits,
                                 const std::string &first, const std::string &second, size_t maxRows) {
  // One hex digit per four address bits, rounded up, plus 2 for the 0x: 36 bits give 9 + 2 = 11
  // columns, 39 bits give 10 + 2 = 12.
  const size_t digits = (physBits + 3) / 4 + 2;
  std::vector<std::string> sizes;
  size_t sizeWidth = 4;
  for (const MapDifference &difference : differences) {
    sizes.push_back(FormatSize(difference.end - difference.start + 1));
    sizeWidth = std::max(sizeWidth, sizes.back().size());
  }
  const size_t typeWidth = std::max<size_t>(first.size(), 9);
  std::string text = Pad("start", digits) + "  " + Pad("end", digits) + "  " + Pad("size", sizeWidth, true) + "  " +
                     Pad(first, typeWidth) + "  " + second + "\n";
  for (size_t k = 0; k < std::min(differences.size(), maxRows); k++) {
    const MapDifference &difference = differences[k];
    text += Hex(difference.start, static_cast<int>(digits - 2)) + "  " +
            Hex(difference.end, static_cast<int>(digits - 2)) + "  " + Pad(sizes[k], sizeWidth, true) + "  " +
            Pad(TypeOrUndefined(difference.first), typeWidth) + "  " + TypeOrUndefined(difference.second) + "\n";
  }
  if (differences.size() > maxRows) {
    text += "(and " + Counted(differences.size() - maxRows, "more interval") + ")\n";
  }
  return text;
}

std::vector<RangeComparison> CompareRanges(const Record &expected, unsigned expectedBits, const Record &observed,
                                           unsigned observedBits, unsigned count) {
  std::vector<RangeComparison> ranges;
  for (unsigned i = 0; i < std::min(count, kSlots); i++) {
    RangeComparison range;
    range.index = i;
    range.expected = Applied(expected, i, expectedBits);
    range.observed = Applied(observed, i, observedBits);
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
    // CompareRanges drops ranges disabled on both sides, so an agreeing range from it has a value
    // to describe.
    if (range.agrees()) {
      out << Describe(range.expected) << ": agrees\n";
      continue;
    }
    differ++;
    out << "the record says " << Describe(range.expected) << ", " << observedName << " shows "
        << (range.observed ? Describe(*range.observed) : "none (disabled)") << ": DISAGREES";
    if (range.expected && range.observed) {
      out << " (" << Differences(*range.expected, *range.observed) << ")";
    }
    out << "\n";
  }
  if (differ == 0) {
    out << observedName << " agrees with the record on " << Counted(ranges.size(), "valid range") << "\n";
  } else {
    out << observedName << " disagrees with the record on " << differ << " of " << Counted(ranges.size(), "range")
        << "\n";
  }
  return out.str();
}

}  // namespace mtrr
