// mtrr-settings plan: a map file in, a record in the text form out.
#include "tools/record/Plan.h"

#include <map>
#include <vector>

#include "tools/commands/Commands.h"
#include "tools/forms/BinaryForm.h"
#include "tools/forms/Input.h"
#include "tools/record/EffectiveMap.h"
#include "tools/record/Ranges.h"

namespace mtrr {

namespace {

// A record's effective map (its default type where no range applies), for
// re-planning a machine's layout.
RequestedMap MapOfRecord(const LoadedRecord &loaded, const std::string &file) {
  const Record &record = loaded.record;
  // A width the record states wins; the one inferred from the masks is used only when there is
  // none.
  const unsigned bits = loaded.physBits.value_or(InferPhysBits(record, kSlots));
  const uint8_t defaultType = *loaded.defaultType;
  const MemoryMap effective = EffectiveMap(record, kSlots, bits, defaultType);
  // An incomplete map does not cover the whole address space, so planning from it would leave out
  // part of the layout.
  if (!effective.complete) {
    Fail(file, "the record's masks cut the address space into too many pieces to plan");
  }
  RequestedMap map;
  map.physBits = bits;
  map.defaultType = defaultType;
  for (const MapInterval &interval : effective.intervals) {
    // An interval may have no type at all or one that is not a defined MTRR type. Either stops the
    // plan, since a span needs a definite type to reproduce.
    if (!interval.type || !IsDefinedMtrrType(*interval.type)) {
      Fail(file,
           "the record makes " + Hex(interval.start) + "-" + Hex(interval.end) + " " + TypeOrUndefined(interval.type) +
               "; there is no map to plan",
           "mtrr-settings check " + file + " names the ranges");
    }
    // Neighbours of one type are joined: 0-0xFFF WB followed by 0x1000-0x1FFF WB becomes the
    // single span 0-0x1FFF. Only the types are compared, so this relies on the intervals coming in
    // address order without gaps.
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
  // The order here settles ties, because the search below replaces best only on a strictly smaller
  // count.
  const uint8_t preference[] = {MTRR_CACHE_UNCACHEABLE, MTRR_CACHE_WRITE_BACK, MTRR_CACHE_WRITE_COMBINING,
                                MTRR_CACHE_WRITE_THROUGH, MTRR_CACHE_WRITE_PROTECTED};
  // The order used in the comment line. Both arrays must hold the same types: one found only in
  // preference would be looked up in counts, created there as 0 and chosen as best.
  const uint8_t listed[] = {MTRR_CACHE_UNCACHEABLE, MTRR_CACHE_WRITE_COMBINING, MTRR_CACHE_WRITE_THROUGH,
                            MTRR_CACHE_WRITE_PROTECTED, MTRR_CACHE_WRITE_BACK};
  std::map<uint8_t, size_t> counts;
  for (const uint8_t type : listed) {
    // Each trial works on a copy, so the caller's map keeps its own default type until the choice
    // is made.
    RequestedMap under = map;
    under.defaultType = type;
    counts[type] = PlanExact(under).size();
  }
  uint8_t best = preference[0];
  for (const uint8_t type : preference) {
    // With UC 3, WB 2 and WC 2, WB replaces UC and WC then fails to replace WB, as 2 is not less
    // than 2.
    if (counts[type] < counts[best]) {
      best = type;
    }
  }
  std::string line = "--default-type best: ranges under each default type:";
  for (const uint8_t type : listed) {
    // Index 4 is the last entry of listed, so the list closes with a semicolon; adding a type
    // means changing this index.
    line += " " + TypeName(type) + " " + std::to_string(counts[type]) + (type == listed[4] ? ";" : ",");
  }
  comments.push_back(line + " " + TypeName(best) + " has the fewest");
  map.defaultType = best;
}

}  // namespace

// Gets a map from the file, either directly or from a record, and plans it exactly. PlanFit is
// tried only when that plan is over budget and --fit was given. A plan that cannot be made to fit
// writes no output and returns kExitFindings.
int RunPlan(const PlanCommand &command, std::ostream &out, std::ostream &err) {
  const std::vector<uint8_t> bytes = ReadInputFile(command.file);
  const unsigned budget = command.vcnt.value_or(kSlots);
  // The value is unsigned, so only the upper bound needs a test. It comes before the input is
  // parsed, so a bad budget is reported ahead of errors in the file's contents.
  if (budget > kSlots) {
    throw InputError("--vcnt " + std::to_string(budget) + ": expected 0 to 20, the ranges a record holds");
  }
  InputOptions options;
  options.physBits = command.physBits;
  options.defaultType = command.defaultType;
  options.moveDump = true;
  options.boot = command.boot;
  const PlanInput input = ReadPlanInput(bytes, command.file, options,
                                        command.record ? TextReading::Record
                                        : command.map  ? TextReading::Map
                                                       : TextReading::Ask);
  for (const std::string &note : input.notes) {
    err << "mtrr-settings: " << note << "\n";
  }
  // A dump moved to another width says so in the record.
  std::vector<std::string> comments;
  // Where movedFrom is set the new width must be set as well, as it is dereferenced below.
  if (input.record && input.record->loaded.movedFrom) {
    comments.push_back(FormName(input.record->loaded.source) + "'s masks were for " +
                       std::to_string(*input.record->loaded.movedFrom) +
                       "-bit addresses; its ranges keep their bases "
                       "and sizes at " +
                       std::to_string(*input.record->loaded.physBits) + " bits");
  }
  // ReadPlanInput has to supply a map or a record: when there is no map, the record is
  // dereferenced without a test.
  RequestedMap map = input.map ? *input.map : MapOfRecord(input.record->loaded, command.file);
  // This must come before PlanExact, because it changes the default type that the plan and the
  // written text are based on.
  if (command.bestDefaultType) {
    BestDefaultType(map, comments);
  }

  const std::vector<PlannedRange> exact = PlanExact(map);
  // A plan that just fills the budget fits: 20 ranges pass with a budget of 20, and 21 do not.
  if (exact.size() <= budget) {
    WriteOutput(command.output, PlanText(map, exact, comments), false, out);
    return kExitOk;
  }
  const std::string needs = command.file + ": the map needs " + Counted(exact.size(), "range") +
                            ", more than the budget of " + std::to_string(budget);
  if (!command.fit) {
    err << "mtrr-settings: " << needs << " (--fit gives up caching on the fewest bytes to fit it)\n";
    return kExitFindings;
  }
  const std::optional<FitPlan> fit = PlanFit(map, budget);
  // No result means that giving up caching is not enough, so --fit ends with the same status as a
  // plain plan over budget.
  if (!fit) {
    err << "mtrr-settings: " << needs << ", and its uncached memory alone takes more\n";
    return kExitFindings;
  }
  const std::string lost = FormatSize(fit->lostBytes) + " (" + std::to_string(fit->lostBytes) + " bytes)";
  comments.push_back("--fit: the map needs " + Counted(exact.size(), "range") + "; the " +
                     std::to_string(fit->ranges.size()) + " below fit the budget of " + std::to_string(budget) +
                     " and give up caching on " + lost + ":");
  // Span ends are inclusive, hence the + 1: 0x1000-0x1FFF is 0x1000 bytes, or 4 KiB.
  for (const Span &span : fit->lost) {
    comments.push_back("  " + Hex(span.start) + "-" + Hex(span.end) + " " + TypeName(span.type) + " -> UC (" +
                       FormatSize(span.end - span.start + 1) + ")");
  }
  WriteOutput(command.output, PlanText(map, fit->ranges, comments), false, out);
  // The loss is told on err as well as in the record's comments, so it is seen even when the
  // output goes to a file. The status is still kExitOk.
  err << "mtrr-settings: " << needs << "; --fit gives up caching on " << lost << " in "
      << Counted(fit->lost.size(), "interval") << ": " << SpanList(fit->lost, 8) << "\n";
  return kExitOk;
}

}  // namespace mtrr
