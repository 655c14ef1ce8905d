// The files of a firmware volume (PI 1.8, vol. 3, 3.2.3): the FFS file
// header, its large-file form, the file types, attributes and states, and
// the checksum a file without FFS_ATTRIB_CHECKSUM carries. Layouts only.
#ifndef FIRMWARE_FFS_FILE_H_
#define FIRMWARE_FFS_FILE_H_

#include "firmware/UefiTypes.h"

// Files start 8-byte aligned from the volume's start.
constexpr UINT32 FFS_FILE_ALIGNMENT = 8;

typedef UINT8 EFI_FV_FILETYPE;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DRIVER = 0x07;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_RAW = 0x01;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FREEFORM = 0x02;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_SECURITY_CORE = 0x03;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_PEI_CORE = 0x04;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DXE_CORE = 0x05;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_PEIM = 0x06;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER = 0x08;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_APPLICATION = 0x09;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_MM = 0x0A;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_COMBINED_MM_DXE = 0x0C;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_MM_CORE = 0x0D;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_MM_STANDALONE = 0x0E;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_MM_CORE_STANDALONE = 0x0F;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FFS_PAD = 0xF0;

typedef UINT8 EFI_FFS_FILE_ATTRIBUTES;
constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_LARGE_FILE = 0x01;
constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_DATA_ALIGNMENT = 0x38;
constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_CHECKSUM = 0x40;  // IntegrityCheck.Checksum.File covers the data

// IntegrityCheck.Checksum.File of a file without FFS_ATTRIB_CHECKSUM.
constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;

// State bits, set in this order as a file is written. In a volume with
// EFI_FVB2_ERASE_POLARITY they are stored inverted.
typedef UINT8 EFI_FFS_FILE_STATE;
constexpr EFI_FFS_FILE_STATE EFI_FILE_HEADER_CONSTRUCTION = 0x01;
constexpr EFI_FFS_FILE_STATE EFI_FILE_HEADER_VALID = 0x02;
constexpr EFI_FFS_FILE_STATE EFI_FILE_DATA_VALID = 0x04;
constexpr EFI_FFS_FILE_STATE EFI_FILE_MARKED_FOR_UPDATE = 0x08;
constexpr EFI_FFS_FILE_STATE EFI_FILE_DELETED = 0x10;
constexpr EFI_FFS_FILE_STATE EFI_FILE_HEADER_INVALID = 0x20;

union EFI_FFS_INTEGRITY_CHECK {
  struct {
    UINT8 Header;  // the header's bytes sum to zero, State and File taken as zero
    UINT8 File;    // with FFS_ATTRIB_CHECKSUM the data's bytes and this one sum to zero
  } Checksum;
  UINT16 Checksum16;
};

struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8 Size[3];  // header included, little-endian
  EFI_FFS_FILE_STATE State;
};

static_assert(offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) == 16, "IntegrityCheck at 16");
static_assert(offsetof(EFI_FFS_FILE_HEADER, Type) == 18, "Type at 18");
static_assert(offsetof(EFI_FFS_FILE_HEADER, Attributes) == 19, "Attributes at 19");
static_assert(offsetof(EFI_FFS_FILE_HEADER, Size) == 20, "Size at 20");
static_assert(offsetof(EFI_FFS_FILE_HEADER, State) == 23, "State at 23");
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24, "the FFS file header is 24 bytes");

// With FFS_ATTRIB_DATA_ALIGNMENT_2 the alignment bits count from 128 KiB.
constexpr EFI_FFS_FILE_ATTRIBUTES FFS_ATTRIB_DATA_ALIGNMENT_2 = 0x02;
constexpr UINT32 FFS_ATTRIB_DATA_ALIGNMENT_SHIFT = 3;

// A file with FFS_ATTRIB_LARGE_FILE: Size is zero, ExtendedSize holds it.
struct EFI_FFS_FILE_HEADER2 {
  EFI_GUID Name;
  EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
  EFI_FV_FILETYPE Type;
  EFI_FFS_FILE_ATTRIBUTES Attributes;
  UINT8 Size[3];
  EFI_FFS_FILE_STATE State;
  UINT64 ExtendedSize;
};
static_assert(offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize) == 24, "ExtendedSize at 24");
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32, "the large file header is 32 bytes");

// The largest size a 24-bit Size field holds, of a file or of a section.
constexpr UINT32 FFS_MAX_SIZE_24 = 0xFFFFFF;

#endif  // FIRMWARE_FFS_FILE_H_
