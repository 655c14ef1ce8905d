// The publisher's map from a HOB list of N resource descriptors: the walk,
// the merge and the firmware-UC sweep (AddResourceDescriptors and
// KeepFirmwareUncached), under OVMF's MTRRs at PEI ([2G, 4G) UC, WB
// default). Descriptors alternate system memory and MMIO pages from 2G, none
// adjacent, inside the firmware's UC window (where each system memory page
// is a hole in what stays UC); past the map's room they are counted and
// dropped. Counter: regions, the map's.
#include <benchmark/benchmark.h>

#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "publisher/BootMemoryMap.h"
#include "tests/support/HobListBuilder.h"

namespace {

void BuildMap(benchmark::State &state) {
  const auto count = static_cast<UINTN>(state.range(0));
  std::vector<UINT64> buffer((count + 4) * sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) / 8);
  HobListBuilder hobs(buffer.data(), buffer.size() * 8);
  hobs.addHandoff();
  for (UINTN i = 0; i < count; i++) {
    hobs.addResourceDescriptor(i % 2 == 0 ? EFI_RESOURCE_SYSTEM_MEMORY : EFI_RESOURCE_MEMORY_MAPPED_IO,
                               EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE, 0x80000000 + (UINT64{2 * i} << 12), 0x1000);
  }
  hobs.addEnd();
  if (hobs.overflowed()) {
    state.SkipWithError("the list does not fit");
    return;
  }
  FirmwareMtrrs firmware{};
  firmware.DefType = MTRR_DEF_TYPE_ENABLE | MTRR_CACHE_WRITE_BACK;
  firmware.Vcnt = 8;
  firmware.PhysBase[0] = 0x80000000 | MTRR_CACHE_UNCACHEABLE;
  firmware.PhysMask[0] = 0xFF80000000 | MTRR_PHYSMASK_VALID;
  static BootMemoryMap map;
  for (auto _ : state) {
    InitializeBootMemoryMap(&map, 40);
    AddLowMmioHole(&map);
    benchmark::DoNotOptimize(AddResourceDescriptors(&map, hobs.list()));
    benchmark::DoNotOptimize(KeepFirmwareUncached(&map, firmware));
  }
  state.counters["regions"] = static_cast<double>(map.Count);
}
BENCHMARK(BuildMap)->Arg(16)->Arg(256)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
