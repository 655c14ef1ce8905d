// The publisher's memory map from the firmware's resource descriptor HOBs,
// its regions' edges, and the rules for what no HOB describes.
#include <gtest/gtest.h>

#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "publisher/BootMemoryMap.h"
#include "tests/publisher/BootMapRegions.h"
#include "tests/support/HobListBuilder.h"

namespace {

constexpr UINT32 kBits = 40;
constexpr UINT64 kLimit = 1ULL << kBits;
constexpr UINT32 kWriteBackCapable = EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE | EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;
constexpr UINT32 kUncacheableOnly = EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE;

class BootMemoryMapTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeBootMemoryMap(&map, kBits); }

  BootMemoryMap map{};
};

struct ResourceCase {
  const char *name;
  UINT32 resourceType;
  UINT32 attributes;
  bool taken;
  UINT8 type;
};

class ResourceDescriptors : public BootMemoryMapTest, public ::testing::WithParamInterface<ResourceCase> {};

TEST_P(ResourceDescriptors, TakeTheTypeTheirResourceAsks) {
  const ResourceCase &c = GetParam();
  alignas(8) UINT8 buffer[512];
  HobListBuilder hobs(buffer, sizeof buffer);
  hobs.addHob(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE))
      .addResourceDescriptor(c.resourceType, c.attributes, 0x100000000, 0x40000000)
      .addHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48)
      .addEnd();
  ASSERT_FALSE(hobs.overflowed());
  const BootMapHobWalk walk = AddResourceDescriptors(&map, hobs.list());
  EXPECT_EQ(walk.Taken, c.taken ? 1u : 0u);
  EXPECT_EQ(walk.Skipped, c.taken ? 0u : 1u);
  EXPECT_FALSE(walk.CutShort);
  if (c.taken) {
    EXPECT_EQ(Regions(map), (std::vector<Region>{{0x100000000, 0x40000000, c.type}}));
  } else {
    EXPECT_TRUE(Regions(map).empty());
  }
}

void PrintTo(const ResourceCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    EachKind, ResourceDescriptors,
    ::testing::Values(
        ResourceCase{"SystemMemory", EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, true, MTRR_CACHE_WRITE_BACK},
        ResourceCase{"MemoryMappedIo", EFI_RESOURCE_MEMORY_MAPPED_IO, kUncacheableOnly, true, MTRR_CACHE_UNCACHEABLE},
        ResourceCase{"ReservedUncacheable", EFI_RESOURCE_MEMORY_RESERVED, kUncacheableOnly, true,
                     MTRR_CACHE_UNCACHEABLE},
        ResourceCase{"ReservedWriteBack", EFI_RESOURCE_MEMORY_RESERVED, kWriteBackCapable, true, MTRR_CACHE_WRITE_BACK},
        ResourceCase{"IoPorts", EFI_RESOURCE_IO, 0, false, 0},
        ResourceCase{"FirmwareDevice", EFI_RESOURCE_FIRMWARE_DEVICE, kUncacheableOnly, false, 0},
        ResourceCase{"IoReserved", EFI_RESOURCE_IO_RESERVED, 0, false, 0}),
    [](const ::testing::TestParamInfo<ResourceCase> &info) { return std::string(info.param.name); });

TEST_F(BootMemoryMapTest, ResourceDescriptorsKeepTheirListOrder) {
  alignas(8) UINT8 buffer[512];
  HobListBuilder hobs(buffer, sizeof buffer);
  hobs.addResourceDescriptor(EFI_RESOURCE_MEMORY_MAPPED_IO, kUncacheableOnly, 0xC0000000, 0x40000000)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x0, 0xA0000)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x100000, 0x7FF00000)
      .addEnd();
  (void)AddResourceDescriptors(&map, hobs.list());
  EXPECT_EQ(Regions(map), (std::vector<Region>{{0xC0000000, 0x40000000, MTRR_CACHE_UNCACHEABLE},
                                               {0x0, 0xA0000, MTRR_CACHE_WRITE_BACK},
                                               {0x100000, 0x7FF00000, MTRR_CACHE_WRITE_BACK}}));
}

// The walk runs before the list is copied (and checked): a HOB too short to
// step past ends it, and a descriptor too short to hold its fields is not read.
TEST_F(BootMemoryMapTest, AMalformedHobEndsTheWalkAndAShortDescriptorIsSkipped) {
  alignas(8) UINT8 buffer[512];
  HobListBuilder hobs(buffer, sizeof buffer);
  hobs.addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x0, 0xA0000)
      .addHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 24)
      .addHob(EFI_HOB_TYPE_CPU, 16)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x100000000, 0x40000000)
      .addEnd();
  ASSERT_FALSE(hobs.overflowed());
  constexpr UINTN kCpuHob = sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) + 24;
  for (const UINT16 length : {UINT16{0}, UINT16{4}}) {
    reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(buffer + kCpuHob)->HobLength = length;
    InitializeBootMemoryMap(&map, kBits);
    const BootMapHobWalk walk = AddResourceDescriptors(&map, hobs.list());
    EXPECT_EQ(Regions(map), (std::vector<Region>{{0x0, 0xA0000, MTRR_CACHE_WRITE_BACK}})) << "length " << length;
    EXPECT_EQ(walk.Taken, 1u);
    EXPECT_EQ(walk.Skipped, 1u) << "the descriptor of 24 bytes";
    EXPECT_TRUE(walk.CutShort);
  }
}

struct RegionCase {
  const char *name;
  UINT64 base;
  UINT64 length;
  bool kept;
  Region expected;
};

class Regions4K : public BootMemoryMapTest, public ::testing::WithParamInterface<RegionCase> {};

// The planner takes whole pages below 2^width only.
TEST_P(Regions4K, AreWidenedToPagesAndCutAtTheWidth) {
  const RegionCase &c = GetParam();
  AddBootMapRegion(&map, c.base, c.length, MTRR_CACHE_WRITE_COMBINING, "test");
  if (c.kept) {
    EXPECT_EQ(Regions(map), std::vector<Region>{c.expected});
  } else {
    EXPECT_TRUE(Regions(map).empty());
  }
}

void PrintTo(const RegionCase &c, std::ostream *os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(
    Edges, Regions4K,
    ::testing::Values(
        RegionCase{"Aligned", 0x1000, 0x2000, true, {0x1000, 0x2000, MTRR_CACHE_WRITE_COMBINING}},
        RegionCase{"FrameBufferTail", 0xC0000000, 0x3E8400, true, {0xC0000000, 0x3E9000, MTRR_CACHE_WRITE_COMBINING}},
        RegionCase{"UnalignedBoth", 0xFED00010, 0x400, true, {0xFED00000, 0x1000, MTRR_CACHE_WRITE_COMBINING}},
        RegionCase{
            "AcrossTheLimit", kLimit - 0x4000, 0x10000, true, {kLimit - 0x4000, 0x4000, MTRR_CACHE_WRITE_COMBINING}},
        RegionCase{"PastTheLimit", kLimit, 0x1000, false, {}},
        RegionCase{"WrapsAround", 0xFFFFFFFFFFFFF000ULL, 0x2000, false, {}}, RegionCase{"Empty", 0x5000, 0, false, {}}),
    [](const ::testing::TestParamInfo<RegionCase> &info) { return std::string(info.param.name); });

TEST_F(BootMemoryMapTest, RegionsPastTheCapacityAreCounted) {
  for (UINTN i = 0; i < kMaxBootMapRegions + 3; i++) {
    AddBootMapRegion(&map, i << 12, 0x1000, MTRR_CACHE_WRITE_BACK, "test");
  }
  EXPECT_EQ(map.Count, kMaxBootMapRegions);
  EXPECT_EQ(map.Dropped, 3u);
  EXPECT_EQ(map.Regions[kMaxBootMapRegions - 1].Base, (kMaxBootMapRegions - 1) << 12);
}

TEST_F(BootMemoryMapTest, ALaterRegionWinsAndTheRestIsTheDefault) {
  AddBootMapRegion(&map, 0x0, 0x100000000, MTRR_CACHE_WRITE_BACK, "RAM");
  AddBootMapRegion(&map, 0xC0000000, 0x40000000, MTRR_CACHE_UNCACHEABLE, "hole");
  AddBootMapRegion(&map, 0xC0000000, 0x1000000, MTRR_CACHE_WRITE_COMBINING, "frame buffer");
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_UNCACHEABLE, 0xBFFFFFFF), MTRR_CACHE_WRITE_BACK);
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_UNCACHEABLE, 0xC0000000), MTRR_CACHE_WRITE_COMBINING);
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_UNCACHEABLE, 0xC0FFFFFF), MTRR_CACHE_WRITE_COMBINING);
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_UNCACHEABLE, 0xC1000000), MTRR_CACHE_UNCACHEABLE);
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_THROUGH, 0x100000000), MTRR_CACHE_WRITE_THROUGH);
}

// Under a write-back default, a window below 4 GiB that no descriptor names
// (flash, a chipset window) stays uncached; above 4 GiB the default holds.
TEST_F(BootMemoryMapTest, UndescribedAddressesBelow4GAreUncached) {
  alignas(8) UINT8 buffer[512];
  HobListBuilder hobs(buffer, sizeof buffer);
  hobs.addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x0, 0x80000000)
      .addResourceDescriptor(EFI_RESOURCE_MEMORY_MAPPED_IO, kUncacheableOnly, 0xC0000000, 0x3C000000)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x100000000, 0x80000000)
      .addEnd();
  AddLowMmioHole(&map);
  (void)AddResourceDescriptors(&map, hobs.list());
  for (const UINT64 address : {0x7FFFFFFFULL, 0x100000000ULL, 0x17FFFFFFFULL}) {
    EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, address), MTRR_CACHE_WRITE_BACK) << std::hex << address;
  }
  for (const UINT64 address : {0x80000000ULL, 0xC0000000ULL, 0xFFC00000ULL, 0xFFFFFFFFULL}) {
    EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, address), MTRR_CACHE_UNCACHEABLE) << std::hex << address;
  }
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, 0x180000000), MTRR_CACHE_WRITE_BACK);
}

// Below 1 MiB the fixed ranges decide: the map asks there for whatever the
// type at 1 MiB is, so the plan spends no variable range on the legacy holes.
TEST_F(BootMemoryMapTest, BelowOneMiBTakesTheTypeAtOneMiB) {
  AddBootMapRegion(&map, 0x0, 0xA0000, MTRR_CACHE_WRITE_BACK, "RAM");
  AddBootMapRegion(&map, 0xA0000, 0x60000, MTRR_CACHE_UNCACHEABLE, "legacy");
  AddBootMapRegion(&map, 0x100000, 0x7FF00000, MTRR_CACHE_WRITE_BACK, "RAM");
  LeaveFixedRangesToThemselves(&map, MTRR_CACHE_UNCACHEABLE);
  for (const UINT64 address : {0x0ULL, 0x9FFFFULL, 0xA0000ULL, 0xFFFFFULL, 0x100000ULL}) {
    EXPECT_EQ(BootMapType(map, MTRR_CACHE_UNCACHEABLE, address), MTRR_CACHE_WRITE_BACK) << std::hex << address;
  }

  BootMemoryMap hole{};
  InitializeBootMemoryMap(&hole, kBits);
  AddBootMapRegion(&hole, 0x0, 0xA0000, MTRR_CACHE_WRITE_BACK, "RAM");
  LeaveFixedRangesToThemselves(&hole, MTRR_CACHE_UNCACHEABLE);
  EXPECT_EQ(BootMapType(hole, MTRR_CACHE_UNCACHEABLE, 0x0), MTRR_CACHE_UNCACHEABLE);
  EXPECT_EQ(BootMapType(hole, MTRR_CACHE_UNCACHEABLE, 0xFFFFF), MTRR_CACHE_UNCACHEABLE);
}

}  // namespace
