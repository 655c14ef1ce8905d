// FindGuidHob from the start of lists of 100 to 60,000 HOBs, with the settings
// HOB absent and with it last, against the search that restarts a type scan
// from every HOB it moves to (kept here as the baseline). After the usual
// table it prints, for each list, how many times slower the baseline is.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "firmware/FirmwareTables.h"
#include "tests/support/HobListBuilder.h"

namespace {

// The search as first written: a fresh NextHobOfType from each cursor
// position, so every HOB with no GUID HOB after it costs a scan to the end.
const EFI_HOB_GENERIC_HEADER *BaselineNextHobOfType(UINT16 Type, const EFI_HOB_GENERIC_HEADER *HobStart) {
  if (HobStart == nullptr) {
    return nullptr;
  }
  for (const EFI_HOB_GENERIC_HEADER *Hob = HobStart; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) + Hob->HobLength)) {
    if (Hob->HobType == Type) {
      return Hob;
    }
  }
  return HobStart;
}

[[gnu::noinline]] EFI_STATUS BaselineFindGuidHob(const EFI_HOB_GENERIC_HEADER **HobCursor, const EFI_GUID *Guid,
                                                 const VOID **Data, UINTN *DataSize) {
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status = EFI_NOT_FOUND;
  while (EFI_ERROR(Status)) {
    if ((*HobCursor)->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return EFI_NOT_FOUND;
    }
    const EFI_HOB_GENERIC_HEADER *Candidate = BaselineNextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, *HobCursor);
    if (Candidate->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        GuidsEqual(Guid, &reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Candidate)->Name)) {
      *Data = reinterpret_cast<const UINT8 *>(Candidate) + sizeof(EFI_HOB_GUID_TYPE);
      if (DataSize != nullptr) {
        *DataSize = Candidate->HobLength - sizeof(EFI_HOB_GUID_TYPE);
      }
      Status = EFI_SUCCESS;
    }
    *HobCursor = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Candidate) +
                                                                  Candidate->HobLength);
  }
  return EFI_SUCCESS;
}

using Search = EFI_STATUS (*)(const EFI_HOB_GENERIC_HEADER **, const EFI_GUID *, const VOID **, UINTN *);

enum class Placement { Absent, Last };

constexpr UINT16 kResourceDescriptorLength = 48;
constexpr UINT16 kRecordSize = 328;

// hobs HOBs before the end HOB: resource descriptors, and with Last the
// settings HOB in place of the final one. Built once per shape.
const std::vector<UINT64> &HobList(Placement placement, int64_t hobs) {
  static std::map<std::pair<Placement, int64_t>, std::vector<UINT64>> lists;
  std::vector<UINT64> &storage = lists[{placement, hobs}];
  if (storage.empty()) {
    const int64_t resources = placement == Placement::Last ? hobs - 1 : hobs;
    const size_t bytes = resources * kResourceDescriptorLength +
                         (placement == Placement::Last ? sizeof(EFI_HOB_GUID_TYPE) + kRecordSize : 0) +
                         sizeof(EFI_HOB_GENERIC_HEADER);
    storage.resize(bytes / sizeof(UINT64));
    HobListBuilder builder(storage.data(), bytes);
    for (int64_t i = 0; i < resources; i++) {
      builder.addHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, kResourceDescriptorLength);
    }
    if (placement == Placement::Last) {
      const UINT8 record[kRecordSize] = {};
      builder.addGuidHob(kSettingsGuid, record, sizeof record);
    }
    builder.addEnd();
    if (builder.overflowed()) {
      std::fprintf(stderr, "HOB list buffer too small\n");
      std::abort();
    }
  }
  return storage;
}

void RunSearch(benchmark::State &state, Search search, Search other, Placement placement) {
  const auto *list = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(HobList(placement, state.range(0)).data());

  // Both searches must agree before either is timed.
  const EFI_HOB_GENERIC_HEADER *cursors[2] = {list, list};
  const VOID *data[2] = {nullptr, nullptr};
  const EFI_STATUS statuses[2] = {search(&cursors[0], &kSettingsGuid, &data[0], nullptr),
                                  other(&cursors[1], &kSettingsGuid, &data[1], nullptr)};
  const EFI_STATUS expected = placement == Placement::Absent ? EFI_NOT_FOUND : EFI_SUCCESS;
  if (statuses[0] != expected || statuses[1] != expected || cursors[0] != cursors[1] || data[0] != data[1]) {
    state.SkipWithError("the two searches disagree");
    return;
  }

  for (auto _ : state) {
    const EFI_HOB_GENERIC_HEADER *cursor = list;
    const VOID *found = nullptr;
    benchmark::DoNotOptimize(search(&cursor, &kSettingsGuid, &found, nullptr));
    benchmark::DoNotOptimize(cursor);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

// Keeps each plain run's time per iteration for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal: a reporter of one's own is not set up by --benchmark_color.
  RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios(const std::vector<std::string> &placements, const std::vector<int64_t> &sizes) const {
    std::printf("\n%-8s %6s %14s %12s %14s %12s %9s\n", "settings", "HOBs", "baseline (us)", "ns per HOB",
                "linear (us)", "ns per HOB", "ratio");
    for (const std::string &placement : placements) {
      for (int64_t size : sizes) {
        const std::string suffix = "/" + std::to_string(size);
        const auto baseline = times_.find(placement + "/baseline" + suffix);
        const auto linear = times_.find(placement + "/linear" + suffix);
        if (baseline == times_.end() || linear == times_.end()) {
          continue;
        }
        const double hobs = static_cast<double>(size);
        std::printf("%-8s %6lld %14.2f %12.2f %14.2f %12.2f %8.1fx\n", placement.c_str(), static_cast<long long>(size),
                    baseline->second, baseline->second * 1000 / hobs, linear->second, linear->second * 1000 / hobs,
                    baseline->second / linear->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  const std::vector<int64_t> sizes = {100, 1000, 10000, 60000};
  const std::vector<std::pair<std::string, Placement>> placements = {{"absent", Placement::Absent},
                                                                     {"last", Placement::Last}};
  for (const auto &[placementName, placement] : placements) {
    // Each is fitted to the curve it should follow; the RMS line says how well.
    struct Contender {
      const char *name;
      Search search;
      Search other;
      benchmark::BigO curve;
    };
    const Contender contenders[] = {{"baseline", BaselineFindGuidHob, FindGuidHob, benchmark::oNSquared},
                                    {"linear", FindGuidHob, BaselineFindGuidHob, benchmark::oN}};
    for (const Contender &contender : contenders) {
      auto *bench = benchmark::RegisterBenchmark((placementName + "/" + contender.name).c_str(), RunSearch,
                                                 contender.search, contender.other, placement);
      for (int64_t size : sizes) {
        bench->Arg(size);
      }
      bench->Unit(benchmark::kMicrosecond)->Complexity(placement == Placement::Last ? benchmark::oN : contender.curve);
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({"absent", "last"}, sizes);
  benchmark::Shutdown();
  return 0;
}
