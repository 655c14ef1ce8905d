// The shipped image, loaded as firmware loads it and entered through its
// ms_abi entry point on the virtual processor: every instruction it executes
// against the HOB lists and processors of the table below.
#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "driver/VariableMtrrSettings.h"
#include "tests/emulated/OnVirtualCpu.h"
#include "tests/support/HobListBuilder.h"
#include "tests/support/TestFixtures.h"
#include "tests/support/linux/PeImage.h"

namespace {

enum class Hobs {
  kNoHobList,           // the configuration table holds another table only
  kNoSettingsHob,       // GUID HOBs of other names, one a byte away from the settings GUID
  kNoGuidHobAmongMany,  // thousands of HOBs and no GUID HOB at all
  kSettings,            // one settings HOB among a few others
  kSettingsTwice,       // two settings HOBs with different records
  kSettingsBehindMany,  // the settings HOB after thousands of other HOBs
};

// The expected ranges are the smallest of VCNT, the record's 20 slots and the whole mask slots
// that fit in the payload. Masks start at byte 168, so 168 + 8 * 3 + 4 bytes hold three whole
// slots, and the partial fourth is not used.
struct ImageCase {
  const char *name;
  Hobs hobs;
  uint64_t mtrrcap;
  uint16_t payloadSize;  // of the first settings HOB
  unsigned ranges;       // expected to be programmed
};

// Test names and failure messages show the case by its name.
void PrintTo(const ImageCase &c, std::ostream *out) { *out << c.name; }

constexpr uint16_t kFullPayload = sizeof(VARIABLE_MTRR_SETTINGS);
// Enough HOBs to make the image walk a long list, while still fitting in storage.
constexpr unsigned kManyHobs = 3000;

class ShippedImage : public OnVirtualCpuWithParam<ImageCase> {
 protected:
  void SetUp() override {
    OnVirtualCpu::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before the image is loaded.
    if (IsSkipped()) {
      return;
    }
    std::string error;
    image = PeImage::LoadFile(VARIABLE_MTRR_IMAGE_PATH, &error);
    ASSERT_NE(image, nullptr) << VARIABLE_MTRR_IMAGE_PATH << ": " << error;
  }

  // A record's bytes cut or padded (with 0xEE) to size.
  static std::vector<UINT8> Payload(const VARIABLE_MTRR_SETTINGS &settings, uint16_t size) {
    std::vector<UINT8> bytes(size, 0xEE);
    // Copies no more than the record holds. For a size of 400 the rest stays 0xEE, and programming
    // from that tail would show in the MSRs.
    std::copy_n(reinterpret_cast<const UINT8 *>(&settings), std::min<size_t>(size, sizeof settings), bytes.begin());
    return bytes;
  }

  // Cycles through four HOB types of different lengths, so the walk has to follow each HOB's own
  // length. With guidHobs, each fifth one is a GUID HOB of another name: 600 of 3000.
  void AddFiller(unsigned count, bool guidHobs) {
    const UINT16 types[] = {EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_MEMORY_ALLOCATION, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR,
                            EFI_HOB_TYPE_CPU};
    const UINT16 lengths[] = {56, 48, 48, 16};
    for (unsigned i = 0; i < count; i++) {
      if (guidHobs && i % 5 == 4) {
        const UINT64 data[2] = {i, ~UINT64{i}};
        hobs.addGuidHob(kOtherGuid, data, sizeof data);
      } else {
        hobs.addHob(types[i % 4], lengths[i % 4]);
      }
    }
  }

  // Only the first settings HOB gets the cut or padded payload. The decoys carry full records, so
  // that choosing one of them would program ranges the test does not expect.
  void BuildHobs(const ImageCase &c, const VARIABLE_MTRR_SETTINGS &first, const VARIABLE_MTRR_SETTINGS &second) {
    const std::vector<UINT8> payload = Payload(first, c.payloadSize);
    // Equal to the settings GUID except in byte 15, the last one, so the whole GUID has to be
    // compared.
    const EFI_GUID nearMiss = WithByteFlipped(kSettingsGuid, 15);
    switch (c.hobs) {
      case Hobs::kNoHobList:
        break;
      case Hobs::kNoSettingsHob:
        hobs.addHob(EFI_HOB_TYPE_HANDOFF, 56)
            .addGuidHob(kOtherGuid, &first, sizeof first)
            .addGuidHob(nearMiss, &first, sizeof first);
        break;
      case Hobs::kNoGuidHobAmongMany:
        AddFiller(kManyHobs, false);
        break;
      case Hobs::kSettings:
        // The second record sits under another GUID ahead of the real one; taking the first GUID
        // HOB whatever its name would program the wrong values.
        hobs.addHob(EFI_HOB_TYPE_HANDOFF, 56).addGuidHob(kOtherGuid, &second, sizeof second);
        hobs.addGuidHob(kSettingsGuid, payload.data(), c.payloadSize).addHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48);
        break;
      case Hobs::kSettingsTwice:
        hobs.addHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48).addGuidHob(kSettingsGuid, payload.data(), c.payloadSize);
        hobs.addHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48).addGuidHob(kSettingsGuid, &second, sizeof second);
        break;
      case Hobs::kSettingsBehindMany:
        AddFiller(kManyHobs, true);
        hobs.addGuidHob(kSettingsGuid, payload.data(), c.payloadSize);
        break;
    }
    // The list must be closed before its address goes into the table, as the end HOB is what stops
    // the walk.
    hobs.addEnd();
    ASSERT_FALSE(hobs.overflowed());
    int otherTable = 0;
    ASSERT_TRUE(tables.addTable(kOtherGuid, &otherTable));
    // Without a HOB list, the table still holds the other entry, so the search has something to
    // reject.
    if (c.hobs != Hobs::kNoHobList) {
      ASSERT_TRUE(tables.addHobList(hobs.list()));
    }
  }

  std::unique_ptr<PeImage> image;
  // 262,144 bytes. The 3000 filler HOBs average 42 bytes, about 126,000 in all, which leaves ample
  // room for the settings HOB. hobs points into this buffer, so it must be declared after it.
  std::vector<UINT64> storage = std::vector<UINT64>(size_t{32} * 1024);
  HobListBuilder hobs{storage.data(), storage.size() * sizeof(UINT64)};
  SystemTableFixture tables;
};

TEST_P(ShippedImage, ExecutesExactlyTheProgrammingPass) {
  const ImageCase &c = GetParam();
  const VARIABLE_MTRR_SETTINGS first = PatternSettings(1);
  const VARIABLE_MTRR_SETTINGS second = PatternSettings(2);
  BuildHobs(c, first, second);

  cpu.msrs[MSR_IA32_MTRRCAP] = c.mtrrcap;
  for (UINT32 msr = kMtrrMsrFirst; msr <= kMtrrMsrLast; msr++) {
    cpu.msrs[msr] = UntouchedValue(msr);
  }
  // Starts as a copy of every MSR set so far, so comparing the whole map also catches a changed
  // MTRRCAP or a write to an MSR that was not there before.
  std::map<uint32_t, uint64_t> expectedMsrs = cpu.msrs;
  for (UINT32 range = 0; range < c.ranges; range++) {
    expectedMsrs[MsrIa32MtrrPhysBase(range)] = first.PhysBase[range];
    expectedMsrs[MsrIa32MtrrPhysMask(range)] = first.PhysMask[range];
  }
  // Says whether a settings HOB exists, not whether ranges get programmed. With VCNT 0 or an empty
  // payload it is true while ranges is 0, and the expected log still comes from
  // ExpectedProgrammingLog.
  const bool found =
      c.hobs != Hobs::kNoHobList && c.hobs != Hobs::kNoSettingsHob && c.hobs != Hobs::kNoGuidHobAmongMany;
  const CpuEventLog expectedLog = found ? ExpectedProgrammingLog(first, c.mtrrcap, c.ranges) : CpuEventLog{};

  // Not EFI_SUCCESS, so the check below fails unless the entry point's result was stored.
  EFI_STATUS status = 0xBAD;
  const PeImage::EntryPoint entry = image->entryPoint();
  EFI_SYSTEM_TABLE *const systemTable = &tables.systemTable;
  ASSERT_TRUE(cpu.run([&] { status = entry(reinterpret_cast<EFI_HANDLE>(0x1234), systemTable); }))
      << "after " << ::testing::PrintToString(cpu.log);

  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(cpu.log, expectedLog);
  EXPECT_EQ(cpu.msrs, expectedMsrs);
  // Caching control and the interrupt flag must end as they were before the entry point ran.
  EXPECT_EQ(cpu.cr0, VirtualCpu::kFirmwareCr0);
  EXPECT_TRUE(cpu.interruptsEnabled);
}

// All cases but the VCNT ones use 0x508, 0x514 or 0x5FF, for 8, 20 or 255 ranges, so that either
// VCNT or the payload is the limit. One slot short of a full record under VCNT 20 gives 19; VCNT
// 21 with a full record is held to 20.
const ImageCase kCases[] = {
    {"NoHobList", Hobs::kNoHobList, 0x508, kFullPayload, 0},
    {"NoSettingsHob", Hobs::kNoSettingsHob, 0x508, kFullPayload, 0},
    {"NoGuidHobAmongThousands", Hobs::kNoGuidHobAmongMany, 0x508, kFullPayload, 0},
    {"Vcnt0", Hobs::kSettings, 0x500, kFullPayload, 0},
    {"Vcnt1", Hobs::kSettings, 0x501, kFullPayload, 1},
    {"Vcnt8", Hobs::kSettings, 0x508, kFullPayload, 8},
    {"Vcnt20", Hobs::kSettings, 0x514, kFullPayload, 20},
    {"Vcnt21", Hobs::kSettings, 0x515, kFullPayload, 20},
    {"Vcnt255", Hobs::kSettings, 0x5FF, kFullPayload, 20},
    {"MtrrcapUpperBitsSetVcnt8", Hobs::kSettings, 0xFFFFFFFFFFFFFF08ULL, kFullPayload, 8},
    {"MtrrcapUpperBitsSetVcnt0", Hobs::kSettings, 0xFFFFFFFFFFFFFF00ULL, kFullPayload, 0},
    {"EmptyPayload", Hobs::kSettings, 0x508, 0, 0},
    {"PayloadShortOfTheMasks", Hobs::kSettings, 0x508, 160, 0},
    {"PayloadOfBasesOnly", Hobs::kSettings, 0x508, 168, 0},
    {"PayloadWithOneMaskSlot", Hobs::kSettings, 0x508, 176, 1},
    {"PayloadWithThreeMaskSlotsAndAPart", Hobs::kSettings, 0x508, 168 + 8 * 3 + 4, 3},
    {"PayloadOneSlotShortVcnt20", Hobs::kSettings, 0x514, kFullPayload - 8, 19},
    {"PayloadLongerThanTheRecordVcnt255", Hobs::kSettings, 0x5FF, 400, 20},
    {"TwoSettingsHobsFirstWins", Hobs::kSettingsTwice, 0x508, kFullPayload, 8},
    {"TwoSettingsHobsShortFirstWins", Hobs::kSettingsTwice, 0x508, 176, 1},
    {"SettingsBehindThousandsOfHobs", Hobs::kSettingsBehindMany, 0x508, kFullPayload, 8},
};

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, which binds the name column of the table.
INSTANTIATE_TEST_SUITE_P(Entry, ShippedImage, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ImageCase> &info) { return std::string(info.param.name); });

}  // namespace
