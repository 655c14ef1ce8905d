// The PCI I/O protocol (UEFI 2.10, 14.4), the configuration-space fields the
// test application reads through it, and the ACPI address space descriptor
// GetBarAttributes describes a BAR with. Offsets as on x86-64, where the test application and the driver run.
#ifndef FIRMWARE_PCI_IO_H_
#define FIRMWARE_PCI_IO_H_

#include "firmware/UefiTypes.h"

// {4CF5B200-68B8-4CA5-9EEC-B23E3F50029A}
#define EFI_PCI_IO_PROTOCOL_GUID                                                   \
  {                                                                                \
    0x4CF5B200, 0x68B8, 0x4CA5, { 0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A } \
  }

enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 { EfiPciIoWidthUint8, EfiPciIoWidthUint16, EfiPciIoWidthUint32 };

struct EFI_PCI_IO_PROTOCOL;
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, VOID *Buffer);

struct EFI_PCI_IO_PROTOCOL {
  VOID *PollMem;
  VOID *PollIo;
  VOID *Mem[2];
  VOID *Io[2];
  EFI_PCI_IO_PROTOCOL_CONFIG PciRead;
  VOID *PciWrite;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  EFI_STATUS(EFIAPI *GetLocation)
  (EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber, UINTN *BusNumber, UINTN *DeviceNumber, UINTN *FunctionNumber);
  VOID *Attributes;
  // Resources: ACPI resource descriptors in pool memory, which the caller frees.
  EFI_STATUS(EFIAPI *GetBarAttributes)
  (EFI_PCI_IO_PROTOCOL *This, UINT8 BarIndex, UINT64 *Supports, VOID **Resources);
};

static_assert(offsetof(EFI_PCI_IO_PROTOCOL, PciRead) == 48, "Pci.Read at 48");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 112, "GetLocation at 112");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetBarAttributes) == 128, "GetBarAttributes at 128");

// PCI configuration space: the BARs of a type 0 header, and the fields of a
// memory BAR (PCI Local Bus 3.0).
constexpr UINT32 PCI_BASE_ADDRESS_0_OFFSET = 0x10;
constexpr UINT32 PCI_HEADER_TYPE_OFFSET = 0x0E;
constexpr UINT8 PCI_HEADER_TYPE_LAYOUT_MASK = 0x7F;  // 0: a device, 1: a PCI-to-PCI bridge
constexpr UINT8 PCI_MAX_BAR = 6;
constexpr UINT32 PCI_BAR_IO_SPACE = 1U << 0;
constexpr UINT32 PCI_BAR_TYPE_MASK = 3U << 1;
constexpr UINT32 PCI_BAR_TYPE_64BIT = 2U << 1;
constexpr UINT32 PCI_BAR_PREFETCHABLE = 1U << 3;

// The ACPI QWORD address space descriptor GetBarAttributes describes a BAR
// with, packed, and the end tag after it.
constexpr UINT8 ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR = 0x8A;
constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_MEM = 0x00;
constexpr UINTN ACPI_QWORD_RES_TYPE_OFFSET = 3;
constexpr UINTN ACPI_QWORD_GRANULARITY_OFFSET = 6;
constexpr UINTN ACPI_QWORD_RANGE_MIN_OFFSET = 14;
constexpr UINTN ACPI_QWORD_LENGTH_OFFSET = 38;

#endif  // FIRMWARE_PCI_IO_H_
