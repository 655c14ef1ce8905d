/*
 * Checks GUID comparison, the globals that record the system table, the configuration table lookup
 * and the walk through a HOB list. The lookup takes no system table argument and works from the
 * recorded globals, so its fixture initializes them before each test. The HOB tests share a list
 * built in memory, whose recorded byte offsets serve as the expected results. The two lookups
 * treat failure differently: the configuration lookup clears its result, while the HOB search
 * leaves its data and size outputs alone but moves the cursor to the end HOB.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firmware/FirmwareTables.h"
#include "tests/support/HobListBuilder.h"
#include "tests/support/TestFixtures.h"

namespace {

TEST(GuidsEqual, ComparesAllSixteenBytes) {
  EXPECT_EQ(GuidsEqual(&kSettingsGuid, &kSettingsGuid), TRUE);
  // Equal content at another address, so comparing the pointers alone would not pass.
  const EFI_GUID copy = kSettingsGuid;
  EXPECT_EQ(GuidsEqual(&kSettingsGuid, &copy), TRUE);
  // Each byte is flipped in turn and tried in both argument orders, so a comparison that skips a
  // byte fails.
  for (int byte = 0; byte < 16; byte++) {
    const EFI_GUID nearMiss = WithByteFlipped(kSettingsGuid, byte);
    EXPECT_EQ(GuidsEqual(&kSettingsGuid, &nearMiss), FALSE) << "byte " << byte;
    EXPECT_EQ(GuidsEqual(&nearMiss, &kSettingsGuid), FALSE) << "byte " << byte;
  }
}

TEST(GuidsEqual, NeedsNoAlignment) {
  // Offsets 1 and 19 put neither copy on a 4-byte boundary, and misalign the two differently. They
  // end at 17 and 35, within the 40 bytes.
  alignas(8) UINT8 bytes[40] = {};
  std::memcpy(bytes + 1, &kSettingsGuid, 16);
  std::memcpy(bytes + 19, &kSettingsGuid, 16);
  EXPECT_EQ(GuidsEqual(reinterpret_cast<const EFI_GUID *>(bytes + 1), reinterpret_cast<const EFI_GUID *>(bytes + 19)),
            TRUE);
}

TEST(GuidsEqual, RegistryFormIsLittleEndianInItsFirstThreeGroups) {
  // The first three groups are integers, stored low byte first on x86; the last eight bytes keep
  // their written order. Comparing raw memory catches a swapped group, which comparing the
  // constant with itself cannot.
  const UINT8 expected[16] = {0xF9, 0x7A, 0xC5, 0x15, 0xB3, 0x1D, 0xB7, 0x4C,
                              0x81, 0x2B, 0x71, 0xC2, 0x9B, 0xC3, 0x80, 0x37};
  EXPECT_EQ(std::memcmp(&kSettingsGuid, expected, 16), 0);
  const UINT8 hobList[16] = {0x4C, 0xF2, 0x39, 0x77, 0xD7, 0x93, 0xD4, 0x11,
                             0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D};
  EXPECT_EQ(std::memcmp(&kHobListGuid, hobList, 16), 0);
}

class ModuleGlobals : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitializeModuleGlobals(nullptr, &fixture.systemTable), EFI_SUCCESS); }
  SystemTableFixture fixture;
  int tables[3] = {};
};

TEST_F(ModuleGlobals, RecordsTheSystemTableAndItsServiceTables) {
  SystemTableFixture other;
  // These addresses are only compared as values. They differ from each other, so swapped globals
  // would show.
  other.systemTable.BootServices = reinterpret_cast<EFI_BOOT_SERVICES *>(0x1000);
  other.systemTable.RuntimeServices = reinterpret_cast<EFI_RUNTIME_SERVICES *>(0x2000);
  ASSERT_EQ(InitializeModuleGlobals(reinterpret_cast<EFI_HANDLE>(0x99), &other.systemTable), EFI_SUCCESS);
  EXPECT_EQ(mSystemTable, &other.systemTable);
  EXPECT_EQ(mBootServices, other.systemTable.BootServices);
  EXPECT_EQ(mRuntimeServices, other.systemTable.RuntimeServices);
}

TEST_F(ModuleGlobals, EmptyConfigurationTableClearsTheResult) {
  // Starts non-null, so the null below proves that a failed lookup wrote it.
  VOID *table = &tables[0];
  EXPECT_EQ(FindConfigurationTable(&kHobListGuid, &table), EFI_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
}

TEST_F(ModuleGlobals, ConfigurationLookupTakesTheFirstMatch) {
  ASSERT_TRUE(fixture.addTable(kOtherGuid, &tables[0]));
  ASSERT_TRUE(fixture.addTable(kHobListGuid, &tables[1]));
  ASSERT_TRUE(fixture.addTable(kHobListGuid, &tables[2]));
  VOID *table = nullptr;
  EXPECT_EQ(FindConfigurationTable(&kHobListGuid, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &tables[1]);
  EXPECT_EQ(FindConfigurationTable(&kOtherGuid, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &tables[0]);

  // Only the last byte differs from a GUID that is present, so a lookup that compares fewer than
  // 16 bytes would wrongly succeed.
  const EFI_GUID nearMiss = WithByteFlipped(kHobListGuid, 15);
  table = &tables[0];
  EXPECT_EQ(FindConfigurationTable(&nearMiss, &table), EFI_NOT_FOUND);
  EXPECT_EQ(table, nullptr);
}

// A list with a resource HOB, a GUID HOB of another name, the settings HOB,
// a memory HOB and a second settings HOB; offsets are recorded as it is built.
class HobList : public ::testing::Test {
 protected:
  void SetUp() override {
    const UINT8 first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const UINT8 second[16] = {9};
    // Each offset is taken before its HOB is added, so it marks that HOB's start. A GUID HOB is 24
    // bytes of header and name plus its payload, which gives other 48, settings1 80, memory 112,
    // settings2 152 and end 192.
    builder.addHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48);
    other = builder.size();
    builder.addGuidHob(WithByteFlipped(kSettingsGuid, 15), first, sizeof first);
    settings1 = builder.size();
    builder.addGuidHob(kSettingsGuid, first, sizeof first);
    memory = builder.size();
    builder.addHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, 40);
    settings2 = builder.size();
    builder.addGuidHob(kSettingsGuid, second, sizeof second);
    end = builder.size();
    builder.addEnd();
    ASSERT_FALSE(builder.overflowed());
  }

  // UINT64 elements give the HOBs their 8-byte alignment. Must stay declared before builder, which
  // takes its pointer while the members are initialized in order.
  std::vector<UINT64> storage = std::vector<UINT64>(64);
  HobListBuilder builder{storage.data(), storage.size() * sizeof(UINT64)};
  UINTN other = 0, settings1 = 0, memory = 0, settings2 = 0, end = 0;
};

TEST_F(HobList, NextHobOfTypeStopsAtTheFirstMatchOrHandsBackItsStart) {
  struct Case {
    const char *what;
    UINT16 type;
    UINTN start;
    UINTN expected;
  };
  // A result equal to the start can mean a match or none, so a caller has to check the type of
  // what comes back. Searching for a resource HOB from 112 returns 112, a memory HOB, because the
  // only resource HOB lies behind it at 0.
  const Case cases[] = {
      {"from another type, the next GUID HOB", EFI_HOB_TYPE_GUID_EXTENSION, 0, other},
      {"a GUID HOB at the start is itself the match", EFI_HOB_TYPE_GUID_EXTENSION, other, other},
      {"a later GUID HOB", EFI_HOB_TYPE_GUID_EXTENSION, memory, settings2},
      {"a type found later", EFI_HOB_TYPE_MEMORY_ALLOCATION, other, memory},
      {"no later match: the start comes back", EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, memory, memory},
      {"start on the end HOB", EFI_HOB_TYPE_GUID_EXTENSION, end, end},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(NextHobOfType(c.type, builder.at(c.start)), builder.at(c.expected)) << c.what;
  }
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, nullptr), nullptr);
}

TEST_F(HobList, FindGuidHobWalksMatchesInOrderAndStopsOnTheEnd) {
  const EFI_HOB_GENERIC_HEADER *cursor = builder.list();
  const VOID *data = nullptr;
  UINTN size = 0;

  // From offset 0 the search passes the near miss at 48 and stops at 80: the data is at 104, the
  // size is 32 - 24 = 8, and the cursor moves to 112. That lets the next call go on without
  // finding the same HOB again.
  ASSERT_EQ(FindGuidHob(&cursor, &kSettingsGuid, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(data, reinterpret_cast<const UINT8 *>(builder.at(settings1)) + 24);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(cursor, builder.at(memory)) << "cursor just past the found HOB";

  ASSERT_EQ(FindGuidHob(&cursor, &kSettingsGuid, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(data, reinterpret_cast<const UINT8 *>(builder.at(settings2)) + 24);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(cursor, builder.at(end));

  const VOID *const lastData = data;
  EXPECT_EQ(FindGuidHob(&cursor, &kSettingsGuid, &data, &size), EFI_NOT_FOUND);
  EXPECT_EQ(cursor, builder.at(end));
  EXPECT_EQ(data, lastData) << "out-parameters are written only on success";
  EXPECT_EQ(size, 16u);
}

TEST_F(HobList, FindGuidHobFromACursorOnTheWantedHobFindsIt) {
  const EFI_HOB_GENERIC_HEADER *cursor = builder.at(settings2);
  const VOID *data = nullptr;
  // The size output is optional, so null is accepted here; the data output is not.
  ASSERT_EQ(FindGuidHob(&cursor, &kSettingsGuid, &data, nullptr), EFI_SUCCESS);
  EXPECT_EQ(data, reinterpret_cast<const UINT8 *>(builder.at(settings2)) + 24);
  EXPECT_EQ(cursor, builder.at(end));
}

TEST_F(HobList, FindGuidHobWithoutAMatchLeavesTheCursorOnTheEnd) {
  const EFI_HOB_GENERIC_HEADER *cursor = builder.list();
  const VOID *data = &storage;
  UINTN size = 12345;
  EXPECT_EQ(FindGuidHob(&cursor, &kOtherGuid, &data, &size), EFI_NOT_FOUND);
  // A failed search still uses up the cursor, so another search of the whole list has to start
  // from its head again.
  EXPECT_EQ(cursor, builder.at(end));
  EXPECT_EQ(data, &storage);
  EXPECT_EQ(size, 12345u);
}

TEST_F(HobList, FindGuidHobRequiresData) {
  const EFI_HOB_GENERIC_HEADER *cursor = builder.list();
  UINTN size = 12345;
  EXPECT_EQ(FindGuidHob(&cursor, &kSettingsGuid, nullptr, &size), EFI_INVALID_PARAMETER);
  // The null is refused before the walk starts: the cursor has not moved.
  EXPECT_EQ(cursor, builder.list());
  EXPECT_EQ(size, 12345u);
}

TEST(FindGuidHob, EndHobFirstReturnsAtOnce) {
  // Eight bytes, just enough for the end HOB, which is a bare header.
  UINT64 storage[1];
  HobListBuilder builder(storage, sizeof storage);
  builder.addEnd();
  const EFI_HOB_GENERIC_HEADER *cursor = builder.list();
  const VOID *data = nullptr;
  EXPECT_EQ(FindGuidHob(&cursor, &kSettingsGuid, &data, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(cursor, builder.list());
  EXPECT_EQ(data, nullptr);
}

TEST(FindGuidHob, EmptyPayloadPointsJustPastTheName) {
  UINT64 storage[8];
  HobListBuilder builder(storage, sizeof storage);
  builder.addGuidHob(kSettingsGuid, nullptr, 0).addEnd();
  ASSERT_FALSE(builder.overflowed());
  const EFI_HOB_GENERIC_HEADER *cursor = builder.list();
  const VOID *data = nullptr;
  UINTN size = 99;
  ASSERT_EQ(FindGuidHob(&cursor, &kSettingsGuid, &data, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 0u);
  // With no payload this address is also that of the next HOB, so a caller must look at the size
  // before reading the data.
  EXPECT_EQ(data, reinterpret_cast<const UINT8 *>(storage) + 24);
  EXPECT_EQ(cursor, builder.at(24));
}

}  // namespace
