/*
 * Answers MSR and cache calls from one shared object, keeping written values in a map and logging
 * the calls in order.
 */
#include "tests/support/FakeCpu.h"

#include "cpu/Cpu.h"

FakeCpu &TheFakeCpu() {
  static FakeCpu cpu;
  return cpu;
}

void ResetFakeCpu() { TheFakeCpu() = FakeCpu{}; }

UINT64 CpuReadMsr(UINT32 Index) {
  FakeCpu &cpu = TheFakeCpu();
  const auto found = cpu.msrs.find(Index);
  // An MSR with no entry reads as 0, and reading adds none.
  const uint64_t value = found == cpu.msrs.end() ? 0 : found->second;
  cpu.log.push_back({CpuOp::Rdmsr, Index, value});
  return value;
}

VOID CpuWriteMsr(UINT32 Index, UINT64 Value) {
  FakeCpu &cpu = TheFakeCpu();
  cpu.msrs[Index] = Value;
  cpu.log.push_back({CpuOp::Wrmsr, Index, Value});
}

VOID CpuWriteBackInvalidateCaches(VOID) { TheFakeCpu().log.push_back({CpuOp::Wbinvd}); }
