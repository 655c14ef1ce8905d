#include "tools/image/Place.h"

#include <algorithm>

#include "tools/ffs/FfsWriter.h"
#include "tools/image/PeRebase.h"
#include "tools/image/Seal.h"

namespace image {

namespace {

// The volume whose core's phase runs files of info's type.
size_t VolumeFor(const ImageLayout &layout, const FileInfo &info) {
  const Home home = HomeOf(info.type);
  for (size_t v = 0; v < layout.volumes.size(); v++) {
    if ((home == Home::kPei && layout.volumes[v].holdsPeiCore) ||
        (home == Home::kDxe && layout.volumes[v].holdsDxeCore)) {
      return v;
    }
  }
  throw ImageError("no volume for " + GuidText(info.name) + ", a file of type " + FileTypeName(info.type) + ": " +
                   (home == Home::kPei   ? "no volume holds a PEI core"
                    : home == Home::kDxe ? "no volume holds a DXE core"
                                         : "firmware-image puts no file of this type"));
}

// A file of that name elsewhere than where --replace would replace it.
void RequireNew(const ImageLayout &layout, const FileInfo &info, size_t target, bool replace) {
  for (size_t v = 0; v < layout.volumes.size(); v++) {
    for (const FileInfo &there : layout.volumes[v].files) {
      if (SameGuid(there.name, info.name) && (v != target || !replace)) {
        throw ImageError("file " + GuidText(info.name) + " is already in volume " + GuidText(layout.volumes[v].name) +
                         (v == target ? " (--replace replaces it)" : ", not the one its type goes into"));
      }
    }
  }
}

// The file's PE32 image, when it has one its volume runs.
struct Image {
  bool isPe = false;
  size_t body = 0;  // its offset in the file
  PeHeaders pe;
};

Image ImageOf(const Pending &file, const VolumeInfo &info, const std::string &what, const std::string &volumeWhere) {
  Image image;
  image.isPe = Pe32BodyOffset(file.bytes.data(), file.header, what, &image.body) &&
               ReadPeHeaders(file.bytes.data() + image.body, file.bytes.size() - image.body, &image.pe);
  if (image.isPe && !info.machines.empty() &&
      std::find(info.machines.begin(), info.machines.end(), image.pe.machine) == info.machines.end()) {
    throw ImageError(what + ": its image is for " + MachineName(image.pe.machine) + ", and " + volumeWhere + " runs " +
                     MachineName(info.machines.front()) + " images");
  }
  return image;
}

// The old files of file's name in the volume, pad files after; refused without replace.
void ReplaceOld(uint8_t *bytes, const ParsedVolume &parsed, const Pending &file, bool replace, const std::string &what,
                const std::string &volumeWhere, InsertReport &report) {
  const uint8_t erased = parsed.erasedOnes ? 0xFF : 0x00;
  for (const ParsedFile &old : parsed.files) {
    if (old.type != EFI_FV_FILETYPE_FFS_PAD && SameGuid(old.name, file.header.name)) {
      if (!replace) {
        throw ImageError(std::string(what) + " is already in " + volumeWhere + " (--replace replaces it)");
      }
      MakePad(bytes + old.offset, old, erased);
      report.lines.push_back("replaced: the old file " + GuidText(old.name) + " at " + Hex(old.offset) +
                             " is now a pad file");
    }
  }
}

// The first offset from parsed.freeStart, 8-aligned, where the file's data
// and its image (imageAlignment; 1 for none) are aligned, with room for a
// pad file before it when it is not freeStart itself.
size_t FindPlace(const ParsedVolume &parsed, const Pending &file, size_t imageBody, size_t imageAlignment,
                 const std::string &what) {
  const size_t dataAlignment = DataAlignment(file.header.attributes);
  size_t at = parsed.freeStart;
  const size_t limit = parsed.freeStart + sizeof(EFI_FFS_FILE_HEADER) + 2 * std::max(dataAlignment, imageAlignment);
  while ((at + file.header.headerSize) % dataAlignment != 0 || (at + imageBody) % imageAlignment != 0 ||
         (at != parsed.freeStart && at - parsed.freeStart < sizeof(EFI_FFS_FILE_HEADER))) {
    at += FFS_FILE_ALIGNMENT;
    if (at > limit) {
      throw ImageError(what + ": no place meets its data alignment of " + std::to_string(dataAlignment) +
                       " and its image's of " + std::to_string(imageAlignment));
    }
  }
  return at;
}

// One file into the volume; the report's line for it.
std::string PlaceFile(uint8_t *bytes, ParsedVolume &parsed, const VolumeInfo &info, const Pending &file, bool replace,
                      InsertReport &report) {
  const std::string volumeWhere = "volume " + GuidText(info.name);
  const std::string what = "file " + GuidText(file.header.name);
  if ((file.header.attributes & FFS_ATTRIB_LARGE_FILE) && !parsed.largeFiles) {
    throw ImageError(what + " has the large-file attribute, which the file system of " + volumeWhere +
                     " does not take");
  }
  const Image image = ImageOf(file, info, what, volumeWhere);
  const PeHeaders &pe = image.pe;
  ReplaceOld(bytes, parsed, file, replace, what, volumeWhere, report);
  const bool runsInPlace = HomeOf(file.header.type) == Home::kPei && info.runtimeBaseKnown && image.isPe &&
                           pe.sectionAlignment == pe.fileAlignment && pe.sectionAlignment != 0;
  // Files start 8-aligned, so an image whose start in its file is not
  // cannot reach an alignment past 8: the PEI core then loads it into
  // memory rather than running it in place, and it is left as it is.
  const bool rebase = runsInPlace && image.body % std::min<size_t>(pe.sectionAlignment, FFS_FILE_ALIGNMENT) == 0;
  const size_t at = FindPlace(parsed, file, image.body, rebase ? pe.sectionAlignment : 1, what);
  if (at + file.bytes.size() > parsed.length) {
    throw ImageError("not enough room in " + volumeWhere + " for " + what + ": " +
                     std::to_string(at + file.bytes.size() - parsed.length) + " bytes missing");
  }
  const uint8_t erased = parsed.erasedOnes ? 0xFF : 0x00;
  RequireErased(bytes, parsed.freeStart, at + file.bytes.size(), erased, volumeWhere);
  if (at != parsed.freeStart) {
    WritePad(bytes + parsed.freeStart, at - parsed.freeStart, erased);
  }
  std::vector<uint8_t> placed = file.bytes;
  placed[offsetof(EFI_FFS_FILE_HEADER, State)] = fv::WrittenState(parsed.erasedOnes);
  std::string how = runsInPlace && !rebase ? ", image not rebased: it cannot start at its " +
                                                 std::to_string(pe.sectionAlignment) + "-byte alignment"
                                           : "";
  if (rebase) {
    const uint64_t address = info.runtimeBase + at + image.body;
    try {
      const size_t count = RebasePe(placed.data() + image.body, placed.size() - image.body, address);
      how = ", image rebased to " + Hex(address) + " (" + std::to_string(count) + " relocations)";
    } catch (const std::invalid_argument &error) {
      throw ImageError(what + ": cannot rebase its image: " + error.what());
    }
    fv::SealFile(placed.data(), file.header.headerSize, placed.size());
  }
  std::copy(placed.begin(), placed.end(), bytes + at);
  parsed.freeStart = std::min(AlignUp(at + placed.size(), FFS_FILE_ALIGNMENT), parsed.length);
  ParsedFile added = file.header;
  added.offset = at;
  parsed.files.push_back(added);
  return "inserted " + GuidText(file.header.name) + (file.uiName.empty() ? "" : " (" + file.uiName + ")") + ", " +
         FileTypeName(file.header.type) + ", into " + volumeWhere + " at " + Hex(at) + how + "; " +
         std::to_string(parsed.length - parsed.freeStart) + " bytes left";
}

}  // namespace

std::vector<Pending> PendingFiles(const ImageLayout &layout, const std::vector<std::vector<uint8_t>> &files,
                                  const std::vector<std::string> *names, bool replace) {
  std::vector<Pending> pending;
  for (size_t i = 0; i < files.size(); i++) {
    const std::string what = names != nullptr ? names->at(i) : "file " + std::to_string(i + 1);
    Pending file;
    file.bytes = files[i];
    FileInfo info;
    try {
      info = ReadFfsFile(file.bytes, what);
      file.header = ParseFile(file.bytes.data(), file.bytes.size(), 0, what);
    } catch (const ImageError &error) {
      throw ImageError(what, error.what());  // about this file, not the image
    }
    file.uiName = info.uiName;
    file.volume = VolumeFor(layout, info);
    RequireNew(layout, info, file.volume, replace);
    for (const Pending &other : pending) {
      if (SameGuid(other.header.name, info.name)) {
        throw ImageError("file " + GuidText(info.name) + " is given twice");
      }
    }
    pending.push_back(std::move(file));
  }
  return pending;
}

bool PlaceFiles(uint8_t *bytes, ParsedVolume &parsed, const VolumeInfo &info, size_t id, std::vector<Pending> &pending,
                bool replace, InsertReport &report) {
  bool any = false;
  for (const Pending &file : pending) {
    if (file.volume == id) {
      const std::string line = PlaceFile(bytes, parsed, info, file, replace, report);
      report.lines.push_back(line);
      any = true;
    }
  }
  return any;
}

}  // namespace image
