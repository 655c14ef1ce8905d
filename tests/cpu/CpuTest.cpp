// cpu/ compiled for the host and executed on the virtual processor: the
// real inline assembly, its operand constraints and its instruction order.
#include <cpuid.h>
#include <sched.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "cpu/ControlRegisters.h"
#include "cpu/Cpu.h"
#include "tests/support/OnVirtualCpu.h"

namespace {

using Cpu = OnVirtualCpu;

// RDMSR and WRMSR move a 64-bit value as two 32-bit halves, EDX high and EAX low. The values sit
// at the edges of those halves, so swapped halves, a lost half or a sign-extended low half would
// change at least one of them. The last case does the same for the index, which travels in ECX.
TEST_F(Cpu, MsrValuesPassThroughEdxEaxWhole) {
  struct Case {
    const char *what;
    uint32_t index;
    uint64_t value;
  };
  const Case cases[] = {
      {"bit 63 alone", MsrIa32MtrrPhysBase(0), 0x8000000000000000ULL},
      {"bit 31 alone", MsrIa32MtrrPhysMask(0), 0x0000000080000000ULL},
      {"bit 31 set under a distinct high half", MsrIa32MtrrPhysBase(7), 0x123456789ABCDEF0ULL},
      {"low half all ones", MsrIa32MtrrPhysMask(19), 0x00000000FFFFFFFFULL},
      {"high half all ones", MSR_IA32_MTRR_DEF_TYPE, 0xFFFFFFFF00000000ULL},
      {"every bit", MSR_IA32_MTRRCAP, ~0ULL},
      {"an index with bit 31 set", 0xC0000080, 0x0000000000000D01ULL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Differs from each value in the table, so a write that never reached the MSR cannot pass the
    // comparison below.
    constexpr uint64_t kBefore = 0x5A5A5A5A5A5A5A5AULL;

    // The write and the read get a processor each. Both logs must then hold exactly one event, and
    // the read is checked against a value placed directly in the MSR file, not one that
    // CpuWriteMsr stored.
    VirtualCpu writer;
    writer.msrs[c.index] = kBefore;
    ASSERT_TRUE(writer.run([&] { CpuWriteMsr(c.index, c.value); }));
    EXPECT_EQ(writer.log, (CpuEventLog{{CpuOp::Wrmsr, c.index, c.value}}));
    EXPECT_EQ(writer.msrs[c.index], c.value);

    VirtualCpu reader;
    reader.msrs[c.index] = c.value;
    uint64_t read = 0;
    ASSERT_TRUE(reader.run([&] { read = CpuReadMsr(c.index); }));
    EXPECT_EQ(read, c.value) << std::hex << "read 0x" << read;
    EXPECT_EQ(reader.log, (CpuEventLog{{CpuOp::Rdmsr, c.index, c.value}}));
  }
}

// With either bit already set, the expected log is the CR0 read alone: no CR0 write and no WBINVD.
// Only the first case changes the register.
TEST_F(Cpu, DisableCachingActsOnlyWhenCdAndNwAreBothClear) {
  constexpr uint64_t kBase = VirtualCpu::kFirmwareCr0;
  struct Case {
    const char *what;
    uint64_t cr0;
    // An event is the operation, an index and a value. CR0 has no index, so its events carry 0
    // there.
    CpuEventLog expected;
    uint64_t cr0After;
  };
  const Case cases[] = {
      // The CR0 write comes first, then the flush.
      {"both clear",
       kBase,
       {{CpuOp::ReadCr0, 0, kBase}, {CpuOp::WriteCr0, 0, kBase | CR0_CD | CR0_NW}, {CpuOp::Wbinvd}},
       kBase | CR0_CD | CR0_NW},
      {"only NW set", kBase | CR0_NW, {{CpuOp::ReadCr0, 0, kBase | CR0_NW}}, kBase | CR0_NW},
      {"only CD set", kBase | CR0_CD, {{CpuOp::ReadCr0, 0, kBase | CR0_CD}}, kBase | CR0_CD},
      {"both set", kBase | CR0_CD | CR0_NW, {{CpuOp::ReadCr0, 0, kBase | CR0_CD | CR0_NW}}, kBase | CR0_CD | CR0_NW},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    VirtualCpu vcpu;
    vcpu.cr0 = c.cr0;
    ASSERT_TRUE(vcpu.run([] { CpuDisableCaching(); }));
    EXPECT_EQ(vcpu.log, c.expected);
    EXPECT_EQ(vcpu.cr0, c.cr0After);
  }
}

// The order is the reverse of CpuDisableCaching: WBINVD comes first, while CR0 still has its old
// value, and CR0 is read and written afterwards. There is no early exit here, so the same three
// events are expected for each starting value.
TEST_F(Cpu, EnableCachingFlushesThenClearsCdAndNwKeepingEveryOtherBit) {
  constexpr uint64_t kBase = VirtualCpu::kFirmwareCr0;
  const uint64_t cases[] = {
      kBase | CR0_CD | CR0_NW,
      kBase,  // already clear: still flushed, CR0 written back unchanged
      kBase | CR0_CD,
      kBase | CR0_NW,
      0xFFFFFFFF,  // every architectural bit
  };
  for (const uint64_t cr0 : cases) {
    SCOPED_TRACE(::testing::Message() << "CR0 0x" << std::hex << cr0);
    VirtualCpu vcpu;
    vcpu.cr0 = cr0;
    // CD is bit 30 and NW bit 29, so 0xFFFFFFFF becomes 0x9FFFFFFF. Any other bit lost on the way
    // shows up as a difference.
    const uint64_t after = cr0 & ~(CR0_CD | CR0_NW);
    ASSERT_TRUE(vcpu.run([] { CpuEnableCaching(); }));
    EXPECT_EQ(vcpu.log, (CpuEventLog{{CpuOp::Wbinvd}, {CpuOp::ReadCr0, 0, cr0}, {CpuOp::WriteCr0, 0, after}}));
    EXPECT_EQ(vcpu.cr0, after);
  }
}

TEST_F(Cpu, SingleInstructionRoutinesExecuteTheirInstructionAndNothingElse) {
  struct Case {
    const char *what;
    // A plain function pointer is enough, as these routines take no arguments and return nothing;
    // run() calls it directly.
    void (*routine)();
    CpuOp op;
    // CLI starts with interrupts enabled and STI with them disabled, so the flag has to change for
    // those cases to pass. The other three start enabled and must stay so.
    bool interruptsBefore;
    bool interruptsAfter;
  };
  const Case cases[] = {
      {"CpuWriteBackInvalidateCaches", CpuWriteBackInvalidateCaches, CpuOp::Wbinvd, true, true},
      {"CpuInvalidateCaches", CpuInvalidateCaches, CpuOp::Invd, true, true},
      {"CpuHalt", CpuHalt, CpuOp::Hlt, true, true},
      {"CpuDisableInterrupts", CpuDisableInterrupts, CpuOp::Cli, true, false},
      {"CpuEnableInterrupts", CpuEnableInterrupts, CpuOp::Sti, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    VirtualCpu vcpu;
    vcpu.interruptsEnabled = c.interruptsBefore;
    ASSERT_TRUE(vcpu.run(c.routine));
    EXPECT_EQ(vcpu.log, (CpuEventLog{{c.op}}));
    EXPECT_EQ(vcpu.interruptsEnabled, c.interruptsAfter);
    EXPECT_EQ(vcpu.cr0, VirtualCpu::kFirmwareCr0);
  }
}

// The virtual counter advances by timeStampStep after a read. From 0x80000000FFFFFFF0 the second
// read is 0x8000000100000000: the step carries out of EAX into EDX, so both halves must be taken
// from the same RDTSC. The first start has bit 31 of the low half set, which would spoil the high
// half if EAX were sign-extended.
TEST_F(Cpu, ReadTimeStampReturnsEdxEaxOfTheCounter) {
  const uint64_t starts[] = {0x0000000180000000ULL, 0x80000000FFFFFFF0ULL, 0};
  for (const uint64_t start : starts) {
    SCOPED_TRACE(::testing::Message() << "counter 0x" << std::hex << start);
    VirtualCpu vcpu;
    vcpu.timeStamp = start;
    vcpu.timeStampStep = 0x10;
    uint64_t first = 0;
    uint64_t second = 0;
    ASSERT_TRUE(vcpu.run([&] {
      first = CpuReadTimeStamp();
      second = CpuReadTimeStamp();
    }));
    EXPECT_EQ(first, start);
    EXPECT_EQ(second, start + 0x10);
    EXPECT_EQ(vcpu.log, (CpuEventLog{{CpuOp::Rdtsc, 0, start}, {CpuOp::Rdtsc, 0, start + 0x10}}));
  }
}

// The log must hold just the read, so a routine that wrote the same value back would fail even
// though CR0 ends up equal.
TEST_F(Cpu, ReadCr0ReturnsTheRegisterAndWritesNothing) {
  const uint64_t values[] = {VirtualCpu::kFirmwareCr0, VirtualCpu::kFirmwareCr0 | CR0_CD | CR0_NW, 0xFFFFFFFFULL};
  for (const uint64_t cr0 : values) {
    SCOPED_TRACE(::testing::Message() << "CR0 0x" << std::hex << cr0);
    VirtualCpu vcpu;
    vcpu.cr0 = cr0;
    uint64_t read = 0;
    ASSERT_TRUE(vcpu.run([&] { read = CpuReadCr0(); }));
    EXPECT_EQ(read, cr0);
    EXPECT_EQ(vcpu.log, (CpuEventLog{{CpuOp::ReadCr0, 0, cr0}}));
    EXPECT_EQ(vcpu.cr0, cr0);
  }
}

// CPUID does not fault: the routines' results are compared with the host's
// own, on one logical processor so that APIC IDs agree.
class CpuIdentification : public OnVirtualCpu {
 protected:
  // Binds the thread to the processor it is running on. CPUID leaf 1 and leaf 0x0B report the APIC
  // ID, so a migration between the tested call and the reference call would make correct results
  // differ.
  void SetUp() override {
    OnVirtualCpu::SetUp();
    // The old mask has to be saved before it is replaced, as TearDown puts it back.
    ASSERT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // Set only once the new mask is in place. GoogleTest calls TearDown even after a fatal failure
    // in SetUp, and without this flag an unfilled saved_ could be applied.
    pinned_ = true;
  }
  void TearDown() override {
    if (pinned_) {
      sched_setaffinity(0, sizeof saved_, &saved_);
    }
  }

  // The reference result, from the compiler's own CPUID macro and executed outside run().
  static CPUID_REGISTERS Host(uint32_t leaf, uint32_t subLeaf) {
    CPUID_REGISTERS r{};
    __cpuid_count(leaf, subLeaf, r.RegEax, r.RegEbx, r.RegEcx, r.RegEdx);
    return r;
  }

  // Compares register by register, so that a failure says which output operand is wrong.
  static void ExpectSame(const CPUID_REGISTERS &actual, const CPUID_REGISTERS &expected) {
    EXPECT_EQ(actual.RegEax, expected.RegEax);
    EXPECT_EQ(actual.RegEbx, expected.RegEbx);
    EXPECT_EQ(actual.RegEcx, expected.RegEcx);
    EXPECT_EQ(actual.RegEdx, expected.RegEdx);
  }

 private:
  cpu_set_t saved_{};
  bool pinned_ = false;
};

TEST_F(CpuIdentification, IdentifyMatchesTheHost) {
  // Leaves whose outputs do not depend on ECX.
  const uint32_t leaves[] = {0, 1, 0x80000000, 0x80000001, 0x80000002, 0x80000004};
  for (const uint32_t leaf : leaves) {
    SCOPED_TRACE(::testing::Message() << "leaf 0x" << std::hex << leaf);
    // Filled with a marker so that a register the routine forgets to store is noticed instead of
    // passing as zero.
    CPUID_REGISTERS actual{0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
    ASSERT_TRUE(cpu.run([&] { CpuIdentify(leaf, &actual); }));
    ExpectSame(actual, Host(leaf, 0));
  }
  // The virtual processor records no CPUID, so an empty log means that nothing it does record was
  // executed.
  EXPECT_TRUE(cpu.log.empty());
}

TEST_F(CpuIdentification, IdentifyWithoutRegistersExecutesAndStoresNothing) {
  // A store through the null pointer would fault and fail the run.
  ASSERT_TRUE(cpu.run([] {
    CpuIdentify(0, nullptr);
    CpuIdentify(1, nullptr);
  }));
  EXPECT_TRUE(cpu.log.empty());
}

// The output of these leaves depends on ECX, so a routine that left ECX unset or fixed would
// differ from the host on some sub-leaf.
TEST_F(CpuIdentification, SubLeafAndTopologyPassEcx) {
  const uint32_t subLeafLeaves[] = {0x4, 0x7, 0xB, 0xD};
  for (const uint32_t leaf : subLeafLeaves) {
    for (uint32_t subLeaf = 0; subLeaf < 3; subLeaf++) {
      SCOPED_TRACE(::testing::Message() << "leaf 0x" << std::hex << leaf << " sub-leaf " << subLeaf);
      CPUID_REGISTERS actual{};
      ASSERT_TRUE(cpu.run([&] { CpuIdentifySubLeaf(leaf, subLeaf, &actual); }));
      ExpectSame(actual, Host(leaf, subLeaf));
    }
  }
  for (uint32_t level = 0; level < 3; level++) {
    SCOPED_TRACE(::testing::Message() << "topology level " << level);
    CPUID_REGISTERS actual{};
    ASSERT_TRUE(cpu.run([&] { CpuIdentifyTopology(level, &actual); }));
    // CpuIdentifyTopology takes only a level; it must behave as leaf 0x0B with that level as the
    // sub-leaf.
    ExpectSame(actual, Host(0x0B, level));
  }
  EXPECT_TRUE(cpu.log.empty());
}

// RFLAGS cannot be moved to a general register directly, so it goes through the stack.
uint64_t HostFlags() {
  uint64_t flags;
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(flags));
  return flags;
}

// POPFQ replaces the whole register, so the current flags are read first and only ID is changed.
// The "cc" clobber tells the compiler that the arithmetic flags are rewritten.
void SetIdFlag(bool set) {
  const uint64_t flags = set ? HostFlags() | RFLAGS_ID : HostFlags() & ~RFLAGS_ID;
  __asm__ __volatile__("pushq %0\n\tpopfq" : : "r"(flags) : "cc");
}

TEST_F(Cpu, ReadFlagsReturnsRflags) {
  // The arithmetic flags change between any two reads; the rest must agree.
  constexpr uint64_t kArithmetic = 0x8D5;  // CF PF AF ZF SF OF
  // ID is toggled by the test, so a constant result fails.
  const bool originalId = (HostFlags() & RFLAGS_ID) != 0;
  for (const bool id : {true, false}) {
    SCOPED_TRACE(id ? "ID set" : "ID clear");
    uint64_t ours = 0;
    uint64_t theirs = 0;
    ASSERT_TRUE(cpu.run([&] {
      // Set inside the run, right before the two reads, so that both see the same ID value.
      SetIdFlag(id);
      ours = HostFlags();
      theirs = CpuReadFlags();
    }));
    EXPECT_EQ(theirs & ~kArithmetic, ours & ~kArithmetic) << std::hex << "0x" << theirs << " vs 0x" << ours;
    EXPECT_EQ((theirs & RFLAGS_ID) != 0, id);
    EXPECT_NE(theirs & RFLAGS_IF, 0u);  // user code always runs with IF set
  }
  // The flag belongs to the thread and outlives the test, so it is put back as it was found.
  SetIdFlag(originalId);
  EXPECT_TRUE(cpu.log.empty());
}

}  // namespace
