// The PE/COFF image as firmware loads it (Microsoft PE format, "PE Format":
// the MS-DOS stub, the COFF file header, the PE32 and PE32+ optional
// headers, the section table and the base relocations). Layouts only; the
// rebaser, make-ffs, the test loader and the test application read these.
#ifndef FIRMWARE_PE_IMAGE_H_
#define FIRMWARE_PE_IMAGE_H_

#include "firmware/UefiTypes.h"

// The MS-DOS header: only its magic and e_lfanew are read.
struct EFI_IMAGE_DOS_HEADER {
  UINT16 e_magic;
  UINT8 e_unused[58];
  UINT32 e_lfanew;  // the PE signature's offset in the file
};
static_assert(offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew) == 0x3C, "e_lfanew at 0x3C");
static_assert(sizeof(EFI_IMAGE_DOS_HEADER) == 64, "the MS-DOS header is 64 bytes");
constexpr UINT16 EFI_IMAGE_DOS_SIGNATURE = 0x5A4D;  // "MZ"

// At e_lfanew, before the COFF file header.
constexpr UINT32 EFI_IMAGE_NT_SIGNATURE = 0x00004550;  // "PE\0\0"

struct EFI_IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
static_assert(offsetof(EFI_IMAGE_FILE_HEADER, NumberOfSections) == 2, "NumberOfSections at 2");
static_assert(offsetof(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader) == 16, "SizeOfOptionalHeader at 16");
static_assert(offsetof(EFI_IMAGE_FILE_HEADER, Characteristics) == 18, "Characteristics at 18");
static_assert(sizeof(EFI_IMAGE_FILE_HEADER) == 20, "the COFF file header is 20 bytes");

// Machine: the images a firmware runs.
constexpr UINT16 EFI_IMAGE_MACHINE_IA32 = 0x014C;
constexpr UINT16 EFI_IMAGE_MACHINE_X64 = 0x8664;
// Characteristics: no base relocations; the image loads only at its ImageBase.
constexpr UINT16 EFI_IMAGE_FILE_RELOCS_STRIPPED = 0x0001;

struct EFI_IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;
  UINT32 Size;
};
static_assert(sizeof(EFI_IMAGE_DATA_DIRECTORY) == 8, "a data directory entry is 8 bytes");
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_IMPORT = 1;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC = 5;
constexpr UINT32 EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES = 16;

// The optional header's Magic.
constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x010B;
constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x020B;

struct EFI_IMAGE_OPTIONAL_HEADER32 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 Versions[6];
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackAndHeap[4];
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint) == 16, "AddressOfEntryPoint at 16");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase) == 28, "ImageBase at 28");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SectionAlignment) == 32, "SectionAlignment at 32");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, FileAlignment) == 36, "FileAlignment at 36");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfHeaders) == 60, "SizeOfHeaders at 60");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, Subsystem) == 68, "Subsystem at 68");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == 92, "NumberOfRvaAndSizes at 92");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96, "DataDirectory at 96");
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER32) == 224, "the PE32 optional header is 224 bytes");

struct EFI_IMAGE_OPTIONAL_HEADER64 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 Versions[6];
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT64 SizeOfStackAndHeap[4];
  UINT32 LoaderFlags;
  UINT32 NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint) == 16, "AddressOfEntryPoint at 16");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase) == 24, "ImageBase at 24");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SectionAlignment) == 32, "SectionAlignment at 32");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, FileAlignment) == 36, "FileAlignment at 36");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage) == 56, "SizeOfImage at 56");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders) == 60, "SizeOfHeaders at 60");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem) == 68, "Subsystem at 68");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108, "NumberOfRvaAndSizes at 108");
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112, "DataDirectory at 112");
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER64) == 240, "the PE32+ optional header is 240 bytes");

// Subsystem of an EFI boot-service driver.
constexpr UINT16 EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11;

struct EFI_IMAGE_SECTION_HEADER {
  UINT8 Name[8];
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, VirtualAddress) == 12, "VirtualAddress at 12");
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, SizeOfRawData) == 16, "SizeOfRawData at 16");
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData) == 20, "PointerToRawData at 20");
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, Characteristics) == 36, "Characteristics at 36");
static_assert(sizeof(EFI_IMAGE_SECTION_HEADER) == 40, "a section header is 40 bytes");
constexpr UINT32 EFI_IMAGE_SCN_MEM_EXECUTE = 0x20000000;
constexpr UINT32 EFI_IMAGE_SCN_MEM_READ = 0x40000000;
constexpr UINT32 EFI_IMAGE_SCN_MEM_WRITE = 0x80000000;

// A block of the .reloc data: its 16-bit entries (kind in bits 15:12, the
// offset in the page below) follow.
struct EFI_IMAGE_BASE_RELOCATION {
  UINT32 VirtualAddress;  // the page
  UINT32 SizeOfBlock;     // this header included
};
static_assert(sizeof(EFI_IMAGE_BASE_RELOCATION) == 8, "a relocation block header is 8 bytes");
constexpr UINT32 EFI_IMAGE_REL_BASED_ABSOLUTE = 0;
constexpr UINT32 EFI_IMAGE_REL_BASED_HIGHLOW = 3;
constexpr UINT32 EFI_IMAGE_REL_BASED_DIR64 = 10;

// What the test application reads to find a loaded image's entry point:
// e_lfanew, the signature, then the file header and AddressOfEntryPoint.
constexpr UINTN PE_DOS_LFANEW_OFFSET = offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew);
constexpr UINT32 PE_SIGNATURE = EFI_IMAGE_NT_SIGNATURE;
constexpr UINTN PE_ENTRY_POINT_OFFSET =
    sizeof(UINT32) + sizeof(EFI_IMAGE_FILE_HEADER) + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint);
static_assert(PE_ENTRY_POINT_OFFSET == 24 + 16, "AddressOfEntryPoint 40 bytes past the signature");

#endif  // FIRMWARE_PE_IMAGE_H_
