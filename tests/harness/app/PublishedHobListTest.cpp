// The firmware's HOB list as the plan-at-boot run hands it to the driver:
// copied whole, the settings HOB right after the handoff HOB.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "harness/app/PublishedHobList.h"
#include "tests/support/HobListBuilder.h"
#include "tests/support/TestFixtures.h"

namespace {

// The GUID HOB's header, which includes the name, followed directly by the record. This is how
// much longer the copy is than the original.
constexpr UINTN kSettingsHobLength = sizeof(EFI_HOB_GUID_TYPE) + sizeof(VARIABLE_MTRR_SETTINGS);

class PublishedHobList : public ::testing::Test {
 protected:
  // A firmware's list: handoff, a resource, another GUID HOB, a settings
  // HOB of the firmware's own, a memory allocation, the end.
  void SetUp() override {
    // The firmware's own settings HOB sits behind another GUID HOB, so a search has to compare
    // names as well as HOB types to reach it.
    firmware.addHob(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE))
        .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, 0, 0x100000, 0x7FF00000)
        .addGuidHob(kOtherGuid, &kUntouched, sizeof kUntouched)
        .addGuidHob(kSettingsGuid, &stale, sizeof stale)
        .addHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48)
        .addEnd();
    // The builder records running out of room instead of stopping, so this must hold before any
    // test trusts the list.
    ASSERT_FALSE(firmware.overflowed());
    snapshot.assign(firmwareBuffer, firmwareBuffer + firmware.size());
  }

  const UINT8 *published(UINTN offset = 0) const { return copyBuffer + offset; }

  // Two different patterns, so that a comparison tells the published record from the firmware's.
  const VARIABLE_MTRR_SETTINGS settings = PatternSettings(1);
  const VARIABLE_MTRR_SETTINGS stale = PatternSettings(2);
  // HOBs are read in place through casts and hold 64-bit fields, hence the 8-byte alignment. The
  // buffer is declared ahead of its builder because members are initialized in order, and zeroing
  // it later would wipe anything the builder had written.
  alignas(8) UINT8 firmwareBuffer[1024] = {};
  HobListBuilder firmware{firmwareBuffer, sizeof firmwareBuffer};
  std::vector<UINT8> snapshot;
  alignas(8) UINT8 copyBuffer[2048] = {};
};

TEST_F(PublishedHobList, TheSettingsHobFollowsTheHandoffHobAndTheRestIsCopiedWhole) {
  UINTN size = 0;
  const EFI_HOB_GENERIC_HEADER *list =
      CopyHobListWithSettings(firmware.list(), settings, copyBuffer, sizeof copyBuffer, &size);
  ASSERT_EQ(list, reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(copyBuffer));
  ASSERT_EQ(size, firmware.size() + kSettingsHobLength);

  constexpr UINTN kHandoff = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  // The handoff HOB is compared only up to this field, its last. The field holds an address inside
  // the list, so it must differ in the copy.
  constexpr UINTN kEndPointer = offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList);
  EXPECT_EQ(std::memcmp(published(), snapshot.data(), kEndPointer), 0);
  const auto *handoff = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(copyBuffer);
  // The pointer has to name the end HOB of the copy, which is its last 8 bytes, and not the one in
  // the firmware's list.
  EXPECT_EQ(handoff->EfiEndOfHobList, reinterpret_cast<UINT64>(copyBuffer + size - sizeof(EFI_HOB_GENERIC_HEADER)));

  const auto *added = reinterpret_cast<const EFI_HOB_GUID_TYPE *>(published(kHandoff));
  EXPECT_EQ(added->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(added->Header.HobLength, kSettingsHobLength);
  EXPECT_EQ(std::memcmp(&added->Name, &kSettingsGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(std::memcmp(added + 1, &settings, sizeof settings), 0);

  // Everything after the handoff HOB moves up by exactly one settings HOB. The length compared
  // runs to the end of the snapshot, so the end HOB and the firmware's own settings HOB are
  // covered.
  EXPECT_EQ(
      std::memcmp(published(kHandoff + kSettingsHobLength), snapshot.data() + kHandoff, snapshot.size() - kHandoff), 0);
  EXPECT_EQ(snapshot, std::vector<UINT8>(firmwareBuffer, firmwareBuffer + firmware.size())) << "the original changed";
}

// The driver takes the first settings HOB: the published one, not the firmware's.
TEST_F(PublishedHobList, TheDriverFindsThePublishedRecordFirst) {
  UINTN size = 0;
  const EFI_HOB_GENERIC_HEADER *cursor =
      CopyHobListWithSettings(firmware.list(), settings, copyBuffer, sizeof copyBuffer, &size);
  ASSERT_NE(cursor, nullptr);
  const VOID *data = nullptr;
  UINTN dataSize = 0;
  // FindGuidHob moves the cursor past the HOB it finds, which is why the same call below goes on
  // to the next match.
  ASSERT_EQ(FindGuidHob(&cursor, &kSettingsGuid, &data, &dataSize), EFI_SUCCESS);
  EXPECT_EQ(dataSize, sizeof settings);
  EXPECT_EQ(std::memcmp(data, &settings, sizeof settings), 0);
  ASSERT_EQ(FindGuidHob(&cursor, &kSettingsGuid, &data, &dataSize), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(data, &stale, sizeof stale), 0) << "the firmware's own comes second";
}

TEST_F(PublishedHobList, AnEmptyListGetsTheSettingsHobAndAnEnd) {
  // Sixteen bytes hold the 8-byte end HOB with room to spare. With no handoff HOB to follow, the
  // settings HOB comes first.
  alignas(8) UINT8 emptyBuffer[16];
  HobListBuilder empty(emptyBuffer, sizeof emptyBuffer);
  empty.addEnd();
  UINTN size = 0;
  ASSERT_NE(CopyHobListWithSettings(empty.list(), settings, copyBuffer, sizeof copyBuffer, &size), nullptr);
  ASSERT_EQ(size, kSettingsHobLength + sizeof(EFI_HOB_GENERIC_HEADER));
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(published())->HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(published(kSettingsHobLength))->HobType,
            EFI_HOB_TYPE_END_OF_HOB_LIST);
}

TEST_F(PublishedHobList, ACopyThatDoesNotFitIsRefusedWithinItsBuffer) {
  const UINTN needed = firmware.size() + kSettingsHobLength;
  UINTN size = 0;
  // The capacities end the copy at different points: before anything, after the 56-byte handoff
  // HOB, after the settings HOB, and just short of the 8-byte end HOB.
  for (UINTN capacity : {UINTN{0}, UINTN{56}, UINTN{56 + kSettingsHobLength}, needed - 8}) {
    std::memset(copyBuffer, 0xA5, sizeof copyBuffer);
    EXPECT_EQ(CopyHobListWithSettings(firmware.list(), settings, copyBuffer, capacity, &size), nullptr) << capacity;
    // Only bytes from the capacity onward are checked, so a refused copy may leave a partial list
    // below it. Callers have to go by the null result.
    for (UINTN i = capacity; i < sizeof copyBuffer; i++) {
      ASSERT_EQ(copyBuffer[i], 0xA5) << "written past a capacity of " << capacity << " at " << i;
    }
  }
  // Exactly the needed size is accepted, which pins the limit from the other side.
  EXPECT_NE(CopyHobListWithSettings(firmware.list(), settings, copyBuffer, needed, &size), nullptr);
  EXPECT_EQ(size, needed);
}

TEST_F(PublishedHobList, AHobShorterThanItsHeaderStopsTheCopy) {
  alignas(8) UINT8 brokenBuffer[256];
  HobListBuilder broken(brokenBuffer, sizeof brokenBuffer);
  broken.addHob(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE)).addHob(EFI_HOB_TYPE_CPU, 16).addEnd();
  // The length is broken after building, because the builder writes a proper one. With a length of
  // 0 a walk would stay on this HOB forever, so the copy has to give up.
  reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(brokenBuffer + sizeof(EFI_HOB_HANDOFF_INFO_TABLE))->HobLength = 0;
  UINTN size = 0;
  EXPECT_EQ(CopyHobListWithSettings(broken.list(), settings, copyBuffer, sizeof copyBuffer, &size), nullptr);
}

}  // namespace
