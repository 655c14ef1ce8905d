/*
 * Declares the compare subcommand and runs it. AddCompareCommand ties the options to the fields of
 * a CompareCommand, parsing fills them, and RunCompare then reads them, so the calls must come in
 * that order on the same object.
 */
#include "tools/CompareCommand.h"

#include "tools/MtrrCompare.h"
#include "tools/MtrrRecord.h"

// The parser keeps references to the fields of compare, which therefore has to outlive parsing and
// stay at the same address.
void AddCompareCommand(CLI::App &app, CompareCommand &compare) {
  compare.command = app.add_subcommand(
      "compare", "Exits 0 when OBSERVED programs the ranges RECORD does, 1 with the ranges that differ");
  compare.command->add_option("RECORD", compare.record, "the record: a payload, a settings HOB, or the text form")
      ->required();
  compare.command->add_option("OBSERVED", compare.observed, "what a processor holds, as a record in any of those forms")
      ->required();
  // The option pointer is kept because the plain number cannot tell whether the option was given.
  compare.physBitsOption = compare.command
                               ->add_option("--phys-bits", compare.physBits,
                                            "the processor's physical address width, for text without a width")
                               ->check(CLI::Range(mtrr::kMinPhysBits, mtrr::kMaxPhysBits));
  // Zero is an accepted count here, so only the option's own count separates "--vcnt 0" from no
  // option.
  compare.vcntOption =
      compare.command
          ->add_option("--vcnt", compare.vcnt, "compare the ranges a processor with N variable ranges receives")
          ->check(CLI::Range(0, 255));
  compare.command->add_option("--as", compare.observedName, "what to call OBSERVED in the output (default: its name)");
  compare.command->footer(
      "Ranges are compared as the processor applies them: base address, size and memory type of each valid\n"
      "range, named as Linux names them; a range disabled on both sides is not shown.\n\n"
      "Example:\n"
      "  mtrr-settings compare --vcnt 8 --as Linux build/host/examples/desktop.bin linux.mtrr");
}

// Both option pointers are dereferenced, so they must have been set by AddCompareCommand.
int RunCompare(const CompareCommand &compare, std::ostream &out) {
  const std::optional<unsigned> width =
      compare.physBitsOption->count() ? std::optional<unsigned>(compare.physBits) : std::nullopt;
  // The same width goes to both loads; a text input that states another width is rejected by
  // ResolvePhysBits.
  const mtrr::LoadedRecord record = mtrr::LoadRecord(mtrr::ReadInputFile(compare.record), compare.record, width);
  const mtrr::LoadedRecord observed = mtrr::LoadRecord(mtrr::ReadInputFile(compare.observed), compare.observed, width);
  // A processor with fewer mask slots in the record than ranges keeps the
  // others as they were: only the ranges the record sets are compared.
  const unsigned count = compare.vcntOption->count() ? mtrr::ReceivedRanges(record.record, compare.vcnt)
                                                     : mtrr::RecordRanges(record.record);
  // LoadRecord sets a width only for text, so a binary record falls back to the one its masks
  // suggest.
  const auto bits = [](const mtrr::LoadedRecord &loaded) {
    return loaded.physBits.value_or(mtrr::InferPhysBits(loaded.record, mtrr::RecordRanges(loaded.record)));
  };
  const std::vector<mtrr::RangeComparison> ranges =
      mtrr::CompareRanges(record.record, bits(record), observed.record, bits(observed), count);
  out << mtrr::FormatComparison(ranges, compare.observedName.empty() ? compare.observed : compare.observedName);
  // The exit code is decided after the whole report is out; no ranges at all gives 0.
  for (const mtrr::RangeComparison &range : ranges) {
    if (!range.agrees()) {
      return 1;
    }
  }
  return 0;
}
