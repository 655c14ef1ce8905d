// What firmware-image reads out of the bytes: the headers of volumes, FFS
// files and sections (PI 1.8, vol. 3), each checked as it is read; an
// ImageError, naming where, on any that does not hold. Shared by the
// walker, the sealing and the placement; not part of the tool's interface.
#ifndef TOOLS_IMAGE_PARSE_H_
#define TOOLS_IMAGE_PARSE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/image/FirmwareImage.h"

namespace image {

template <typename T>
T Get(const uint8_t *data, size_t size, size_t offset, const std::string &what) {
  if (offset > size || size - offset < sizeof(T)) {
    throw ImageError(what + ": runs past the end of its container");
  }
  T value;
  std::memcpy(&value, data + offset, sizeof(T));
  return value;
}

// Volumes and sections nest in each other; an image nested deeper is refused
// rather than walked on a stack it could exhaust.
constexpr size_t kMaxDepth = 64;

size_t AlignUp(size_t value, size_t alignment);

std::string Hex(uint64_t value);

// Which volume a file's type goes into.
enum class Home { kPei, kDxe, kNone };
Home HomeOf(EFI_FV_FILETYPE type);

// One FFS file's header as it lies in a volume or an .ffs file.
struct ParsedFile {
  size_t offset = 0;
  size_t size = 0;
  size_t headerSize = 0;
  EFI_GUID name{};
  EFI_FV_FILETYPE type = 0;
  EFI_FFS_FILE_ATTRIBUTES attributes = 0;
};

// Checks sizes and both checksums of the file at data[offset]; size is where
// what holds it ends.
ParsedFile ParseFile(const uint8_t *data, size_t size, size_t offset, const std::string &where);

// The alignment FFS_ATTRIB_DATA_ALIGNMENT (and _2) asks of the file's data.
size_t DataAlignment(EFI_FFS_FILE_ATTRIBUTES attributes);

struct ParsedSection {
  size_t offset = 0;
  size_t size = 0;
  size_t headerSize = 0;
  EFI_SECTION_TYPE type = 0;
};

// The sections of data[0, size), each 4-aligned after the one before.
std::vector<ParsedSection> ParseSections(const uint8_t *data, size_t size, const std::string &where);

// A USER_INTERFACE section's name, as ASCII ('?' for other characters).
std::string Ucs2Name(const uint8_t *data, size_t size);

// "IA-32", "x86-64" or "machine 0x...".
std::string MachineName(uint16_t machine);

struct ParsedVolume {
  size_t length = 0;
  size_t headerLength = 0;
  EFI_GUID name{};
  bool erasedOnes = true;
  bool largeFiles = false;  // the file system takes EFI_FFS_FILE_HEADER2
  size_t filesStart = 0;
  size_t freeStart = 0;  // past the last file, 8-aligned
  std::vector<ParsedFile> files;
};

// A volume header at data[0] (signature, checksum, length), or false when
// there is no signature there.
bool VolumeHeaderAt(const uint8_t *data, size_t size, const std::string &where, ParsedVolume *volume);

// The volume at data[0] with its files, each checked.
ParsedVolume ParseVolume(const uint8_t *data, size_t size, const std::string &where);

// The top-level PE32 section of a file's data: its body's offset in the file.
bool Pe32BodyOffset(const uint8_t *file, const ParsedFile &header, const std::string &where, size_t *offset);

}  // namespace image

#endif  // TOOLS_IMAGE_PARSE_H_
