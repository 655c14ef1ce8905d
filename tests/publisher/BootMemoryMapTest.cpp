// The memory map the test application plans at boot from, built against
// fake boot services: resource descriptor HOBs, a GOP frame buffer and PCI
// devices whose configuration space and BAR descriptions the tests set.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "tests/firmware/BootMemoryMap.h"
#include "tests/support/HobListBuilder.h"

namespace {

constexpr UINT32 kBits = 40;
constexpr UINT64 kLimit = 1ULL << kBits;
constexpr UINT32 kWriteBackCapable = EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE | EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;
constexpr UINT32 kUncacheableOnly = EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE;

struct Region {
  UINT64 base;
  UINT64 length;
  UINT8 type;
  bool operator==(const Region &other) const {
    return base == other.base && length == other.length && type == other.type;
  }
};

std::ostream &operator<<(std::ostream &out, const Region &region) {
  return out << std::hex << "{0x" << region.base << ", 0x" << region.length << ", " << std::dec << int(region.type)
             << "}";
}

std::vector<Region> Regions(const BootMemoryMap &map) {
  std::vector<Region> regions;
  for (UINTN i = 0; i < map.Count; i++) {
    regions.push_back({map.Regions[i].Base, map.Regions[i].Length, map.Regions[i].Type});
  }
  return regions;
}

// A PCI function: its configuration space, and the base and length the
// firmware's GetBarAttributes reports for each BAR (length 0: no descriptor).
struct FakePciDevice {
  EFI_PCI_IO_PROTOCOL protocol{};
  UINT8 config[256]{};
  UINT64 reportedBase[PCI_MAX_BAR]{};
  UINT64 reportedLength[PCI_MAX_BAR]{};
  UINTN device = 0;

  void setHeaderType(UINT8 type) { config[PCI_HEADER_TYPE_OFFSET] = type; }
  void setBar(UINT8 bar, UINT32 value) { std::memcpy(&config[PCI_BASE_ADDRESS_0_OFFSET + 4 * bar], &value, 4); }
  // A 64-bit memory BAR at bar and bar + 1, described by the firmware as it is.
  void setBar64(UINT8 bar, UINT64 base, UINT64 length, bool prefetchable) {
    setBar(bar, static_cast<UINT32>(base) | PCI_BAR_TYPE_64BIT | (prefetchable ? PCI_BAR_PREFETCHABLE : 0));
    setBar(bar + 1, static_cast<UINT32>(base >> 32));
    reportedBase[bar] = base;
    reportedLength[bar] = length;
  }
};

// The boot services BootMemoryMap.cpp calls, over the devices and frame
// buffer a test sets up. Every buffer LocateHandleBuffer and
// GetBarAttributes hand out must come back through FreePool.
struct FakeFirmware {
  static inline std::vector<FakePciDevice *> devices;
  static inline EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = nullptr;
  static inline int descriptorsOut = 0;
  static inline std::vector<std::vector<UINT8>> descriptors;

  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *protocol, VOID *, VOID **interface) {
    const EFI_GUID gopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
    if (!GuidsEqual(protocol, &gopGuid) || gop == nullptr) {
      return EFI_NOT_FOUND;
    }
    *interface = gop;
    return EFI_SUCCESS;
  }
  // The handles in a buffer of the firmware's, which the caller frees.
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *protocol, VOID *,
                                              UINTN *count, EFI_HANDLE **buffer) {
    const EFI_GUID pciGuid = EFI_PCI_IO_PROTOCOL_GUID;
    if (type != ByProtocol || !GuidsEqual(protocol, &pciGuid) || devices.empty()) {
      return EFI_NOT_FOUND;
    }
    std::vector<UINT8> handles(devices.size() * sizeof(EFI_HANDLE));
    std::memcpy(handles.data(), devices.data(), handles.size());
    descriptors.push_back(std::move(handles));
    descriptorsOut++;
    *count = devices.size();
    *buffer = reinterpret_cast<EFI_HANDLE *>(descriptors.back().data());
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, const EFI_GUID *protocol, VOID **interface) {
    const EFI_GUID pciGuid = EFI_PCI_IO_PROTOCOL_GUID;
    if (!GuidsEqual(protocol, &pciGuid)) {
      return EFI_UNSUPPORTED;
    }
    *interface = &static_cast<FakePciDevice *>(handle)->protocol;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FreePool(VOID *buffer) {
    for (const auto &descriptor : descriptors) {
      if (descriptor.data() == buffer) {
        descriptorsOut--;
        return EFI_SUCCESS;
      }
    }
    ADD_FAILURE() << "FreePool of a buffer the firmware did not hand out";
    return EFI_INVALID_PARAMETER;
  }

  static FakePciDevice *Device(EFI_PCI_IO_PROTOCOL *self) { return reinterpret_cast<FakePciDevice *>(self); }
  static EFI_STATUS EFIAPI PciRead(EFI_PCI_IO_PROTOCOL *self, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
                                   UINTN count, VOID *buffer) {
    const UINTN bytes = (width == EfiPciIoWidthUint8 ? 1 : width == EfiPciIoWidthUint16 ? 2 : 4) * count;
    if (offset + bytes > sizeof(FakePciDevice::config)) {
      return EFI_UNSUPPORTED;
    }
    std::memcpy(buffer, Device(self)->config + offset, bytes);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *self, UINTN *segment, UINTN *bus, UINTN *device,
                                       UINTN *function) {
    *segment = 0;
    *bus = 0;
    *device = Device(self)->device;
    *function = 0;
    return EFI_SUCCESS;
  }
  // One QWORD memory descriptor and the end tag, unaligned fields as ACPI packs them.
  static EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL *self, UINT8 bar, UINT64 *supports, VOID **resources) {
    const FakePciDevice *device = Device(self);
    if (bar >= PCI_MAX_BAR || device->reportedLength[bar] == 0) {
      return EFI_UNSUPPORTED;
    }
    std::vector<UINT8> descriptor(46 + 2, 0);
    descriptor[0] = ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR;
    descriptor[1] = 0x2B;
    descriptor[ACPI_QWORD_RES_TYPE_OFFSET] = ACPI_ADDRESS_SPACE_TYPE_MEM;
    const UINT64 granularity = 64;
    const UINT64 max = device->reportedBase[bar] + device->reportedLength[bar] - 1;
    std::memcpy(&descriptor[ACPI_QWORD_GRANULARITY_OFFSET], &granularity, 8);
    std::memcpy(&descriptor[ACPI_QWORD_RANGE_MIN_OFFSET], &device->reportedBase[bar], 8);
    std::memcpy(&descriptor[ACPI_QWORD_RANGE_MIN_OFFSET + 8], &max, 8);
    std::memcpy(&descriptor[ACPI_QWORD_LENGTH_OFFSET], &device->reportedLength[bar], 8);
    descriptor[46] = 0x79;
    descriptors.push_back(std::move(descriptor));
    descriptorsOut++;
    if (supports != nullptr) {
      *supports = 0;
    }
    *resources = descriptors.back().data();
    return EFI_SUCCESS;
  }
};

class BootMemoryMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bootServices.LocateProtocol = FakeFirmware::LocateProtocol;
    bootServices.LocateHandleBuffer = FakeFirmware::LocateHandleBuffer;
    bootServices.HandleProtocol = FakeFirmware::HandleProtocol;
    bootServices.FreePool = FakeFirmware::FreePool;
    fixture.systemTable.BootServices = &bootServices;
    ASSERT_EQ(InitializeModuleGlobals(nullptr, &fixture.systemTable), EFI_SUCCESS);
    FakeFirmware::devices.clear();
    FakeFirmware::gop = nullptr;
    FakeFirmware::descriptorsOut = 0;
    FakeFirmware::descriptors.clear();
    InitializeBootMemoryMap(&map, kBits);
  }
  void TearDown() override {
    EXPECT_EQ(FakeFirmware::descriptorsOut, 0) << "handle buffers or BAR descriptors not freed";
  }

  FakePciDevice &addDevice(UINTN number) {
    devices.emplace_back();
    FakePciDevice &device = devices.back();
    device.device = number;
    device.protocol.PciRead = FakeFirmware::PciRead;
    device.protocol.GetLocation = FakeFirmware::GetLocation;
    device.protocol.GetBarAttributes = FakeFirmware::GetBarAttributes;
    return device;
  }
  void publishDevices() {
    for (FakePciDevice &device : devices) {
      FakeFirmware::devices.push_back(&device);
    }
  }

  EFI_BOOT_SERVICES bootServices{};
  SystemTableFixture fixture;
  std::deque<FakePciDevice> devices;  // references stay valid as devices are added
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
  AddResourceDescriptors(&map, hobs.list());
  if (c.taken) {
    EXPECT_EQ(Regions(map), (std::vector<Region>{{0x100000000, 0x40000000, c.type}}));
  } else {
    EXPECT_TRUE(Regions(map).empty());
  }
}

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
  AddResourceDescriptors(&map, hobs.list());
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
    AddResourceDescriptors(&map, hobs.list());
    EXPECT_EQ(Regions(map), (std::vector<Region>{{0x0, 0xA0000, MTRR_CACHE_WRITE_BACK}})) << "length " << length;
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
  AddResourceDescriptors(&map, hobs.list());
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

TEST_F(BootMemoryMapTest, TheFrameBufferIsWriteCombining) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
  mode.FrameBufferBase = 0x80000000;
  mode.FrameBufferSize = 0x3E8000;
  EFI_GRAPHICS_OUTPUT_PROTOCOL gop{};
  gop.Mode = &mode;
  FakeFirmware::gop = &gop;
  AddFrameBuffer(&map);
  EXPECT_EQ(Regions(map), (std::vector<Region>{{0x80000000, 0x3E8000, MTRR_CACHE_WRITE_COMBINING}}));
}

TEST_F(BootMemoryMapTest, NoGraphicsOutputNoFrameBuffer) {
  AddFrameBuffer(&map);
  EXPECT_TRUE(Regions(map).empty());
}

// Only assigned 64-bit prefetchable memory BARs, with both halves of the
// base, and the length the firmware describes; bridges have two BARs.
TEST_F(BootMemoryMapTest, OnlyPrefetchable64BitBarsAreWriteCombining) {
  FakePciDevice &gpu = addDevice(1);
  gpu.setBar(0, 0xFD000000);                           // 32-bit memory
  gpu.setBar64(2, 0x8000000000ULL, 0x10000000, true);  // above 4 GiB, both halves
  gpu.setBar64(4, 0xFE000000, 0x4000, false);          // 64-bit, not prefetchable
  FakePciDevice &nic = addDevice(2);
  nic.setBar(0, 0xC001 | PCI_BAR_IO_SPACE);            // I/O ports
  nic.setBar(1, 0xFEB00000 | PCI_BAR_PREFETCHABLE);    // 32-bit prefetchable
  nic.setBar64(4, 0xE000000000ULL, 0x40000000, true);  // the last pair
  FakePciDevice &unassigned = addDevice(3);
  unassigned.setBar64(0, 0, 0x100000, true);
  FakePciDevice &bridge = addDevice(4);
  bridge.setHeaderType(0x81);  // a multi-function PCI-to-PCI bridge
  bridge.setBar64(0, 0x800000000ULL, 0x200000, true);
  bridge.setBar64(2, 0x900000000ULL, 0x200000, true);  // its bus numbers, not a BAR
  FakePciDevice &misreported = addDevice(5);
  misreported.setBar64(0, 0xA00000000ULL, 0x1000000, true);
  misreported.reportedBase[0] = 0xB00000000ULL;  // the firmware describes another range
  publishDevices();

  AddPrefetchableBars(&map);
  EXPECT_EQ(Regions(map), (std::vector<Region>{{0x8000000000ULL, 0x10000000, MTRR_CACHE_WRITE_COMBINING},
                                               {0xE000000000ULL, 0x40000000, MTRR_CACHE_WRITE_COMBINING},
                                               {0x800000000ULL, 0x200000, MTRR_CACHE_WRITE_COMBINING}}));
}

// A large board has hundreds of PCI functions: each one's BARs are read.
TEST_F(BootMemoryMapTest, EveryFunctionOfALargeBoardIsRead) {
  constexpr UINTN kFunctions = 600;
  for (UINTN i = 0; i < kFunctions; i++) {
    addDevice(i);
  }
  devices.back().setBar64(0, 0x8000000000ULL, 0x40000000, true);
  publishDevices();
  AddPrefetchableBars(&map);
  EXPECT_EQ(Regions(map), (std::vector<Region>{{0x8000000000ULL, 0x40000000, MTRR_CACHE_WRITE_COMBINING}}));
}

TEST_F(BootMemoryMapTest, NoPciDevicesNoBars) {
  AddPrefetchableBars(&map);
  EXPECT_TRUE(Regions(map).empty());
}

}  // namespace
