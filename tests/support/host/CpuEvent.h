// What a processor stand-in records: the fake processor of the unit tests and
// the emulated processor that runs the real instructions log the same events.
#ifndef TESTS_SUPPORT_HOST_CPU_EVENT_H_
#define TESTS_SUPPORT_HOST_CPU_EVENT_H_

#include <cstdint>
#include <ostream>
#include <vector>

#include "driver/VariableMtrrSettings.h"

enum class CpuOp { Wbinvd, Invd, Rdmsr, Wrmsr, ReadCr0, WriteCr0, Rdtsc, Hlt, Cli, Sti };

struct CpuEvent {
  CpuOp op;
  uint32_t index = 0;  // MSR index for Rdmsr and Wrmsr
  uint64_t value = 0;  // value read or written

  bool operator==(const CpuEvent &other) const {
    return op == other.op && index == other.index && value == other.value;
  }
};

std::ostream &operator<<(std::ostream &out, const CpuEvent &event);

using CpuEventLog = std::vector<CpuEvent>;

// The log of one programming pass: WBINVD, RDMSR of IA32_MTRRCAP (returning
// mtrrcap), then four writes per range for ranges 0 .. ranges-1.
CpuEventLog ExpectedProgrammingLog(const VARIABLE_MTRR_SETTINGS &settings, uint64_t mtrrcap, unsigned ranges);

#endif  // TESTS_SUPPORT_HOST_CPU_EVENT_H_
