#include "tools/record/Check.h"

#include <algorithm>
#include <map>

#include "tools/record/Ranges.h"

namespace mtrr {
namespace {

std::string RangeList(uint32_t ranges, const Record &record, const std::array<unsigned, kSlots> &lines) {
  std::vector<unsigned> members;
  for (unsigned i = 0; i < kSlots; i++) {
    if (ranges & (1u << i)) {
      members.push_back(i);
    }
  }
  std::string text;
  for (size_t k = 0; k < members.size(); k++) {
    if (k > 0) {
      text += k + 1 == members.size() ? " and " : ", ";
    }
    const unsigned line = lines[members[k]];
    text += std::to_string(members[k]) + " (" + TypeName(MtrrBaseType(record.base[members[k]])) +
            (line != 0 ? ", line " + std::to_string(line) : "") + ")";
  }
  return (members.size() > 1 ? "ranges " : "range ") + text;
}

}  // namespace

std::vector<Finding> Check(const Record &record, const CheckOptions &options) {
  std::vector<Finding> findings;
  auto error = [&](std::optional<unsigned> range, std::string message) {
    findings.push_back({Finding::Severity::Error, range, std::move(message)});
  };
  auto fault = [&](std::optional<unsigned> range, std::string message) {
    findings.push_back({Finding::Severity::Error, range, std::move(message), true});
  };
  auto warning = [&](std::optional<unsigned> range, std::string message) {
    findings.push_back({Finding::Severity::Warning, range, std::move(message)});
  };

  const unsigned slots = RecordRanges(record);
  const unsigned count = options.vcnt ? ReceivedRanges(record, *options.vcnt) : slots;
  const bool widthGiven = options.physBits.has_value();
  const unsigned physBits =
      std::clamp(options.physBits.value_or(InferPhysBits(record, count)), kMinPhysBits, kMaxPhysBits);
  const uint64_t architectural = WidthMask(kMaxPhysBits);
  const std::string widthText = std::to_string(physBits) + "-bit";

  if (record.headerWord != 0) {
    warning(std::nullopt, "HeaderWord is " + Hex(record.headerWord, 16) +
                              "; the driver does not read it, and producers write 0 there");
  }

  // The top mask bit of the widest valid range, for ranges whose masks stop
  // short of it when no width is given.
  unsigned widestTop = 0;
  unsigned widestRange = 0;
  for (unsigned i = 0; i < count; i++) {
    const uint64_t address = MtrrAddressBits(record.mask[i], kMaxPhysBits);
    if (MtrrMaskValid(record.mask[i]) && address != 0 && HighestBit(address) > widestTop) {
      widestTop = HighestBit(address);
      widestRange = i;
    }
  }

  // Without a width, the one the masks show: a base bit above it is as
  // wrong as one above the processor's.
  const bool inferred = !widthGiven && widestTop != 0;
  const unsigned widthBits = widthGiven || inferred ? physBits : kMaxPhysBits;
  const uint64_t width = WidthMask(widthBits);
  const std::string widthName = widthGiven ? "the " + widthText + " physical address width"
                                           : "the " + widthText + " physical address width the masks show";

  for (unsigned i = 0; i < count; i++) {
    const uint64_t base = record.base[i];
    const uint64_t mask = record.mask[i];
    const uint8_t type = MtrrBaseType(base);
    if (!IsDefinedMtrrType(type)) {
      fault(i, "memory type " + Hex(type, 2) + " in base " + Hex(base, 16) + " is reserved; WRMSR faults");
    }
    if ((base & MTRR_PHYSBASE_RESERVED) != 0) {
      fault(i, "base " + Hex(base, 16) + " sets reserved bits 11:8; WRMSR faults");
    }
    if ((mask & MTRR_PHYSMASK_RESERVED) != 0) {
      fault(i, "mask " + Hex(mask, 16) + " sets reserved bits 10:0; WRMSR faults");
    }
    for (const auto &[name, value] : {std::pair{"base", base}, std::pair{"mask", mask}}) {
      if ((value & ~architectural) != 0) {
        fault(i, std::string(name) + " " + Hex(value, 16) + " sets reserved bits 63:52; WRMSR faults");
      } else if ((value & ~width) != 0) {
        fault(i, std::string(name) + " " + Hex(value, 16) + " has bits at or above " + widthName + "; WRMSR faults");
      }
    }

    if (!MtrrMaskValid(mask)) {
      if (base != 0) {
        warning(i, "disabled, but its base is " + Hex(base, 16) + "; the processor ignores it");
      }
      continue;
    }
    const uint64_t address = MtrrAddressBits(mask, widthBits);
    uint64_t size = Bit(physBits);
    if (address != 0) {
      const unsigned low = LowestBit(address);
      const uint64_t run = address >> low;
      size = Bit(low);
      if ((run & (run + 1)) != 0) {
        error(i, "mask " + Hex(mask, 16) + " is not contiguous: it has clear bits between bit " + std::to_string(low) +
                     " and bit " + std::to_string(HighestBit(address)));
        continue;
      }
      const unsigned top = HighestBit(address);
      if (widthGiven && top + 1 < physBits) {
        error(i, "mask " + Hex(mask, 16) + " stops at bit " + std::to_string(top) + ", below the " + widthText +
                     " width: the range repeats every " + FormatSize(Bit(top + 1)));
      } else if (!widthGiven && top < widestTop) {
        warning(i, "mask " + Hex(mask, 16) + " stops at bit " + std::to_string(top) + " but range " +
                       std::to_string(widestRange) + "'s reaches bit " + std::to_string(widestTop) +
                       ": with a wider address width the range repeats every " + FormatSize(Bit(top + 1)) +
                       " (give --phys-bits to check against the processor)");
      }
    }
    if ((MtrrAddressBits(base, kMaxPhysBits) & (size - 1)) != 0) {
      error(i, "base " + Hex(MtrrAddressBits(base, kMaxPhysBits)) + " is not aligned to the range's size, " +
                   FormatSize(size) + "; the processor ignores its low bits");
    }
  }

  for (unsigned i = record.maskSlots; i < kSlots; i++) {
    if (record.base[i] != 0 && (!options.vcnt || i < *options.vcnt)) {
      error(i, "base " + Hex(record.base[i], 16) + " has no mask in the payload, so the driver leaves register " +
                   std::to_string(i) + " as it was: a processor with more than " + Counted(record.maskSlots, "range") +
                   " keeps what it held");
    }
  }

  if (options.vcnt) {
    for (unsigned i = count; i < slots; i++) {
      if (MtrrMaskValid(record.mask[i])) {
        error(i, "valid, but a processor with " + Counted(*options.vcnt, "variable range") + " never receives it");
      }
    }
  }

  // Conflicts from the map, so that a UC range covering two others resolves them.
  const uint8_t defaultType = options.defaultType.value_or(MTRR_CACHE_UNCACHEABLE);
  const MemoryMap map = EffectiveMap(record, count, physBits, defaultType, options.maxMapIntervals);
  std::vector<uint32_t> conflictSets;
  std::map<uint32_t, std::pair<MapInterval, size_t>> conflicts;
  for (const MapInterval &interval : map.intervals) {
    if (interval.type || interval.ranges == 0) {
      continue;
    }
    auto [it, fresh] = conflicts.try_emplace(interval.ranges, interval, 0);
    it->second.second++;
    if (fresh) {
      conflictSets.push_back(interval.ranges);
    }
  }
  for (const uint32_t set : conflictSets) {
    const auto &[first, places] = conflicts[set];
    std::string message =
        RangeList(set, record, options.lines) + " overlap at " + Hex(first.start) + "-" + Hex(first.end);
    if (places > 1) {
      message += " and " + Counted(places - 1, "more place");
    }
    error(std::nullopt, message + ", where the processor's rules leave the memory type undefined");
  }
  if (!map.complete) {
    error(std::nullopt, "the masks cut the address space into more than " + std::to_string(options.maxMapIntervals) +
                            " pieces; overlaps were not all checked");
  }

  for (unsigned j = 0; j < count; j++) {
    for (unsigned i = 0; i < j; i++) {
      if (!MtrrMaskValid(record.mask[i]) || !MtrrMaskValid(record.mask[j]) ||
          MtrrAddressBits((record.base[i] ^ record.base[j]) & record.mask[i] & record.mask[j], physBits) != 0) {
        continue;
      }
      const uint32_t pair = (1u << i) | (1u << j);
      if (std::any_of(conflictSets.begin(), conflictSets.end(), [&](uint32_t set) { return (set & pair) == pair; })) {
        continue;
      }
      const uint8_t ti = MtrrBaseType(record.base[i]);
      const uint8_t tj = MtrrBaseType(record.base[j]);
      // Overlaps the rules resolve (UC over anything, WT over WB) are how
      // holes are cut; only a range that adds nothing is worth a word.
      if (ti == tj) {
        const std::string at = options.lines[i] != 0 ? " (line " + std::to_string(options.lines[i]) + ")" : "";
        warning(j, "overlaps range " + std::to_string(i) + at + "; both are " + TypeName(ti) +
                       ", so one is redundant where they meet");
      }
    }
  }

  if (map.complete) {
    const std::string cached = ApicWindowCached(map);
    if (!cached.empty()) {
      warning(std::nullopt, "the local APIC and I/O APIC window " + Hex(kApicWindowStart) + "-" + Hex(kApicWindowEnd) +
                                " is cacheable: " + cached + " (default type " + TypeName(defaultType) +
                                (options.defaultType ? ")" : ", assumed: give --default-type or a default-type line)"));
    }
  }
  return findings;
}

std::string ApicWindowCached(const MemoryMap &map) {
  std::string text;
  for (const MapInterval &interval : map.intervals) {
    // A reserved type is an error of its own.
    if (interval.end < kApicWindowStart || interval.start > kApicWindowEnd || interval.type == MTRR_CACHE_UNCACHEABLE ||
        (interval.type && !IsDefinedMtrrType(*interval.type))) {
      continue;
    }
    text += (text.empty() ? "" : ", ") + TypeOrUndefined(interval.type) + " at " +
            Hex(std::max(interval.start, kApicWindowStart)) + "-" + Hex(std::min(interval.end, kApicWindowEnd));
  }
  return text;
}

std::string FormatFinding(const std::string &file, const Finding &finding) {
  std::string text = file + ": ";
  if (finding.range) {
    text += "range " + std::to_string(*finding.range) + ": ";
  }
  text += finding.severity == Finding::Severity::Error ? "error: " : "warning: ";
  return text + finding.message;
}

}  // namespace mtrr
