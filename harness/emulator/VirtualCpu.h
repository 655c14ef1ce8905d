// A processor for tests that runs the real instructions on a Linux x86-64
// host. User code that executes RDMSR, WRMSR, WBINVD, INVD, HLT, CLI, STI or a
// MOV to or from CR0 takes a general-protection fault (SIGSEGV, SI_KERNEL), as
// does RDTSC once PR_SET_TSC asks for it. While run() is active a handler
// decodes the faulting instruction, emulates it against the state below,
// logs it and resumes after it. CPUID, PUSHFQ and POPFQ do not fault: they
// execute on the host as they are, unless a processor description asks for
// them to be emulated too (describeCpu below).
#ifndef TESTS_SUPPORT_LINUX_VIRTUAL_CPU_H_
#define TESTS_SUPPORT_LINUX_VIRTUAL_CPU_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "cpu/ControlRegisters.h"
#include "tests/support/host/CpuEvent.h"

// How much work one VirtualCpu::run() may do before it counts as a hang: never
// wall-clock time, so that a loaded machine cannot fail a run.
struct VirtualCpuRunLimit {
  // Instructions, counted one by one when VirtualCpu::describeCpu single-steps body.
  uint64_t steps = 1'000'000;
  // Otherwise the calling thread's processor time: what body itself spent,
  // not the time it waited for a processor.
  std::chrono::milliseconds processorTime = std::chrono::seconds(10);
};

class VirtualCpu {
 public:
  // Caching on, as firmware runs drivers.
  static constexpr uint64_t kFirmwareCr0 = CR0_PG | CR0_WP | CR0_NE | CR0_ET | CR0_MP | CR0_PE;
  // Events one run() can log; more fails the run.
  static constexpr size_t kLogCapacity = 4096;

  // Empty when this host can run the virtual processor, otherwise why it
  // cannot (for GTEST_SKIP).
  static std::string Unsupported();

  // The MSR file. Only the MSRs defined here exist: an RDMSR or WRMSR of any
  // other fails the run, as it would fault on hardware.
  std::map<uint32_t, uint64_t> msrs;
  uint64_t cr0 = kFirmwareCr0;
  bool interruptsEnabled = true;
  // RDTSC returns timeStamp, then advances it by timeStampStep.
  uint64_t timeStamp = 0;
  uint64_t timeStampStep = 1;
  // Every emulated instruction, in order; run() appends.
  CpuEventLog log;

  // CPUID's outputs for one leaf (EAX in; ECX is not looked at).
  struct CpuidLeaf {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
  };
  // With describeCpu set, run() single-steps body (the trap flag) and also
  // emulates, without logging them: CPUID from cpuid, where a leaf missing
  // from it fails the run; PUSHFQ, which pushes IF as interruptsEnabled says;
  // and POPFQ, which sets interruptsEnabled from the IF it pops.
  bool describeCpu = false;
  std::map<uint32_t, CpuidLeaf> cpuid;

  using RunLimit = VirtualCpuRunLimit;

  // Runs body with this processor's instructions trapped. The result fails,
  // saying what happened, where, and the instruction bytes there, when body
  // executes an instruction that is not emulated (or touches an MSR that does
  // not exist), makes a bad memory access, or has done limit's work.
  // A failed run abandons body's frames without unwinding them, so body
  // should hold nothing that needs destroying besides the code under test.
  // One processor runs at a time, on the calling thread.
  [[nodiscard]] ::testing::AssertionResult run(const std::function<void()> &body, RunLimit limit = {});
  // The single steps the last stepped run() took.
  uint64_t steps = 0;
};

#endif  // TESTS_SUPPORT_LINUX_VIRTUAL_CPU_H_
