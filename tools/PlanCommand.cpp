// mtrr-settings plan: a map file in, a record in the text form out.
#include <algorithm>
#include <map>
#include <vector>

#include "tools/BinaryForm.h"
#include "tools/Commands.h"
#include "tools/EffectiveMap.h"
#include "tools/Import.h"
#include "tools/Plan.h"
#include "tools/Ranges.h"

namespace mtrr {

namespace {

// A record's effective map (its default type where no range applies), for
// re-planning a machine's layout.
RequestedMap MapOfRecord(const LoadedRecord &loaded, const PlanCommand &command) {
  const std::string &file = command.file;
  const Record &record = loaded.record;
  // The width given on the command line wins, then the one the record was encoded for. The last
  // resort is one past the highest mask bit of its valid ranges, or 36 when it has none.
  const unsigned bits = command.physBits.value_or(loaded.physBits.value_or(InferPhysBits(record, kSlots)));
  const std::optional<uint8_t> defaultType = command.defaultType ? command.defaultType : loaded.defaultType;
  if (!defaultType) {
    Fail(file, "the record does not say its default type: give --default-type T",
         "addresses no range covers take it, so the map depends on it");
  }
  // When both are present they must match, so the choice above never silently overrides what the
  // record says about itself.
  if (command.defaultType && loaded.defaultType && *command.defaultType != *loaded.defaultType) {
    Fail(file, "default-type " + TypeName(*loaded.defaultType) + " disagrees with --default-type " +
                   TypeName(*command.defaultType));
  }
  // All slots count here, not just the first --vcnt of them: in this command that option limits
  // the ranges of the new plan, not how the old record is read.
  const MemoryMap effective = EffectiveMap(record, kSlots, bits, *defaultType);
  // An incomplete map lists only part of the address space, and a plan made from it would leave
  // the rest out.
  if (!effective.complete) {
    Fail(file, "the record's masks cut the address space into too many pieces to plan");
  }
  RequestedMap map;
  map.physBits = bits;
  map.defaultType = *defaultType;
  // One undefined overlap or reserved type rejects the whole record, since a span needs a definite
  // type to be planned.
  for (const MapInterval &interval : effective.intervals) {
    if (!interval.type || !IsDefinedType(*interval.type)) {
      Fail(file,
           "the record makes " + Hex(interval.start) + "-" + Hex(interval.end) + " " +
               (interval.type ? TypeName(*interval.type) : "undefined") + "; there is no map to plan",
           "mtrr-settings check " + file + " names the ranges");
    }
    // Neighbours can share a type and differ only in which ranges cover them, so they are joined.
    // WB at 0-0x7FFFFFFF from one range and WB at 0x80000000-0xFFFFFFFF from another become one
    // span, 0-0xFFFFFFFF. This relies on the intervals being in address order without gaps, as
    // only the end is moved.
    if (!map.spans.empty() && map.spans.back().type == *interval.type) {
      map.spans.back().end = interval.end;
    } else {
      map.spans.push_back({interval.start, interval.end, *interval.type});
    }
  }
  return map;
}

// --default-type best: the map planned under each default type the record
// may have, and the one with the fewest ranges (ties to UC, then WB, then
// in type order), with a comment giving each count.
void BestDefaultType(RequestedMap &map, std::vector<std::string> &comments) {
  // This order settles ties; the one below is only the order in which the counts are made and
  // printed.
  const uint8_t preference[] = {MTRR_CACHE_UNCACHEABLE, MTRR_CACHE_WRITE_BACK, MTRR_CACHE_WRITE_COMBINING,
                                MTRR_CACHE_WRITE_THROUGH, MTRR_CACHE_WRITE_PROTECTED};
  const uint8_t listed[] = {MTRR_CACHE_UNCACHEABLE, MTRR_CACHE_WRITE_COMBINING, MTRR_CACHE_WRITE_THROUGH,
                            MTRR_CACHE_WRITE_PROTECTED, MTRR_CACHE_WRITE_BACK};
  std::map<uint8_t, size_t> counts;
  for (const uint8_t type : listed) {
    // Each trial works on a copy in which only the default type differs, so the counts are
    // comparable and the caller's map stays as it was until the choice is made.
    RequestedMap under = map;
    under.defaultType = type;
    counts[type] = PlanExact(under).size();
  }
  uint8_t best = preference[0];
  for (const uint8_t type : preference) {
    // The strict comparison lets the earlier type keep a tie: with UC 3, WB 2 and WC 2, WB
    // replaces UC and WC does not replace WB.
    if (counts[type] < counts[best]) {
      best = type;
    }
  }
  std::string line = "--default-type best: ranges under each default type:";
  for (const uint8_t type : listed) {
    line += " " + TypeName(type) + " " + std::to_string(counts[type]) + (type == listed[4] ? ";" : ",");
  }
  comments.push_back(line + " " + TypeName(best) + " has the fewest");
  // Only the winning type is kept, not its plan; RunPlan plans the map again after this returns.
  map.defaultType = best;
}

}  // namespace

int RunPlan(const PlanCommand &command, std::ostream &out, std::ostream &err) {
  const std::vector<uint8_t> bytes = ReadInputFile(command.file);
  const unsigned budget = command.vcnt.value_or(kSlots);
  // Zero is accepted, and then only a map that needs no ranges at all fits.
  if (budget > kSlots) {
    throw InputError("--vcnt " + std::to_string(budget) + ": expected 0 to 20, the ranges a record holds");
  }
  const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  const bool binary = std::find(bytes.begin(), bytes.end(), 0) != bytes.end();
  RequestedMap map;
  // A NUL byte, the record option or a recognized dump sends the input through LoadRecord; any
  // other text is read as a map.
  if (binary || command.record || DetectDump(text) != DumpKind::None) {
    map = MapOfRecord(LoadRecord(bytes, command.file, command.physBits), command);
  } else {
    const MapText parsed = ParseMap(text, command.file);
    // Under best, addresses no region covers keep the map's default type, UC without one.
    const bool uncovered = command.bestDefaultType && !parsed.defaultType;
    map = ResolveMap(parsed, command.physBits,
                     uncovered ? std::optional<uint8_t>(MTRR_CACHE_UNCACHEABLE) : command.defaultType);
  }
  std::vector<std::string> comments;
  // This has to come before PlanExact, because the plan depends on the default type chosen here.
  if (command.bestDefaultType) {
    BestDefaultType(map, comments);
  }

  const std::vector<PlannedRange> exact = PlanExact(map);
  // The budget is inclusive: 8 ranges fit a budget of 8, and --fit then changes nothing.
  if (exact.size() <= budget) {
    WriteOutput(command.output, PlanText(map, exact, comments), false, out);
    return kExitOk;
  }
  const std::string needs = command.file + ": the map needs " + std::to_string(exact.size()) +
                            " ranges, more than the budget of " + std::to_string(budget);
  // Without --fit no output is written, only the message and the findings exit code.
  if (!command.fit) {
    err << "mtrr-settings: " << needs << " (--fit gives up caching on the fewest bytes to fit it)\n";
    return kExitFindings;
  }
  const std::optional<FitPlan> fit = PlanFit(map, budget);
  if (!fit) {
    err << "mtrr-settings: " << needs << ", and its uncached memory alone takes more\n";
    return kExitFindings;
  }
  const std::string lost = FormatSize(fit->lostBytes) + " (" + std::to_string(fit->lostBytes) + " bytes)";
  comments.push_back("--fit: the map needs " + std::to_string(exact.size()) + " ranges; the " +
                     std::to_string(fit->ranges.size()) + " below fit the budget of " + std::to_string(budget) +
                     " and give up caching on " + lost + ":");
  // Every span that loses caching is listed in the record's own comments. Ends are inclusive,
  // hence the + 1: 0x1000-0x1FFF is 4K.
  for (const Span &span : fit->lost) {
    comments.push_back("  " + Hex(span.start) + "-" + Hex(span.end) + " " + TypeName(span.type) + " -> UC (" +
                       FormatSize(span.end - span.start + 1) + ")");
  }
  WriteOutput(command.output, PlanText(map, fit->ranges, comments), false, out);
  // The loss is also reported on err, apart from the record itself, because the exit code is the
  // same as for an exact plan.
  err << "mtrr-settings: " << needs << "; --fit gives up caching on " << lost << " in " << fit->lost.size()
      << (fit->lost.size() == 1 ? " interval: " : " intervals: ") << SpanList(fit->lost, 8) << "\n";
  return kExitOk;
}

}  // namespace mtrr
