// The firmware volume of PI 1.8, vol. 3, 3.2.1 (firmware storage): the
// volume header and its block map, the extended header, the file systems
// and the attributes. Layouts only; the files are in firmware/FfsFile.h.
#ifndef FIRMWARE_FIRMWARE_VOLUME_H_
#define FIRMWARE_FIRMWARE_VOLUME_H_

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

struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  UINT32 ExtHeaderSize;  // entries included
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20, "the volume's extended header is 20 bytes");

#endif  // FIRMWARE_FIRMWARE_VOLUME_H_
