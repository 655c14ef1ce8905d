// mtrr-settings plan: a map file in, a record in the text form out.
#include <algorithm>
#include <vector>

#include "tools/BinaryForm.h"
#include "tools/Commands.h"
#include "tools/Plan.h"

namespace mtrr {

int RunPlan(const PlanCommand &command, std::ostream &out, std::ostream &err) {
  const std::vector<uint8_t> bytes = ReadInputFile(command.file);
  if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) {
    Fail(command.file, "binary data; plan reads a memory map in text form");
  }
  const unsigned budget = command.vcnt.value_or(kSlots);
  if (budget > kSlots) {
    throw InputError("--vcnt " + std::to_string(budget) + ": expected 0 to 20, the ranges a record holds");
  }
  const MapText text =
      ParseMap(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), command.file);
  const RequestedMap map = ResolveMap(text, command.physBits, command.defaultType);

  const std::vector<PlannedRange> exact = PlanExact(map);
  if (exact.size() <= budget) {
    WriteOutput(command.output, PlanText(map, exact), false, out);
    return kExitOk;
  }
  const std::string needs = command.file + ": the map needs " + std::to_string(exact.size()) +
                            " ranges, more than the budget of " + std::to_string(budget);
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
  std::vector<std::string> comments = {"--fit: the map needs " + std::to_string(exact.size()) + " ranges; the " +
                                       std::to_string(fit->ranges.size()) + " below fit the budget of " +
                                       std::to_string(budget) + " and give up caching on " + lost + ":"};
  for (const Span &span : fit->lost) {
    comments.push_back("  " + Hex(span.start) + "-" + Hex(span.end) + " " + TypeName(span.type) + " -> UC (" +
                       FormatSize(span.end - span.start + 1) + ")");
  }
  WriteOutput(command.output, PlanText(map, fit->ranges, comments), false, out);
  err << "mtrr-settings: " << needs << "; --fit gives up caching on " << lost << " in " << fit->lost.size()
      << (fit->lost.size() == 1 ? " interval: " : " intervals: ") << SpanList(fit->lost, 8) << "\n";
  return kExitOk;
}

}  // namespace mtrr
