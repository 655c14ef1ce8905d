/*
 * Renders a loaded record as text tables or as JSON. DecodeText and DecodeJson both start from
 * Analyse, which settles the processor's range count and the address width first, because the
 * range descriptions and the effective map depend on them; the printing afterwards only reads its
 * result. The text form trims unused slots and merges neighbouring intervals of one type, while
 * the JSON form lists slots and intervals as Analyse found them. The default type comes from the
 * options but the note on its origin from the loaded record, so a caller must keep the two in
 * step.
 */
#include "tools/record/Report.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "tools/record/Ranges.h"

namespace mtrr {
namespace {

// Columns separated by two spaces; right-aligned where asked.
std::string Table(const std::vector<std::vector<std::string>> &rows, const std::vector<bool> &right,
                  const std::string &indent) {
  // The entries of right fix the number of columns, so no row may be longer than right.
  std::vector<size_t> widths(right.size(), 0);
  for (const auto &row : rows) {
    for (size_t c = 0; c < row.size(); c++) {
      widths[c] = std::max(widths[c], row[c].size());
    }
  }
  std::string out;
  for (const auto &row : rows) {
    std::string line = indent;
    for (size_t c = 0; c < row.size(); c++) {
      const std::string pad(widths[c] - row[c].size(), ' ');
      // A left-aligned last cell gets no padding, which keeps trailing spaces off the line.
      line += (c ? "  " : "") + (right[c] ? pad + row[c] : row[c] + (c + 1 < row.size() ? pad : ""));
    }
    out += line + "\n";
  }
  return out;
}

std::string JsonString(const std::string &text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      (void)std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Register values go out as strings because many JSON readers keep numbers as doubles, which are
// exact only up to 2^53.
std::string HexString(uint64_t v) { return "\"" + Hex(v, 0) + "\""; }

// What both output forms need to know of a record, worked out once. It holds that shown <= count
// <= slots, and dropped lists the valid ranges from count up to slots - 1.
struct Analysis {
  unsigned slots = 0;  // ranges the record holds
  unsigned count = 0;  // ranges the processor gets (all slots without a VCNT)
  unsigned shown = 0;  // rows of the text table
  unsigned physBits = 0;
  WidthFrom physBitsFrom = WidthFrom::Text;
  std::vector<unsigned> dropped;
  std::vector<RangeInfo> ranges;
  MemoryMap map;
};

Analysis Analyse(const LoadedRecord &loaded, const DecodeOptions &options) {
  const Record &record = loaded.record;
  Analysis a;
  a.slots = RecordRanges(record);
  a.count = options.vcnt ? ReceivedRanges(record, *options.vcnt) : a.slots;
  // An explicit option outranks the width the record was loaded with, and the masks are consulted
  // only when neither is there. Only the option is clamped here.
  if (options.physBits) {
    a.physBits = std::clamp(*options.physBits, kMinPhysBits, kMaxPhysBits);
    a.physBitsFrom = WidthFrom::Option;
  } else if (loaded.physBits) {
    a.physBits = *loaded.physBits;
    a.physBitsFrom = loaded.physBitsFrom;
  } else {
    a.physBits = InferPhysBits(record, a.count);
    // Uses the same count as InferPhysBits above, so the note says "masks" exactly when a mask
    // gave the width.
    a.physBitsFrom = MasksShowWidth(record, a.count) ? WidthFrom::Masks : WidthFrom::Assumed;
  }
  for (unsigned i = 0; i < a.slots; i++) {
    a.ranges.push_back(DescribeRange(record, i, a.physBits));
    if (i >= a.count && a.ranges.back().valid) {
      a.dropped.push_back(i);
    }
  }
  a.shown = a.count;
  // Without a VCNT, unused slots at the end are left out of the table: if only ranges 0 and 2 of
  // 20 are set, shown is 3, as the empty range 1 lies between used ones. With a VCNT, every
  // received range is shown, empty or not.
  if (!options.vcnt) {
    while (a.shown > 0 && record.base[a.shown - 1] == 0 && record.mask[a.shown - 1] == 0) {
      a.shown--;
    }
  }
  a.map = EffectiveMap(record, a.count, a.physBits, options.defaultType, options.maxMapIntervals);
  return a;
}

// Lists the set bits as range numbers: 0b1011 with ", " gives "0, 1, 3", and 0 gives an empty
// string, which MapTable replaces with "-".
std::string RangeSet(uint32_t ranges, const char *separator) {
  std::string text;
  for (unsigned i = 0; i < kSlots; i++) {
    if (ranges & (1u << i)) {
      text += (text.empty() ? "" : separator) + std::to_string(i);
    }
  }
  return text;
}

// Where the width came from, naming the form: "from the boot log's masks".
std::string WidthNote(const LoadedRecord &loaded, WidthFrom from) {
  const std::string form = FormName(loaded.source);
  switch (from) {
    case WidthFrom::Option:
      return "from --phys-bits";
    case WidthFrom::Text:
      return loaded.source == Source::ProcMtrr ? std::string("from the paste's 'address sizes' line") : "from " + form;
    case WidthFrom::Masks:
      // A HOB's masks are its payload's: one wording for the binary forms.
      return loaded.source == Source::BootLog ? "from the boot log's masks" : "inferred from the masks";
    case WidthFrom::Assumed:
      break;
  }
  // Reached only for an assumed width, since the other cases return from the switch.
  return "assumed: " + form + (loaded.source == Source::Text ? " has no phys-bits line" : " has no valid mask") +
         "; --phys-bits N sets it";
}

std::string TypeNote(const LoadedRecord &loaded) {
  switch (loaded.defaultTypeFrom) {
    case TypeFrom::Option:
      return "from --default-type";
    case TypeFrom::Input:
      return loaded.source == Source::BootLog ? "from the boot log's 'MTRR default type:' line"
                                              : "from " + FormName(loaded.source) + "'s default-type line";
    case TypeFrom::Assumed:
      break;
  }
  // A HOB's payload is the payload: one wording for the binary forms.
  return "assumed: " +
         (IsBinaryForm(loaded.source) ? std::string("a binary record carries none")
                                      : FormName(loaded.source) + " has none") +
         "; --default-type T sets it";
}

// TypeKey and WidthKey give the fixed words of the JSON fields, while TypeNote and WidthNote word
// the same facts for people.
const char *TypeKey(TypeFrom from) {
  switch (from) {
    case TypeFrom::Input:
      return "file";
    case TypeFrom::Option:
      return "option";
    case TypeFrom::Assumed:
      break;
  }
  return "assumed";
}

const char *WidthKey(WidthFrom from) {
  switch (from) {
    case WidthFrom::Option:
      return "option";
    case WidthFrom::Text:
      return "text";
    case WidthFrom::Masks:
      return "masks";
    case WidthFrom::Assumed:
      break;
  }
  return "assumed";
}

}  // namespace

// Count must be at most kSlots, because DescribeRange indexes the base array without a check. A
// count of 0 gives the header row alone.
std::string RangeTable(const Record &record, unsigned count, unsigned physBits) {
  std::vector<std::vector<std::string>> rows = {{"range", "base", "mask", "size", "type", "valid"}};
  for (unsigned i = 0; i < count; i++) {
    const RangeInfo info = DescribeRange(record, i, physBits);
    rows.push_back({std::to_string(i), Hex(info.base, 16), Hex(info.mask, 16), SizeText(info), TypeName(info.type),
                    info.valid ? "yes" : "no"});
  }
  return Table(rows, {true, false, false, true, false, false}, "");
}

// EffectiveMap starts a new interval when the set of covering ranges changes, even if the type
// stays the same; this joins such neighbours. If range 0 makes the first 1G WB and range 1 the
// next 1G, the result is one 2G interval with both bits set, so its ranges cover some part of it,
// not necessarily all. Two undefined types compare equal and merge too.
MemoryMap MergeSameType(const MemoryMap &map) {
  MemoryMap merged;
  merged.complete = map.complete;
  for (const MapInterval &interval : map.intervals) {
    if (!merged.intervals.empty() && merged.intervals.back().type == interval.type &&
        merged.intervals.back().end + 1 == interval.start) {
      merged.intervals.back().end = interval.end;
      merged.intervals.back().ranges |= interval.ranges;
    } else {
      merged.intervals.push_back(interval);
    }
  }
  return merged;
}

std::string MapTable(const MemoryMap &map, unsigned physBits, size_t maxRows) {
  const MemoryMap merged = MergeSameType(map);
  // One hex digit holds 4 bits, rounded up: 36 bits need 9 digits, 39 bits need 10.
  const int digits = static_cast<int>((physBits + 3) / 4);
  std::vector<std::vector<std::string>> rows = {{"start", "end", "size", "type", "ranges"}};
  for (const MapInterval &interval : merged.intervals) {
    // rows also holds the header, so this stops once maxRows intervals are in: with maxRows 2, at
    // three rows.
    if (rows.size() > maxRows) {
      break;
    }
    rows.push_back({Hex(interval.start, digits), Hex(interval.end, digits),
                    FormatSize(interval.end - interval.start + 1), TypeOrUndefined(interval.type),
                    interval.ranges ? RangeSet(interval.ranges, " ") : "-"});
  }
  std::string out = Table(rows, {false, false, true, false, false}, "");
  if (merged.intervals.size() > maxRows) {
    out += "(and " + Counted(merged.intervals.size() - maxRows, "more interval") + ")\n";
  }
  if (!merged.complete) {
    // Counts the intervals before merging, because the limit on the walk applies to those; the
    // table above may have fewer rows.
    out += "(cut short after " + std::to_string(map.intervals.size()) +
           " intervals: the masks split the address space too finely to list)\n";
  }
  return out;
}

std::string DescribeSource(const LoadedRecord &loaded) {
  // Empty when the record carries no width, so the text and /proc/mtrr wordings below count on
  // physBits being set.
  const std::string width = loaded.physBits ? std::to_string(*loaded.physBits) + "-bit physical addresses" : "";
  switch (loaded.source) {
    case Source::Text:
      return "text form, encoded for " + width;
    case Source::Payload:
      return "settings payload, " + std::to_string(loaded.payloadSize) + " bytes";
    case Source::Hob:
      return "settings GUID HOB, payload " + std::to_string(loaded.payloadSize) + " bytes";
    case Source::HobList:
      return "HOB list, its first settings HOB at offset " + std::to_string(loaded.hobOffset) + ", payload " +
             std::to_string(loaded.payloadSize) + " bytes";
    case Source::BootLog:
      // With movedFrom set, the masks have been given another width, so both are named: the one
      // encoded for and the one the masks showed.
      if (loaded.movedFrom) {
        return "Linux boot log's MTRR lines, encoded for " + width + " (its masks are for " +
               std::to_string(*loaded.movedFrom) + ")";
      }
      return "Linux boot log's MTRR lines, masks for " +
             std::to_string(loaded.shownPhysBits.value_or(loaded.physBits.value_or(0))) + "-bit physical addresses";
    case Source::ProcMtrr:
      return "/proc/mtrr, encoded for " + width;
  }
  return "";
}

std::string DecodeText(const LoadedRecord &loaded, const std::string &file, const DecodeOptions &options) {
  const Record &record = loaded.record;
  const Analysis a = Analyse(loaded, options);
  std::ostringstream out;

  out << file << ": ";
  out << DescribeSource(loaded);
  // Zero mask slots must be tested first, as maskSlots - 1 would wrap around in the next branch.
  // At most one of these remarks is printed.
  if (record.maskSlots == 0) {
    out << "; no whole mask, so no processor gets any range from it";
  } else if (record.maskSlots < kSlots) {
    out << "; masks for " << RangeSpan(0, record.maskSlots - 1) << " only";
  } else if (loaded.payloadSize > kPayloadSize) {
    out << "; bytes " << kPayloadSize << " and up are not read";
  }
  out << "\n";
  if (record.headerWord != 0) {
    out << "header word " << Hex(record.headerWord, 16) << " (the driver does not read it)\n";
  }

  out << "\n" << RangeTable(record, a.shown, a.physBits);
  // Since shown is below slots here, slots - 1 cannot wrap even for a record without masks.
  if (!options.vcnt && a.shown < a.slots) {
    out << RangeSpan(a.shown, a.slots - 1) << ": unused (base and mask 0)\n";
  }

  if (options.vcnt) {
    const unsigned vcnt = *options.vcnt;
    out << "\nA processor with " << Counted(vcnt, "variable range") << " gets "
        << (a.count == 0 ? "no range" : RangeSpan(0, a.count - 1)) << " of this record";
    // The processor has more ranges than the record supplies. With a VCNT of 10 and masks for 8
    // ranges, count is 8 and the text says that its ranges 8-9 keep what they held.
    if (a.count < vcnt) {
      out << "; the record " << (a.slots < kSlots ? "has masks for " : "holds ") << Counted(a.slots, "range")
          << ", so its " << RangeSpan(a.count, vcnt - 1)
          << (vcnt - a.count == 1 ? " keeps what it held" : " keep what they held");
    }
    out << ".\n";
    if (!a.dropped.empty()) {
      out << "Dropped: ";
      for (size_t k = 0; k < a.dropped.size(); k++) {
        const RangeInfo &info = a.ranges[a.dropped[k]];
        // Testing k == 0 first keeps a lone range free of " and "; three ranges read "A, B and C".
        out << (k == 0                      ? ""
                : k + 1 == a.dropped.size() ? " and "
                                            : ", ")
            << "range " << info.index << " (" << Hex(info.address, 0) << " " << SizeText(info) << " "
            << TypeName(info.type) << ")";
      }
      out << (a.dropped.size() == 1 ? " is" : " are") << " valid in the record, but this processor never receives "
          << (a.dropped.size() == 1 ? "it" : "them") << ".\n";
    } else if (a.count < a.slots) {
      out << "Nothing is dropped: " << RangeSpan(a.count, a.slots - 1) << " of the record hold no valid range.\n";
    }
  }

  out << "\nEffective memory map: default type " << TypeName(options.defaultType) << " (" << TypeNote(loaded) << "), "
      << a.physBits << "-bit physical addresses (" << WidthNote(loaded, a.physBitsFrom) << ")\n";
  out << MapTable(a.map, a.physBits);
  return out.str();
}

std::string DecodeJson(const LoadedRecord &loaded, const std::string &file, const DecodeOptions &options) {
  const Record &record = loaded.record;
  const Analysis a = Analyse(loaded, options);
  // Indexed by the value of Source, so the order must match the enum and a new Source needs an
  // entry here.
  static const char *const kSources[] = {"text", "payload", "hob", "hob-list", "boot-log", "proc-mtrr"};
  std::ostringstream out;
  // The subtraction for "unwritten" cannot wrap, because ReceivedRanges never returns more than
  // the VCNT. Without a VCNT it is 0 and "received" equals the slots the record holds.
  out << "{\n  \"file\": " << JsonString(file) << ",\n  \"source\": \"" << kSources[static_cast<int>(loaded.source)]
      << "\",\n  \"payloadSize\": " << loaded.payloadSize << ",\n  \"maskSlots\": " << record.maskSlots
      << ",\n  \"headerWord\": " << HexString(record.headerWord) << ",\n  \"physBits\": " << a.physBits
      << ",\n  \"physBitsFrom\": \"" << WidthKey(a.physBitsFrom) << "\",\n  \"defaultType\": \""
      << TypeName(options.defaultType) << "\",\n  \"defaultTypeFrom\": \"" << TypeKey(loaded.defaultTypeFrom)
      << "\",\n  \"vcnt\": " << (options.vcnt ? std::to_string(*options.vcnt) : "null")
      << ",\n  \"received\": " << a.count << ",\n  \"unwritten\": " << (options.vcnt ? *options.vcnt - a.count : 0)
      << ",\n  \"dropped\": [";
  for (size_t k = 0; k < a.dropped.size(); k++) {
    out << (k ? ", " : "") << a.dropped[k];
  }
  out << "],\n  \"ranges\": [";
  // Lists each slot the record holds, including empty ones and those past count, which "received"
  // marks false. The slots are in order from 0, so a nonzero index is enough to decide on the
  // comma.
  for (const RangeInfo &info : a.ranges) {
    out << (info.index ? "," : "") << "\n    {\"range\": " << info.index << ", \"base\": " << HexString(info.base)
        << ", \"mask\": " << HexString(info.mask) << ", \"address\": " << HexString(info.address)
        << ", \"size\": " << (info.size ? HexString(*info.size) : "null") << ", \"type\": \"" << TypeName(info.type)
        << "\", \"typeValue\": " << static_cast<unsigned>(info.type)
        << ", \"valid\": " << (info.valid ? "true" : "false")
        << ", \"contiguous\": " << (info.contiguous ? "true" : "false")
        << ", \"received\": " << (info.index < a.count ? "true" : "false") << "}";
  }
  out << "\n  ],\n  \"map\": [";
  // These intervals are not merged by type, so neighbours may share a type and differ only in
  // their ranges. An undefined type is written as null.
  for (size_t k = 0; k < a.map.intervals.size(); k++) {
    const MapInterval &interval = a.map.intervals[k];
    out << (k ? "," : "") << "\n    {\"start\": " << HexString(interval.start)
        << ", \"end\": " << HexString(interval.end) << ", \"size\": " << HexString(interval.end - interval.start + 1)
        << ", \"type\": " << (interval.type ? "\"" + TypeName(*interval.type) + "\"" : "null") << ", \"ranges\": ["
        << RangeSet(interval.ranges, ", ") << "]}";
  }
  // When this is false the walk stopped at its limit, and the addresses after the last interval
  // are unlisted rather than of the default type.
  out << "\n  ],\n  \"mapComplete\": " << (a.map.complete ? "true" : "false") << "\n}\n";
  return out.str();
}

}  // namespace mtrr
