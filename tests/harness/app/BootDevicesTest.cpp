// What the test application adds to the publisher's map from the boot
// services, built against fake boot services: a GOP frame buffer and PCI
// devices whose configuration space and BAR descriptions the tests set.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "harness/app/BootDevices.h"
#include "tests/publisher/BootMapRegions.h"
#include "tests/support/HobListBuilder.h"

namespace {

constexpr UINT32 kBits = 40;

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

class BootDevicesTest : public ::testing::Test {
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

TEST_F(BootDevicesTest, TheFrameBufferIsWriteCombining) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
  mode.FrameBufferBase = 0x80000000;
  mode.FrameBufferSize = 0x3E8000;
  EFI_GRAPHICS_OUTPUT_PROTOCOL gop{};
  gop.Mode = &mode;
  FakeFirmware::gop = &gop;
  AddFrameBuffer(&map);
  EXPECT_EQ(Regions(map), (std::vector<Region>{{0x80000000, 0x3E8000, MTRR_CACHE_WRITE_COMBINING}}));
}

TEST_F(BootDevicesTest, NoGraphicsOutputNoFrameBuffer) {
  AddFrameBuffer(&map);
  EXPECT_TRUE(Regions(map).empty());
}

// Only assigned 64-bit prefetchable memory BARs, with both halves of the
// base, and the length the firmware describes; bridges have two BARs.
TEST_F(BootDevicesTest, OnlyPrefetchable64BitBarsAreWriteCombining) {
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
TEST_F(BootDevicesTest, EveryFunctionOfALargeBoardIsRead) {
  constexpr UINTN kFunctions = 600;
  for (UINTN i = 0; i < kFunctions; i++) {
    addDevice(i);
  }
  devices.back().setBar64(0, 0x8000000000ULL, 0x40000000, true);
  publishDevices();
  AddPrefetchableBars(&map);
  EXPECT_EQ(Regions(map), (std::vector<Region>{{0x8000000000ULL, 0x40000000, MTRR_CACHE_WRITE_COMBINING}}));
}

TEST_F(BootDevicesTest, NoPciDevicesNoBars) {
  AddPrefetchableBars(&map);
  EXPECT_TRUE(Regions(map).empty());
}

}  // namespace
