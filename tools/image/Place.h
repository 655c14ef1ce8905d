// Where firmware-image puts an FFS file: the volume its type belongs to
// (PEI modules and PEI cores into the volume holding the PEI core, drivers
// and the rest into the one holding the DXE core), the first place in that
// volume's free space that meets the file's data alignment and, for a PEI
// image run in place, its image's, the image rebased to where it then runs.
#ifndef TOOLS_IMAGE_PLACE_H_
#define TOOLS_IMAGE_PLACE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/image/Parse.h"

namespace image {

// A file to insert, and where it goes.
struct Pending {
  std::vector<uint8_t> bytes;
  ParsedFile header;
  std::string uiName;
  size_t volume = 0;  // into layout.volumes
};

// files, each checked whole and given its volume of layout; ImageError when
// a file is broken (naming it as names has it, or "file N"), no volume
// takes its type, its GUID is in the image already (but in its own volume
// with replace), or it is given twice.
std::vector<Pending> PendingFiles(const ImageLayout &layout, const std::vector<std::vector<uint8_t>> &files,
                                  const std::vector<std::string> *names, bool replace);

// The files of pending whose volume is id, written into the volume at
// bytes (parsed, with info as the walk found it), each line of what went
// where added to report; true when any went in. With replace a file of the
// same GUID there becomes a pad file; without, it is refused.
bool PlaceFiles(uint8_t *bytes, ParsedVolume &parsed, const VolumeInfo &info, size_t id, std::vector<Pending> &pending,
                bool replace, InsertReport &report);

}  // namespace image

#endif  // TOOLS_IMAGE_PLACE_H_
