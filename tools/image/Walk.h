// One walk over a firmware image, for reading (no pending files) or for
// inserting. Both walks number the volumes in the same order. Volumes and
// sections are read and changed where they lie; only decompressed data and
// sections that change size get buffers of their own.
#ifndef TOOLS_IMAGE_WALK_H_
#define TOOLS_IMAGE_WALK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/image/Parse.h"
#include "tools/image/Place.h"

namespace image {

// A file that holds no volume, as it lies: what an insert must keep.
struct KeptFile {
  EFI_GUID volume{};
  EFI_GUID name{};
  std::vector<uint8_t> bytes;
};

// Decompressed data in all, across the sections of one image.
constexpr size_t kMaxDecompressedInAll = size_t{256} << 20;

// How the sections of some data changed: not, in place (their sizes kept),
// or laid again in a new buffer.
enum class Change { kNone, kInPlace, kRebuilt };

class Walker {
 public:
  // layout gets what the walk finds; pending (may be null) the files to put
  // in, report what went where; kept (may be null) every file that holds no volume.
  Walker(ImageLayout *layout, std::vector<Pending> *pending, bool replace, InsertReport *report,
         std::vector<KeptFile> *kept)
      : layout_(layout), pending_(pending), replace_(replace), report_(report), kept_(kept) {}

  // Every volume of the image, at any 8-aligned offset; ImageError when
  // there is none, or the image is larger than kMaxImageSize.
  void Image(std::vector<uint8_t> &image);

 private:
  // Where the volume's PEI images run in place: known when all agree.
  struct RuntimeBase {
    bool seen = false;
    bool agrees = true;
    uint64_t base = 0;
  };

  bool Volume(uint8_t *data, size_t size, size_t shownOffset, size_t depth, bool compressed, const std::string &where);
  size_t AddVolume(const ParsedVolume &parsed, size_t shownOffset, size_t depth, bool compressed);
  bool File(uint8_t *data, ParsedVolume &parsed, size_t index, size_t id, size_t shownOffset, size_t depth,
            RuntimeBase *base);
  void NoteImage(const uint8_t *data, const ParsedFile &file, size_t id, const std::string &where, RuntimeBase *base);
  Change Sections(uint8_t *data, size_t size, size_t base, size_t depth, const std::string &where, std::string *ui,
                  std::vector<uint8_t> *rebuilt);
  Change Section(uint8_t *data, const ParsedSection &section, size_t base, size_t depth, const std::string &where,
                 std::string *ui, std::vector<uint8_t> *replaced);
  Change GuidDefined(uint8_t *start, const ParsedSection &section, size_t base, size_t depth, const std::string &where,
                     const std::string &sectionWhere, std::vector<uint8_t> *replaced);
  Change Lzma(uint8_t *start, const ParsedSection &section, size_t dataOffset, size_t depth, const std::string &where,
              const std::string &sectionWhere, std::vector<uint8_t> *replaced);
  Change Compression(uint8_t *start, const ParsedSection &section, size_t base, size_t depth, const std::string &where,
                     const std::string &sectionWhere, std::vector<uint8_t> *replaced);
  Change Inner(uint8_t *start, const ParsedSection &section, size_t skip, size_t base, size_t depth,
               const std::string &where, const std::string &sectionWhere, std::vector<uint8_t> *replaced);

  ImageLayout *layout_;
  std::vector<Pending> *pending_;
  bool replace_;
  InsertReport *report_;
  std::vector<KeptFile> *kept_;
  int depth_compressed_ = 0;
  size_t decompressed_ = 0;
};

}  // namespace image

#endif  // TOOLS_IMAGE_WALK_H_
