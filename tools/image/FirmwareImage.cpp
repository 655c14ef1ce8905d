#include "tools/image/FirmwareImage.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "tools/ffs/FfsWriter.h"
#include "tools/image/Parse.h"
#include "tools/image/Place.h"
#include "tools/image/Walk.h"

namespace image {

// Comparing bytes is enough, as the GUID's 16 bytes have no padding between the fields.
bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

ImageLayout ReadImage(const std::vector<uint8_t> &image) {
  ImageLayout layout;
  std::vector<uint8_t> copy = image;
  Walker(&layout, nullptr, false, nullptr, nullptr).Image(copy);
  return layout;
}

FileInfo ReadFfsFile(const std::vector<uint8_t> &file, const std::string &what) {
  if (file.empty()) {
    throw ImageError(what + ": not an FFS file: it is empty");
  }
  // A file of another kind most often fails here: said so first.
  if (file.size() < sizeof(EFI_FFS_FILE_HEADER)) {
    throw ImageError(what + ": not an FFS file: " + std::to_string(file.size()) + " bytes, fewer than a file header");
  }
  const bool large = (file[offsetof(EFI_FFS_FILE_HEADER, Attributes)] & FFS_ATTRIB_LARGE_FILE) != 0;
  if (!large && !fv::HeaderChecksumHolds(file.data(), sizeof(EFI_FFS_FILE_HEADER))) {
    throw ImageError(what + ": not an FFS file: its header's checksum does not hold");
  }
  const ParsedFile header = ParseFile(file.data(), file.size(), 0, what);
  if (header.size != file.size()) {
    throw ImageError(what + ": the file header gives " + std::to_string(header.size) + " bytes, the file has " +
                     std::to_string(file.size()));
  }
  FileInfo info;
  info.name = header.name;
  info.type = header.type;
  info.size = header.size;
  const uint8_t *data = file.data() + header.headerSize;
  for (const ParsedSection &section : ParseSections(data, header.size - header.headerSize, what)) {
    if (section.type == EFI_SECTION_USER_INTERFACE) {
      info.uiName = Ucs2Name(data + section.offset + section.headerSize, section.size - section.headerSize);
    }
  }
  return info;
}

std::vector<uint8_t> InsertFiles(const std::vector<uint8_t> &image, const std::vector<std::vector<uint8_t>> &files,
                                 bool replace, InsertReport *report, const std::vector<std::string> *names) {
  const ImageLayout layout = ReadImage(image);
  std::vector<Pending> pending = PendingFiles(layout, files, names, replace);
  std::vector<uint8_t> out = image;
  ImageLayout again;
  InsertReport local;
  Walker(&again, &pending, replace, report != nullptr ? report : &local, nullptr).Image(out);
  if (!pending.empty()) {
    std::vector<EFI_GUID> replaced;
    for (const Pending &file : pending) {
      if (replace) {
        replaced.push_back(file.header.name);
      }
    }
    CheckNothingLost(image, out, replaced);
  }
  return out;
}

void CheckNothingLost(const std::vector<uint8_t> &image, const std::vector<uint8_t> &out,
                      const std::vector<EFI_GUID> &replaced) {
  std::vector<KeptFile> before;
  std::vector<KeptFile> after;
  ImageLayout layout;
  ImageLayout outLayout;
  {
    std::vector<uint8_t> copy = image;
    Walker(&layout, nullptr, false, nullptr, &before).Image(copy);
  }
  try {
    std::vector<uint8_t> copy = out;
    Walker(&outLayout, nullptr, false, nullptr, &after).Image(copy);
  } catch (const ImageError &error) {
    throw ImageError(std::string("the new image does not read back, so it is not written: ") + error.what());
  }
  std::map<std::pair<std::string, std::string>, std::vector<const KeptFile *>> found;
  for (const KeptFile &file : after) {
    found[{GuidText(file.volume), GuidText(file.name)}].push_back(&file);
  }
  for (const KeptFile &file : before) {
    if (std::any_of(replaced.begin(), replaced.end(),
                    [&](const EFI_GUID &name) { return SameGuid(name, file.name); })) {
      continue;
    }
    const std::vector<const KeptFile *> &there = found[{GuidText(file.volume), GuidText(file.name)}];
    if (std::none_of(there.begin(), there.end(), [&](const KeptFile *each) { return each->bytes == file.bytes; })) {
      throw ImageError("the new image would lose file " + GuidText(file.name) + " of volume " + GuidText(file.volume) +
                       " (gone or changed), so it is not written");
    }
  }
  bool same = out.size() == image.size();
  size_t from = 0;
  for (const VolumeInfo &volume : layout.volumes) {
    if (volume.depth == 0 && same) {
      same =
          std::equal(image.begin() + static_cast<ptrdiff_t>(from),
                     image.begin() + static_cast<ptrdiff_t>(volume.offset), out.begin() + static_cast<ptrdiff_t>(from));
      from = volume.offset + volume.length;
    }
  }
  if (!same || !std::equal(image.begin() + static_cast<ptrdiff_t>(from), image.end(),
                           out.begin() + static_cast<ptrdiff_t>(from))) {
    throw ImageError("the new image would change bytes outside the volumes, so it is not written");
  }
}

}  // namespace image
