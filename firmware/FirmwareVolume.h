// The firmware volume and firmware file layouts of PI 1.8, vol. 3, ch. 3
// (firmware storage), as make-ffs writes them: the volume header
// and its block map, the FFS file header, the common section header, and the
// values of their fields. Layouts only.
#ifndef FIRMWARE_FIRMWARE_VOLUME_H_
#define FIRMWARE_FIRMWARE_VOLUME_H_

#include "firmware/FfsSection.h"
#include "firmware/UefiTypes.h"

// {8C8CE578-8A3D-4F1C-9935-896185C32DD3}: the file system of a volume of FFS files.
constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM2_GUID = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
// {5473C07A-3DCB-4DCA-BD6F-1E9689E7349A}: the same with files of the large-file
// attribute (EFI_FFS_FILE_HEADER2) allowed.
constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM3_GUID = {
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

// EFI_FIRMWARE_VOLUME_HEADER.Signature, "_FVH", and the revision this layout is.
constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465F;
constexpr UINT8 EFI_FVH_REVISION = 0x02;

typedef UINT32 EFI_FVB_ATTRIBUTES_2;
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_DISABLED_CAP = 0x00000001;
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_ENABLED_CAP = 0x00000002;
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_STATUS = 0x00000004;
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_MEMORY_MAPPED = 0x00000400;
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_ERASE_POLARITY = 0x00000800;  // erased bytes read 0xFF
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_ALIGNMENT = 0x001F0000;       // the volume's alignment, 2^n at bits 20:16
constexpr UINT32 EFI_FVB2_ALIGNMENT_SHIFT = 16;

struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};

// The block map runs on past BlockMap[0] and ends with an entry of zeros.
struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;  // header included
  UINT32 Signature;
  EFI_FVB_ATTRIBUTES_2 Attributes;
  UINT16 HeaderLength;  // block map included
  UINT16 Checksum;      // the header's 16-bit words sum to zero
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
};

static_assert(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8, "block map entries are 8 bytes");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FileSystemGuid) == 16, "FileSystemGuid at 16");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32, "FvLength at 32");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40, "Signature at 40");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 44, "Attributes at 44");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48, "HeaderLength at 48");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum) == 50, "Checksum at 50");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52, "ExtHeaderOffset at 52");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55, "Revision at 55");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56, "BlockMap at 56");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64, "the header with one block map entry is 64 bytes");

// Files start 8-byte aligned from the volume's start.
constexpr UINT32 FFS_FILE_ALIGNMENT = 8;

typedef UINT8 EFI_FV_FILETYPE;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DRIVER = 0x07;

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

// The largest file or section the 24-bit Size fields hold.
constexpr UINT32 FFS_MAX_SIZE_24 = 0xFFFFFF;

// Dependency expression opcodes: a DXE driver that depends on nothing is
// TRUE, END; a PEIM that waits for a PPI is PUSH (the PPI's GUID), END.
constexpr UINT8 EFI_DEP_PUSH = 0x02;
constexpr UINT8 EFI_DEP_TRUE = 0x06;
constexpr UINT8 EFI_DEP_END = 0x08;

// What reading a whole firmware image needs besides: the other file and
// section types, the volume's extended header, the large-file header, and
// the encapsulation sections (PI 1.8, vol. 3, 2 and 3).
struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  UINT32 ExtHeaderSize;  // entries included
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20, "the volume's extended header is 20 bytes");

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

// A section whose Size is 0xFFFFFF: ExtendedSize holds it (PI 1.8, vol. 3,
// 3.2.4), so a section with the common header is at most one byte less.
constexpr UINT32 FFS_SECTION_SIZE_EXTENDED = 0xFFFFFF;
constexpr UINT32 FFS_MAX_SECTION_SIZE_24 = FFS_SECTION_SIZE_EXTENDED - 1;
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

#endif  // FIRMWARE_FIRMWARE_VOLUME_H_
