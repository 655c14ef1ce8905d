// The planner library against the record tool's planner before it, in the
// same run: maps of 1, 8, 32, 64 and 128 regions at 39 and 52 bits whose
// edges sit 4 KiB past the starts of equal blocks (as many split blocks as
// a width allows: the most scratch and time), board-like maps of 8, 32, 64
// and 128 regions at 52 bits (write-back RAM from 0 with UC holes, WC frame
// buffers and WT pieces laid over it, seeded), and examples/desktop.map.
// Each is planned exactly (with the record's 20 ranges) and with Fit at
// budgets 8 and 20. Counters: scratch_B, the bytes the library asks for (for
// the tool's planner, the most heap it holds at once); ranges, the ranges
// of the plan (the fewest the map needs when they do not fit); lost_B, the
// bytes Fit gives up.
//
// Before the table: the library's stack, the deepest chain of frames from
// each entry point as GCC's -fcallgraph-info finds them, x86-64 and IA-32.
// After it: Fit against exact on the same maps, x86-64 and IA-32 each
// against its own exact time, from PlannerTiming.c built for each (medians
// of batches, in one run of each program).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "planner/VariableMtrrPlanner.h"
#include "tests/support/ToolPlanner.h"
#include "tools/forms/MapForm.h"
#include "tools/record/Plan.h"

// The heap the tool's planner holds: every allocation counted while a
// measurement is on.
namespace {
bool gCounting = false;
size_t gHeld = 0;
size_t gPeak = 0;
}  // namespace

void *operator new(size_t size) {
  void *block = std::malloc(size + 16);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  *static_cast<size_t *>(block) = size;
  if (gCounting) {
    gHeld += size;
    gPeak = std::max(gPeak, gHeld);
  }
  return static_cast<char *>(block) + 16;
}
void operator delete(void *pointer) noexcept {
  if (pointer == nullptr) {
    return;
  }
  char *block = static_cast<char *>(pointer) - 16;
  if (gCounting) {
    gHeld -= std::min(gHeld, *reinterpret_cast<size_t *>(block));
  }
  std::free(block);
}
void operator delete(void *pointer, size_t) noexcept { operator delete(pointer); }

namespace {

constexpr uint8_t UC = MTRR_CACHE_UNCACHEABLE;
constexpr uint8_t WC = MTRR_CACHE_WRITE_COMBINING;
constexpr uint8_t WB = MTRR_CACHE_WRITE_BACK;

struct Map {
  unsigned bits;
  uint8_t defaultType;
  std::vector<VARIABLE_MTRR_PLAN_REGION> regions;
};

// n regions of alternating types, [2i x 2^b + 4K, (2i + 1) x 2^b + 4K),
// where 2^b is the space cut into the fewest powers of two of blocks that
// are at least 2n.
Map WorstMap(unsigned n, unsigned bits) {
  unsigned shift = 0;
  while ((1u << shift) < 2 * n) {
    shift++;
  }
  const unsigned blockBits = bits - shift;
  Map map{bits, UC, {}};
  for (uint64_t i = 0; i < n; i++) {
    map.regions.push_back({(2 * i << blockBits) + 4096, uint64_t{1} << blockBits, i % 2 ? WC : WB});
  }
  return map;
}

uint64_t NextRandom(uint64_t &state) {  // splitmix64: the same maps on every run
  uint64_t z = (state += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

// A board's map of n regions at 52 bits, default UC: write-back RAM from 0
// (1 to 512 GiB and some 2 MiB steps), then n - 1 pieces laid over it and
// the space above it, each UC (a hole or MMIO), WC (a frame buffer) or WT,
// aligned to its power of two granularity (4 KiB to 32 GiB) and one to
// three times it long. Few changes of type, far apart: the exact plan is
// quick, and most blocks lose nothing under Fit.
Map BoardMap(unsigned n) {
  uint64_t state = n;
  Map map{52, UC, {}};
  const uint64_t ram = ((1 + NextRandom(state) % 512) << 30) + ((NextRandom(state) % 64) << 21);
  map.regions.push_back({0, ram, WB});
  const uint64_t top = std::max<uint64_t>(4 * ram, uint64_t{1} << 36);
  constexpr uint8_t pieceTypes[] = {UC, UC, WC, MTRR_CACHE_WRITE_THROUGH};
  while (map.regions.size() < n) {
    const unsigned grain = 12 + static_cast<unsigned>(NextRandom(state) % 24);
    const uint64_t length = (1 + NextRandom(state) % 3) << grain;
    const uint64_t base = NextRandom(state) % (top >> grain) << grain;
    map.regions.push_back({base, length, pieceTypes[NextRandom(state) % 4]});
  }
  return map;
}

Map DesktopMap() {
  std::ifstream in(std::string(MTRR_EXAMPLES_DIR) + "/desktop.map");
  std::stringstream text;
  text << in.rdbuf();
  const mtrr::MapText parsed = mtrr::ParseMap(text.str(), "desktop.map");
  Map map{*parsed.physBits, *parsed.defaultType, {}};
  for (const mtrr::Region &region : parsed.regions) {
    map.regions.push_back({region.start, region.size, region.type});
  }
  return map;
}

std::vector<mtrr::Region> ToolRegions(const Map &map) {
  std::vector<mtrr::Region> regions;
  for (const VARIABLE_MTRR_PLAN_REGION &region : map.regions) {
    regions.push_back({region.Base, region.Length, region.Type, 0});
  }
  return regions;
}

// The library: the size asked for, then the plan. budget 0 here: exact with 20.
void Library(benchmark::State &state, const Map &map, unsigned budget) {
  const uint8_t fit = budget != 0;
  const uint32_t rangeBudget = fit ? budget : VARIABLE_MTRR_SETTINGS_SLOTS;
  VARIABLE_MTRR_SETTINGS settings;
  uint32_t count = 0;
  uint64_t lost = 0;
  uintptr_t size = 0;
  (void)PlanVariableMtrrs(map.regions.data(), map.regions.size(), map.defaultType, map.bits, rangeBudget, fit, nullptr,
                          &size, &settings, &count, &lost);
  std::vector<uint8_t> scratch(size);
  uintptr_t status = 0;
  for (auto _ : state) {
    uintptr_t given = size;
    status = PlanVariableMtrrs(map.regions.data(), map.regions.size(), map.defaultType, map.bits, rangeBudget, fit,
                               scratch.data(), &given, &settings, &count, &lost);
    benchmark::DoNotOptimize(settings);
  }
  state.counters["scratch_B"] = static_cast<double>(size);
  state.counters["ranges"] = count;
  state.counters["lost_B"] = status == VARIABLE_MTRR_PLAN_SUCCESS ? static_cast<double>(lost) : 0;
}

// The tool's planner as it was: painting, the exact plan, and Fit when that
// is over the budget (as plan --fit ran them).
void Tool(benchmark::State &state, const Map &map, unsigned budget) {
  const std::vector<mtrr::Region> regions = ToolRegions(map);
  size_t ranges = 0;
  uint64_t lost = 0;
  auto plan = [&] {
    const mtrr::RequestedMap painted = mtrr::PaintMap(map.bits, map.defaultType, regions);
    const std::vector<mtrr::PlannedRange> exact = tool_planner::PlanExact(painted);
    ranges = exact.size();
    lost = 0;
    if (budget != 0 && exact.size() > budget) {
      const std::optional<mtrr::FitPlan> fit = tool_planner::PlanFit(painted, budget);
      ranges = fit ? fit->ranges.size() : exact.size();
      lost = fit ? fit->lostBytes : 0;
    }
  };
  gHeld = gPeak = 0;
  gCounting = true;
  plan();
  gCounting = false;
  const size_t peak = gPeak;
  for (auto _ : state) {
    plan();
    benchmark::DoNotOptimize(ranges);
  }
  state.counters["scratch_B"] = static_cast<double>(peak);
  state.counters["ranges"] = static_cast<double>(ranges);
  state.counters["lost_B"] = static_cast<double>(lost);
}

// The deepest chain of static frames from entry in GCC callgraph files, one
// an object, their paths joined by ':'. A call into another object names
// the callee as its own file does.
std::string DeepestStack(const std::string &paths, const std::string &entry) {
  const std::regex node(R"re(node: \{ title: "([^"]*)" label: ".*\\n(\d+) bytes \((static|dynamic[^)]*)\)" \})re");
  const std::regex edge(R"re(edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)")re");
  std::map<std::string, unsigned> frame;
  std::map<std::string, std::set<std::string>> calls;
  bool dynamic = false;    // a frame that grows (as IA-32's argument pushes do)
  bool unbounded = false;  // and one whose growth GCC cannot bound
  std::istringstream list(paths);
  for (std::string path; std::getline(list, path, ':');) {
    std::ifstream in(path);
    if (!in) {
      return "(no " + path + ")";
    }
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_search(line, match, node)) {
        frame[match[1]] = static_cast<unsigned>(std::stoul(match[2]));
        dynamic = dynamic || match[3] != "static";
        unbounded = unbounded || (match[3] != "static" && match[3] != "dynamic,bounded");
      } else if (std::regex_search(line, match, edge)) {
        calls[match[1]].insert(match[2]);
      }
    }
  }
  // The call graph has no cycles: the planner does not recurse.
  std::function<unsigned(const std::string &)> deepest = [&](const std::string &name) {
    unsigned below = 0;
    for (const std::string &callee : calls[name]) {
      below = std::max(below, deepest(callee));
    }
    return frame[name] + below;
  };
  return std::to_string(deepest(entry)) + " bytes" +
         (unbounded ? " and unbounded frames"
          : dynamic ? " (frames that grow, bounded)"
                    : "");
}

// The maps in PlannerTiming.c's form, one a line.
std::string TimingInput(const std::vector<std::pair<std::string, Map>> &maps) {
  std::string text;
  for (const auto &[name, map] : maps) {
    text += std::to_string(map.bits) + " " + std::to_string(map.defaultType) + " " + std::to_string(map.regions.size());
    for (const VARIABLE_MTRR_PLAN_REGION &region : map.regions) {
      text +=
          " " + std::to_string(region.Base) + " " + std::to_string(region.Length) + " " + std::to_string(region.Type);
    }
    text += "\n";
  }
  return text;
}

// Each map's median nanoseconds for exact, Fit at 8 and Fit at 20.
std::vector<std::array<double, 3>> RunTiming(const char *program, const std::string &mapsFile) {
  std::vector<std::array<double, 3>> times;
  FILE *out = popen((std::string(program) + " " + mapsFile).c_str(), "r");
  if (out == nullptr) {
    return times;
  }
  std::array<double, 3> row{};
  while (std::fscanf(out, "%lf %lf %lf", &row[0], &row[1], &row[2]) == 3) {
    times.push_back(row);
  }
  (void)pclose(out);
  return times;
}

void PrintRatios(const std::vector<std::pair<std::string, Map>> &maps) {
  char mapsFile[] = "/tmp/planner-timing-XXXXXX";
  const int fd = mkstemp(mapsFile);
  if (fd < 0) {
    std::printf("Fit against exact: no temporary file for the maps\n");
    return;
  }
  const std::string input = TimingInput(maps);
  const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(fd);
  const std::vector<std::array<double, 3>> wide = written ? RunTiming(PLANNER_TIMING, mapsFile) : decltype(wide){};
  const std::vector<std::array<double, 3>> narrow =
      written ? RunTiming(PLANNER_TIMING_IA32, mapsFile) : decltype(narrow){};
  unlink(mapsFile);
  double load[3] = {0, 0, 0};
  (void)getloadavg(load, 3);
  std::printf(
      "\nFit against exact, each architecture against its own exact time (PlannerTiming.c, medians of 9 "
      "batches; load average %.2f %.2f %.2f)\n",
      load[0], load[1], load[2]);
  std::printf(
      "| map | x86-64 exact | Fit at 8 | ratio | Fit at 20 | ratio | IA-32 exact | Fit at 8 | ratio | "
      "Fit at 20 | ratio |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < maps.size(); i++) {
    std::printf("| %s ", maps[i].first.c_str());
    for (const std::vector<std::array<double, 3>> *times : {&wide, &narrow}) {
      if (i >= times->size()) {
        std::printf(" | - | - | - | - | - ");
        continue;
      }
      const std::array<double, 3> &t = (*times)[i];
      std::printf("| %.1f µs | %.1f µs | %.1f× | %.1f µs | %.1f× ", t[0] / 1e3, t[1] / 1e3, t[1] / t[0], t[2] / 1e3,
                  t[2] / t[0]);
    }
    std::printf("|\n");
  }
}

}  // namespace

int main(int argc, char **argv) {
  for (const char *entry : {"PlanVariableMtrrs", "PlanVariableMtrrRanges"}) {
    std::printf("planner stack, deepest chain from %s: x86-64 %s, IA-32 %s\n", entry,
                DeepestStack(PLANNER_CALLGRAPH, entry).c_str(), DeepestStack(PLANNER_IA32_CALLGRAPH, entry).c_str());
  }
  std::vector<std::pair<std::string, Map>> maps;
  for (const unsigned bits : {39u, 52u}) {
    for (const unsigned n : {1u, 8u, 32u, 64u, 128u}) {
      maps.push_back({"worst/" + std::to_string(bits) + "bit/" + std::to_string(n), WorstMap(n, bits)});
    }
  }
  for (const unsigned n : {8u, 32u, 64u, 128u}) {
    maps.push_back({"board/52bit/" + std::to_string(n), BoardMap(n)});
  }
  maps.push_back({"desktop.map", DesktopMap()});
  for (const auto &[name, map] : maps) {
    for (const unsigned budget : {0u, 8u, 20u}) {
      std::string row = name;
      row += budget == 0 ? "/exact/" : "/fit" + std::to_string(budget) + "/";
      benchmark::RegisterBenchmark((row + "library").c_str(), Library, map, budget)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((row + "tool_before").c_str(), Tool, map, budget)->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios(maps);
  return 0;
}
