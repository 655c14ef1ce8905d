// The HOB list's layouts: PI 1.8, vol. 3 (HOB code definitions).
// The same on IA-32 and x86-64: every field has a fixed width.
#ifndef FIRMWARE_HOB_TYPES_H_
#define FIRMWARE_HOB_TYPES_H_

#include "firmware/UefiTypes.h"

// HobType values. The driver reads only GUID extension HOBs and the end of
// the list, the publisher resource descriptors; the tests build the others.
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

#endif  // FIRMWARE_HOB_TYPES_H_
