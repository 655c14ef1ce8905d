// The UEFI system and configuration tables the driver reads (UEFI 2.10, 4.3
// and 4.6), and the lookups over them and over the HOB list.
#ifndef FIRMWARE_FIRMWARE_TABLES_H_
#define FIRMWARE_FIRMWARE_TABLES_H_

#include "firmware/HobTypes.h"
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

// Offsets on x86-64, and on IA-32 where pointers are 4 bytes.
constexpr bool kUefiPointers64 = sizeof(VOID *) == 8;
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == (kUefiPointers64 ? 88 : 56), "RuntimeServices");
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == (kUefiPointers64 ? 96 : 60), "BootServices");
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == (kUefiPointers64 ? 104 : 64), "NumberOfTableEntries");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == (kUefiPointers64 ? 112 : 68), "ConfigurationTable");
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == (kUefiPointers64 ? 24 : 20), "configuration entries");
static_assert(offsetof(EFI_CONFIGURATION_TABLE, VendorTable) == 16, "VendorTable at 16");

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
