// A PI firmware image as firmware-image reads and edits it: the volumes
// found in it, in the order they come, those inside FV_IMAGE sections and
// inside LZMA-compressed GUID-defined sections included, and the files in
// each (PI 1.8, vol. 3). Nothing is assumed about where anything lies: every
// offset comes from the headers.
#ifndef TOOLS_IMAGE_FIRMWARE_IMAGE_H_
#define TOOLS_IMAGE_FIRMWARE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "firmware/FfsFile.h"
#include "firmware/FfsSection.h"
#include "firmware/FirmwareVolume.h"
#include "tools/files/GuidText.h"
#include "tools/image/Lzma.h"

namespace image {

// firmware-image's one error: bad input, said on one line, and nothing
// written. An error about the image being read leaves file() empty, for the
// tool to name it; one about another file (an FFS file, the output) names
// that file, and what() starts with its name.
class ImageError : public std::runtime_error {
 public:
  explicit ImageError(const std::string &message) : std::runtime_error(message) {}
  ImageError(std::string file, const std::string &message) : std::runtime_error(message), file_(std::move(file)) {}

  const std::string &file() const { return file_; }

 private:
  std::string file_;
};

// {EE4E5898-3914-4259-9D6E-DC7BD79403CF}: a GUID-defined section whose data
// is an LZMA stream in the "alone" form.
constexpr EFI_GUID kLzmaSectionGuid = {0xEE4E5898, 0x3914, 0x4259, {0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF}};

using tools::GuidText;
bool SameGuid(const EFI_GUID &a, const EFI_GUID &b);
// "peim", "driver", ...; "0xNN" for a type without a name.
std::string FileTypeName(EFI_FV_FILETYPE type);

struct FileInfo {
  EFI_GUID name{};
  EFI_FV_FILETYPE type = 0;
  std::string uiName;  // empty without a USER_INTERFACE section
  size_t offset = 0;   // in its volume
  size_t size = 0;     // header included
};

struct VolumeInfo {
  size_t depth = 0;         // 0 for a volume of the image itself
  size_t offset = 0;        // in the image, or in the data it was found in
  bool compressed = false;  // found inside a compressed section
  size_t length = 0;
  EFI_GUID name{};  // the extended header's FvName, else the file system GUID
  size_t freeBytes = 0;
  std::vector<FileInfo> files;  // pad files left out
  std::vector<FileInfo> pads;
  // The machines of the PE32 images its files hold, in the order first seen.
  std::vector<uint16_t> machines;
  bool holdsPeiCore = false;
  bool holdsDxeCore = false;
  // Where the volume's PEI images run in place, from their ImageBase and
  // their place in the volume; known when every PE32 PEI image agrees.
  bool runtimeBaseKnown = false;
  uint64_t runtimeBase = 0;
};

struct CompressedInfo {
  size_t depth = 0;
  size_t compressedSize = 0;  // the LZMA stream, header included
  size_t uncompressedSize = 0;
  LzmaProperties properties;
};

// What list prints, in the order it comes in the image.
struct Entry {
  enum class Kind { kVolume, kCompressed, kFile, kPad } kind;
  size_t index;   // into volumes, compressed, or the volume's files or pads
  size_t volume;  // for kFile
};

struct ImageLayout {
  std::vector<VolumeInfo> volumes;
  std::vector<CompressedInfo> compressed;
  std::vector<Entry> entries;
};

// The largest image read: more than any flash part holds.
constexpr size_t kMaxImageSize = size_t{64} << 20;

// The image's layout; ImageError when it is larger than kMaxImageSize, holds no volume, or a volume, file
// or section is broken (a checksum, a size, a stream that does not
// decompress).
ImageLayout ReadImage(const std::vector<uint8_t> &image);

// list's text: one line for each volume, compressed section and file.
std::string ListText(const ImageLayout &layout);

struct InsertReport {
  std::vector<std::string> lines;  // what went where, and the compressed sizes
};

// The image with each FFS file put into the volume its type belongs to (see
// FirmwareImage.cpp), compressed sections holding a changed volume
// recompressed with their own properties, sizes and checksums patched. A
// file whose GUID is in its volume already is refused, or with replace the
// old one becomes a pad file. A compressed section whose volumes did not
// change keeps its bytes. ImageError on bad input, and when the new image
// would not read back or would lose a file or a byte outside the volumes.
// names: what the errors about each file call it (the path it was read
// from); "file 1", "file 2"... without.
std::vector<uint8_t> InsertFiles(const std::vector<uint8_t> &image, const std::vector<std::vector<uint8_t>> &files,
                                 bool replace, InsertReport *report, const std::vector<std::string> *names = nullptr);

// What InsertFiles checks before it gives out back: out reads whole, every
// file of image that holds no volume is in it byte for byte (but those
// named in replaced, turned into pad files), and every byte outside the
// image's own volumes is as it was; ImageError saying what is lost otherwise.
void CheckNothingLost(const std::vector<uint8_t> &image, const std::vector<uint8_t> &out,
                      const std::vector<EFI_GUID> &replaced);

// An FFS file's header checked as the volume would hold it: ImageError when
// its size or a checksum is wrong.
FileInfo ReadFfsFile(const std::vector<uint8_t> &file, const std::string &what);

}  // namespace image

#endif  // TOOLS_IMAGE_FIRMWARE_IMAGE_H_
