/*
 * Turns each case into a HOB list, a configuration table and a set of MSR values, runs the entry
 * point on the processor under test, and compares status, event log and MSRs with what the case
 * predicts. The predicted values come from the first settings record; the second is a decoy that
 * must not reach an MSR. The test body owns the HOB storage and the tables, so they outlive the
 * run that reads them.
 */
#include "tests/support/host/EntryPointSuite.h"

#include <algorithm>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "driver/VariableMtrrSettings.h"
#include "tests/support/HobListBuilder.h"
#include "tests/support/TestFixtures.h"

namespace {

constexpr uint16_t kFullPayload = sizeof(VARIABLE_MTRR_SETTINGS);
constexpr unsigned kManyHobs = 3000;

// A record's bytes cut or padded (with 0xEE) to size.
std::vector<UINT8> Payload(const VARIABLE_MTRR_SETTINGS &settings, uint16_t size) {
  // The filler makes bytes past the record recognizable: a slot taken from there would be
  // programmed as 0xEEEEEEEEEEEEEEEE. Size 176 keeps the record's first 176 bytes, size 400 keeps
  // it whole and adds filler, and size 0 gives an empty vector.
  std::vector<UINT8> bytes(size, 0xEE);
  std::copy_n(reinterpret_cast<const UINT8 *>(&settings), std::min<size_t>(size, sizeof settings), bytes.begin());
  return bytes;
}

void AddFiller(HobListBuilder &hobs, unsigned count, bool guidHobs) {
  const UINT16 types[] = {EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_MEMORY_ALLOCATION, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                          EFI_HOB_TYPE_CPU};
  const UINT16 lengths[] = {56, 48, 48, 16};
  for (unsigned i = 0; i < count; i++) {
    // One HOB in five is a GUID HOB, so 3000 HOBs hold 600 of them, and the search has to pass
    // many GUIDs that do not match.
    if (guidHobs && i % 5 == 4) {
      const UINT64 data[2] = {i, ~UINT64{i}};
      hobs.addGuidHob(kOtherGuid, data, sizeof data);
    } else {
      hobs.addHob(types[i % 4], lengths[i % 4]);
    }
  }
}

void BuildHobs(const EntryPointCase &c, const VARIABLE_MTRR_SETTINGS &first, const VARIABLE_MTRR_SETTINGS &second,
               HobListBuilder &hobs, SystemTableFixture &tables) {
  const std::vector<UINT8> payload = Payload(first, c.payloadSize);
  // Byte 15 is the last of the GUID, so a comparison that stops early takes this HOB for the
  // settings.
  const EFI_GUID nearMiss = WithByteFlipped(kSettingsGuid, 15);
  switch (c.hobs) {
    case HobShape::kNoHobList:
      break;
    case HobShape::kNoSettingsHob:
      hobs.addHob(EFI_HOB_TYPE_HANDOFF, 56)
          .addGuidHob(kOtherGuid, &first, sizeof first)
          .addGuidHob(nearMiss, &first, sizeof first);
      break;
    case HobShape::kNoGuidHobAmongMany:
      AddFiller(hobs, kManyHobs, false);
      break;
    case HobShape::kSettings:
      // The decoy record comes first, under another GUID: a driver that took the first GUID HOB
      // would program the wrong values.
      hobs.addHob(EFI_HOB_TYPE_HANDOFF, 56).addGuidHob(kOtherGuid, &second, sizeof second);
      hobs.addGuidHob(kSettingsGuid, payload.data(), c.payloadSize).addHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48);
      break;
    case HobShape::kSettingsTwice:
      hobs.addHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48).addGuidHob(kSettingsGuid, payload.data(), c.payloadSize);
      hobs.addHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48).addGuidHob(kSettingsGuid, &second, sizeof second);
      break;
    case HobShape::kSettingsBehindMany:
      AddFiller(hobs, kManyHobs, true);
      hobs.addGuidHob(kSettingsGuid, payload.data(), c.payloadSize);
      break;
  }
  hobs.addEnd();
  ASSERT_FALSE(hobs.overflowed());
  // Static, so that the address put in the table stays valid after this function returns.
  static int otherTable = 0;
  ASSERT_TRUE(tables.addTable(kOtherGuid, &otherTable));
  if (c.hobs != HobShape::kNoHobList) {
    ASSERT_TRUE(tables.addHobList(hobs.list()));
  }
}

}  // namespace

// Exactly WBINVD, the IA32_MTRRCAP read and four writes per range, and no
// MSR changed but the programmed ranges; nothing at all without the HOB.
TEST_P(EntryPoint, ExecutesExactlyTheProgrammingPass) {
  const EntryPointProcessor &processor = *std::get<0>(GetParam());
  const EntryPointCase &c = std::get<1>(GetParam());
  const VARIABLE_MTRR_SETTINGS first = PatternSettings(1);
  const VARIABLE_MTRR_SETTINGS second = PatternSettings(2);
  std::vector<UINT64> storage(size_t{32} * 1024);
  HobListBuilder hobs(storage.data(), storage.size() * sizeof(UINT64));
  SystemTableFixture tables;
  BuildHobs(c, first, second, hobs, tables);
  // An ASSERT in BuildHobs returns from BuildHobs only, so its failure has to be checked for here.
  if (HasFatalFailure()) {
    return;
  }

  MsrFile msrs{{MSR_IA32_MTRRCAP, c.mtrrcap}};
  for (uint32_t msr = kMtrrMsrFirst; msr <= kMtrrMsrLast; msr++) {
    msrs[msr] = UntouchedValue(msr);
  }
  // Ranges from c.ranges up keep their untouched values. Comparing maps compares keys too, so an
  // MSR the run adds also fails the test.
  MsrFile expectedMsrs = msrs;
  for (uint32_t range = 0; range < c.ranges; range++) {
    expectedMsrs[MsrIa32MtrrPhysBase(range)] = first.PhysBase[range];
    expectedMsrs[MsrIa32MtrrPhysMask(range)] = first.PhysMask[range];
  }
  const bool found =
      c.hobs != HobShape::kNoHobList && c.hobs != HobShape::kNoSettingsHob && c.hobs != HobShape::kNoGuidHobAmongMany;
  // Without a settings HOB not even WBINVD is expected. With one, zero ranges still leave two
  // events, and eight ranges give 2 + 4 * 8 = 34.
  const CpuEventLog expectedLog = found ? ExpectedProgrammingLog(first, c.mtrrcap, c.ranges) : CpuEventLog{};

  // Differs from EFI_SUCCESS, so a run that stores no status fails.
  EFI_STATUS status = 0xBAD;
  CpuEventLog log;
  processor.run(&tables.systemTable, &msrs, &status, &log);
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(log, expectedLog);
  EXPECT_EQ(msrs, expectedMsrs);
}

// The low byte of mtrrcap is VCNT: 0x515 gives 21, capped at 20. Masks start at byte 168, so 196
// payload bytes hold (196 - 168) / 8 = 3 whole slots, and 400 would hold 29, again capped at 20.
const std::vector<EntryPointCase> &EntryPointCases() {
  static const std::vector<EntryPointCase> cases = {
      {"NoHobList", HobShape::kNoHobList, 0x508, kFullPayload, 0},
      {"NoSettingsHob", HobShape::kNoSettingsHob, 0x508, kFullPayload, 0},
      {"NoGuidHobAmongThousands", HobShape::kNoGuidHobAmongMany, 0x508, kFullPayload, 0},
      // n = min(VCNT, 20, whole mask slots in the payload).
      {"Vcnt0", HobShape::kSettings, 0x500, kFullPayload, 0},
      {"Vcnt1", HobShape::kSettings, 0x501, kFullPayload, 1},
      {"Vcnt8", HobShape::kSettings, 0x508, kFullPayload, 8},
      {"Vcnt20", HobShape::kSettings, 0x514, kFullPayload, 20},
      {"Vcnt21", HobShape::kSettings, 0x515, kFullPayload, 20},
      {"Vcnt255", HobShape::kSettings, 0x5FF, kFullPayload, 20},
      {"MtrrcapUpperBitsSetVcnt8", HobShape::kSettings, 0xFFFFFFFFFFFFFF08ULL, kFullPayload, 8},
      {"MtrrcapUpperBitsSetVcnt0", HobShape::kSettings, 0xFFFFFFFFFFFFFF00ULL, kFullPayload, 0},
      {"EmptyPayload", HobShape::kSettings, 0x508, 0, 0},
      {"PayloadShortOfTheMasks", HobShape::kSettings, 0x508, 160, 0},
      {"PayloadOfBasesOnly", HobShape::kSettings, 0x508, 168, 0},
      {"PayloadWithOneMaskSlot", HobShape::kSettings, 0x508, 176, 1},
      {"PayloadWithThreeMaskSlots", HobShape::kSettings, 0x508, 168 + 8 * 3, 3},
      {"PayloadWithThreeMaskSlotsAndAPart", HobShape::kSettings, 0x508, 168 + 8 * 3 + 4, 3},
      {"PayloadOneSlotShortVcnt20", HobShape::kSettings, 0x514, kFullPayload - 8, 19},
      {"PayloadLongerThanTheRecordVcnt255", HobShape::kSettings, 0x5FF, 400, 20},
      {"TwoSettingsHobsFirstWins", HobShape::kSettingsTwice, 0x508, kFullPayload, 8},
      {"TwoSettingsHobsShortFirstWins", HobShape::kSettingsTwice, 0x508, 176, 1},
      {"SettingsBehindThousandsOfHobs", HobShape::kSettingsBehindMany, 0x508, kFullPayload, 8},
  };
  return cases;
}

// The result becomes part of the test's name, so case names must be unique and free of spaces and
// punctuation.
std::string EntryPointCaseName(const ::testing::TestParamInfo<EntryPointParam> &info) {
  return std::get<1>(info.param).name;
}

void PrintTo(const EntryPointCase &c, std::ostream *out) { *out << c.name; }

void PrintTo(const EntryPointProcessor *processor, std::ostream *out) { *out << processor->name; }
