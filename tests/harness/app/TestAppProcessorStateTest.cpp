// The firmware test application's processor state (harness/app/
// ProcessorState.cpp) on the virtual processor: the values it may write are
// legal at every address width and range count, it changes MTRRs in the
// manuals' order, and it puts the firmware's state back.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "cpu/ControlRegisters.h"
#include "cpu/Cpu.h"
#include "harness/app/ProcessorState.h"
#include "tests/support/OnVirtualCpu.h"

namespace {

constexpr uint64_t kFirmwareDefType = 0xC06;  // E, FE, default WB

// What the processor manuals allow, written out apart from the code under test.
bool LegalBase(uint64_t value, unsigned bits) {
  // Types 2, 3 and 7 and above are reserved, bits 11:8 must be zero, and so must everything at or
  // above the address width. At 36 bits, 0x1000000006 shifted right by 36 leaves 1, so it is
  // illegal.
  const uint64_t type = value & 0xFF;
  const bool definedType = type == 0 || type == 1 || type == 4 || type == 5 || type == 6;
  return definedType && (value & 0xF00) == 0 && (value >> bits) == 0;
}
// Bit 11 is the valid flag and may be set; bits 10:0 are reserved.
bool LegalMask(uint64_t value, unsigned bits) { return (value & 0x7FF) == 0 && (value >> bits) == 0; }

// Sets the globals that InitializeProcessorState would otherwise fill in, so a test can choose a
// width and range count without describing a CPUID. It must come before Pattern and the legality
// checks, which depend on them.
void SetProcessor(uint32_t vcnt, uint32_t bits) {
  mVcnt = vcnt;
  mPhysAddressBits = bits;
  mPhysAddressMask = ((1ULL << bits) - 1) & ~0xFFFULL;
}

// A processor with vcnt ranges holding the firmware's values.
VirtualCpu FirmwareProcessor(uint32_t vcnt) {
  VirtualCpu cpu;
  // The low byte is the range count; bits 8 and 10 announce fixed ranges and WC.
  cpu.msrs[MSR_IA32_MTRRCAP] = 0x500 | vcnt;
  cpu.msrs[MSR_IA32_MTRR_DEF_TYPE] = kFirmwareDefType;
  for (uint32_t range = 0; range < vcnt; range++) {
    // Range 0 is UC at 2 GiB, with a 2 GiB mask made for 40 address bits. The other ranges are
    // zero and so disabled.
    cpu.msrs[MsrIa32MtrrPhysBase(range)] = range == 0 ? 0x80000000 : 0;
    cpu.msrs[MsrIa32MtrrPhysMask(range)] = range == 0 ? 0xFF80000800 : 0;
  }
  return cpu;
}

using TestAppState = OnVirtualCpu;

TEST(TestAppPatterns, EveryValueIsLegalAndTwoRangesMakeAllMemoryUncacheable) {
  const uint32_t widths[] = {32, 36, 39, 40, 42, 46, 48, 52};
  const uint32_t rangeCounts[] = {1, 2, 8, 20};
  const uint64_t blocks[] = {0x000, kFirstBlock, kSecondBlock, kDecoyBlock, kShortBlock, kBaselineBlock};
  const uint8_t types[] = {MTRR_CACHE_UNCACHEABLE, MTRR_CACHE_WRITE_COMBINING, MTRR_CACHE_WRITE_THROUGH,
                           MTRR_CACHE_WRITE_PROTECTED, MTRR_CACHE_WRITE_BACK};
  for (const uint32_t bits : widths) {
    for (const uint32_t vcnt : rangeCounts) {
      SetProcessor(vcnt, bits);
      for (const uint64_t block : blocks) {
        for (const uint8_t type : types) {
          for (const bool valid : {true, false}) {
            SCOPED_TRACE(::testing::Message() << bits << " bits, " << vcnt << " ranges, block 0x" << std::hex << block
                                              << ", type " << int(type) << (valid ? ", valid" : ", disabled"));
            const VariableMtrrs pattern = Pattern(block, type, valid);
            for (uint32_t range = 0; range < vcnt; range++) {
              // Two separate judgements: the helpers above follow the manuals on their own, while
              // the checks further down ask the application's functions, which must agree.
              EXPECT_TRUE(LegalBase(pattern.Base[range], bits))
                  << "range " << range << std::hex << " base 0x" << pattern.Base[range];
              EXPECT_TRUE(LegalMask(pattern.Mask[range], bits))
                  << "range " << range << std::hex << " mask 0x" << pattern.Mask[range];
              EXPECT_TRUE(IsLegalPhysBase(pattern.Base[range]) && IsLegalPhysMask(pattern.Mask[range]));
              if (range > 0) {
                // Neighbours must differ, so a value written one register too far shows. With two
                // ranges both are covering ones of type UC, so it is their address bits that have
                // to differ.
                EXPECT_NE(pattern.Base[range], pattern.Base[range - 1]) << "range " << range;
              }
            }
            // The first and last ranges are UC with a mask of the valid bit alone, whatever type
            // and valid flag were asked for. No address bit is compared, so they match all memory,
            // and UC wins over any other type. With a single range, both names mean range 0.
            for (const uint32_t covering : {0U, vcnt - 1}) {
              EXPECT_EQ(pattern.Base[covering] & MTRR_PHYSBASE_TYPE_MASK, MTRR_CACHE_UNCACHEABLE);
              EXPECT_EQ(pattern.Mask[covering], MTRR_PHYSMASK_VALID) << "range " << covering << " covers everything";
            }
          }
        }
      }
    }
  }
}

// A range written from the wrong pattern shows: no two patterns share a base
// address in any range but the two that cover everything, even at 32 bits.
TEST(TestAppPatterns, TheScenariosPatternsStayApartAtEveryWidth) {
  const uint64_t blocks[] = {kFirstBlock, kSecondBlock, kDecoyBlock, kShortBlock, kBaselineBlock};
  for (const uint32_t bits : {32U, 36U, 52U}) {
    SetProcessor(20, bits);
    // If an address is already present, emplace keeps the old entry and returns it, so a failure
    // can name the block that had it first. Twenty ranges less the two covering ones give 18
    // addresses for each of five blocks, 90 that must all differ.
    std::map<uint64_t, uint64_t> owner;  // base address -> block
    for (const uint64_t block : blocks) {
      const VariableMtrrs pattern = Pattern(block, MTRR_CACHE_WRITE_BACK, true);
      for (uint32_t range = 1; range + 1 < mVcnt; range++) {
        const uint64_t address = pattern.Base[range] & ~0xFFFULL;
        const auto [at, fresh] = owner.emplace(address, block);
        EXPECT_TRUE(fresh) << bits << " bits: block 0x" << std::hex << block << " range " << std::dec << range
                           << " shares its base with block 0x" << std::hex << at->second;
      }
    }
  }
}

TEST(TestAppPatterns, LegalityFollowsTypesReservedBitsAndTheWidth) {
  struct Case {
    const char *what;
    uint64_t value;
    uint32_t bits;
    bool base;
    bool legal;
  };
  // The same mask, 0xFFFF000800, is tried at 36 and 40 bits: its bits 39:36 are illegal at the
  // first width and legal at the second. The other values each break a rule or sit just inside the
  // limits.
  const Case cases[] = {
      {"bit 63 in a base", 0x8000000000000000ULL, 52, true, false},
      {"type 0xFF and bits 11:8 in a base", 0x00000000FFFFFFFFULL, 52, true, false},
      {"bits 63:32 all set in a base", 0xFFFFFFFF00000000ULL, 52, true, false},
      {"reserved type 2", 0x80000002, 40, true, false},
      {"reserved type 7", 0x80000007, 40, true, false},
      {"bit 8 in a base", 0x80000106, 40, true, false},
      {"a WB base within 36 bits", 0xF80000006, 36, true, true},
      {"a base one bit past 36", 0x1000000006, 36, true, false},
      {"a 40-bit mask at 36 bits", 0xFFFF000800, 36, false, false},
      {"the same mask at 40 bits", 0xFFFF000800, 40, false, true},
      {"bit 0 in a mask", 0xFFFF000801, 40, false, false},
      {"valid alone: every address", 0x800, 36, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The width has to be set first, because the legality functions take it from the globals and
    // not as an argument.
    SetProcessor(8, c.bits);
    EXPECT_EQ(c.base ? IsLegalPhysBase(c.value) : IsLegalPhysMask(c.value), c.legal);
  }
}

TEST_F(TestAppState, WritesWithInterruptsOffCachesFlushedAndMtrrsDisabled) {
  constexpr uint32_t kRanges = 3;
  SetProcessor(kRanges, 40);
  VirtualCpu cpu = FirmwareProcessor(kRanges);
  const VariableMtrrs pattern = Pattern(kFirstBlock, MTRR_CACHE_WRITE_BACK, true);
  bool written = false;
  ASSERT_TRUE(cpu.run([&] { written = WriteVariableMtrrs(pattern); }));
  EXPECT_TRUE(written);

  // Interrupts go off first, so no handler runs while memory types are changing. The caches are
  // then written back and emptied, and IA32_MTRR_DEF_TYPE is read so that the value can be put
  // back; clearing E takes 0xC06 to 0x406.
  CpuEventLog expected = {{CpuOp::Cli},
                          {CpuOp::Wbinvd},
                          {CpuOp::Rdmsr, MSR_IA32_MTRR_DEF_TYPE, kFirmwareDefType},
                          {CpuOp::Wrmsr, MSR_IA32_MTRR_DEF_TYPE, kFirmwareDefType & ~MTRR_DEF_TYPE_ENABLE}};
  // Each mask is cleared before its base changes, so no range is valid with a new base and an old
  // mask. The final mask write turns the range on again.
  for (uint32_t range = 0; range < kRanges; range++) {
    expected.push_back({CpuOp::Wrmsr, MsrIa32MtrrPhysMask(range), 0});
    expected.push_back({CpuOp::Wrmsr, MsrIa32MtrrPhysBase(range), pattern.Base[range]});
    expected.push_back({CpuOp::Wrmsr, MsrIa32MtrrPhysMask(range), pattern.Mask[range]});
  }
  // The host runs user code with IF set, so the flag read is always "on".
  expected.insert(expected.end(),
                  {{CpuOp::Wrmsr, MSR_IA32_MTRR_DEF_TYPE, kFirmwareDefType}, {CpuOp::Wbinvd}, {CpuOp::Sti}});
  // Comparing the whole log rules out extra accesses as well as missing or misplaced ones.
  EXPECT_EQ(cpu.log, expected);
}

TEST_F(TestAppState, AValueIllegalAtThisWidthWritesNothing) {
  SetProcessor(2, 36);
  VirtualCpu cpu = FirmwareProcessor(2);
  VariableMtrrs state = Pattern(kFirstBlock, MTRR_CACHE_WRITE_BACK, true);
  // Range 0 stays legal and only range 1 is wrong. An empty log therefore means that all values
  // are checked before the first write, not each one just before its own.
  state.Mask[1] = 0xFFFF000800;  // a 40-bit mask
  bool written = true;
  ASSERT_TRUE(cpu.run([&] { written = WriteVariableMtrrs(state); }));
  EXPECT_FALSE(written);
  EXPECT_TRUE(cpu.log.empty());
}

TEST_F(TestAppState, RestorePutsBackRangesDefTypeAndCaching) {
  constexpr uint32_t kRanges = 4;
  SetProcessor(kRanges, 40);
  VirtualCpu cpu = FirmwareProcessor(kRanges);
  // A copy taken before the run, since the run changes cpu itself.
  const VirtualCpu firmware = cpu;
  // Both flags start at the value that would fail, so the expectations can't pass unless the code
  // inside the run has set them.
  bool before = true;
  bool after = false;
  ASSERT_TRUE(cpu.run([&] {
    // The state must be saved before the first change, as this is what RestoreFirmwareState later
    // writes back.
    SaveFirmwareState();
    (void)WriteVariableMtrrs(Pattern(kShortBlock, MTRR_CACHE_WRITE_THROUGH, true));
    CpuWriteMsr(MSR_IA32_MTRR_DEF_TYPE, 0);  // as a faulty driver might
    // Caching is turned off through CR0, which is not an MSR, so restoring the registers alone
    // would not be enough.
    CpuDisableCaching();
    before = FirmwareStateRestored();
    RestoreFirmwareState();
    after = FirmwareStateRestored();
  }));
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
  EXPECT_EQ(cpu.msrs, firmware.msrs);
  EXPECT_EQ(cpu.cr0, VirtualCpu::kFirmwareCr0);
}

// The application's own start-up on processors described by CPUID and their
// MSRs: InitializeProcessorState, then the save, write and restore paths.
constexpr uint32_t kAddressSizeLeaf = 0x80000008;
constexpr uint32_t kMaxRangeMsrs = 21;  // one past the record's 20, to see it never touched

// One processor as CPUID describes it. The name also becomes part of the test's name, so it may
// hold only letters and digits.
struct Processor {
  const char *what;
  uint32_t maxExtendedLeaf;  // CPUID 0x80000000 EAX
  uint32_t physBits;         // CPUID 0x80000008 EAX bits 7:0, where that leaf exists
};
// GoogleTest finds this overload by the argument's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const Processor &p, std::ostream *os) { *os << p.what; }

// The firmware's CR0 and interrupt flag.
struct FirmwareState {
  const char *what;
  uint64_t cr0;
  bool interrupts;
};
// CD alone and CD with NW are separate entries because restoring must bring back the exact CR0,
// not merely turn caching on or off.
const FirmwareState kFirmwareStates[] = {
    {"caching on, interrupts on", VirtualCpu::kFirmwareCr0, true},
    {"interrupts off", VirtualCpu::kFirmwareCr0, false},
    {"CD alone set", VirtualCpu::kFirmwareCr0 | CR0_CD, true},
    {"CD and NW set, interrupts off", VirtualCpu::kFirmwareCr0 | CR0_CD | CR0_NW, false},
};
// No ranges, a middling count, exactly the record's 20, one more than it holds, and the largest
// count the 8-bit field can report.
const uint32_t kRangeCounts[] = {0, 8, 20, 21, 255};

// The width the application takes: 36 bits without the leaf, else what it
// reports raised to 32 and cut to 52, the widths a processor with MTRRs has.
unsigned TrueWidth(const Processor &p) {
  // For example, 24 reported bits become 32, 57 become 52, and a highest leaf of 0x80000004 gives
  // 36.
  return p.maxExtendedLeaf >= kAddressSizeLeaf ? std::clamp(p.physBits, 32U, 52U) : 36;
}

VirtualCpu Described(const Processor &p, uint32_t vcnt, const FirmwareState &state) {
  VirtualCpu cpu;
  cpu.describeCpu = true;
  cpu.cpuid[0x1].edx = 1U << 12;  // MTRR
  cpu.cpuid[0x80000000].eax = p.maxExtendedLeaf;
  if (p.maxExtendedLeaf >= kAddressSizeLeaf) {
    // Bits 15:8 hold the linear address width. Filling them in catches code that takes the
    // register whole: for 36 bits it reads 0x3024.
    cpu.cpuid[kAddressSizeLeaf].eax = (48U << 8) | p.physBits;
  }
  cpu.cr0 = state.cr0;
  cpu.interruptsEnabled = state.interrupts;
  cpu.msrs[MSR_IA32_MTRRCAP] = 0x500 | vcnt;
  cpu.msrs[MSR_IA32_MTRR_DEF_TYPE] = kFirmwareDefType;
  // Each byte is one fixed range of type 6, WB. These registers are here so that the comparison of
  // all MSRs after the run would reveal a change to them.
  for (const uint32_t fixed : {MSR_IA32_MTRR_FIX64K_00000, MSR_IA32_MTRR_FIX16K_80000, MSR_IA32_MTRR_FIX16K_A0000}) {
    cpu.msrs[fixed] = 0x0606060606060606ULL;
  }
  for (uint32_t fixed = MSR_IA32_MTRR_FIX4K_C0000; fixed <= MSR_IA32_MTRR_FIX4K_F8000; fixed++) {
    cpu.msrs[fixed] = 0x0606060606060606ULL;
  }
  const uint64_t widthMask = ((1ULL << TrueWidth(p)) - 1) & ~0xFFFULL;
  // At most 21 ranges are modelled, even for a count of 255, as the application should stop at 20.
  // Range 20 gets a live value, WB at 1 GiB, so clearing or replacing it would show.
  for (uint32_t range = 0; range < std::min(vcnt, kMaxRangeMsrs); range++) {
    cpu.msrs[MsrIa32MtrrPhysBase(range)] = range == 0 ? 0x80000000 : range == 20 ? 0x40000006 : 0;
    // The mask covers 2 GiB at the width the application is expected to take, so the firmware's
    // own values are legal there: at 36 bits it is 0xF80000800.
    cpu.msrs[MsrIa32MtrrPhysMask(range)] = range == 0 || range == 20 ? (widthMask & ~0x7FFFFFFFULL) | 0x800 : 0;
  }
  return cpu;
}

bool IsRangeMsr(uint32_t index) {
  // Base and mask registers alternate, so the span up to the base of range 21 takes in the masks
  // as well.
  return index >= MsrIa32MtrrPhysBase(0) && index < MsrIa32MtrrPhysBase(kMaxRangeMsrs);
}

// Replays the log from the firmware's state: every MTRR write legal at the
// processor's width, made with interrupts off and IA32_MTRR_DEF_TYPE.E clear
// (or to IA32_MTRR_DEF_TYPE itself), and range 20 never touched.
void ExpectManualsSequence(const VirtualCpu &cpu, const FirmwareState &state, unsigned bits) {
  // Both variables follow the log from the firmware's starting state, so each write is judged by
  // what was in force at that moment.
  bool interrupts = state.interrupts;
  uint64_t defType = kFirmwareDefType;
  for (size_t at = 0; at < cpu.log.size(); at++) {
    const CpuEvent &e = cpu.log[at];
    SCOPED_TRACE(::testing::Message() << "event " << at << ": " << e);
    // Only Cli and Sti change the flag; any other event leaves it as it was.
    interrupts = e.op == CpuOp::Cli ? false : e.op == CpuOp::Sti ? true : interrupts;
    if (e.op != CpuOp::Wrmsr && e.op != CpuOp::Rdmsr) {
      continue;
    }
    // Checked before the reads are skipped, because range 20 must not even be read.
    EXPECT_FALSE(e.index == MsrIa32MtrrPhysBase(20) || e.index == MsrIa32MtrrPhysMask(20)) << "range 20";
    if (e.op != CpuOp::Wrmsr) {
      continue;
    }
    if (e.index == MSR_IA32_MTRR_DEF_TYPE) {
      // Besides a defined type, only E and FE (bits 11 and 10) may be set; 0xCFF is those two
      // together with the type byte.
      EXPECT_TRUE(LegalBase(e.value & 0xFF, bits) && (e.value & ~0xCFFULL) == 0);
      defType = e.value;
    } else if (IsRangeMsr(e.index)) {
      // Bases have even MSR numbers and masks odd ones, starting from 0x200, so the lowest bit
      // picks the rule.
      EXPECT_TRUE((e.index & 1) == 0 ? LegalBase(e.value, bits) : LegalMask(e.value, bits));
      EXPECT_EQ(defType & MTRR_DEF_TYPE_ENABLE, 0U) << "MTRRs enabled while a range changes";
    }
    // This stands outside the branches, so it holds for every WRMSR in the log, IA32_MTRR_DEF_TYPE
    // included.
    EXPECT_FALSE(interrupts) << "an MTRR written with interrupts on";
  }
}

// What a driver, or a firmware call such as StartImage, may leave changed.
void DisturbCr0(const FirmwareState &state) {
  // Every starting state is moved to a different combination of CD and NW, so
  // FirmwareStateRestored must notice. A fixed change would do nothing on a state that already had
  // it.
  if ((state.cr0 & CR0_CD) == 0) {
    CpuDisableCaching();  // CD and NW
  } else if ((state.cr0 & CR0_NW) == 0) {
    CpuEnableCaching();  // neither
  } else {
    CpuWriteCr0(state.cr0 & ~CR0_NW);  // CD alone
  }
}
void DisturbInterrupts(const FirmwareState &state) {
  // Always flips the flag, for the same reason as in DisturbCr0.
  if (state.interrupts) {
    CpuDisableInterrupts();
  } else {
    CpuEnableInterrupts();
  }
}

class TestAppStartup : public OnVirtualCpu, public ::testing::WithParamInterface<Processor> {};

TEST_P(TestAppStartup, TakesTheWidthAndRangesAsReportedAndPutsTheFirmwareStateBack) {
  const Processor &p = GetParam();
  const unsigned bits = TrueWidth(p);
  for (const uint32_t vcnt : kRangeCounts) {
    // Five counts and four states make 20 runs for each processor, each on a fresh virtual one so
    // that nothing carries over.
    for (const FirmwareState &state : kFirmwareStates) {
      SCOPED_TRACE(::testing::Message() << "VCNT " << vcnt << ", " << state.what);
      VirtualCpu vcpu = Described(p, vcnt, state);
      // Only the MSRs are copied; CR0 and the interrupt flag are compared with the state itself.
      const std::map<uint32_t, uint64_t> firmware = vcpu.msrs;
      bool hasMtrrs = false;
      bool wrote = false;
      bool typeSet = false;
      bool disturbedSeen = false;
      bool restored = false;
      ASSERT_TRUE(vcpu.run([&] {
        // The order matters: initializing finds the width and range count that saving and writing
        // go by, and saving has to precede the first write.
        hasMtrrs = ProcessorHasMtrrs();
        InitializeProcessorState();
        SaveFirmwareState();
        // The second write lands on ranges the first has already filled. With no ranges at all,
        // both calls must still report success.
        wrote = WriteVariableMtrrs(Baseline()) && WriteVariableMtrrs(Pattern(kFirstBlock, MTRR_CACHE_WRITE_BACK, true));
        typeSet = SetDefaultMemoryType(MTRR_CACHE_UNCACHEABLE);
        // Disturbed only after the writes, so it is RestoreFirmwareState that meets the changed
        // state. Where the firmware had interrupts off they are now on, and restoring has to turn
        // them off before it writes an MTRR.
        DisturbCr0(state);
        DisturbInterrupts(state);
        disturbedSeen = !FirmwareStateRestored();
        RestoreFirmwareState();
        restored = FirmwareStateRestored();
      }));
      EXPECT_TRUE(hasMtrrs);
      EXPECT_EQ(mPhysAddressBits, bits);
      EXPECT_EQ(mPhysAddressMask, ((1ULL << bits) - 1) & ~0xFFFULL);
      // Counts of 21 and 255 are cut to the 20 ranges the record can hold.
      EXPECT_EQ(mVcnt, std::min(vcnt, 20U));
      EXPECT_TRUE(wrote);
      EXPECT_TRUE(typeSet);
      // The final state can't show this write, because restoring undoes it. The log is searched
      // instead for 0xC06 with its type byte cleared, 0xC00.
      EXPECT_NE(std::find(vcpu.log.begin(), vcpu.log.end(),
                          CpuEvent{CpuOp::Wrmsr, MSR_IA32_MTRR_DEF_TYPE, kFirmwareDefType & ~0xFFULL}),
                vcpu.log.end())
          << "the default type set to UC with E and FE kept";
      ExpectManualsSequence(vcpu, state, bits);
      EXPECT_TRUE(disturbedSeen);
      EXPECT_TRUE(restored);
      // The whole map is compared, so the fixed ranges and range 20 count too.
      EXPECT_EQ(vcpu.msrs, firmware);
      EXPECT_EQ(vcpu.cr0, state.cr0);
      EXPECT_EQ(vcpu.interruptsEnabled, state.interrupts);
    }
  }
}

// The processors sit on both sides of each limit: widths below 32 and above 52, leaves beyond
// 0x80000008, and a highest leaf that stops short of it. The last argument names each test after
// its processor.
INSTANTIATE_TEST_SUITE_P(Processors, TestAppStartup,
                         ::testing::Values(Processor{"Leaf80000008Reports24BitsTaken32", kAddressSizeLeaf, 24},
                                           Processor{"Leaf80000008Reports32Bits", kAddressSizeLeaf, 32},
                                           Processor{"Leaf80000008Reports36Bits", kAddressSizeLeaf, 36},
                                           Processor{"Leaf80000008Reports39Bits", kAddressSizeLeaf, 39},
                                           Processor{"Leaf80000008Reports46Bits", kAddressSizeLeaf, 46},
                                           Processor{"Leaf80000008Reports52Bits", kAddressSizeLeaf, 52},
                                           Processor{"Leaf80000008Reports57BitsTaken52", kAddressSizeLeaf, 57},
                                           Processor{"HigherLeavesAnd40Bits", 0x80000021, 40},
                                           Processor{"HigherLeavesAnd32Bits", 0x80000021, 32},
                                           Processor{"NoAddressSizeLeaf", 0x80000004, 0},
                                           Processor{"NoExtendedLeafAtAll", 0x00000000, 0}),
                         [](const auto &info) { return std::string(info.param.what); });

// Each change alone is seen by the "restored" check and put back.
TEST_F(TestAppState, EachChangeAloneIsSeenAndPutBack) {
  struct Change {
    const char *what;
    // A plain function pointer is enough: the lambdas capture nothing, and DisturbCr0 and
    // DisturbInterrupts already have this signature.
    void (*make)(const FirmwareState &state);
  };
  // 0x406 is the firmware's 0xC06 with only E cleared, so the type and FE still match. The WP
  // entry leaves CD and NW alone, so it is seen only if more of CR0 is compared than the caching
  // bits.
  const Change changes[] = {
      {"a range", [](const FirmwareState &) { (void)WriteVariableMtrrs(Baseline()); }},
      {"the default type", [](const FirmwareState &) { (void)SetDefaultMemoryType(MTRR_CACHE_WRITE_THROUGH); }},
      {"IA32_MTRR_DEF_TYPE.E", [](const FirmwareState &) { CpuWriteMsr(MSR_IA32_MTRR_DEF_TYPE, 0x406); }},
      {"CR0", DisturbCr0},
      {"CR0.WP", [](const FirmwareState &state) { CpuWriteCr0(state.cr0 & ~CR0_WP); }},
      {"the interrupt flag", DisturbInterrupts},
  };
  const Processor p{"40 bits", kAddressSizeLeaf, 40};
  for (const FirmwareState &state : kFirmwareStates) {
    for (const Change &change : changes) {
      SCOPED_TRACE(::testing::Message() << state.what << ": " << change.what);
      VirtualCpu vcpu = Described(p, 8, state);
      const std::map<uint32_t, uint64_t> firmware = vcpu.msrs;
      bool seen = false;
      bool restored = false;
      ASSERT_TRUE(vcpu.run([&] {
        InitializeProcessorState();
        SaveFirmwareState();
        // The functions that write MTRRs put CR0 and the interrupt flag back themselves, so after
        // this line only the named item differs. A check that skipped that item would report the
        // state as restored.
        change.make(state);
        seen = !FirmwareStateRestored();
        RestoreFirmwareState();
        restored = FirmwareStateRestored();
      }));
      EXPECT_TRUE(seen);
      EXPECT_TRUE(restored);
      EXPECT_EQ(vcpu.msrs, firmware);
      EXPECT_EQ(vcpu.cr0, state.cr0);
      EXPECT_EQ(vcpu.interruptsEnabled, state.interrupts);
    }
  }
}

TEST_F(TestAppState, SetsTheDefaultTypeInTheManualsSequenceKeepingEAndFe) {
  struct Case {
    uint64_t firmware;
    uint8_t type;
    bool legal;
    uint64_t after;
  };
  // Only the low byte may change: 0x806 with WT becomes 0x804, FE staying clear, and 0x006 with UC
  // becomes 0x000, so E is not turned on where the firmware had it off. Reserved types leave the
  // register as it was.
  const Case cases[] = {
      {0xC06, MTRR_CACHE_UNCACHEABLE, true, 0xC00},
      {0x806, MTRR_CACHE_WRITE_THROUGH, true, 0x804},
      {0x006, MTRR_CACHE_UNCACHEABLE, true, 0x000},
      {0xC00, MTRR_CACHE_WRITE_BACK, true, 0xC06},
      {0xC06, 2, false, 0xC06},
      {0xC06, 7, false, 0xC06},
      {0xC06, 0xFF, false, 0xC06},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "0x" << c.firmware << " type 0x" << int(c.type));
    const Processor p{"40 bits", kAddressSizeLeaf, 40};
    VirtualCpu vcpu = Described(p, 8, kFirmwareStates[1]);
    vcpu.msrs[MSR_IA32_MTRR_DEF_TYPE] = c.firmware;
    // Starts as the opposite of what is expected, so the comparison fails if the call never sets
    // it.
    bool set = !c.legal;
    ASSERT_TRUE(vcpu.run([&] {
      InitializeProcessorState();
      // Initializing reads registers of its own; dropping those events lets the log be compared
      // from the first step of SetDefaultMemoryType.
      vcpu.log.clear();
      set = SetDefaultMemoryType(c.type);
    }));
    EXPECT_EQ(set, c.legal);
    EXPECT_EQ(vcpu.msrs[MSR_IA32_MTRR_DEF_TYPE], c.after);
    // A reserved type must be refused before any register is touched, even for reading. A legal
    // one is followed step by step: the register is read for the bits to keep, read again once
    // interrupts are off and caches flushed, written with E clear, and then written with the new
    // type. For 0xC06 and UC the two values written are 0x406 and 0xC00.
    if (!c.legal) {
      EXPECT_TRUE(vcpu.log.empty());
      continue;
    }
    // The firmware had interrupts off: they stay off.
    EXPECT_EQ(vcpu.log, (CpuEventLog{{CpuOp::Rdmsr, MSR_IA32_MTRR_DEF_TYPE, c.firmware},
                                     {CpuOp::Cli},
                                     {CpuOp::Wbinvd},
                                     {CpuOp::Rdmsr, MSR_IA32_MTRR_DEF_TYPE, c.firmware},
                                     {CpuOp::Wrmsr, MSR_IA32_MTRR_DEF_TYPE, c.firmware & ~MTRR_DEF_TYPE_ENABLE},
                                     {CpuOp::Wrmsr, MSR_IA32_MTRR_DEF_TYPE, c.after},
                                     {CpuOp::Wbinvd}}));
  }
}

}  // namespace
