// The UEFI and PI structures the driver reads, and the lookups over them.
#ifndef FIRMWARE_FIRMWARE_TABLES_H_
#define FIRMWARE_FIRMWARE_TABLES_H_

#include "firmware/UefiTypes.h"

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};

// Only referred to by pointer: the driver calls no boot or runtime service.
struct EFI_BOOT_SERVICES;
struct EFI_RUNTIME_SERVICES;

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  VOID *VendorTable;
};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  VOID *ConOut;
  EFI_HANDLE StandardErrorHandle;
  VOID *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};

static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 88, "RuntimeServices at 88");
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 96, "BootServices at 96");
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 104, "NumberOfTableEntries at 104");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 112, "ConfigurationTable at 112");
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 24, "configuration entries are 24 bytes");
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16, "VendorTable at 16");

// HobType values (PI 1.8, vol. 3, ch. 5). The driver reads only GUID
// extension HOBs and the end of the list; the tests build the others.
constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_MEMORY_ALLOCATION = 0x0002;
constexpr UINT16 EFI_HOB_TYPE_RESOURCE_DESCRIPTOR = 0x0003;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_FV = 0x0005;
constexpr UINT16 EFI_HOB_TYPE_CPU = 0x0006;
constexpr UINT16 EFI_HOB_TYPE_MEMORY_POOL = 0x0007;
constexpr UINT16 EFI_HOB_TYPE_FV2 = 0x0009;
constexpr UINT16 EFI_HOB_TYPE_LOAD_PEIM_UNUSED = 0x000A;
constexpr UINT16 EFI_HOB_TYPE_UEFI_CAPSULE = 0x000B;
constexpr UINT16 EFI_HOB_TYPE_FV3 = 0x000C;
constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;  // of the whole HOB, header included
  UINT32 Reserved;
};

// The longest HOB there is: HobLength is 16 bits.
constexpr UINTN MAX_HOB_LENGTH = 0xFFFF;

// The payload follows the name directly.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};

static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header is 8 bytes");
static_assert(offsetof(EFI_HOB_GENERIC_HEADER, HobLength) == 2, "HobLength at 2");
static_assert(offsetof(EFI_HOB_GUID_TYPE, Name) == 8, "GUID HOB Name at 8");
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB payload at 24");

// The first HOB of every list; EfiEndOfHobList is the address of its end HOB.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  UINT64 EfiMemoryTop;
  UINT64 EfiMemoryBottom;
  UINT64 EfiFreeMemoryTop;
  UINT64 EfiFreeMemoryBottom;
  UINT64 EfiEndOfHobList;
};

static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48, "EfiEndOfHobList at 48");
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "handoff HOB is 56 bytes");

// ResourceType values of a resource descriptor HOB.
constexpr UINT32 EFI_RESOURCE_SYSTEM_MEMORY = 0x00000000;
constexpr UINT32 EFI_RESOURCE_MEMORY_MAPPED_IO = 0x00000001;
constexpr UINT32 EFI_RESOURCE_IO = 0x00000002;
constexpr UINT32 EFI_RESOURCE_FIRMWARE_DEVICE = 0x00000003;
constexpr UINT32 EFI_RESOURCE_MEMORY_MAPPED_IO_PORT = 0x00000004;
constexpr UINT32 EFI_RESOURCE_MEMORY_RESERVED = 0x00000005;
constexpr UINT32 EFI_RESOURCE_IO_RESERVED = 0x00000006;
// ResourceAttribute bits: how the resource may be cached.
constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE = 0x00000400;
constexpr UINT32 EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE = 0x00002000;

// A range of the physical address space and what sits there.
struct EFI_HOB_RESOURCE_DESCRIPTOR {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  UINT32 ResourceType;
  UINT32 ResourceAttribute;
  UINT64 PhysicalStart;
  UINT64 ResourceLength;
};

static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, Owner) == 8, "Owner at 8");
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceType) == 24, "ResourceType at 24");
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceAttribute) == 28, "ResourceAttribute at 28");
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, PhysicalStart) == 32, "PhysicalStart at 32");
static_assert(offsetof(EFI_HOB_RESOURCE_DESCRIPTOR, ResourceLength) == 40, "ResourceLength at 40");
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48, "resource descriptor HOB is 48 bytes");

// {7739F24C-93D7-11D4-9A3A-0090273FC14D}: the HOB list in the configuration table.
#define EFI_HOB_LIST_GUID                                                          \
  {                                                                                \
    0x7739F24C, 0x93D7, 0x11D4, { 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } \
  }

extern EFI_SYSTEM_TABLE *mSystemTable;
extern EFI_BOOT_SERVICES *mBootServices;
extern EFI_RUNTIME_SERVICES *mRuntimeServices;

// Records the system table and the service tables it points to.
[[nodiscard]] EFI_STATUS InitializeModuleGlobals(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Byte-by-byte comparison: TRUE when all 16 bytes are equal.
BOOLEAN GuidsEqual(const EFI_GUID *GuidA, const EFI_GUID *GuidB);

// First configuration table named Guid. Table is cleared before the search.
[[nodiscard]] EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, VOID **Table);

// The HOB right after Hob, HobLength bytes on.
const EFI_HOB_GENERIC_HEADER *NextHob(const EFI_HOB_GENERIC_HEADER *Hob);

// First HOB of Type at or after HobStart; HobStart itself when none precedes
// the end of the list; null for a null HobStart.
const EFI_HOB_GENERIC_HEADER *NextHobOfType(UINT16 Type, const EFI_HOB_GENERIC_HEADER *HobStart);

// Next GUID extension HOB named Guid from *HobCursor. On success *Data gets its
// payload, *DataSize (if not null) the payload size, and *HobCursor moves past
// the HOB so that a further call finds the next one of that name.
[[nodiscard]] EFI_STATUS FindGuidHob(const EFI_HOB_GENERIC_HEADER **HobCursor, const EFI_GUID *Guid, const VOID **Data,
                                     UINTN *DataSize);

#endif  // FIRMWARE_FIRMWARE_TABLES_H_
