/*
 * Judges a settings record by the rules a processor applies to its variable MTRRs and returns the
 * findings in a fixed order. Check runs a short-lived Checker, which first settles the address
 * width, then goes through the registers one by one, and last builds the effective memory map once
 * to find overlaps and the state of the APIC window. The width step has to come before the
 * register checks, since they read what it stores. The conflicts found in the map are handed on,
 * so that the check for redundant ranges does not report the same pair again. Findings are
 * gathered in one list and turned into text separately.
 */
#include "tools/record/Check.h"

#include <algorithm>
#include <map>

#include "tools/record/Ranges.h"

namespace mtrr {
namespace {

// ranges is a bit set, bit i for range i: 0b101 gives members 0 and 2 and the text "ranges 0 (...)
// and 2 (...)". A line number of 0 means the range came from no text line, and it is left out.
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
      // " and " goes before the last member, a comma before the others: "0, 1 and 2".
      text += k + 1 == members.size() ? " and " : ", ";
    }
    const unsigned line = lines[members[k]];
    text += std::to_string(members[k]) + " (" + TypeName(MtrrBaseType(record.base[members[k]])) +
            (line != 0 ? ", line " + std::to_string(line) : "") + ")";
  }
  return (members.size() > 1 ? "ranges " : "range ") + text;
}

}  // namespace

namespace {

// One run of check: the record, what is known of the processor, and the
// findings so far, in the order they are reported.
class Checker {
 public:
  // The initializers build on each other: slots_ feeds count_, count_ feeds the inferred width,
  // and that feeds widthText_. C++ runs them in the order the members are declared, so the
  // declarations below must keep this order. A given width is clamped to the supported range too.
  Checker(const Record &record, const CheckOptions &options)
      : record_(record),
        options_(options),
        slots_(RecordRanges(record)),
        count_(options.vcnt ? ReceivedRanges(record, *options.vcnt) : slots_),
        widthGiven_(options.physBits.has_value()),
        physBits_(std::clamp(options.physBits.value_or(InferPhysBits(record, count_)), kMinPhysBits, kMaxPhysBits)),
        widthText_(std::to_string(physBits_) + "-bit"),
        defaultType_(options.defaultType.value_or(MTRR_CACHE_UNCACHEABLE)) {}

  // Good for one call: the findings are moved out at the end. Faults and shape errors of a range
  // stay together because both checks run in the same round.
  std::vector<Finding> Run() {
    HeaderWord();
    FindWidestMask();
    for (unsigned i = 0; i < count_; i++) {
      Registers(i);
      Range(i);
    }
    RangesNoProcessorReceives();
    // Conflicts from the map, so that a UC range covering two others resolves them.
    const MemoryMap map = EffectiveMap(record_, count_, physBits_, defaultType_, options_.maxMapIntervals);
    const std::vector<uint32_t> conflictSets = UndefinedOverlaps(map);
    RedundantOverlaps(conflictSets);
    // An incomplete map lacks part of the address space, so nothing certain could be said about
    // the window; UndefinedOverlaps has already reported that the map was cut short.
    if (map.complete) {
      ApicWindow(map);
    }
    return std::move(findings_);
  }

 private:
  void Error(std::optional<unsigned> range, std::string message) {
    findings_.push_back({Finding::Severity::Error, range, std::move(message)});
  }
  // The extra true marks a finding as something WRMSR refuses, a narrower class than errors in
  // general; Error leaves that member at its default.
  void Fault(std::optional<unsigned> range, std::string message) {
    findings_.push_back({Finding::Severity::Error, range, std::move(message), true});
  }
  void Warning(std::optional<unsigned> range, std::string message) {
    findings_.push_back({Finding::Severity::Warning, range, std::move(message)});
  }

  void HeaderWord() {
    if (record_.headerWord != 0) {
      Warning(std::nullopt, "HeaderWord is " + Hex(record_.headerWord, 16) +
                                "; the driver does not read it, and producers write 0 there");
    }
  }

  // The top mask bit of the widest valid range, for ranges whose masks stop
  // short of it when no width is given; and without a width, the one the
  // masks show: a base bit above it is as wrong as one above the processor's.
  void FindWidestMask() {
    // A mask without address bits is passed over before HighestBit is asked about it. The
    // comparison is strict, so the first of several equally wide ranges is the one named later.
    for (unsigned i = 0; i < count_; i++) {
      const uint64_t address = MtrrAddressBits(record_.mask[i], kMaxPhysBits);
      if (MtrrMaskValid(record_.mask[i]) && address != 0 && HighestBit(address) > widestTop_) {
        widestTop_ = HighestBit(address);
        widestRange_ = i;
      }
    }
    const bool inferred = !widthGiven_ && widestTop_ != 0;
    // Three cases: a given width is used as it is; otherwise the inferred one, if some valid mask
    // had address bits to infer it from; otherwise the architectural maximum, at which the width
    // test in Registers cannot fire.
    widthBits_ = widthGiven_ || inferred ? physBits_ : kMaxPhysBits;
    widthName_ = widthGiven_ ? "the " + widthText_ + " physical address width"
                             : "the " + widthText_ + " physical address width the masks show";
  }

  // What WRMSR refuses in range i's registers.
  void Registers(unsigned i) {
    // There is no test of the valid bit here: a disabled range is still written to its registers,
    // and reserved bits fault all the same.
    const uint64_t base = record_.base[i];
    const uint64_t mask = record_.mask[i];
    const uint8_t type = MtrrBaseType(base);
    if (!IsDefinedMtrrType(type)) {
      Fault(i, "memory type " + Hex(type, 2) + " in base " + Hex(base, 16) + " is reserved; WRMSR faults");
    }
    if ((base & MTRR_PHYSBASE_RESERVED) != 0) {
      Fault(i, "base " + Hex(base, 16) + " sets reserved bits 11:8; WRMSR faults");
    }
    if ((mask & MTRR_PHYSMASK_RESERVED) != 0) {
      Fault(i, "mask " + Hex(mask, 16) + " sets reserved bits 10:0; WRMSR faults");
    }
    const uint64_t architectural = WidthMask(kMaxPhysBits);
    const uint64_t width = WidthMask(widthBits_);
    // One finding at most for each value. Bits 63:52 are tested first because they are reserved at
    // any width; with a 40-bit width, bit 52 gives that message and bit 40 the one about the
    // width.
    for (const auto &[name, value] : {std::pair{"base", base}, std::pair{"mask", mask}}) {
      if ((value & ~architectural) != 0) {
        Fault(i, std::string(name) + " " + Hex(value, 16) + " sets reserved bits 63:52; WRMSR faults");
      } else if ((value & ~width) != 0) {
        Fault(i, std::string(name) + " " + Hex(value, 16) + " has bits at or above " + widthName_ + "; WRMSR faults");
      }
    }
  }

  // Whether range i is one range: a contiguous mask as wide as the
  // addresses, a base aligned to its size.
  void Range(unsigned i) {
    const uint64_t base = record_.base[i];
    const uint64_t mask = record_.mask[i];
    if (!MtrrMaskValid(mask)) {
      if (base != 0) {
        Warning(i, "disabled, but its base is " + Hex(base, 16) + "; the processor ignores it");
      }
      return;
    }
    const uint64_t address = MtrrAddressBits(mask, widthBits_);
    // A valid mask with no address bits compares nothing and so matches each address: the size is
    // the whole address space.
    uint64_t size = Bit(physBits_);
    if (address != 0) {
      const unsigned low = LowestBit(address);
      // Shifted down, a contiguous mask is a row of ones, and adding 1 clears them all. Address
      // bits 30 to 39 give run 0x3FF, and 0x3FF & 0x400 is 0. Bits 30 and 32 alone give 0b101, and
      // 0b101 & 0b110 is 0b100: a gap. The lowest bit gives the size, here 1 GiB.
      const uint64_t run = address >> low;
      size = Bit(low);
      if ((run & (run + 1)) != 0) {
        Error(i, "mask " + Hex(mask, 16) + " is not contiguous: it has clear bits between bit " + std::to_string(low) +
                     " and bit " + std::to_string(HighestBit(address)));
        // With a gap in the mask there is no single size, so the width and alignment tests below
        // would mean nothing.
        return;
      }
      const unsigned top = HighestBit(address);
      // Address bits above the mask's top are not compared. At width 40, a mask that ends at bit
      // 35 matches again every 2^36 bytes, 64 GiB.
      if (widthGiven_ && top + 1 < physBits_) {
        Error(i, "mask " + Hex(mask, 16) + " stops at bit " + std::to_string(top) + ", below the " + widthText_ +
                     " width: the range repeats every " + FormatSize(Bit(top + 1)));
      } else if (!widthGiven_ && top < widestTop_) {
        // Only a warning: without a given width the widest mask is just evidence of the
        // processor's width, not proof.
        Warning(i, "mask " + Hex(mask, 16) + " stops at bit " + std::to_string(top) + " but range " +
                       std::to_string(widestRange_) + "'s reaches bit " + std::to_string(widestTop_) +
                       ": with a wider address width the range repeats every " + FormatSize(Bit(top + 1)) +
                       " (give --phys-bits to check against the processor)");
      }
    }
    // size is a power of two, so size - 1 selects the bits below it. Base 0x60000000 with 1 GiB
    // leaves 0x20000000, not aligned.
    if ((MtrrAddressBits(base, kMaxPhysBits) & (size - 1)) != 0) {
      Error(i, "base " + Hex(MtrrAddressBits(base, kMaxPhysBits)) + " is not aligned to the range's size, " +
                   FormatSize(size) + "; the processor ignores its low bits");
    }
  }

  // Bases without a mask, and valid ranges past the processor's count.
  void RangesNoProcessorReceives() {
    for (unsigned i = record_.maskSlots; i < kSlots; i++) {
      // A processor known to have no register i is not affected by a base meant for it, so that
      // case is dropped when the count is given.
      if (record_.base[i] != 0 && (!options_.vcnt || i < *options_.vcnt)) {
        Error(i, "base " + Hex(record_.base[i], 16) + " has no mask in the payload, so the driver leaves register " +
                     std::to_string(i) + " as it was: a processor with more than " +
                     Counted(record_.maskSlots, "range") + " keeps what it held");
      }
    }
    if (options_.vcnt) {
      // Starts where the received ranges end. Disabled ones are no loss and are not reported.
      for (unsigned i = count_; i < slots_; i++) {
        if (MtrrMaskValid(record_.mask[i])) {
          Error(i, "valid, but a processor with " + Counted(*options_.vcnt, "variable range") + " never receives it");
        }
      }
    }
  }

  // Each set of ranges whose overlap the rules leave undefined, once, with
  // how many places it is found; the sets, in the order found.
  std::vector<uint32_t> UndefinedOverlaps(const MemoryMap &map) {
    std::vector<uint32_t> conflictSets;
    std::map<uint32_t, std::pair<MapInterval, size_t>> conflicts;
    for (const MapInterval &interval : map.intervals) {
      // An interval without a type is one where the rules give no answer. Those that no range
      // covers take the default type and are no conflict.
      if (interval.type || interval.ranges == 0) {
        continue;
      }
      // try_emplace keeps the first interval seen for a set, and the count goes from 0 to 1 on
      // that first visit. A set found in three intervals is reported once, at the first, with "2
      // more places". The vector keeps the order of discovery, which the map, sorted by bit set,
      // would lose.
      auto [it, fresh] = conflicts.try_emplace(interval.ranges, interval, 0);
      it->second.second++;
      if (fresh) {
        conflictSets.push_back(interval.ranges);
      }
    }
    for (const uint32_t set : conflictSets) {
      const auto &[first, places] = conflicts[set];
      std::string message =
          RangeList(set, record_, options_.lines) + " overlap at " + Hex(first.start) + "-" + Hex(first.end);
      if (places > 1) {
        message += " and " + Counted(places - 1, "more place");
      }
      Error(std::nullopt, message + ", where the processor's rules leave the memory type undefined");
    }
    if (!map.complete) {
      Error(std::nullopt, "the masks cut the address space into more than " + std::to_string(options_.maxMapIntervals) +
                              " pieces; overlaps were not all checked");
    }
    return conflictSets;
  }

  // Overlaps the rules resolve (UC over anything, WT over WB) are how holes
  // are cut; only a range that adds nothing is worth a word.
  void RedundantOverlaps(const std::vector<uint32_t> &conflictSets) {
    for (unsigned j = 0; j < count_; j++) {
      for (unsigned i = 0; i < j; i++) {
        // Two ranges share an address exactly when their bases agree in each bit that both masks
        // compare. For 1 GiB ranges at 0 and 0x40000000 the bases differ in bit 30, which both
        // masks hold, so they are apart.
        if (!MtrrMaskValid(record_.mask[i]) || !MtrrMaskValid(record_.mask[j]) ||
            MtrrAddressBits((record_.base[i] ^ record_.base[j]) & record_.mask[i] & record_.mask[j], physBits_) != 0) {
          continue;
        }
        const uint32_t pair = (1u << i) | (1u << j);
        // Already reported as part of an undefined overlap; a second finding on the same pair
        // would only repeat it.
        if (std::any_of(conflictSets.begin(), conflictSets.end(), [&](uint32_t set) { return (set & pair) == pair; })) {
          continue;
        }
        const uint8_t type = MtrrBaseType(record_.base[i]);
        if (type == MtrrBaseType(record_.base[j])) {
          const std::string at = options_.lines[i] != 0 ? " (line " + std::to_string(options_.lines[i]) + ")" : "";
          Warning(j, "overlaps range " + std::to_string(i) + at + "; both are " + TypeName(type) +
                         ", so one is redundant where they meet");
        }
      }
    }
  }

  void ApicWindow(const MemoryMap &map) {
    const std::string cached = ApicWindowCached(map);
    if (!cached.empty()) {
      Warning(std::nullopt,
              "the local APIC and I/O APIC window " + Hex(kApicWindowStart) + "-" + Hex(kApicWindowEnd) +
                  " is cacheable: " + cached + " (default type " + TypeName(defaultType_) +
                  (options_.defaultType ? ")" : ", assumed: give --default-type or a default-type line)"));
    }
  }

  // References, not copies: the record and the options must outlive the Checker, which Check
  // ensures by using it within one expression.
  const Record &record_;
  const CheckOptions &options_;
  const unsigned slots_;
  const unsigned count_;
  const bool widthGiven_;
  const unsigned physBits_;
  const std::string widthText_;
  const uint8_t defaultType_;
  // 0 means that no valid mask with address bits was found. FindWidestMask sets this and the three
  // members after it.
  unsigned widestTop_ = 0;
  unsigned widestRange_ = 0;
  unsigned widthBits_ = kMaxPhysBits;
  std::string widthName_;
  std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> Check(const Record &record, const CheckOptions &options) { return Checker(record, options).Run(); }

// Empty text means nothing to report. An interval without a type is not equal to UC, so an
// undefined type in the window is listed as well.
std::string ApicWindowCached(const MemoryMap &map) {
  std::string text;
  for (const MapInterval &interval : map.intervals) {
    // A reserved type is an error of its own.
    if (interval.end < kApicWindowStart || interval.start > kApicWindowEnd || interval.type == MTRR_CACHE_UNCACHEABLE ||
        (interval.type && !IsDefinedMtrrType(*interval.type))) {
      continue;
    }
    // Interval ends are inclusive. Only the part inside the window is shown: 0xFE000000-0xFFFFFFFF
    // is cut to 0xFEC00000-0xFEFFFFFF.
    text += (text.empty() ? "" : ", ") + TypeOrUndefined(interval.type) + " at " +
            Hex(std::max(interval.start, kApicWindowStart)) + "-" + Hex(std::min(interval.end, kApicWindowEnd));
  }
  return text;
}

// For range 3 of board.mtrr this gives "board.mtrr: range 3: error: ..."; a finding about the
// record as a whole has no range part.
std::string FormatFinding(const std::string &file, const Finding &finding) {
  std::string text = file + ": ";
  if (finding.range) {
    text += "range " + std::to_string(*finding.range) + ": ";
  }
  text += finding.severity == Finding::Severity::Error ? "error: " : "warning: ";
  return text + finding.message;
}

}  // namespace mtrr
