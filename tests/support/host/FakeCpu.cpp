/*
 * Backs the MSR and cache routines with one map and one event log, which keep their contents until
 * ResetFakeCpu.
 */
#include "tests/support/host/FakeCpu.h"

#include "cpu/Cpu.h"

FakeCpu &TheFakeCpu() {
  static FakeCpu cpu;
  return cpu;
}

void ResetFakeCpu() { TheFakeCpu() = FakeCpu{}; }

uint64_t CpuReadMsr(uint32_t Index) {
  FakeCpu &cpu = TheFakeCpu();
  const auto found = cpu.msrs.find(Index);
  // A lookup with find() keeps a read from adding the MSR to the map.
  const uint64_t value = found == cpu.msrs.end() ? 0 : found->second;
  cpu.log.push_back({CpuOp::Rdmsr, Index, value});
  return value;
}

void CpuWriteMsr(uint32_t Index, uint64_t Value) {
  FakeCpu &cpu = TheFakeCpu();
  cpu.msrs[Index] = Value;
  cpu.log.push_back({CpuOp::Wrmsr, Index, Value});
}

void CpuWriteBackInvalidateCaches(void) { TheFakeCpu().log.push_back({CpuOp::Wbinvd}); }
