/*
 * Turns the console text of a test boot into a report and judges it against the record the boot
 * was given. ParseRunReport reads the prefixed lines into a RunReport and fails when the run did
 * not finish or the processor's figures are missing. VerifyRun then writes one text, section by
 * section, into a shared stream. Three results collected on the way, the check's findings, the
 * cacheable part of the APIC window and the list of mismatches, meet in ShowVerdict, which picks
 * the closing line and decides Verdict::ok. The other processors are shown but have no part in
 * that decision.
 */
#include "tools/record/Verify.h"

#include <algorithm>
#include <sstream>

#include "tools/record/Check.h"
#include "tools/record/ConsoleLines.h"
#include "tools/record/EffectiveMap.h"
#include "tools/record/Ranges.h"
#include "tools/record/Report.h"
#include "tools/text/Tokens.h"

namespace mtrr {
namespace {

constexpr std::string_view kPrefix = RunConsole::kPrefix;
constexpr std::string_view kWarning = RunConsole::kWarning;
constexpr std::string_view kDriverDispatched = RunConsole::kDriverDispatched;
constexpr size_t kMapRows = 32;  // a broken mask can cut the map into thousands of intervals

// Reads index, base and mask from the tokens starting at position at, which must be 1 or more
// because the error message quotes the token before it. A boot processor line has them from token
// 1 (four tokens in all), an "ap" line from token 2 (five in all). A range printed twice keeps the
// later values.
void SetRange(Registers &registers, const std::string &file, const TextLine &line, size_t at) {
  if (line.tokens.size() != at + 3) {
    Fail(file, line.number, "expected 'I BASE MASK' after " + Quote(line.tokens[at - 1]));
  }
  const uint64_t index = ParseNumber(file, line.number, line.tokens[at], "range");
  // Compared while still 64 bits wide, and before the index reaches the arrays or the shift below.
  if (index >= kSlots) {
    Fail(file, line.number, "range " + std::to_string(index) + "; a record has ranges 0 to 19");
  }
  registers.base[index] = ParseNumber(file, line.number, line.tokens[at + 1], "base");
  registers.mask[index] = ParseNumber(file, line.number, line.tokens[at + 2], "mask");
  // The bit records that the console printed this range at all, which the values cannot tell: a
  // range may well be printed as zero. Unlisted and NotAsTheRecordSays depend on it.
  registers.listed |= 1u << index;
}

// Lets RangeTable and EffectiveMap, which take a Record, work on registers read from the console.
// The listed bits are lost here, so a table cannot show that a range was never printed.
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

// Compares the whole arrays, not just the first VCNT ranges, and ignores which ranges were listed.
bool SameRanges(const Registers &a, const Registers &b) { return a.base == b.base && a.mask == b.mask; }

// Another processor's ranges before or after the driver: a line where they
// repeat the boot processor's (boot), the previous processor's or, after the
// driver, this one's own before it; else a table.
std::string OtherRegisters(unsigned number, const char *when, const std::string &status, const Registers &ranges,
                           const Registers &boot, const Registers *previous, unsigned previousNumber,
                           const Registers *ownBefore, unsigned count, unsigned physBits) {
  // The cases run from most to least telling. A status comes first because it means the registers
  // were not read, so the values in ranges say nothing. Equality with the boot processor comes
  // next, and the later texts can therefore all add that the ranges differ from it.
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
  // With listed 0x1B (bits 0, 1, 3 and 4) and count 8, the walk stops at 2, which stands alone,
  // then at 5, which stretches to 7: "ranges 2, 5-7". The count must stay below 32 for the shifts;
  // VerifyRun caps it at kSlots.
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
    // The loop's own increment then goes on to the first range after the span.
    i = last;
  }
  // Singular or plural follows the number of ranges, not of spans: "3-7" is one span but five
  // ranges.
  return spans.empty() ? "" : (ranges == 1 ? "range " : "ranges ") + spans;
}

// Which of the lines the report needs the console held.
struct SeenLines {
  // Flags rather than a look at the values, since a register that reads as zero is a valid answer
  // and must not pass for a missing line.
  bool cap = false;
  bool defType = false;
  bool width = false;
};

// "run: ap N ..." and "run: ap-before N ...": another processor's status or range.
void ReadOtherProcessorLine(RunReport &report, const std::string &file, const TextLine &line, bool before) {
  const std::vector<std::string_view> &words = line.tokens;
  const auto processor = static_cast<unsigned>(ParseNumber(file, line.number, words[1], "processor"));
  // All lines of one processor gather in one entry, made when its number first appears. The
  // entries thus stand in console order, which is also the order in which ShowOtherProcessors
  // compares neighbours.
  auto other = std::find_if(report.others.begin(), report.others.end(),
                            [&](const OtherProcessor &each) { return each.number == processor; });
  if (other == report.others.end()) {
    report.others.push_back({processor, "", {}, "", std::nullopt});
    // push_back may move the elements, so the iterator is taken afresh.
    other = std::prev(report.others.end());
  }
  // The status is copied because the words are views into the console text. A status line with no
  // value after it falls through to SetRange, which rejects it for its token count.
  if (words[2] == RunConsole::kStatus && words.size() == 4) {
    (before ? other->beforeStatus : other->status) = std::string(words[3]);
  } else if (before) {
    // Created by the first range line, so an empty before means that the console gave no earlier
    // ranges for this processor.
    SetRange(other->before ? *other->before : other->before.emplace(), file, line, 2);
  } else {
    SetRange(other->after, file, line, 2);
  }
}

// One "run: " line's body, into the report.
void ReadRunLine(RunReport &report, SeenLines &seen, const std::string &file, std::string_view body, unsigned number) {
  // Handled ahead of the split into words, so that the warning's text keeps its spacing and
  // punctuation as printed.
  if (body.substr(0, kWarning.size() + 1) == std::string(kWarning) + " ") {
    report.warnings.emplace_back(body.substr(kWarning.size() + 1));
    return;
  }
  std::vector<TextLine> lines = TextLines(body);
  if (lines.empty()) {
    return;
  }
  TextLine line = lines[0];
  // TextLines saw this body alone; the console's line number makes error messages point to the
  // right place.
  line.number = number;
  const std::vector<std::string_view> &words = line.tokens;
  const std::string_view key = words[0];
  // For keys that take exactly one number. It fails on a missing or extra word, whereas keys not
  // matched below are passed over.
  auto value = [&](const char *what) {
    if (words.size() != 2) {
      Fail(file, number, "expected 'run: " + std::string(key) + " " + what + "'");
    }
    return ParseNumber(file, number, words[1], what);
  };
  if (key == RunConsole::kPhysicalAddressWidth) {
    // Clamped before the cast, which would otherwise drop the high bits: 4294967336 would turn
    // into 40 and look like a valid width. As 64 it is refused by the range check in
    // ParseRunReport.
    report.physBits = static_cast<unsigned>(std::min<uint64_t>(value("N"), 64));
    seen.width = true;
  } else if (key == RunConsole::kMtrrCap) {
    report.mtrrcap = value("V");
    seen.cap = true;
  } else if (key == RunConsole::kDefType) {
    report.defType = value("V");
    seen.defType = true;
  } else if (key == RunConsole::kDefTypeForRun) {
    report.runDefType = value("V");
  } else if (key == RunConsole::kPayload) {
    report.payloadSize = value("N");
  } else if (key == RunConsole::kStatus && words.size() == 2) {
    report.status = std::string(words[1]);
  } else if (key == RunConsole::kBefore) {
    SetRange(report.before, file, line, 1);
  } else if (key == RunConsole::kAfter) {
    SetRange(report.after, file, line, 1);
  } else if ((key == RunConsole::kAp || key == RunConsole::kApBefore) && words.size() >= 3) {
    // ReadOtherProcessorLine looks at words 1 and 2 without checking, hence the minimum of three;
    // shorter lines are ignored.
    ReadOtherProcessorLine(report, file, line, key == RunConsole::kApBefore);
  } else if (key == RunConsole::kFinished) {
    report.finished = true;
  } else if (body.substr(0, kDriverDispatched.size()) == kDriverDispatched) {
    // Matched against the start of the whole body, not the first word, so the constant may hold
    // several words.
    report.firmwareDispatched = true;
  }
  // Other lines ("processors N enabled M", later additions) are for people.
}

}  // namespace

RunReport ParseRunReport(std::string_view console, const std::string &file) {
  RunReport report;
  SeenLines seen;
  std::string_view rest = console;
  unsigned number = 0;
  while (!rest.empty()) {
    // find gives npos on a last line without a newline; the minimum turns that into the rest of
    // the text. The minimum two lines down is needed for the same line, as remove_prefix must not
    // go past the end.
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view raw = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    number++;
    // Serial consoles end lines with CR LF; a CR left in place would stick to the line's last
    // word.
    if (!raw.empty() && raw.back() == '\r') {
      raw.remove_suffix(1);
    }
    // The prefix counts only at the start of a line. Other output is skipped but still numbered.
    if (raw.substr(0, kPrefix.size()) == kPrefix) {
      ReadRunLine(report, seen, file, raw.substr(kPrefix.size()), number);
    }
  }
  // Tested before the missing figures, so that a run cut short is reported as such. Missing range
  // lines or a missing status do not fail here; NotAsTheRecordSays reports them in the verdict.
  if (!report.finished) {
    Fail(file, "no 'run: finished' line: the application did not run the record to its end");
  }
  if (!seen.cap || !seen.defType || !seen.width) {
    Fail(file, "no 'run: mtrrcap', 'run: def-type' or 'run: physical-address-width' line",
         "the processor's figures come from them");
  }
  if (report.physBits < kMinPhysBits || report.physBits > kMaxPhysBits) {
    Fail(file, "physical-address-width " + std::to_string(report.physBits) + ": expected 32 to 52 bits");
  }
  return report;
}

namespace {

// The processor as the console shows it, and the record it was given.
void ShowProcessorAndRecord(std::ostream &out, const LoadedRecord &loaded, const std::string &recordFile,
                            const RunReport &report, unsigned received) {
  const unsigned vcnt = report.vcnt();
  const uint8_t defaultType = report.defaultType();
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
  // Zero is a case of its own because received - 1 would wrap around in unsigned arithmetic.
  out << "Record: " << recordFile << ": " << DescribeSource(loaded) << "; this processor gets "
      << (received == 0 ? "no range" : RangeSpan(0, received - 1)) << "\n";
  // Stays silent when the type was only assumed, as NamedDefaultType is empty then. A difference
  // matters because it changes the type of every address outside the ranges, even when all
  // registers match the record.
  if (const std::optional<uint8_t> named = NamedDefaultType(loaded); named && *named != defaultType) {
    out << "  warning: the record's default-type line says " << TypeName(*named)
        << ", this processor's default type is " << TypeName(defaultType) << "; addresses no range covers are "
        << TypeName(defaultType) << " here\n";
  }
}

// The record judged for the processor that booted it.
std::vector<Finding> CheckForTheProcessor(std::ostream &out, const Record &record, const std::string &recordFile,
                                          const RunReport &report) {
  // Width, VCNT and default type come from the processor that ran, not from the record, so a
  // record can be sound for one processor and rejected for another.
  CheckOptions options;
  options.physBits = report.physBits;
  options.vcnt = report.vcnt();
  options.defaultType = report.defaultType();
  std::vector<Finding> findings = Check(record, options);
  out << "mtrr-settings check for this processor (" << report.physBits << " bits, " << Counted(report.vcnt(), "range")
      << ", default type " << TypeName(report.defaultType()) << "):\n";
  for (const Finding &finding : findings) {
    out << "  " << FormatFinding(recordFile, finding) << "\n";
  }
  if (findings.empty()) {
    out << "  ok\n";
  }
  return findings;
}

// When the firmware dispatched the driver itself, only the final state is shown. Otherwise both
// states are, along with the StartImage status, which is printed here but judged in
// NotAsTheRecordSays.
void ShowRegisters(std::ostream &out, const RunReport &report, unsigned count) {
  if (report.firmwareDispatched) {
    out << "\nThe firmware's MTRRs as its own dispatch left them (its dispatcher started the driver from flash; "
           "the firmware's own changes after the driver included):\n"
        << RangeTable(AsRecord(report.after), count, report.physBits);
    return;
  }
  out << "\nBefore the driver:\n" << RangeTable(AsRecord(report.before), count, report.physBits);
  out << "\nAfter the driver (StartImage returned " << (report.status.empty() ? "nothing" : report.status) << "):\n"
      << RangeTable(AsRecord(report.after), count, report.physBits);
}

// The other processors, shown and not judged: the driver programs only the one it runs on.
void ShowOtherProcessors(std::ostream &out, const RunReport &report, unsigned count) {
  if (!report.others.empty()) {
    out << "\nThe other processors (not judged): the driver programs only the processor it runs on, and the operating "
           "system brings the others in line with it.\n";
  }
  // Each points to the last processor whose registers were read in that phase. If processor 2
  // could not be read, processor 3 is compared with processor 1 and the text names 1.
  const OtherProcessor *previousBefore = nullptr;
  const OtherProcessor *previousAfter = nullptr;
  for (const OtherProcessor &other : report.others) {
    if (other.before || !other.beforeStatus.empty()) {
      // previousBefore is set only to entries that have a before, so it can be dereferenced here.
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
}

// The map the boot processor's ranges make after the driver; what of the
// APIC window is cacheable (empty: none).
std::string ShowEffectiveMap(std::ostream &out, const RunReport &report, unsigned count) {
  const uint8_t defaultType = report.defaultType();
  const Record after = AsRecord(report.after);
  // With the MTRRs disabled the ranges and the default type have no effect, so the map is built
  // from no ranges over a UC default.
  const MemoryMap map = report.mtrrsEnabled() ? EffectiveMap(after, count, report.physBits, defaultType)
                                              : EffectiveMap(after, 0, report.physBits, MTRR_CACHE_UNCACHEABLE);
  out << "\nEffective memory map " << (report.firmwareDispatched ? "as the firmware left it" : "after the driver")
      << ": default type " << TypeName(defaultType) << ", " << report.physBits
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
  return apic;
}

// Where the boot is not what the record says: the ranges below min(VCNT,
// 20, whole mask slots) take its values, the others keep theirs. Every
// range of the processor's VCNT is judged, before the driver and after, so
// a console that leaves one out (cut short, or a line lost anywhere) says
// nothing of it and fails.
std::vector<std::string> NotAsTheRecordSays(const Record &record, const RunReport &report, unsigned count,
                                            unsigned received) {
  // The order of the entries matters: ShowVerdict prints the first and only counts the rest.
  // Missing lines come first, then wrong values, then the driver's status.
  std::vector<std::string> wrong;
  for (const auto &[when, registers] : {std::pair{"before", &report.before}, std::pair{"after", &report.after}}) {
    // A non-empty result implies that count is at least 1, so count - 1 below cannot wrap.
    if (const std::string unlisted = Unlisted(registers->listed, count); !unlisted.empty()) {
      wrong.push_back(std::string("the console lists no 'run: ") + when + "' line for " + unlisted + " (of " +
                      RangeSpan(0, count - 1) + ")");
    }
  }
  for (unsigned i = 0; i < count; i++) {
    // A range the record does not reach is judged against its 'before' line.
    const bool known = i < received || (report.before.listed & 1u << i) != 0;
    // A range without an 'after' line is already reported above; one without an expected value has
    // nothing to be compared with.
    if ((report.after.listed & 1u << i) == 0 || !known) {
      continue;
    }
    // With count 8 and received 6, ranges 0 to 5 must hold the record's values and ranges 6 and 7
    // what their 'before' lines showed.
    const uint64_t wantBase = i < received ? record.base[i] : report.before.base[i];
    const uint64_t wantMask = i < received ? record.mask[i] : report.before.mask[i];
    if (report.after.base[i] != wantBase || report.after.mask[i] != wantMask) {
      wrong.push_back("range " + std::to_string(i) + " holds " + Hex(report.after.base[i]) + "/" +
                      Hex(report.after.mask[i]) + ", expected " + Hex(wantBase) + "/" + Hex(wantMask));
    }
  }
  // An empty status, from a console without that line, counts as a failure too.
  if (report.status != "EFI_SUCCESS") {
    wrong.push_back("StartImage returned " + (report.status.empty() ? std::string("nothing") : report.status));
  }
  return wrong;
}

std::string FindingText(const Finding &finding) {
  return (finding.range ? "range " + std::to_string(*finding.range) + ": " : "") + finding.message;
}

// The closing line, worst first; true when the boot is as the record says
// and the record is sound for this processor.
bool ShowVerdict(std::ostream &out, const std::vector<std::string> &wrong, const std::vector<Finding> &findings,
                 const std::string &apic, unsigned count, unsigned received) {
  // error(true) finds the first error that would fault, error(false) the first error of any kind.
  // Findings of lower severity are listed by the check but never change the verdict.
  const auto error = [&](bool faults) {
    return std::find_if(findings.begin(), findings.end(), [&](const Finding &f) {
      return f.severity == Finding::Severity::Error && (f.faults || !faults);
    });
  };
  std::string programmed = received == 0 ? "no range programmed (the record has no whole mask slot)"
                                         : RangeSpan(0, received - 1) + " hold the record's values";
  // With count 8 and received 6, this adds that ranges 6 and 7 kept their values. The sentence is
  // used only by the successful verdict.
  if (received < count) {
    programmed += ", " + RangeSpan(received, count - 1) + " kept their values";
  }
  out << "\n";
  // A mismatch outranks everything else, since the later verdicts, apart from the fault, all open
  // by saying that the boot is as the record says.
  if (!wrong.empty()) {
    out << "Verdict: NOT as the record says: " << wrong[0];
    if (wrong.size() > 1) {
      out << " (and " << wrong.size() - 1 << " more)";
    }
    out << ".\n";
  } else if (const auto fault = error(true); fault != findings.end()) {
    out << "Verdict: would fault on a real processor (WRMSR #GP); QEMU accepted it: " << FindingText(*fault) << ".\n";
  } else if (const auto rejected = error(false); rejected != findings.end()) {
    out << "Verdict: as the record says, but check rejects the record for this processor: " << FindingText(*rejected)
        << ".\n";
  } else if (!apic.empty()) {
    out << "Verdict: as the record says, but the APIC window is cacheable (" << apic << ").\n";
  } else {
    out << "Verdict: as the record says: " << programmed << ".\n";
    return true;
  }
  return false;
}

}  // namespace

Verdict VerifyRun(const LoadedRecord &loaded, const std::string &recordFile, const RunReport &report) {
  // The processor may report more ranges than a record has slots. The cap keeps every loop over
  // count inside the base and mask arrays and the listed bits.
  const unsigned count = std::min(report.vcnt(), kSlots);
  const unsigned received = ReceivedRanges(loaded.record, report.vcnt());
  std::ostringstream out;
  // The calls from here on append to one stream, so their order is the order of the report. The
  // verdict has to come last, as it needs what the check, the map and the comparison return.
  ShowProcessorAndRecord(out, loaded, recordFile, report, received);
  const std::vector<Finding> findings = CheckForTheProcessor(out, loaded.record, recordFile, report);
  ShowRegisters(out, report, count);
  ShowOtherProcessors(out, report, count);
  const std::string apic = ShowEffectiveMap(out, report, count);
  const std::vector<std::string> wrong = NotAsTheRecordSays(loaded.record, report, count, received);
  Verdict verdict;
  verdict.ok = ShowVerdict(out, wrong, findings, apic, count, received);
  verdict.text = out.str();
  return verdict;
}

}  // namespace mtrr
