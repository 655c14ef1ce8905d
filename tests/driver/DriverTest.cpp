/*
 * Runs the driver's entry point against a fake processor that logs each cache and MSR operation. A
 * test builds a HOB list, hangs it in a system table as a configuration table, sets MTRRCAP and
 * calls the entry point; the log and the final MSR values then show what was programmed. The fake
 * processor is one shared object, so it has to be reset before each run. The entry-point cases
 * shared with other processors are instantiated at the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "driver/VariableMtrrDriver.h"
#include "tests/support/HobListBuilder.h"
#include "tests/support/TestFixtures.h"
#include "tests/support/host/EntryPointSuite.h"
#include "tests/support/host/FakeCpu.h"
#include "tests/support/host/Hex.h"

namespace {

// A fresh fake processor whose MTRR MSRs hold their untouched values.
void ResetProcessor() {
  ResetFakeCpu();
  for (UINT32 msr = kMtrrMsrFirst; msr <= kMtrrMsrLast; msr++) {
    TheFakeCpu().msrs[msr] = UntouchedValue(msr);
  }
}

class Driver : public ::testing::Test {
 protected:
  void SetUp() override { ResetProcessor(); }

  void SetMtrrcap(uint64_t value) { TheFakeCpu().msrs[MSR_IA32_MTRRCAP] = value; }

  EFI_STATUS Run() { return VariableMtrrDriverEntryPoint(reinterpret_cast<EFI_HANDLE>(0x1234), &fixture.systemTable); }

  // The pass wrote exactly ranges 0 .. ranges-1 from settings and left
  // every other MSR as it was.
  void ExpectProgrammed(const VARIABLE_MTRR_SETTINGS &settings, uint64_t mtrrcap, unsigned ranges) {
    EXPECT_EQ(TheFakeCpu().log, ExpectedProgrammingLog(settings, mtrrcap, ranges));
    for (UINT32 msr = kMtrrMsrFirst; msr <= kMtrrMsrLast; msr++) {
      // MSRs come in pairs, base on the even number and mask on the odd one. Counting from 0x200,
      // MSR 0x203 gives 3 / 2 = 1, the mask of range 1.
      const UINT32 range = (msr - kMtrrMsrFirst) / 2;
      uint64_t expected = UntouchedValue(msr);
      if (range < ranges) {
        expected = msr % 2 == 0 ? settings.PhysBase[range] : settings.PhysMask[range];
      }
      EXPECT_EQ(TheFakeCpu().msrs[msr], expected) << "MSR " << Hex(msr);
    }
  }

  // Held as UINT64 so that the HOBs are 8-byte aligned. It must stay declared before hobs, whose
  // initializer takes its address and size.
  std::vector<UINT64> storage = std::vector<UINT64>(1024);
  HobListBuilder hobs{storage.data(), storage.size() * sizeof(UINT64)};
  SystemTableFixture fixture;
};

TEST_F(Driver, WithoutAHobListTouchesNothing) {
  struct Case {
    const char *what;
    bool otherTable;
    bool nullHobListEntry;
  };
  const Case cases[] = {
      {"no configuration entries", false, false},
      {"only other configuration tables", true, false},
      {"a HOB-list entry that points nowhere", true, true},
  };
  for (const Case &c : cases) {
    ResetProcessor();
    SystemTableFixture tables;
    int other = 0;
    if (c.otherTable) {
      ASSERT_TRUE(tables.addTable(kOtherGuid, &other));
    }
    if (c.nullHobListEntry) {
      ASSERT_TRUE(tables.addHobList(nullptr));
    }
    SetMtrrcap(0x508);
    EXPECT_EQ(VariableMtrrDriverEntryPoint(nullptr, &tables.systemTable), EFI_SUCCESS) << c.what;
    EXPECT_TRUE(TheFakeCpu().log.empty()) << c.what;
    // The global is set even when there is no HOB list to use.
    EXPECT_EQ(mSystemTable, &tables.systemTable) << c.what;
  }
}

TEST_F(Driver, WithoutASettingsHobTouchesNothing) {
  VARIABLE_MTRR_SETTINGS settings = PatternSettings();
  // Differs from the settings GUID only in the top bit of its last byte, so a comparison that
  // stops short would accept it. The payload is a full valid record, and a wrong match would
  // therefore show up as MSR writes.
  const EFI_GUID nearMiss = WithByteFlipped(kSettingsGuid, 15, 0x80);
  hobs.addHob(EFI_HOB_TYPE_HANDOFF, 56)
      .addGuidHob(nearMiss, &settings, sizeof settings)
      .addHob(EFI_HOB_TYPE_CPU, 16)
      .addEnd();
  ASSERT_FALSE(hobs.overflowed());
  ASSERT_TRUE(fixture.addHobList(hobs.list()));
  SetMtrrcap(0x508);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_TRUE(TheFakeCpu().log.empty());
}

TEST_F(Driver, UsesTheFirstSettingsHobInListOrder) {
  // The two records hold different patterns, so the values written tell which HOB was used.
  const VARIABLE_MTRR_SETTINGS first = PatternSettings(1);
  const VARIABLE_MTRR_SETTINGS second = PatternSettings(2);
  hobs.addHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, 40).addGuidHob(kSettingsGuid, &first, sizeof first);
  hobs.addHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48).addGuidHob(kSettingsGuid, &second, sizeof second).addEnd();
  ASSERT_FALSE(hobs.overflowed());
  ASSERT_TRUE(fixture.addHobList(hobs.list()));
  SetMtrrcap(0x508);
  EXPECT_EQ(Run(), EFI_SUCCESS);
  // VCNT is the low byte of MTRRCAP: 0x508 gives 8 ranges.
  ExpectProgrammed(first, 0x508, 8);
}

TEST_F(Driver, VcntEightIsOneFlushOneReadAndThirtyTwoWritesInRangeOrder) {
  const VARIABLE_MTRR_SETTINGS settings = PatternSettings();
  hobs.addGuidHob(kSettingsGuid, &settings, sizeof settings).addEnd();
  ASSERT_TRUE(fixture.addHobList(hobs.list()));
  SetMtrrcap(0x508);
  ASSERT_EQ(Run(), EFI_SUCCESS);

  const CpuEventLog &log = TheFakeCpu().log;
  // One WBINVD, one read of MTRRCAP and four writes for each of 8 ranges: 1 + 1 + 32.
  ASSERT_EQ(log.size(), 34u);
  EXPECT_EQ(log[0].op, CpuOp::Wbinvd);
  EXPECT_EQ(log[1], (CpuEvent{CpuOp::Rdmsr, MSR_IA32_MTRRCAP, 0x508}));
  // Each range is written mask, base, base, mask, and the next range lies two MSRs higher. Write 4
  // is order[0] + 2 = 0x203, the mask of range 1.
  const UINT32 order[4] = {0x201, 0x200, 0x200, 0x201};
  for (size_t i = 2; i < log.size(); i++) {
    EXPECT_EQ(log[i].op, CpuOp::Wrmsr);
    EXPECT_EQ(log[i].index, order[(i - 2) % 4] + 2 * ((i - 2) / 4)) << "write " << i - 2;
  }
  // Values written unchanged: a disabled range stays disabled.
  EXPECT_EQ(log[5].value & MTRR_PHYSMASK_VALID, 0u);
  // Entries 6 to 9 belong to range 1; the last two are its final base and mask, which must equal
  // the record.
  EXPECT_EQ(log[9].value, settings.PhysMask[1]);
  EXPECT_EQ(log[8].value, settings.PhysBase[1]);
}

TEST(LastVariableMtrrIndex, IsVcntMinusOneIn32Bits) {
  struct Case {
    uint64_t mtrrcap;
    UINT32 expected;
  };
  // Only the low byte counts. A VCNT of 0 wraps to 0xFFFFFFFF, which a caller must not take for a
  // valid index; all ones gives 255 - 1 = 254.
  const Case cases[] = {{0x508, 7}, {0x501, 0}, {0x500, 0xFFFFFFFF}, {0xFFFFFFFFFFFFFFFFULL, 254}};
  for (const Case &c : cases) {
    ResetFakeCpu();
    TheFakeCpu().msrs[MSR_IA32_MTRRCAP] = c.mtrrcap;
    EXPECT_EQ(LastVariableMtrrIndex(), c.expected) << std::hex << c.mtrrcap;
    EXPECT_EQ(TheFakeCpu().log, (CpuEventLog{{CpuOp::Rdmsr, MSR_IA32_MTRRCAP, c.mtrrcap}}));
  }
}

// The shared entry-point cases (EntryPointSuite.h), here on the fake processor.
void RunOnFakeCpu(EFI_SYSTEM_TABLE *systemTable, MsrFile *msrs, EFI_STATUS *status, CpuEventLog *log) {
  ResetFakeCpu();
  TheFakeCpu().msrs = *msrs;
  *status = VariableMtrrDriverEntryPoint(reinterpret_cast<EFI_HANDLE>(0x1234), systemTable);
  *log = TheFakeCpu().log;
  *msrs = TheFakeCpu().msrs;
}

const EntryPointProcessor kFakeCpu = {"the fake processor", RunOnFakeCpu};

// Pairs this processor with each shared case, so a case added to EntryPointCases() runs here
// without further changes.
INSTANTIATE_TEST_SUITE_P(FakeCpu, EntryPoint,
                         ::testing::Combine(::testing::Values(&kFakeCpu), ::testing::ValuesIn(EntryPointCases())),
                         EntryPointCaseName);

}  // namespace
