// The publisher's memory map from the firmware's resource descriptor HOBs,
// its regions' edges, and the rules for what no HOB describes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "publisher/BootMemoryMap.h"
#include "tests/publisher/BootMapRegions.h"
#include "tests/support/HobListBuilder.h"

namespace {

// Builds memory maps of cache types and checks them: HOB lists laid out in byte buffers go through
// AddResourceDescriptors, and plain ranges through AddBootMapRegion, into one static map that the
// fixture's tests share. The result is read back as a list of regions, or one address at a time
// through BootMapType, whose second argument is the answer where no region covers the address.
// Where regions overlap the later one wins, so the order of the calls is part of what is tested.
// SetUp empties the map before each test, and a test that fills it more than once from a loop
// initializes it again.
constexpr UINT32 kBits = 40;
// The first address past the width, 0x10000000000 for 40 bits; a region may end here but not start
// here.
constexpr UINT64 kLimit = 1ULL << kBits;
constexpr UINT32 kWriteBackCapable = EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE | EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;
constexpr UINT32 kUncacheableOnly = EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE;

// The map is static, so it outlives each test object; without the call in SetUp, regions and the
// Dropped count of one test would still be there in the next.
class BootMemoryMapTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeBootMemoryMap(&map, kBits); }

  static BootMemoryMap map;
};

// type is compared only when taken is true; the cases that are not taken pass 0 for it.
struct ResourceCase {
  const char *name;
  UINT32 resourceType;
  UINT32 attributes;
  bool taken;
  UINT8 type;
};

BootMemoryMap BootMemoryMapTest::map;

class ResourceDescriptors : public BootMemoryMapTest, public ::testing::WithParamInterface<ResourceCase> {};

// The memory allocation HOB behind the descriptor must count as neither taken nor skipped: the two
// counts cover resource descriptors alone, so they add up to 1 in every case.
TEST_P(ResourceDescriptors, TakeTheTypeTheirResourceAsks) {
  const ResourceCase &c = GetParam();
  alignas(8) UINT8 buffer[512];
  HobListBuilder hobs(buffer, sizeof buffer);
  hobs.addHandoff()
      .addResourceDescriptor(c.resourceType, c.attributes, 0x100000000, 0x40000000)
      .addHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48)
      .addEnd();
  // Stops here if the list did not fit the buffer, since the expectations below hold only for a
  // complete list.
  ASSERT_FALSE(hobs.overflowed());
  const BootMapHobWalk walk = AddResourceDescriptors(&map, hobs.list());
  EXPECT_EQ(walk.Taken, c.taken ? 1u : 0u);
  EXPECT_EQ(walk.Skipped, c.taken ? 0u : 1u);
  EXPECT_EQ(walk.Fault, BootMapHobListRead);
  if (c.taken) {
    EXPECT_EQ(Regions(map), (std::vector<Region>{{0x100000000, 0x40000000, c.type}}));
  } else {
    EXPECT_TRUE(Regions(map).empty());
    EXPECT_EQ(walk.Skips[0].Reason, BootMapSkipNoMemoryType);
    EXPECT_EQ(walk.Skips[0].ResourceType, c.resourceType);
  }
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ResourceCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const ResourceCase &c, std::ostream *os) { *os << c.name; }

// Reserved memory is listed twice because its attributes decide its type: uncached if it can only
// be uncacheable, write-back if it is capable of that. The lambda's names become part of the test
// names, so they must be unique and use only letters, digits and underscores.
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

// The I/O APIC's page under RAM listed after it, a page half RAM and half
// reserved, a zero-length RAM descriptor at an unaligned address in an MMIO
// window: uncached whatever the list's order. Each kind comes merged and sorted.
TEST_F(BootMemoryMapTest, MmioAndReservedWinOverSystemMemoryWhateverTheOrder) {
  // Both passes expect the same regions in the same order; only the place of the skipped
  // descriptor differs.
  for (const bool mmioFirst : {true, false}) {
    alignas(8) UINT8 buffer[1024];
    HobListBuilder hobs(buffer, sizeof buffer);
    hobs.addHandoff();
    // The reserved descriptor covers just the upper half of the page at 0x80000000, whose lower
    // half is the tail of the second RAM descriptor below.
    auto mmio = [&] {
      hobs.addResourceDescriptor(EFI_RESOURCE_MEMORY_MAPPED_IO, kUncacheableOnly, 0xFEC00000, 0x1000)
          .addResourceDescriptor(EFI_RESOURCE_MEMORY_RESERVED, kUncacheableOnly, 0x80000800, 0x800)
          .addResourceDescriptor(EFI_RESOURCE_MEMORY_MAPPED_IO, kUncacheableOnly, 0xC0000000, 0x10000);
    };
    // The range at 0x40000000 is listed before the one at 0 that it touches, so the expected
    // single region needs both sorting and merging. The zero-length entry lies in the MMIO window
    // at 0xC0000000.
    auto ram = [&] {
      hobs.addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0xFE000000, 0x2000000)
          .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x40000000, 0x40000800)
          .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0xC0001234, 0)
          .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x0, 0x40000000);
    };
    if (mmioFirst) {
      mmio();
      ram();
    } else {
      ram();
      mmio();
    }
    hobs.addEnd();
    ASSERT_FALSE(hobs.overflowed());
    // SetUp ran once for the whole test, so the second pass would otherwise add to the regions of
    // the first.
    InitializeBootMemoryMap(&map, kBits);
    const BootMapHobWalk walk = AddResourceDescriptors(&map, hobs.list());
    // Seven descriptors less the empty one.
    EXPECT_EQ(walk.Taken, 6u);
    ASSERT_EQ(walk.Skipped, 1u);
    EXPECT_EQ(walk.Skips[0].Reason, BootMapSkipEmpty);
    // Places count from 1 and leave out the handoff HOB. The empty descriptor is third among the
    // RAM ones, so it is number 3 with RAM first and 3 + 3 = 6 behind the three MMIO and reserved
    // ones.
    EXPECT_EQ(walk.Skips[0].Number, mmioFirst ? 6u : 3u);
    // RAM comes first, then MMIO, then reserved memory, so that the uncached kinds win as later
    // regions. The two RAM ranges merge to [0, 0x80000800) and are widened to 0x80001000; the
    // reserved half page is widened down to 0x80000000. Both now cover that page, and the reserved
    // region, being later, makes it uncached.
    EXPECT_EQ(Regions(map), (std::vector<Region>{{0x0, 0x80001000, MTRR_CACHE_WRITE_BACK},
                                                 {0xFE000000, 0x2000000, MTRR_CACHE_WRITE_BACK},
                                                 {0xC0000000, 0x10000, MTRR_CACHE_UNCACHEABLE},
                                                 {0xFEC00000, 0x1000, MTRR_CACHE_UNCACHEABLE},
                                                 {0x80000000, 0x1000, MTRR_CACHE_UNCACHEABLE}}))
        << (mmioFirst ? "MMIO first" : "RAM first");
    // The last address is the page the empty RAM descriptor starts in; had that descriptor been
    // widened to a page, it would still have to lose to the MMIO window.
    for (const UINT64 address : {0xFEC00000ULL, 0x80000000ULL, 0xC0001000ULL}) {
      EXPECT_EQ(BootMapType(map, MTRR_CACHE_UNCACHEABLE, address), MTRR_CACHE_UNCACHEABLE) << std::hex << address;
    }
  }
}

// A later region (a board's) that caches MMIO gets UC over it; a page the
// firmware had UC stays UC unless descriptors make it wholly system memory.
TEST_F(BootMemoryMapTest, KeptUncachedPageByPage) {
  // Of the pages at 2 GiB and above, only 0x90000000 is wholly system memory, put together from
  // two halves. Those at 0x80000000 and 0xA0000000 are described for their first 0x800 bytes only.
  alignas(8) UINT8 buffer[1024];
  HobListBuilder hobs(buffer, sizeof buffer);
  hobs.addHandoff()
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x0, 0x80000000)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x80000000, 0x800)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x90000000, 0x800)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x90000800, 0x800)
      .addResourceDescriptor(EFI_RESOURCE_MEMORY_MAPPED_IO, kUncacheableOnly, 0xFEC00000, 0x1000)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0xA0000000, 0x800)
      .addEnd();
  ASSERT_EQ(AddResourceDescriptors(&map, hobs.list()).Fault, BootMapHobListRead);
  // Added after the descriptors, so it wins over all of them from 2 GiB to 4 GiB, the MMIO page at
  // 0xFEC00000 included. KeepFirmwareUncached has to run after it to put the uncached pages back
  // on top.
  AddBootMapRegion(&map, 0x80000000, 0x80000000, MTRR_CACHE_WRITE_BACK, "the board's map");
  FirmwareMtrrs firmware{};
  // The firmware's default is write-back, so the one variable range set up below is all it keeps
  // uncached.
  firmware.DefType = MTRR_DEF_TYPE_ENABLE | MTRR_CACHE_WRITE_BACK;
  firmware.Vcnt = 1;
  firmware.PhysBase[0] = 0x80000000 | MTRR_CACHE_UNCACHEABLE;
  // The mask keeps the address bits from 31 up to 39, which gives 0xFF80000000 before the valid
  // bit. With the base at 0x80000000 the range matches exactly [2 GiB, 4 GiB).
  firmware.PhysMask[0] = (~(0x80000000ULL - 1) & (kLimit - 1)) | MTRR_PHYSMASK_VALID;
  // The MMIO page; then [2G, 0x90000000) and [0x90001000, 4G) around it.
  EXPECT_EQ(KeepFirmwareUncached(&map, firmware), 4u);
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, 0xA0000000), MTRR_CACHE_UNCACHEABLE) << "the last, half";
  // The last page below the firmware's uncached range must not be touched.
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, 0x7FFFF000), MTRR_CACHE_WRITE_BACK);
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, 0x80000000), MTRR_CACHE_UNCACHEABLE) << "half system memory";
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, 0x90000000), MTRR_CACHE_WRITE_BACK) << "wholly, in two";
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, 0x90001000), MTRR_CACHE_UNCACHEABLE);
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, 0xFEC00000), MTRR_CACHE_UNCACHEABLE);
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, 0xFFFFF000), MTRR_CACHE_UNCACHEABLE);
}

// Room for a server's list: the descriptors are merged before they take
// regions, and one past the room makes the map incomplete.
TEST_F(BootMemoryMapTest, HoldsItsDescriptorsAndCountsOnePastThem) {
  // The size is only an estimate of what the larger list needs; the overflowed check below is what
  // proves that it fits.
  std::vector<UINT8> buffer(64 * 1024);
  // The first pass fills the room exactly and drops nothing, the second goes one over.
  for (const UINTN count : {kMaxBootMapDescriptors, kMaxBootMapDescriptors + 1}) {
    HobListBuilder hobs(buffer.data(), buffer.size());
    hobs.addHandoff();
    // RAM in one run of pages, MMIO on every other page above it.
    for (UINTN i = 0; i < count; i++) {
      // With a room of 8, for example, the even i give RAM pages 0 to 3, which merge into one
      // region, and the odd i give MMIO pages 0x100001, 0x100003, 0x100005 and 0x100007, which
      // never touch and stay four regions: 1 + 8 / 2 = 5.
      if (i % 2 == 0) {
        hobs.addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, 0, UINT64{i / 2} << 12, 0x1000);
      } else {
        hobs.addResourceDescriptor(EFI_RESOURCE_MEMORY_MAPPED_IO, 0, UINT64{0x100000 + i} << 12, 0x1000);
      }
    }
    hobs.addEnd();
    ASSERT_FALSE(hobs.overflowed());
    InitializeBootMemoryMap(&map, kBits);
    const BootMapHobWalk walk = AddResourceDescriptors(&map, hobs.list());
    // Taken includes the descriptor that found no room; only Dropped tells that the map is
    // incomplete, so a caller has to look at both.
    EXPECT_EQ(walk.Taken, count);
    EXPECT_EQ(map.Dropped, count - kMaxBootMapDescriptors);
    // The same in both passes: the extra descriptor has an even index, so it is one more RAM page,
    // and being dropped it does not lengthen the RAM region checked next.
    EXPECT_EQ(map.Count, 1 + kMaxBootMapDescriptors / 2);
    EXPECT_EQ(Regions(map)[0], (Region{0, UINT64{kMaxBootMapDescriptors / 2} << 12, MTRR_CACHE_WRITE_BACK}));
  }
}

// A list that does not read adds nothing: the handoff HOB's EfiEndOfHobList
// bounds the walk, and the end HOB must be there.
struct ListFaultCase {
  const char *name;
  UINTN offset;   // of the field to change, from the list's start
  UINTN width;    // 2 or 8 bytes, 0 for none
  int64_t delta;  // added to the field; INT64_MIN sets it to 0
  // BootMapHobListRead stands for no fault; such a case expects the regions of the whole list.
  BOOT_MAP_HOB_LIST_FAULT fault;
};

// Found by argument-dependent lookup, as for ResourceCase above.
void PrintTo(const ListFaultCase &c, std::ostream *os) { *os << c.name; }

class HobListFaults : public BootMemoryMapTest, public ::testing::WithParamInterface<ListFaultCase> {};

// HOBs lie back to back, so the size of the handoff HOB is also the offset of the first
// descriptor.
constexpr UINTN kHandoff = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
constexpr UINTN kEndOfList = offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList);
constexpr UINTN kCpuHob = kHandoff + sizeof(EFI_HOB_RESOURCE_DESCRIPTOR);  // after the first descriptor
// An offset within a HOB: add it to the HOB's own offset, as in kCpuHob + kLengthField. Used alone
// it means the handoff HOB, which starts the list.
constexpr UINTN kLengthField = offsetof(EFI_HOB_GENERIC_HEADER, HobLength);

// Builds a good list, changes at most one field in place and walks it. The descriptors stand on
// both sides of the CPU HOB, so damage to that HOB comes after one descriptor has already been
// passed.
TEST_P(HobListFaults, AddNothingFromTheList) {
  const ListFaultCase &c = GetParam();
  alignas(8) UINT8 buffer[512];
  HobListBuilder hobs(buffer, sizeof buffer);
  hobs.addHandoff()
      .addResourceDescriptor(EFI_RESOURCE_MEMORY_MAPPED_IO, kUncacheableOnly, 0x80000000, 0x80000000)
      .addHob(EFI_HOB_TYPE_CPU, 16)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x0, 0x80000000)
      .addEnd();
  ASSERT_FALSE(hobs.overflowed());
  // memcpy moves the field out of the byte buffer and back without accessing the bytes through a
  // pointer of another type. A width of 0 matches neither branch and leaves the list whole.
  if (c.width == 2) {
    UINT16 field;
    std::memcpy(&field, buffer + c.offset, 2);
    // The sum is cut back to 16 bits, so a negative delta subtracts: the CPU HOB's length of 16
    // with -12 becomes 4.
    field = static_cast<UINT16>(field + c.delta);
    std::memcpy(buffer + c.offset, &field, 2);
  } else if (c.width == 8) {
    UINT64 field;
    std::memcpy(&field, buffer + c.offset, 8);
    // The field holds an address inside the buffer, which is not known when the cases are written,
    // so no delta could bring it to 0; INT64_MIN asks for that instead. Other negative deltas
    // subtract through unsigned wraparound.
    field = c.delta == INT64_MIN ? 0 : field + static_cast<UINT64>(c.delta);
    std::memcpy(buffer + c.offset, &field, 8);
  }
  InitializeBootMemoryMap(&map, kBits);
  const BootMapHobWalk walk = AddResourceDescriptors(&map, hobs.list());
  EXPECT_EQ(walk.Fault, c.fault);
  if (c.fault != BootMapHobListRead) {
    // Holds even where the MMIO descriptor before the damage was readable, so nothing may be added
    // until the whole list has been checked. A map with the MMIO but not the RAM behind it would
    // look complete.
    EXPECT_EQ(map.Count, 0u);
    EXPECT_STRNE(BootMapHobListFaultText(c.fault), "");
  } else {
    // One MMIO and one RAM region; the CPU HOB between them adds nothing.
    EXPECT_EQ(map.Count, 2u);
  }
}

// The CPU HOB's length of 16 becomes 0, 4, 12 or 4112: no progress, less than a header, not a
// multiple of 8, and beyond the list. Moving EfiEndOfHobList back by one descriptor's size puts
// the list's end at the start of the second descriptor, where an end HOB is expected and not
// found. Moving it 8 bytes further on does no harm, since the walk stops at the end HOB.
INSTANTIATE_TEST_SUITE_P(
    Cases, HobListFaults,
    ::testing::Values(ListFaultCase{"Whole", 0, 0, 0, BootMapHobListRead},
                      ListFaultCase{"NoHandoff", 0, 2, 2, BootMapHobListNoHandoff},
                      ListFaultCase{"HandoffTooShort", kLengthField, 2, -8, BootMapHobListNoHandoff},
                      ListFaultCase{"EndOfListZero", kEndOfList, 8, INT64_MIN, BootMapHobListBadEnd},
                      // Before the RAM descriptor: under OVMF's MTRRs all RAM below 4G would be UC.
                      ListFaultCase{"CutShort", kCpuHob + kLengthField, 2, -16, BootMapHobListShortHob},
                      ListFaultCase{"ShorterThanAHeader", kCpuHob + kLengthField, 2, -12, BootMapHobListShortHob},
                      ListFaultCase{"NotOf8ByteSteps", kCpuHob + kLengthField, 2, -4, BootMapHobListShortHob},
                      ListFaultCase{"LongerThanTheList", kCpuHob + kLengthField, 2, 0x1000,
                                    BootMapHobListHobPastTheEnd},
                      ListFaultCase{"ListEndsEarly", kEndOfList, 8, -8, BootMapHobListHobPastTheEnd},
                      ListFaultCase{"ListEndsAtAHob", kEndOfList, 8, -int64_t{sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)},
                                    BootMapHobListNoEndHob},
                      ListFaultCase{"ListEndsLater", kEndOfList, 8, 8, BootMapHobListRead}),
    [](const ::testing::TestParamInfo<ListFaultCase> &info) { return std::string(info.param.name); });

// A caller that knows the list's size (in DXE the handoff HOB's end no
// longer holds) bounds the walk itself: the end HOB must be within it.
TEST_F(BootMemoryMapTest, AGivenSizeBoundsTheWalk) {
  // The handoff HOB is added as a plain HOB, so its end field stays 0 and only a size from the
  // caller can bound the walk. The failed walks share one map without initializing it again, which
  // works because each must leave it empty.
  alignas(8) UINT8 buffer[512];
  HobListBuilder hobs(buffer, sizeof buffer);
  hobs.addHob(EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE))  // EfiEndOfHobList 0
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x0, 0x80000000)
      .addEnd();
  EXPECT_EQ(AddResourceDescriptors(&map, hobs.list()).Fault, BootMapHobListBadEnd);
  // One byte short, so the end HOB itself no longer fits within the size.
  EXPECT_EQ(AddResourceDescriptorsWithin(&map, hobs.list(), hobs.size() - 1).Fault, BootMapHobListHobPastTheEnd);
  EXPECT_EQ(map.Count, 0u);
  // The size leaves 8 bytes behind the handoff HOB, just room for an end HOB, but a resource
  // descriptor starts there.
  EXPECT_EQ(AddResourceDescriptorsWithin(&map, hobs.list(), sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + 8).Fault,
            BootMapHobListNoEndHob);
  EXPECT_EQ(map.Count, 0u);
  // A size larger than the list is fine: the walk ends at the end HOB and does not go on into the
  // unused rest of the buffer.
  const BootMapHobWalk walk = AddResourceDescriptorsWithin(&map, hobs.list(), sizeof buffer);
  EXPECT_EQ(walk.Fault, BootMapHobListRead);
  EXPECT_EQ(Regions(map), (std::vector<Region>{{0x0, 0x80000000, MTRR_CACHE_WRITE_BACK}}));
}

// One rule for a descriptor that describes nothing: named with its place and why.
TEST_F(BootMemoryMapTest, DescriptorsThatDescribeNothingAreSkippedAndSaidWhy) {
  // Only the first of the seven descriptors is good; the other six each fail one rule, in the
  // order of the reasons array below.
  alignas(8) UINT8 buffer[1024];
  HobListBuilder hobs(buffer, sizeof buffer);
  hobs.addHandoff()
      .addResourceDescriptor(EFI_RESOURCE_MEMORY_MAPPED_IO, kUncacheableOnly, 0xC0000000, 0x10000000)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0xC0001234, 0)
      .addResourceDescriptor(EFI_RESOURCE_MEMORY_MAPPED_IO, kUncacheableOnly, 0x1234, 0)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x100000000, ~0ULL - 0x1000)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, kLimit, 0x1000)
      .addHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 24)
      .addResourceDescriptor(EFI_RESOURCE_IO, 0, 0, 0x10000)
      .addEnd();
  ASSERT_FALSE(hobs.overflowed());
  const BootMapHobWalk walk = AddResourceDescriptors(&map, hobs.list());
  EXPECT_EQ(walk.Taken, 1u);
  ASSERT_EQ(walk.Skipped, 6u);
  // The fourth descriptor runs from 4 GiB for nearly 2^64 bytes, so its end wraps past 0. The
  // fifth starts exactly at the limit, the sixth is a HOB of 24 bytes, too short to hold a
  // descriptor's fields, and the seventh describes I/O ports.
  const BOOT_MAP_SKIP_REASON reasons[] = {BootMapSkipEmpty,         BootMapSkipEmpty,    BootMapSkipWraps,
                                          BootMapSkipAboveTheWidth, BootMapSkipTooShort, BootMapSkipNoMemoryType};
  for (UINTN i = 0; i < 6; i++) {
    // The good descriptor is number 1, so the skipped ones are 2 to 7. The one that is too short
    // is counted in its place as well.
    EXPECT_EQ(walk.Skips[i].Number, i + 2);
    EXPECT_EQ(walk.Skips[i].Reason, reasons[i]) << "descriptor " << i + 2;
    EXPECT_STRNE(BootMapSkipText(walk.Skips[i].Reason), "");
  }
  // The start is reported as the descriptor gave it, not rounded down to its page.
  EXPECT_EQ(walk.Skips[0].PhysicalStart, 0xC0001234u);
  EXPECT_EQ(Regions(map), (std::vector<Region>{{0xC0000000, 0x10000000, MTRR_CACHE_UNCACHEABLE}}));
}

// expected is read only when kept is true; the dropped cases leave it empty.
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
  // Calls AddBootMapRegion directly, so the rules for edges are shown to hold for any caller and
  // not just for descriptors.
  const RegionCase &c = GetParam();
  AddBootMapRegion(&map, c.base, c.length, MTRR_CACHE_WRITE_COMBINING, "test");
  if (c.kept) {
    EXPECT_EQ(Regions(map), std::vector<Region>{c.expected});
  } else {
    EXPECT_TRUE(Regions(map).empty());
  }
}

// Found by argument-dependent lookup, so it stays in this namespace with RegionCase.
void PrintTo(const RegionCase &c, std::ostream *os) { *os << c.name; }

// The start is rounded down and the end up: 0xC0000000 + 0x3E8400 ends at 0xC03E8400, which
// becomes 0xC03E9000, and 0xFED00010 to 0xFED00410 becomes the one page at 0xFED00000. A region
// across the limit is cut there, 0x10000 down to 0x4000. One whose end wraps is dropped whole,
// even from a low start: 0x1000 + (~0 - 0x800) comes out as 0x7FF.
INSTANTIATE_TEST_SUITE_P(
    Edges, Regions4K,
    ::testing::Values(
        RegionCase{"Aligned", 0x1000, 0x2000, true, {0x1000, 0x2000, MTRR_CACHE_WRITE_COMBINING}},
        RegionCase{"FrameBufferTail", 0xC0000000, 0x3E8400, true, {0xC0000000, 0x3E9000, MTRR_CACHE_WRITE_COMBINING}},
        RegionCase{"UnalignedBoth", 0xFED00010, 0x400, true, {0xFED00000, 0x1000, MTRR_CACHE_WRITE_COMBINING}},
        RegionCase{
            "AcrossTheLimit", kLimit - 0x4000, 0x10000, true, {kLimit - 0x4000, 0x4000, MTRR_CACHE_WRITE_COMBINING}},
        RegionCase{"PastTheLimit", kLimit, 0x1000, false, {}},
        RegionCase{"WrapsAround", 0xFFFFFFFFFFFFF000ULL, 0x2000, false, {}}, RegionCase{"Empty", 0x5000, 0, false, {}},
        // Describes nothing: not widened to the page it starts in, nor cut at the limit.
        RegionCase{"EmptyUnaligned", 0xC0001234, 0, false, {}},
        RegionCase{"WrapsFromBelowTheLimit", 0x1000, ~0ULL - 0x800, false, {}}),
    [](const ::testing::TestParamInfo<RegionCase> &info) { return std::string(info.param.name); });

// The pages touch and have one type, yet each takes a region of its own: AddBootMapRegion does not
// merge as the walk over the descriptors does. Once the map is full the regions already held stay,
// and the three that come later are only counted.
TEST_F(BootMemoryMapTest, RegionsPastTheCapacityAreCounted) {
  for (UINTN i = 0; i < kMaxBootMapRegions + 3; i++) {
    AddBootMapRegion(&map, i << 12, 0x1000, MTRR_CACHE_WRITE_BACK, "test");
  }
  EXPECT_EQ(map.Count, kMaxBootMapRegions);
  EXPECT_EQ(map.Dropped, 3u);
  EXPECT_EQ(map.Regions[kMaxBootMapRegions - 1].Base, (kMaxBootMapRegions - 1) << 12);
}

// Three nested regions, each inside the one before and looked up at both sides of its edges. The
// ends are exclusive: 0xC0FFFFFF is still frame buffer, and 0xC1000000 falls back to the hole
// around it, not to the RAM.
TEST_F(BootMemoryMapTest, ALaterRegionWinsAndTheRestIsTheDefault) {
  AddBootMapRegion(&map, 0x0, 0x100000000, MTRR_CACHE_WRITE_BACK, "RAM");
  AddBootMapRegion(&map, 0xC0000000, 0x40000000, MTRR_CACHE_UNCACHEABLE, "hole");
  AddBootMapRegion(&map, 0xC0000000, 0x1000000, MTRR_CACHE_WRITE_COMBINING, "frame buffer");
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_UNCACHEABLE, 0xBFFFFFFF), MTRR_CACHE_WRITE_BACK);
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_UNCACHEABLE, 0xC0000000), MTRR_CACHE_WRITE_COMBINING);
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_UNCACHEABLE, 0xC0FFFFFF), MTRR_CACHE_WRITE_COMBINING);
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_UNCACHEABLE, 0xC1000000), MTRR_CACHE_UNCACHEABLE);
  // The first address past the RAM. Write-through is the type of no region here, so it can only
  // come from the default passed in.
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_THROUGH, 0x100000000), MTRR_CACHE_WRITE_THROUGH);
}

// Under a write-back default, a window below 4 GiB that no descriptor names
// (flash, a chipset window) stays uncached; above 4 GiB the default holds.
TEST_F(BootMemoryMapTest, UndescribedAddressesBelow4GAreUncached) {
  alignas(8) UINT8 buffer[512];
  HobListBuilder hobs(buffer, sizeof buffer);
  hobs.addHandoff()
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x0, 0x80000000)
      .addResourceDescriptor(EFI_RESOURCE_MEMORY_MAPPED_IO, kUncacheableOnly, 0xC0000000, 0x3C000000)
      .addResourceDescriptor(EFI_RESOURCE_SYSTEM_MEMORY, kWriteBackCapable, 0x100000000, 0x80000000)
      .addEnd();
  // Has to come before the descriptors: as the earlier region it gives way wherever one describes
  // memory. Added after them, it would make the RAM below 2 GiB uncached too.
  AddLowMmioHole(&map);
  (void)AddResourceDescriptors(&map, hobs.list());
  for (const UINT64 address : {0x7FFFFFFFULL, 0x100000000ULL, 0x17FFFFFFFULL}) {
    EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, address), MTRR_CACHE_WRITE_BACK) << std::hex << address;
  }
  // 0x80000000 lies in the gap between RAM and MMIO, and the MMIO window ends at 0xFC000000, so
  // the last two addresses are described by nothing. Only the hole makes these three uncached.
  for (const UINT64 address : {0x80000000ULL, 0xC0000000ULL, 0xFFC00000ULL, 0xFFFFFFFFULL}) {
    EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, address), MTRR_CACHE_UNCACHEABLE) << std::hex << address;
  }
  // The first address past the upper RAM, which neither a descriptor nor the hole covers.
  EXPECT_EQ(BootMapType(map, MTRR_CACHE_WRITE_BACK, 0x180000000), MTRR_CACHE_WRITE_BACK);
}

// Below 1 MiB the fixed ranges decide: the map asks there for whatever the
// type at 1 MiB is, so the plan spends no variable range on the legacy holes.
TEST_F(BootMemoryMapTest, BelowOneMiBTakesTheTypeAtOneMiB) {
  AddBootMapRegion(&map, 0x0, 0xA0000, MTRR_CACHE_WRITE_BACK, "RAM");
  AddBootMapRegion(&map, 0xA0000, 0x60000, MTRR_CACHE_UNCACHEABLE, "legacy");
  AddBootMapRegion(&map, 0x100000, 0x7FF00000, MTRR_CACHE_WRITE_BACK, "RAM");
  // Comes after the other regions: it needs the final type at 1 MiB, and its own region must win
  // over those below it.
  LeaveFixedRangesToThemselves(&map, MTRR_CACHE_UNCACHEABLE);
  // The last byte and the first byte around each edge, 0xA0000 and 0x100000; the legacy range
  // loses its uncached type to the write-back at 1 MiB.
  for (const UINT64 address : {0x0ULL, 0x9FFFFULL, 0xA0000ULL, 0xFFFFFULL, 0x100000ULL}) {
    EXPECT_EQ(BootMapType(map, MTRR_CACHE_UNCACHEABLE, address), MTRR_CACHE_WRITE_BACK) << std::hex << address;
  }

  // A map of its own, which SetUp does not touch, hence the call to initialize it. Nothing
  // describes 1 MiB here, so the default, uncacheable, is taken there and spreads down over the
  // RAM region at 0.
  static BootMemoryMap hole;
  InitializeBootMemoryMap(&hole, kBits);
  AddBootMapRegion(&hole, 0x0, 0xA0000, MTRR_CACHE_WRITE_BACK, "RAM");
  LeaveFixedRangesToThemselves(&hole, MTRR_CACHE_UNCACHEABLE);
  EXPECT_EQ(BootMapType(hole, MTRR_CACHE_UNCACHEABLE, 0x0), MTRR_CACHE_UNCACHEABLE);
  EXPECT_EQ(BootMapType(hole, MTRR_CACHE_UNCACHEABLE, 0xFFFFF), MTRR_CACHE_UNCACHEABLE);
}

}  // namespace
