// The virtual processor itself: the instruction forms it decodes, and that
// whatever else the code under test does becomes a failure of the run that
// names it, never a hang or a dead test binary.
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cpu/ControlRegisters.h"
#include "cpu/Cpu.h"
#include "tests/support/OnVirtualCpu.h"
#include "tests/support/host/Hex.h"

namespace {

using VirtualProcessor = OnVirtualCpu;

// Covers prefixes that change which register an instruction names or how long it is; a decoder
// that ignored them would use the wrong register or resume at the wrong byte.
TEST_F(VirtualProcessor, DecodesRexPrefixedForms) {
  // Both 32-bit halves are 0x00070406, which is what RDMSR must leave in EAX and EDX.
  cpu.msrs[0x277] = 0x0007040600070406ULL;
  uint64_t fromCr0 = 0;
  uint64_t low = 0;
  uint64_t high = 0;
  ASSERT_TRUE(cpu.run([&] {
    // MOV r9, CR0 (REX.B) and MOV CR0, r10 (REX.B), then RDMSR with REX.W
    // and stale upper halves in RAX and RDX.
    __asm__ __volatile__("mov %%cr0, %%r9\n\tmov %%r9, %0" : "=r"(fromCr0) : : "r9");
    // Without REX.B the operand field for R10 means RDX, so a decoder that dropped the prefix
    // would load CR0 from the wrong register.
    __asm__ __volatile__("mov %0, %%r10\n\tmov %%r10, %%cr0" : : "r"(uint64_t{0xE0000011}) : "r10", "memory");
    // The 0x48 byte is a REX.W prefix that makes RDMSR three bytes long instead of two. Filling
    // RAX and RDX with ones beforehand shows whether their upper halves are really cleared.
    __asm__ __volatile__("movabs $0xFFFFFFFFFFFFFFFF, %%rax\n\tmov %%rax, %%rdx\n\t.byte 0x48\n\trdmsr"
                         : "=a"(low), "=d"(high)
                         : "c"(0x277));
  }));
  EXPECT_EQ(fromCr0, VirtualCpu::kFirmwareCr0);
  EXPECT_EQ(cpu.cr0, 0xE0000011u);
  EXPECT_EQ(low, 0x00070406u);  // bits 63:32 of RAX and RDX cleared
  EXPECT_EQ(high, 0x00070406u);
  EXPECT_EQ(cpu.log, (CpuEventLog{{CpuOp::ReadCr0, 0, VirtualCpu::kFirmwareCr0},
                                  {CpuOp::WriteCr0, 0, 0xE0000011},
                                  {CpuOp::Rdmsr, 0x277, 0x0007040600070406ULL}}));
}

TEST_F(VirtualProcessor, ADescribedProcessorAnswersCpuidAndKeepsItsOwnInterruptFlag) {
  cpu.describeCpu = true;
  // The values stand in the order EAX, EBX, ECX, EDX. EAX of leaf 0x80000000 gives the highest
  // extended leaf, so it has to reach 0x80000008 for the next entry to count as present.
  cpu.cpuid[0x80000000] = {0x80000008, 0x11, 0x22, 0x33};
  cpu.cpuid[0x80000008] = {0x3027, 0, 0, 0};
  // Starting with interrupts off makes the effect of STI visible in the second flags read.
  cpu.interruptsEnabled = false;
  CPUID_REGISTERS extended{};
  uint32_t afterSti = 0;
  uint64_t flagsOff = 0;
  uint64_t flagsOn = 0;
  // The POPFQ block first moves RSP down 128 bytes, because the compiler may keep live data in the
  // red zone below it, which PUSHQ would overwrite. It moves back with LEA, which, unlike ADD,
  // leaves the newly loaded flags alone.
  ASSERT_TRUE(cpu.run([&] {
    CpuIdentify(0x80000000, &extended);
    flagsOff = CpuReadFlags();
    // CPUID straight after an instruction that faults into the emulator.
    uint32_t b;
    uint32_t c;
    uint32_t d;
    __asm__ __volatile__("sti\n\tcpuid" : "=a"(afterSti), "=b"(b), "=c"(c), "=d"(d) : "a"(0x80000008) : "memory");
    flagsOn = CpuReadFlags();
    // POPFQ of a value with IF clear turns the processor's flag off.
    __asm__ __volatile__("lea -128(%%rsp), %%rsp\n\tpushq %0\n\tpopfq\n\tlea 128(%%rsp), %%rsp"
                         :
                         : "r"(flagsOff)
                         : "memory", "cc");
  }));
  EXPECT_EQ(extended.RegEax, 0x80000008U);
  EXPECT_EQ(extended.RegEbx, 0x11U);
  EXPECT_EQ(extended.RegEdx, 0x33U);
  EXPECT_EQ(afterSti, 0x3027U);
  // The host itself runs with IF set, and single-stepping sets TF, so a raw PUSHFQ would show both
  // bits.
  EXPECT_EQ(flagsOff & (RFLAGS_IF | RFLAGS_TF), 0U) << "IF and the trap flag hidden";
  EXPECT_NE(flagsOn & RFLAGS_IF, 0U);
  // STI had switched the flag on, so false here can only come from the POPFQ.
  EXPECT_FALSE(cpu.interruptsEnabled);
  // CPUID, the flag reads and POPFQ leave no entry in the log; only STI does.
  EXPECT_EQ(cpu.log, (CpuEventLog{{CpuOp::Sti}}));
  uint64_t hostFlags;
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(hostFlags));
  EXPECT_EQ(hostFlags & RFLAGS_TF, 0U) << "still single-stepping after run()";

  // This description ends at leaf 0x80000004, so the request must fail the run instead of being
  // answered with zeros or the host's own values.
  VirtualCpu other;
  other.describeCpu = true;
  other.cpuid[0x80000000] = {0x80000004, 0, 0, 0};
  const ::testing::AssertionResult result = other.run([] { CpuIdentify(0x80000008, nullptr); });
  ASSERT_FALSE(result);
  EXPECT_NE(
      std::string(result.message()).find("CPUID leaf 0x80000008, which this processor's description does not have"),
      std::string::npos)
      << result.message();
}

TEST_F(VirtualProcessor, TurnsEveryOtherFaultIntoAFailureThatSaysWhatAndWhere) {
  const long page = sysconf(_SC_PAGESIZE);
  auto *const noAccess = static_cast<uint8_t *>(mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  auto *const readOnly = static_cast<uint8_t *>(mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  // The second page of the address space: below the lowest address mmap
  // hands out, so no allocation (the sanitizers' among them) can map it
  // while the cases run, as one could a page unmapped here.
  auto *const unmapped = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(page));
  ASSERT_NE(noAccess, MAP_FAILED);
  ASSERT_NE(readOnly, MAP_FAILED);

  // Every string in saying must occur in the failure message. stepped is copied to describeCpu,
  // which makes the run single-step.
  struct Case {
    const char *what;
    std::function<void()> body;
    VirtualCpu::RunLimit limit;
    std::vector<std::string> saying;
    bool stepped = false;
  };
  const VirtualCpu::RunLimit kLimit;
  // The bodies run in user mode, where privileged instructions fault and reach the emulator
  // through a signal. The unmapped read uses offset 8 to prove that the exact address is reported:
  // with 4096-byte pages, 0x1008 and not 0x1000. In the call case RIP is itself the inaccessible
  // address, so no instruction bytes can be shown.
  const Case cases[] = {
      {"MOV from CR3",
       [] {
         __asm__ __volatile__("mov %%cr3, %%rax" : : : "rax");
       },
       kLimit,
       {"does not emulate", "bytes: 0f 20 d8"}},
      {"an I/O instruction", [] { __asm__ __volatile__("inb $0x80, %%al"
                                                       :
                                                       :
                                                       : "rax"); }, kLimit, {"bytes: e4 80"}},
      {"RDMSR of an MSR the processor lacks",
       [] {
         __asm__ __volatile__("rdmsr" : : "c"(0x2FF) : "rax", "rdx");
       },
       kLimit,
       {"RDMSR of MSR 0x2ff", "bytes: 0f 32"}},
      {"WRMSR of an MSR the processor lacks",
       [] {
         __asm__ __volatile__("wrmsr" : : "c"(0x228), "a"(0), "d"(0) : "memory");
       },
       kLimit,
       {"WRMSR of MSR 0x228"}},
      {"MOV to CR0 with NW but not CD",
       [] {
         // Bit 29 (NW) is set while bit 30 (CD) is clear, a combination the processor refuses with
         // #GP.
         __asm__ __volatile__("mov %0, %%cr0" : : "r"(uint64_t{0x20000011}) : "memory");
       },
       kLimit,
       {"MOV to CR0 of 0x20000011", "#GP"}},
      {"a read of an inaccessible page",
       [=] { (void)*static_cast<volatile uint8_t *>(noAccess); },
       kLimit,
       {"SEGV_ACCERR", "address " + Hex(reinterpret_cast<uint64_t>(noAccess))}},
      {"a write to a read-only page",
       [=] { *static_cast<volatile uint8_t *>(readOnly) = 1; },
       kLimit,
       {"SEGV_ACCERR", "address " + Hex(reinterpret_cast<uint64_t>(readOnly))}},
      {"a read of an unmapped page",
       [=] { (void)*static_cast<volatile uint8_t *>(unmapped + 8); },
       kLimit,
       {"SEGV_MAPERR", "address " + Hex(reinterpret_cast<uint64_t>(unmapped) + 8)}},
      {"a call into memory that is not code",
       [=] { reinterpret_cast<void (*)()>(noAccess)(); },
       kLimit,
       {"RIP " + Hex(reinterpret_cast<uint64_t>(noAccess)), "(unreadable)"}},
      {"UD2", [] { __asm__ __volatile__("ud2"); }, kLimit, {"signal 4", "bytes: 0f 0b"}},
      {"a loop that never ends",
       [] {
         // The empty volatile asm counts as a side effect, so the compiler may not assume the loop
         // ends and remove it. The loop never faults either, so only the time limit can stop it.
         for (;;) {
           __asm__ __volatile__("");
         }
       },
       {kLimit.steps, std::chrono::milliseconds(200)},
       {"still running after 200 ms of processor time"}},
      {"a loop that never ends, single-stepped",
       [] {
         // Here the step limit is lowered to 1000 and the processor time left at its default, so
         // the step count is what ends the run.
         for (;;) {
           __asm__ __volatile__("");
         }
       },
       {1000, kLimit.processorTime},
       {"still running after 1000 steps"},
       true},
      {"more instructions than the log holds",
       [] {
         // The <= gives one instruction more than the log holds: with a capacity of 4096, i runs
         // from 0 to 4096, which makes 4097.
         for (size_t i = 0; i <= VirtualCpu::kLogCapacity; i++) {
           __asm__ __volatile__("wbinvd" : : : "memory");
         }
       },
       kLimit,
       {"more than 4096 emulated instructions"}},
  };

  // The handler is saved before the first run, so the check after the loop can tell whether every
  // run, though it failed, restored it.
  struct sigaction before {};
  sigaction(SIGSEGV, nullptr, &before);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new processor for each case means no log, register or limit state carries over from the
    // failure before it.
    VirtualCpu vcpu;
    vcpu.describeCpu = c.stepped;
    const ::testing::AssertionResult result = vcpu.run(c.body, c.limit);
    ASSERT_FALSE(result);
    for (const std::string &part : c.saying) {
      EXPECT_NE(std::string(result.message()).find(part), std::string::npos)
          << "\"" << result.message() << "\" does not say \"" << part << "\"";
    }
  }

  // Everything run() changed is put back, and the processor runs again.
  struct sigaction after {};
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(after.sa_sigaction, before.sa_sigaction);
  int tsc = 0;
  // This setting decides whether RDTSC executes or raises SIGSEGV in this thread, so a run that
  // left it changed would break later timing code.
  ASSERT_EQ(prctl(PR_GET_TSC, &tsc), 0);
  EXPECT_EQ(tsc, PR_TSC_ENABLE);
  // The fixture's own processor took no part in the failures above, so its success shows that the
  // state shared by the whole process has recovered.
  ASSERT_TRUE(cpu.run([] { __asm__ __volatile__("wbinvd" : : : "memory"); }));
  EXPECT_EQ(cpu.log, (CpuEventLog{{CpuOp::Wbinvd}}));

  munmap(noAccess, page);
  munmap(readOnly, page);
}

// The limit counts the body's work: time spent waiting (as for a processor
// on a loaded machine) is not spent, stepped or not.
TEST_F(VirtualProcessor, TheLimitCountsWorkNotTimeWaited) {
  for (const bool stepped : {false, true}) {
    SCOPED_TRACE(stepped ? "single-stepped" : "not stepped");
    VirtualCpu vcpu;
    vcpu.describeCpu = stepped;
    // The 300 ms wait is three times the 100 ms limit, so a limit measured in elapsed time would
    // fail the run.
    const timespec wait{0, 300L * 1000 * 1000};
    EXPECT_TRUE(vcpu.run([&] { nanosleep(&wait, nullptr); }, {1000000, std::chrono::milliseconds(100)}));
    if (stepped) {
      // Proves that the second pass really was single-stepped; otherwise it would only repeat the
      // first.
      EXPECT_GT(vcpu.steps, 0U);
    }
  }
}

}  // namespace
