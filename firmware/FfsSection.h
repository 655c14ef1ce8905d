// The sections of an FFS file (PI 1.8, vol. 3, firmware file sections): the
// common section header and its large form, the section types, the
// GUID-defined and compression sections' headers, and the dependency
// expression opcodes. Layouts only; the same on IA-32, x86-64 and the host.
#ifndef FIRMWARE_FFS_SECTION_H_
#define FIRMWARE_FFS_SECTION_H_

#include "firmware/FfsFile.h"
#include "firmware/UefiTypes.h"

typedef UINT8 EFI_SECTION_TYPE;
constexpr EFI_SECTION_TYPE EFI_SECTION_COMPRESSION = 0x01;
constexpr EFI_SECTION_TYPE EFI_SECTION_GUID_DEFINED = 0x02;
constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
constexpr EFI_SECTION_TYPE EFI_SECTION_TE = 0x12;
constexpr EFI_SECTION_TYPE EFI_SECTION_DXE_DEPEX = 0x13;
constexpr EFI_SECTION_TYPE EFI_SECTION_VERSION = 0x14;
constexpr EFI_SECTION_TYPE EFI_SECTION_USER_INTERFACE = 0x15;  // a NUL-terminated CHAR16 string
constexpr EFI_SECTION_TYPE EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
constexpr EFI_SECTION_TYPE EFI_SECTION_FREEFORM_SUBTYPE_GUID = 0x18;
constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;
constexpr EFI_SECTION_TYPE EFI_SECTION_PEI_DEPEX = 0x1B;

struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];  // header included, little-endian
  EFI_SECTION_TYPE Type;
};

static_assert(offsetof(EFI_COMMON_SECTION_HEADER, Type) == 3, "Type at 3");
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4, "the common section header is 4 bytes");

// Sections start 4-byte aligned from the start of the file's data.
constexpr UINT32 FFS_SECTION_ALIGNMENT = 4;

// Dependency expression opcodes: a DXE driver that depends on nothing is
// TRUE, END; a PEIM that waits for a PPI is PUSH (the PPI's GUID), END.
constexpr UINT8 EFI_DEP_PUSH = 0x02;
constexpr UINT8 EFI_DEP_TRUE = 0x06;
constexpr UINT8 EFI_DEP_END = 0x08;

// A section whose Size is FFS_MAX_SIZE_24: ExtendedSize holds it (PI 1.8,
// vol. 3, 3.2.4), so a section with the common header is at most one byte less.
constexpr UINT32 FFS_MAX_SECTION_SIZE_24 = FFS_MAX_SIZE_24 - 1;
struct EFI_COMMON_SECTION_HEADER2 {
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
  UINT32 ExtendedSize;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER2) == 8, "the large section header is 8 bytes");

// The section's data starts DataOffset bytes from the section's start.
struct EFI_GUID_DEFINED_SECTION {
  EFI_COMMON_SECTION_HEADER CommonHeader;
  EFI_GUID SectionDefinitionGuid;
  UINT16 DataOffset;
  UINT16 Attributes;
};
static_assert(offsetof(EFI_GUID_DEFINED_SECTION, DataOffset) == 20, "DataOffset at 20");
static_assert(sizeof(EFI_GUID_DEFINED_SECTION) == 24, "the GUID-defined section header is 24 bytes");
constexpr UINT16 EFI_GUIDED_SECTION_PROCESSING_REQUIRED = 0x01;

// CompressionType EFI_NOT_COMPRESSED: the sections follow the 9-byte header.
constexpr size_t EFI_COMPRESSION_SECTION_SIZE = 9;
constexpr size_t EFI_COMPRESSION_SECTION_TYPE_OFFSET = 8;
constexpr UINT8 EFI_NOT_COMPRESSED = 0x00;

#endif  // FIRMWARE_FFS_SECTION_H_
