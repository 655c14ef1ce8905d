// The sections of an FFS file (PI 1.8, vol. 3, firmware file sections): the
// common section header and the section types. Layouts only; the same on
// IA-32, x86-64 and the host.
#ifndef FIRMWARE_FFS_SECTION_H_
#define FIRMWARE_FFS_SECTION_H_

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

#endif  // FIRMWARE_FFS_SECTION_H_
