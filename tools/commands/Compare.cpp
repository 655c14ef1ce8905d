#include "tools/record/Compare.h"

#include <algorithm>
#include <utility>

#include "tools/commands/Commands.h"
#include "tools/forms/BinaryForm.h"
#include "tools/forms/Input.h"
#include "tools/record/Ranges.h"

namespace mtrr {

namespace {

constexpr size_t kMaxDifferenceRows = 32;

// A value both maps are made under (a width, a default type): the option
// (which each file, as read, already agrees with), or else what the files
// state, which must agree. Returns it (nullopt when neither file nor option
// gives one) and where it came from.
template <typename T, typename Show>
std::pair<std::optional<T>, std::string> Common(const std::string &key, const Show &show, std::optional<T> first,
                                                std::optional<T> second, std::optional<T> option,
                                                const std::string &firstFile, const std::string &secondFile) {
  if (option) {
    return {option, "from --" + key};
  }
  if (first && second && *first != *second) {
    Fail(secondFile, key + " " + show(*second) + " disagrees with " + firstFile + "'s " + key + " " + show(*first),
         "compare --map needs one " + key + " for both");
  }
  if (first && second) {
    return {first, "from both files"};
  }
  if (first || second) {
    return {first ? first : second, "from " + (first ? firstFile : secondFile)};
  }
  return {std::nullopt, ""};
}

// A file compared, and the line saying which of a log's boots was read.
LoadedRecord ReadCompared(const std::string &file, const InputOptions &options, std::ostream &err) {
  Input input = ReadRecord(ReadInputFile(file), file, options);
  if (!input.bootNote.empty()) {
    err << "mtrr-settings: " << input.bootNote << "\n";
  }
  return input.loaded;
}

int RunMapCompare(const CompareCommand &command, std::ostream &out, std::ostream &err) {
  const std::string &firstFile = command.record;
  const std::string &secondFile = command.observed;
  const std::string secondName = command.observedName.empty() ? secondFile : command.observedName;
  // Each file by the rule every subcommand follows: an option that disagrees
  // with what the file states is its error, and a dump is read at the
  // option's width. A default type neither the file nor the option gives is
  // left to the other file.
  InputOptions options;
  options.physBits = command.physBits;
  options.defaultType = command.defaultType;
  const LoadedRecord first = ReadCompared(firstFile, options, err);
  const LoadedRecord second = ReadCompared(secondFile, options, err);
  const auto stated = [](const LoadedRecord &loaded) {
    return loaded.defaultTypeFrom == TypeFrom::Assumed ? std::nullopt : loaded.defaultType;
  };
  const auto count = [&](const LoadedRecord &loaded) {
    return command.vcnt ? ReceivedRanges(loaded.record, *command.vcnt) : RecordRanges(loaded.record);
  };

  const std::pair<std::optional<uint8_t>, std::string> typeGiven = Common<uint8_t>(
      "default-type", [](uint8_t type) { return TypeName(type); }, stated(first), stated(second), command.defaultType,
      firstFile, secondFile);
  const uint8_t defaultType = typeGiven.first.value_or(MTRR_CACHE_UNCACHEABLE);
  const std::string typeFrom =
      typeGiven.first ? typeGiven.second : "assumed: neither file names one, give --default-type T";
  const std::pair<std::optional<unsigned>, std::string> bitsGiven = Common<unsigned>(
      "phys-bits", [](unsigned bits) { return std::to_string(bits); }, first.physBits, second.physBits,
      command.physBits, firstFile, secondFile);
  unsigned physBits = bitsGiven.first.value_or(0);
  std::string bitsFrom = bitsGiven.second;
  if (!bitsGiven.first) {
    // Neither states a width: the masks show one, the same in both or no answer.
    const unsigned a = InferPhysBits(first.record, count(first));
    const unsigned b = InferPhysBits(second.record, count(second));
    if (a != b) {
      Fail(secondFile,
           "masks made for " + std::to_string(b) + "-bit physical addresses, " + firstFile + "'s for " +
               std::to_string(a) + "-bit",
           "give --phys-bits N to compare both maps at the processor's width");
    }
    physBits = a;
    bitsFrom = "inferred from the masks";
  }

  const auto map = [&](const LoadedRecord &loaded, const std::string &file) {
    MemoryMap effective = EffectiveMap(loaded.record, count(loaded), physBits, defaultType);
    if (!effective.complete) {
      Fail(file, "the masks cut the address space into too many pieces to compare");
    }
    return effective;
  };
  const std::vector<MapDifference> differences = CompareMaps(map(first, firstFile), map(second, secondFile));
  const std::string basis = "under default type " + TypeName(defaultType) + " (" + typeFrom + ") and " +
                            std::to_string(physBits) + "-bit physical addresses (" + bitsFrom + ")";
  if (differences.empty()) {
    out << firstFile << " and " << secondName << " give the same memory type at every address " << basis << "\n";
    return kExitOk;
  }
  out << firstFile << " and " << secondName << " give different memory types in "
      << Counted(differences.size(), "interval") << " " << basis << ":\n"
      << FormatMapDifferences(differences, physBits, firstFile, secondName, kMaxDifferenceRows);
  return kExitFindings;
}

}  // namespace

int RunCompare(const CompareCommand &command, std::ostream &out, std::ostream &err) {
  if (command.map) {
    return RunMapCompare(command, out, err);
  }
  if (command.defaultType) {
    throw InputError("compare: --default-type is for --map; ranges are compared without one");
  }
  // The record keeps the width it states; the processor's is for one that
  // states none, and for what the processor shows (/proc/mtrr has no width).
  InputOptions recordOptions;
  recordOptions.assumedPhysBits = command.physBits;
  InputOptions observedOptions;
  observedOptions.physBits = command.physBits;
  const LoadedRecord record = ReadCompared(command.record, recordOptions, err);
  const LoadedRecord observed = ReadCompared(command.observed, observedOptions, err);
  // A record with fewer mask slots than the processor has ranges leaves the
  // others as they were: only the ranges the record sets are compared.
  const unsigned count = command.vcnt ? ReceivedRanges(record.record, *command.vcnt) : RecordRanges(record.record);
  // A binary record's masks show the width it was made for.
  const auto bits = [](const LoadedRecord &loaded) {
    return loaded.physBits && !IsBinaryForm(loaded.source) ? *loaded.physBits
                                                           : InferPhysBits(loaded.record, RecordRanges(loaded.record));
  };
  const std::vector<RangeComparison> ranges =
      CompareRanges(record.record, bits(record), observed.record, bits(observed), count);
  out << FormatComparison(ranges, command.observedName.empty() ? command.observed : command.observedName);
  const bool agree = std::all_of(ranges.begin(), ranges.end(), [](const RangeComparison &r) { return r.agrees(); });
  return agree ? kExitOk : kExitFindings;
}

}  // namespace mtrr
