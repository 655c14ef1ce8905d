// The firmware test application's processor state (tests/firmware/
// ProcessorState.cpp) on the virtual processor: the values it may write are
// legal at every address width and range count, it changes MTRRs in the
// manuals' order, and it puts the firmware's state back.
#include <cstdint>
#include <map>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "cpu/ControlRegisters.h"
#include "cpu/Cpu.h"
#include "tests/emulated/OnVirtualCpu.h"
#include "tests/firmware/ProcessorState.h"

namespace {

constexpr uint64_t kFirmwareDefType = 0xC06;  // E, FE, default WB

// What the processor manuals allow, written out apart from the code under test.
bool LegalBase(uint64_t value, unsigned bits) {
  // The type sits in bits 7:0, where 2, 3 and everything above 6 are reserved; bits 11:8 must be
  // zero, and no bit may lie at or above the width. 0x80000106 has the good type 6 yet fails,
  // since 0x106 & 0xF00 is 0x100.
  const uint64_t type = value & 0xFF;
  const bool definedType = type == 0 || type == 1 || type == 4 || type == 5 || type == 6;
  return definedType && (value & 0xF00) == 0 && (value >> bits) == 0;
}
// 0x7FF covers bits 10:0 and leaves out bit 11, the valid flag, so a mask is legal with or without
// it.
bool LegalMask(uint64_t value, unsigned bits) { return (value & 0x7FF) == 0 && (value >> bits) == 0; }

// Sets by hand the globals that the code under test reads, so it has to run before Pattern, the
// legality checks or a write. They outlast a test, so each test sets its own. For 40 bits the
// address mask is 0xFFFFFFF000.
void SetProcessor(uint32_t vcnt, uint32_t bits) {
  mVcnt = vcnt;
  mPhysAddressBits = bits;
  mPhysAddressMask = ((1ULL << bits) - 1) & ~0xFFFULL;
}

// A processor with vcnt ranges holding the firmware's values.
VirtualCpu FirmwareProcessor(uint32_t vcnt) {
  VirtualCpu cpu;
  cpu.msrs[MSR_IA32_MTRRCAP] = 0x500 | vcnt;
  cpu.msrs[MSR_IA32_MTRR_DEF_TYPE] = kFirmwareDefType;
  for (uint32_t range = 0; range < vcnt; range++) {
    // Range 0 is [2 GiB, 4 GiB) UC on a 40-bit processor: ~(2 GiB - 1) cut to 40 bits is
    // 0xFF80000000, and 0x800 marks it valid. The other ranges are zero, hence disabled.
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
              EXPECT_TRUE(LegalBase(pattern.Base[range], bits))
                  << "range " << range << std::hex << " base 0x" << pattern.Base[range];
              EXPECT_TRUE(LegalMask(pattern.Mask[range], bits))
                  << "range " << range << std::hex << " mask 0x" << pattern.Mask[range];
              EXPECT_TRUE(IsLegalPhysBase(pattern.Base[range]) && IsLegalPhysMask(pattern.Mask[range]));
              if (range > 0) {
                EXPECT_NE(pattern.Base[range], pattern.Base[range - 1]) << "range " << range;
              }
            }
            // The first and last ranges cover everything whatever type and valid flag were asked
            // for: a mask with only the valid bit compares no address bits, and UC wins over any
            // overlapping type. With one range both indexes are 0.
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
    std::map<uint64_t, uint64_t> owner;  // base address -> block
    for (const uint64_t block : blocks) {
      const VariableMtrrs pattern = Pattern(block, MTRR_CACHE_WRITE_BACK, true);
      // Runs over ranges 1 to 18 of 20, so the five blocks must give 90 different addresses at
      // each width.
      for (uint32_t range = 1; range + 1 < mVcnt; range++) {
        const uint64_t address = pattern.Base[range] & ~0xFFFULL;
        // emplace keeps an entry that is already there: fresh is then false, and at points to the
        // block that took the address first.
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
  // The width decides the last address bit: 0xF80000006 >> 36 is 0 but 0x1000000006 >> 36 is 1,
  // and 0xFFFF000800 leaves 0xF at 36 bits but nothing at 40.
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

  // The whole log is compared, so an extra, missing or reordered event fails. The caches are
  // flushed before the MTRRs go off and again once they are back on, so no line cached under the
  // old types outlives the change.
  CpuEventLog expected = {{CpuOp::Cli},
                          {CpuOp::Wbinvd},
                          {CpuOp::Rdmsr, MSR_IA32_MTRR_DEF_TYPE, kFirmwareDefType},
                          {CpuOp::Wrmsr, MSR_IA32_MTRR_DEF_TYPE, kFirmwareDefType & ~MTRR_DEF_TYPE_ENABLE}};
  // The mask is written as 0 first: that clears the valid bit, so a new base never pairs with the
  // old mask as a live range.
  for (uint32_t range = 0; range < kRanges; range++) {
    expected.push_back({CpuOp::Wrmsr, MsrIa32MtrrPhysMask(range), 0});
    expected.push_back({CpuOp::Wrmsr, MsrIa32MtrrPhysBase(range), pattern.Base[range]});
    expected.push_back({CpuOp::Wrmsr, MsrIa32MtrrPhysMask(range), pattern.Mask[range]});
  }
  // The host runs user code with IF set, so the flag read is always "on".
  expected.insert(expected.end(),
                  {{CpuOp::Wrmsr, MSR_IA32_MTRR_DEF_TYPE, kFirmwareDefType}, {CpuOp::Wbinvd}, {CpuOp::Sti}});
  EXPECT_EQ(cpu.log, expected);
}

TEST_F(TestAppState, AValueIllegalAtThisWidthWritesNothing) {
  SetProcessor(2, 36);
  VirtualCpu cpu = FirmwareProcessor(2);
  VariableMtrrs state = Pattern(kFirstBlock, MTRR_CACHE_WRITE_BACK, true);
  // Only range 1 is bad; range 0 is legal here. The empty log shows that the refusal comes before
  // the first step, even before interrupts go off.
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
  const VirtualCpu firmware = cpu;
  // Both flags start at the opposite of the expected value, so neither check can pass unless the
  // code ran.
  bool before = true;
  bool after = false;
  ASSERT_TRUE(cpu.run([&] {
    // Has to come before the writes: the restore puts back what was saved here, and a later save
    // would keep the test's own values.
    SaveFirmwareState();
    (void)WriteVariableMtrrs(Pattern(kShortBlock, MTRR_CACHE_WRITE_THROUGH, true));
    CpuWriteMsr(MSR_IA32_MTRR_DEF_TYPE, 0);  // as a faulty driver might
    CpuDisableCaching();
    before = FirmwareStateRestored();
    RestoreFirmwareState();
    after = FirmwareStateRestored();
  }));
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
  EXPECT_EQ(cpu.msrs, firmware.msrs);
  // CR0 is not in the MSR map, so the caching state needs a check of its own.
  EXPECT_EQ(cpu.cr0, VirtualCpu::kFirmwareCr0);
}

}  // namespace
