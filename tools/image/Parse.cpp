#include "tools/image/Parse.h"

#include <algorithm>
#include <cstdio>

#include "firmware/PeImage.h"
#include "tools/ffs/FfsWriter.h"

namespace image {

size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

std::string Hex(uint64_t value) {
  char text[32];
  (void)std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

Home HomeOf(EFI_FV_FILETYPE type) {
  switch (type) {
    case EFI_FV_FILETYPE_PEI_CORE:
    case EFI_FV_FILETYPE_PEIM:
    case EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER:
      return Home::kPei;
    case EFI_FV_FILETYPE_RAW:
    case EFI_FV_FILETYPE_FREEFORM:
    case EFI_FV_FILETYPE_DXE_CORE:
    case EFI_FV_FILETYPE_DRIVER:
    case EFI_FV_FILETYPE_APPLICATION:
    case EFI_FV_FILETYPE_MM:
    case EFI_FV_FILETYPE_COMBINED_MM_DXE:
    case EFI_FV_FILETYPE_MM_CORE:
    case EFI_FV_FILETYPE_MM_STANDALONE:
    case EFI_FV_FILETYPE_MM_CORE_STANDALONE:
      return Home::kDxe;
    default:
      return Home::kNone;
  }
}

ParsedFile ParseFile(const uint8_t *data, size_t size, size_t offset, const std::string &where) {
  const std::string at = where + ": the file at " + Hex(offset);
  if (offset > size || size - offset < sizeof(EFI_FFS_FILE_HEADER)) {
    throw ImageError(at + " is cut short: fewer bytes than a file header");
  }
  const auto header = Get<EFI_FFS_FILE_HEADER>(data, size, offset, where);
  ParsedFile file;
  file.offset = offset;
  file.name = header.Name;
  file.type = header.Type;
  file.attributes = header.Attributes;
  const bool large = (header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0;
  file.headerSize = large ? sizeof(EFI_FFS_FILE_HEADER2) : sizeof(EFI_FFS_FILE_HEADER);
  if (size - offset < file.headerSize) {
    throw ImageError(at + " is cut short: fewer bytes than its header");
  }
  const std::string what = where + ": file " + GuidText(header.Name) + " at " + Hex(offset);
  if (!fv::HeaderChecksumHolds(data + offset, file.headerSize)) {
    throw ImageError(what + ": the header checksum is broken");
  }
  file.size = large ? Get<EFI_FFS_FILE_HEADER2>(data, size, offset, where).ExtendedSize : fv::Size24(header.Size);
  if (file.size < file.headerSize) {
    throw ImageError(what + ": its header gives " + std::to_string(file.size) + " bytes, less than the header itself");
  }
  if (file.size > size - offset) {
    throw ImageError(what + " is cut short: its header gives " + std::to_string(file.size) + " bytes, " +
                     std::to_string(size - offset) + " are there");
  }
  const uint8_t *body = data + offset + file.headerSize;
  const size_t bodySize = file.size - file.headerSize;
  if (header.Attributes & FFS_ATTRIB_CHECKSUM) {
    if (static_cast<uint8_t>(fv::Sum8(body, bodySize) + header.IntegrityCheck.Checksum.File) != 0) {
      throw ImageError(what + ": the data checksum is broken");
    }
  } else if (header.IntegrityCheck.Checksum.File != FFS_FIXED_CHECKSUM) {
    throw ImageError(what + ": the data checksum is broken (not 0xAA without a checksum)");
  }
  return file;
}

size_t DataAlignment(EFI_FFS_FILE_ATTRIBUTES attributes) {
  static constexpr size_t kAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  const size_t index = (attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> FFS_ATTRIB_DATA_ALIGNMENT_SHIFT;
  return (attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) ? size_t{131072} << index : kAlignments[index];
}

std::vector<ParsedSection> ParseSections(const uint8_t *data, size_t size, const std::string &where) {
  std::vector<ParsedSection> sections;
  for (size_t offset = 0; offset + sizeof(EFI_COMMON_SECTION_HEADER) <= size;) {
    const auto header = Get<EFI_COMMON_SECTION_HEADER>(data, size, offset, where);
    ParsedSection section;
    section.offset = offset;
    section.type = header.Type;
    section.size = fv::Size24(header.Size);
    section.headerSize = sizeof(EFI_COMMON_SECTION_HEADER);
    if (section.size == FFS_MAX_SIZE_24) {
      section.size =
          Get<EFI_COMMON_SECTION_HEADER2>(data, size, offset, where + ": the section at " + Hex(offset)).ExtendedSize;
      section.headerSize = sizeof(EFI_COMMON_SECTION_HEADER2);
    }
    if (section.size < section.headerSize) {
      throw ImageError(where + ": the section at " + Hex(offset) + " gives " + std::to_string(section.size) +
                       " bytes, less than its header");
    }
    if (section.size > size - offset) {
      throw ImageError(where + ": the section at " + Hex(offset) + " is cut short: its header gives " +
                       std::to_string(section.size) + " bytes, " + std::to_string(size - offset) + " are there");
    }
    sections.push_back(section);
    offset = AlignUp(offset + section.size, FFS_SECTION_ALIGNMENT);
  }
  return sections;
}

std::string Ucs2Name(const uint8_t *data, size_t size) {
  std::string name;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const auto c = static_cast<unsigned>(data[i] | data[i + 1] << 8);
    if (c == 0) {
      break;
    }
    name.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  return name;
}

std::string MachineName(uint16_t machine) {
  return machine == EFI_IMAGE_MACHINE_IA32  ? "IA-32"
         : machine == EFI_IMAGE_MACHINE_X64 ? "x86-64"
                                            : "machine " + Hex(machine);
}

bool VolumeHeaderAt(const uint8_t *data, size_t size, const std::string &where, ParsedVolume *volume) {
  if (size < sizeof(EFI_FIRMWARE_VOLUME_HEADER) ||
      Get<UINT32>(data, size, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature), where) != EFI_FVH_SIGNATURE) {
    return false;
  }
  const auto header = Get<EFI_FIRMWARE_VOLUME_HEADER>(data, size, 0, where);
  if (header.HeaderLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || header.FvLength < header.HeaderLength) {
    throw ImageError(where + ": the volume header's lengths do not hold a volume (header " +
                     std::to_string(header.HeaderLength) + " bytes, volume " + std::to_string(header.FvLength) + ")");
  }
  if (header.FvLength > size) {
    throw ImageError(where + " is cut short: its header gives " + Hex(header.FvLength) + " bytes, " + Hex(size) +
                     " are there");
  }
  if (fv::Sum16(data, header.HeaderLength) != 0) {
    throw ImageError(where + ": the volume header checksum is broken");
  }
  volume->length = static_cast<size_t>(header.FvLength);
  volume->headerLength = header.HeaderLength;
  volume->name = header.FileSystemGuid;
  volume->erasedOnes = (header.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  volume->largeFiles = SameGuid(header.FileSystemGuid, EFI_FIRMWARE_FILE_SYSTEM3_GUID);
  volume->filesStart = header.HeaderLength;
  if (header.ExtHeaderOffset != 0) {
    // The files follow the extended header, which follows the header: a
    // header running into it would cover the files with its checksum.
    if (header.ExtHeaderOffset < header.HeaderLength) {
      throw ImageError(where + ": the volume header's " + std::to_string(header.HeaderLength) +
                       " bytes run into its extended header at " + Hex(header.ExtHeaderOffset));
    }
    const auto ext = Get<EFI_FIRMWARE_VOLUME_EXT_HEADER>(data, volume->length, header.ExtHeaderOffset,
                                                         where + ": the extended header");
    if (ext.ExtHeaderSize < sizeof(ext) || ext.ExtHeaderSize > volume->length - header.ExtHeaderOffset) {
      throw ImageError(where + ": the extended header's size " + std::to_string(ext.ExtHeaderSize) +
                       " does not fit the volume");
    }
    volume->name = ext.FvName;
    volume->filesStart = static_cast<size_t>(header.ExtHeaderOffset) + ext.ExtHeaderSize;
  }
  volume->filesStart = AlignUp(volume->filesStart, FFS_FILE_ALIGNMENT);
  return true;
}

namespace {

bool IsFileSystem(const EFI_FIRMWARE_VOLUME_HEADER &header) {
  return SameGuid(header.FileSystemGuid, EFI_FIRMWARE_FILE_SYSTEM2_GUID) ||
         SameGuid(header.FileSystemGuid, EFI_FIRMWARE_FILE_SYSTEM3_GUID);
}

}  // namespace

ParsedVolume ParseVolume(const uint8_t *data, size_t size, const std::string &where) {
  ParsedVolume volume;
  if (!VolumeHeaderAt(data, size, where, &volume)) {
    throw ImageError(where + ": no volume header");
  }
  const auto header = Get<EFI_FIRMWARE_VOLUME_HEADER>(data, size, 0, where);
  volume.freeStart = volume.filesStart;
  if (!IsFileSystem(header)) {
    volume.freeStart = volume.length;  // no files to read: none to add either
    return volume;
  }
  const uint8_t erased = volume.erasedOnes ? 0xFF : 0x00;
  size_t offset = volume.filesStart;
  while (offset + sizeof(EFI_FFS_FILE_HEADER) <= volume.length) {
    bool empty = true;
    for (size_t i = 0; i < sizeof(EFI_FFS_FILE_HEADER) && empty; i++) {
      empty = data[offset + i] == erased;
    }
    if (empty) {
      break;
    }
    const ParsedFile file = ParseFile(data, volume.length, offset, where);
    if ((file.attributes & FFS_ATTRIB_LARGE_FILE) && !volume.largeFiles) {
      throw ImageError(where + ": file " + GuidText(file.name) + " at " + Hex(offset) +
                       " has the large-file attribute, which the volume's file system does not take");
    }
    volume.files.push_back(file);
    offset = AlignUp(offset + file.size, FFS_FILE_ALIGNMENT);
  }
  volume.freeStart = std::min(offset, volume.length);
  return volume;
}

bool Pe32BodyOffset(const uint8_t *file, const ParsedFile &header, const std::string &where, size_t *offset) {
  if (header.type == EFI_FV_FILETYPE_RAW || header.type == EFI_FV_FILETYPE_FFS_PAD) {
    return false;  // data, not sections
  }
  const uint8_t *data = file + header.headerSize;
  for (const ParsedSection &section : ParseSections(data, header.size - header.headerSize, where)) {
    if (section.type == EFI_SECTION_PE32) {
      *offset = header.headerSize + section.offset + section.headerSize;
      return true;
    }
  }
  return false;
}

}  // namespace image
