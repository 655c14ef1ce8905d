#include "tools/record/Verify.h"

#include <algorithm>
#include <sstream>

#include "tools/forms/TextForm.h"
#include "tools/record/Check.h"
#include "tools/record/EffectiveMap.h"
#include "tools/record/Ranges.h"
#include "tools/record/Report.h"

namespace mtrr {
namespace {

constexpr std::string_view kPrefix = "run: ";
constexpr size_t kMapRows = 32;  // a broken mask can cut the map into thousands of intervals

void SetRange(Registers &registers, const std::string &file, const TextLine &line, size_t at) {
  if (line.tokens.size() != at + 3) {
    Fail(file, line.number, "expected 'I BASE MASK' after " + Quote(line.tokens[at - 1]));
  }
  const uint64_t index = ParseNumber(file, line.number, line.tokens[at], "range");
  if (index >= kSlots) {
    Fail(file, line.number, "range " + std::to_string(index) + "; a record has ranges 0 to 19");
  }
  registers.base[index] = ParseNumber(file, line.number, line.tokens[at + 1], "base");
  registers.mask[index] = ParseNumber(file, line.number, line.tokens[at + 2], "mask");
  registers.listed |= 1u << index;
}

Record AsRecord(const Registers &registers) {
  Record record;
  record.base = registers.base;
  record.mask = registers.mask;
  return record;
}

// The default type the record names; none where UC was assumed.
std::optional<uint8_t> NamedDefaultType(const LoadedRecord &loaded) {
  return loaded.defaultTypeFrom == TypeFrom::Input ? loaded.defaultType : std::nullopt;
}

// Where the default type the application set for the run came from.
std::string DefaultTypeOrigin(const LoadedRecord &loaded) {
  if (!NamedDefaultType(loaded)) {
    return "assumed: the record names no default type";
  }
  switch (loaded.source) {
    case Source::Text:
      return "the record's default-type line";
    case Source::BootLog:
      return "the boot log's 'MTRR default type:' line";
    default:
      return "the record";
  }
}

bool SameRanges(const Registers &a, const Registers &b) { return a.base == b.base && a.mask == b.mask; }

// Another processor's ranges before or after the driver: a line where they
// repeat the boot processor's (boot), the previous processor's or, after the
// driver, this one's own before it; else a table.
std::string OtherRegisters(unsigned number, const char *when, const std::string &status, const Registers &ranges,
                           const Registers &boot, const Registers *previous, unsigned previousNumber,
                           const Registers *ownBefore, unsigned count, unsigned physBits) {
  std::ostringstream out;
  const std::string name = "Processor " + std::to_string(number) + " " + when + " the driver";
  if (!status.empty()) {
    out << name << ": not read (" << status << ").\n";
  } else if (SameRanges(ranges, boot)) {
    out << name << ": the same as the boot processor's.\n";
  } else if (ownBefore && SameRanges(ranges, *ownBefore)) {
    out << name << ": unchanged (not the same as the boot processor's).\n";
  } else if (previous && SameRanges(ranges, *previous)) {
    out << name << ": as processor " << previousNumber << " (not the same as the boot processor's).\n";
  } else {
    out << name << " (not the same as the boot processor's):\n" << RangeTable(AsRecord(ranges), count, physBits);
  }
  return out.str();
}

// "range 2", "ranges 3-7", "ranges 2, 5-7": the ranges below count not in listed.
std::string Unlisted(uint32_t listed, unsigned count) {
  std::string spans;
  unsigned ranges = 0;
  for (unsigned i = 0; i < count; i++) {
    if ((listed & 1u << i) != 0) {
      continue;
    }
    unsigned last = i;
    while (last + 1 < count && (listed & 1u << (last + 1)) == 0) {
      last++;
    }
    spans += (spans.empty() ? "" : ", ") + std::to_string(i) + (last == i ? "" : "-" + std::to_string(last));
    ranges += last - i + 1;
    i = last;
  }
  return spans.empty() ? "" : (ranges == 1 ? "range " : "ranges ") + spans;
}

}  // namespace

RunReport ParseRunReport(std::string_view console, const std::string &file) {
  RunReport report;
  bool sawCap = false;
  bool sawDefType = false;
  bool sawWidth = false;
  std::string_view rest = console;
  unsigned number = 0;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view raw = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    number++;
    if (!raw.empty() && raw.back() == '\r') {
      raw.remove_suffix(1);
    }
    if (raw.substr(0, kPrefix.size()) != kPrefix) {
      continue;
    }
    const std::string_view body = raw.substr(kPrefix.size());
    if (body.substr(0, 9) == "warning: ") {
      report.warnings.emplace_back(body.substr(9));
      continue;
    }
    std::vector<TextLine> lines = TextLines(body);
    if (lines.empty()) {
      continue;
    }
    TextLine line = lines[0];
    line.number = number;
    const std::vector<std::string_view> &words = line.tokens;
    const std::string_view key = words[0];
    auto value = [&](const char *what) {
      if (words.size() != 2) {
        Fail(file, number, "expected 'run: " + std::string(key) + " " + what + "'");
      }
      return ParseNumber(file, number, words[1], what);
    };
    if (key == "physical-address-width") {
      report.physBits = static_cast<unsigned>(std::min<uint64_t>(value("N"), 64));
      sawWidth = true;
    } else if (key == "mtrrcap") {
      report.mtrrcap = value("V");
      sawCap = true;
    } else if (key == "def-type") {
      report.defType = value("V");
      sawDefType = true;
    } else if (key == "def-type-for-run") {
      report.runDefType = value("V");
    } else if (key == "payload") {
      report.payloadSize = value("N");
    } else if (key == "status" && words.size() == 2) {
      report.status = std::string(words[1]);
    } else if (key == "before") {
      SetRange(report.before, file, line, 1);
    } else if (key == "after") {
      SetRange(report.after, file, line, 1);
    } else if ((key == "ap" || key == "ap-before") && words.size() >= 3) {
      const auto processor = static_cast<unsigned>(ParseNumber(file, number, words[1], "processor"));
      auto other = std::find_if(report.others.begin(), report.others.end(),
                                [&](const OtherProcessor &each) { return each.number == processor; });
      if (other == report.others.end()) {
        report.others.push_back({processor, "", {}, "", std::nullopt});
        other = std::prev(report.others.end());
      }
      const bool before = key == "ap-before";
      if (words[2] == "status" && words.size() == 4) {
        (before ? other->beforeStatus : other->status) = std::string(words[3]);
      } else if (before) {
        SetRange(other->before ? *other->before : other->before.emplace(), file, line, 2);
      } else {
        SetRange(other->after, file, line, 2);
      }
    } else if (key == "finished") {
      report.finished = true;
    }
    // Other lines ("processors N enabled M", later additions) are for people.
  }
  if (!report.finished) {
    Fail(file, "no 'run: finished' line: the application did not run the record to its end");
  }
  if (!sawCap || !sawDefType || !sawWidth) {
    Fail(file, "no 'run: mtrrcap', 'run: def-type' or 'run: physical-address-width' line",
         "the processor's figures come from them");
  }
  if (report.physBits < kMinPhysBits || report.physBits > kMaxPhysBits) {
    Fail(file, "physical-address-width " + std::to_string(report.physBits) + ": expected 32 to 52 bits");
  }
  return report;
}

Verdict VerifyRun(const LoadedRecord &loaded, const std::string &recordFile, const RunReport &report) {
  const Record &record = loaded.record;
  const unsigned vcnt = report.vcnt();
  const unsigned count = std::min(vcnt, kSlots);
  const unsigned received = ReceivedRanges(record, vcnt);
  const uint8_t defaultType = report.defaultType();
  std::ostringstream out;

  out << "Processor: IA32_MTRRCAP " << Hex(report.mtrrcap) << " (" << Counted(vcnt, "variable range")
      << "), IA32_MTRR_DEF_TYPE " << Hex(report.defType) << " (MTRRs "
      << ((report.defType & MTRR_DEF_TYPE_ENABLE) != 0 ? "enabled" : "disabled") << ", default type "
      << TypeName(static_cast<uint8_t>(report.defType & MTRR_DEF_TYPE_TYPE_MASK)) << "), " << report.physBits
      << " physical address bits\n";
  if (report.runDefType) {
    out << "  set for the run: IA32_MTRR_DEF_TYPE " << Hex(*report.runDefType) << " (default type "
        << TypeName(defaultType) << ", " << DefaultTypeOrigin(loaded) << ")\n";
  }
  for (const std::string &warning : report.warnings) {
    out << "  warning: " << warning << "\n";
  }
  out << "Record: " << recordFile << ": " << DescribeSource(loaded) << "; this processor gets "
      << (received == 0 ? "no range" : RangeSpan(0, received - 1)) << "\n";
  if (const std::optional<uint8_t> named = NamedDefaultType(loaded); named && *named != defaultType) {
    out << "  warning: the record's default-type line says " << TypeName(*named)
        << ", this processor's default type is " << TypeName(defaultType) << "; addresses no range covers are "
        << TypeName(defaultType) << " here\n";
  }

  // The record judged for the processor that booted it.
  CheckOptions options;
  options.physBits = report.physBits;
  options.vcnt = vcnt;
  options.defaultType = defaultType;
  const std::vector<Finding> findings = Check(record, options);
  out << "mtrr-settings check for this processor (" << report.physBits << " bits, " << Counted(vcnt, "range")
      << ", default type " << TypeName(defaultType) << "):\n";
  const Finding *fault = nullptr;
  const Finding *rejected = nullptr;
  for (const Finding &finding : findings) {
    out << "  " << FormatFinding(recordFile, finding) << "\n";
    if (finding.severity == Finding::Severity::Error) {
      rejected = rejected ? rejected : &finding;
      fault = fault || !finding.faults ? fault : &finding;
    }
  }
  if (findings.empty()) {
    out << "  ok\n";
  }

  const Record before = AsRecord(report.before);
  const Record after = AsRecord(report.after);
  out << "\nBefore the driver:\n" << RangeTable(before, count, report.physBits);
  out << "\nAfter the driver (StartImage returned " << (report.status.empty() ? "nothing" : report.status) << "):\n"
      << RangeTable(after, count, report.physBits);

  // The other processors, shown and not judged: the driver programs only the one it runs on.
  if (!report.others.empty()) {
    out << "\nThe other processors (not judged): the driver programs only the processor it runs on, and the operating "
           "system brings the others in line with it.\n";
  }
  const OtherProcessor *previousBefore = nullptr;
  const OtherProcessor *previousAfter = nullptr;
  for (const OtherProcessor &other : report.others) {
    if (other.before || !other.beforeStatus.empty()) {
      const Registers *previous = previousBefore ? &*previousBefore->before : nullptr;
      out << OtherRegisters(other.number, "before", other.beforeStatus, other.before ? *other.before : Registers{},
                            report.before, previous, previousBefore ? previousBefore->number : 0, nullptr, count,
                            report.physBits);
      previousBefore = other.before ? &other : previousBefore;
    }
    out << OtherRegisters(other.number, "after", other.status, other.after, report.after,
                          previousAfter ? &previousAfter->after : nullptr, previousAfter ? previousAfter->number : 0,
                          other.before ? &*other.before : nullptr, count, report.physBits);
    previousAfter = other.status.empty() ? &other : previousAfter;
  }

  const MemoryMap map = report.mtrrsEnabled() ? EffectiveMap(after, count, report.physBits, defaultType)
                                              : EffectiveMap(after, 0, report.physBits, MTRR_CACHE_UNCACHEABLE);
  out << "\nEffective memory map after the driver: default type " << TypeName(defaultType) << ", " << report.physBits
      << "-bit physical addresses (the processor's)\n";
  if (!report.mtrrsEnabled()) {
    out << "(IA32_MTRR_DEF_TYPE.E is clear: every address is UC, whatever the ranges say)\n";
  }
  out << MapTable(map, report.physBits, kMapRows);
  const std::string apic = map.complete ? ApicWindowCached(map) : "";
  if (apic.empty()) {
    out << "The local APIC and I/O APIC window " << Hex(kApicWindowStart) << "-" << Hex(kApicWindowEnd) << " is UC.\n";
  } else {
    out << "The local APIC and I/O APIC window " << Hex(kApicWindowStart) << "-" << Hex(kApicWindowEnd)
        << " is CACHEABLE: " << apic << "; their registers must be UC.\n";
  }

  // What the record says: the ranges below min(VCNT, 20, whole mask slots)
  // take its values, the others keep theirs.
  std::vector<std::string> wrong;
  // Every range of the processor's VCNT is judged, so a console that leaves
  // one out (cut short, or a line lost anywhere) says nothing of it and fails.
  if (const std::string unlisted = Unlisted(report.after.listed, count); !unlisted.empty()) {
    wrong.push_back("the console lists no 'run: after' line for " + unlisted + " (of " + RangeSpan(0, count - 1) + ")");
  }
  for (unsigned i = 0; i < count; i++) {
    if ((report.after.listed & 1u << i) == 0) {
      continue;
    }
    const uint64_t wantBase = i < received ? record.base[i] : report.before.base[i];
    const uint64_t wantMask = i < received ? record.mask[i] : report.before.mask[i];
    if (report.after.base[i] != wantBase || report.after.mask[i] != wantMask) {
      wrong.push_back("range " + std::to_string(i) + " holds " + Hex(report.after.base[i]) + "/" +
                      Hex(report.after.mask[i]) + ", expected " + Hex(wantBase) + "/" + Hex(wantMask));
    }
  }
  if (report.status != "EFI_SUCCESS") {
    wrong.push_back("StartImage returned " + (report.status.empty() ? std::string("nothing") : report.status));
  }

  std::string programmed = received == 0 ? "no range programmed (the record has no whole mask slot)"
                                         : RangeSpan(0, received - 1) + " hold the record's values";
  if (received < count) {
    programmed += ", " + RangeSpan(received, count - 1) + " kept their values";
  }
  Verdict verdict;
  out << "\n";
  if (!wrong.empty()) {
    out << "Verdict: NOT as the record says: " << wrong[0];
    if (wrong.size() > 1) {
      out << " (and " << wrong.size() - 1 << " more)";
    }
    out << ".\n";
  } else if (fault != nullptr) {
    out << "Verdict: would fault on a real processor (WRMSR #GP); QEMU accepted it: "
        << (fault->range ? "range " + std::to_string(*fault->range) + ": " : "") << fault->message << ".\n";
  } else if (rejected != nullptr) {
    out << "Verdict: as the record says, but check rejects the record for this processor: "
        << (rejected->range ? "range " + std::to_string(*rejected->range) + ": " : "") << rejected->message << ".\n";
  } else if (!apic.empty()) {
    out << "Verdict: as the record says, but the APIC window is cacheable (" << apic << ").\n";
  } else {
    out << "Verdict: as the record says: " << programmed << ".\n";
    verdict.ok = true;
  }
  verdict.text = out.str();
  return verdict;
}

}  // namespace mtrr
