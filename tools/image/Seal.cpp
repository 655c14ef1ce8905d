#include "tools/image/Seal.h"

#include <algorithm>
#include <cstring>

#include "tools/ffs/FfsWriter.h"

namespace image {

void SetFileSize(uint8_t *file, size_t headerSize, size_t size, const std::string &where) {
  if (headerSize == sizeof(EFI_FFS_FILE_HEADER2)) {
    const uint64_t extended = size;
    std::memcpy(file + offsetof(EFI_FFS_FILE_HEADER2, ExtendedSize), &extended, sizeof(extended));
  } else if (size > FFS_MAX_SIZE_24) {
    throw ImageError(where + ": the file grows to " + std::to_string(size) +
                     " bytes, past the 24-bit size its header holds");
  } else {
    fv::SetSize24(file + offsetof(EFI_FFS_FILE_HEADER, Size), size);
  }
}

void RequireErased(const uint8_t *volume, size_t from, size_t to, uint8_t erased, const std::string &where) {
  for (size_t at = from; at < to; at++) {
    if (volume[at] != erased) {
      throw ImageError(where + ": the free space at " + Hex(at) + " is not erased (" + Hex(volume[at]) +
                       "): nothing is written over it");
    }
  }
}

void ReplaceFileData(uint8_t *volume, ParsedVolume &parsed, size_t index, const std::vector<uint8_t> &data,
                     const std::string &where) {
  ParsedFile &file = parsed.files[index];
  const std::string what = where + ": file " + GuidText(file.name);
  const size_t size = file.headerSize + data.size();
  if (size != file.size && index + 1 != parsed.files.size()) {
    throw ImageError(what + " changes size (" + std::to_string(file.size) + " bytes before, " + std::to_string(size) +
                     " after) and other files follow it in the volume");
  }
  if (file.offset + size > parsed.length) {
    throw ImageError("the compressed blob no longer fits " + where + ": " +
                     std::to_string(file.offset + size - parsed.length) + " bytes missing");
  }
  const uint8_t erased = parsed.erasedOnes ? 0xFF : 0x00;
  const size_t oldEnd = file.offset + file.size;
  const size_t newEnd = file.offset + size;
  RequireErased(volume, oldEnd, newEnd, erased, where);
  SetFileSize(volume + file.offset, file.headerSize, size, what);
  std::copy(data.begin(), data.end(), volume + file.offset + file.headerSize);
  if (newEnd < oldEnd) {
    std::fill(volume + newEnd, volume + oldEnd, erased);
  }
  fv::SealFile(volume + file.offset, file.headerSize, size);
  file.size = size;
  parsed.freeStart = std::min(AlignUp(newEnd, FFS_FILE_ALIGNMENT), parsed.length);
}

void RebuildSection(const uint8_t *start, size_t headerBytes, const std::vector<uint8_t> &body,
                    const ParsedSection &old, const std::string &where, std::vector<uint8_t> *section) {
  section->assign(start, start + headerBytes);
  section->insert(section->end(), body.begin(), body.end());
  if (old.headerSize == sizeof(EFI_COMMON_SECTION_HEADER2)) {
    const auto size = static_cast<UINT32>(section->size());
    std::memcpy(section->data() + offsetof(EFI_COMMON_SECTION_HEADER2, ExtendedSize), &size, sizeof(size));
  } else if (section->size() > FFS_MAX_SECTION_SIZE_24) {
    throw ImageError(where + ": the section grows past the 24-bit size its header holds");
  } else {
    fv::SetSize24(section->data(), section->size());
  }
}

void WritePad(uint8_t *at, size_t size, uint8_t erased) {
  std::memset(at, erased, size);
  auto *header = reinterpret_cast<EFI_FFS_FILE_HEADER *>(at);
  std::memset(&header->Name, 0, sizeof(header->Name));
  header->Type = EFI_FV_FILETYPE_FFS_PAD;
  header->Attributes = 0;
  fv::SetSize24(header->Size, size);
  header->State = fv::WrittenState(erased == 0xFF);
  fv::SealFile(at, sizeof(EFI_FFS_FILE_HEADER), size);
}

void MakePad(uint8_t *at, const ParsedFile &old, uint8_t erased) {
  std::memset(at + old.headerSize, erased, old.size - old.headerSize);
  auto *header = reinterpret_cast<EFI_FFS_FILE_HEADER *>(at);
  std::memset(&header->Name, 0, sizeof(header->Name));
  header->Type = EFI_FV_FILETYPE_FFS_PAD;
  header->Attributes = static_cast<EFI_FFS_FILE_ATTRIBUTES>(old.attributes & FFS_ATTRIB_LARGE_FILE);
  fv::SealFile(at, old.headerSize, old.size);
}

}  // namespace image
