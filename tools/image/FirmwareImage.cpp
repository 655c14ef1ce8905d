#include "tools/image/FirmwareImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "firmware/PeImage.h"
#include "tools/ffs/FfsWriter.h"
#include "tools/image/PeRebase.h"

namespace image {

namespace {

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

size_t AlignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

std::string Hex(uint64_t value) {
  char text[32];
  (void)std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Which volume a file's type goes into.
enum class Home { kPei, kDxe, kNone };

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

size_t DataAlignment(EFI_FFS_FILE_ATTRIBUTES attributes) {
  static constexpr size_t kAlignments[] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
  const size_t index = (attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> FFS_ATTRIB_DATA_ALIGNMENT_SHIFT;
  return (attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) ? size_t{131072} << index : kAlignments[index];
}

struct ParsedSection {
  size_t offset = 0;
  size_t size = 0;
  size_t headerSize = 0;
  EFI_SECTION_TYPE type = 0;
};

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
    const unsigned c = data[i] | data[i + 1] << 8;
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

bool IsFileSystem(const EFI_FIRMWARE_VOLUME_HEADER &header) {
  return SameGuid(header.FileSystemGuid, EFI_FIRMWARE_FILE_SYSTEM2_GUID) ||
         SameGuid(header.FileSystemGuid, EFI_FIRMWARE_FILE_SYSTEM3_GUID);
}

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

// Refuses to write over bytes of [from, to) that are not erased: free space
// that holds something is not free.
void RequireErased(const uint8_t *volume, size_t from, size_t to, uint8_t erased, const std::string &where) {
  for (size_t at = from; at < to; at++) {
    if (volume[at] != erased) {
      throw ImageError(where + ": the free space at " + Hex(at) + " is not erased (" + Hex(volume[at]) +
                       "): nothing is written over it");
    }
  }
}

// A file to insert, and where it goes.
struct Pending {
  std::vector<uint8_t> bytes;
  ParsedFile header;
  std::string uiName;
  size_t volume = 0;
};

// The top-level PE32 section of a file's data: its body's offset in the file.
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

// One walk over the image, for reading (no pending files) or for inserting.
// Both walks number the volumes in the same order. Volumes and sections are
// read and changed where they lie; only decompressed data and sections that
// change size get buffers of their own.
class Walker {
 public:
  Walker(ImageLayout *layout, std::vector<Pending> *pending, bool replace, InsertReport *report,
         std::vector<KeptFile> *kept)
      : layout_(layout), pending_(pending), replace_(replace), report_(report), kept_(kept) {}

  void Image(std::vector<uint8_t> &image) {
    if (image.size() > kMaxImageSize) {
      throw ImageError("the image has " + std::to_string(image.size()) + " bytes, more than the " +
                       std::to_string(kMaxImageSize >> 20) + " MiB a flash part holds");
    }
    bool any = false;
    for (size_t offset = 0; offset + sizeof(EFI_FIRMWARE_VOLUME_HEADER) <= image.size();) {
      ParsedVolume volume;
      const std::string where = "the volume at " + Hex(offset);
      if (VolumeHeaderAt(image.data() + offset, image.size() - offset, where, &volume)) {
        Volume(image.data() + offset, image.size() - offset, offset, 0, false, where);
        offset += volume.length;
        any = true;
      } else {
        offset += FFS_FILE_ALIGNMENT;
      }
    }
    if (!any) {
      throw ImageError("not a firmware image: no firmware volume in it");
    }
  }

 private:
  // The volume at data[0], size bytes at most; true when it changed (in
  // place: its length stays). shownOffset: where list says it is (in the
  // image, or in the decompressed data). Recursive through Sections,
  // kMaxDepth deep at most.
  // NOLINTNEXTLINE(misc-no-recursion)
  bool Volume(uint8_t *data, size_t size, size_t shownOffset, size_t depth, bool compressed, const std::string &where) {
    if (depth > kMaxDepth) {
      throw ImageError(where + ": volumes and sections nested more than " + std::to_string(kMaxDepth) + " deep");
    }
    ParsedVolume parsed = ParseVolume(data, size, where);
    const size_t id = layout_->volumes.size();
    layout_->volumes.emplace_back();
    layout_->entries.push_back({Entry::Kind::kVolume, id, id});
    {
      VolumeInfo &info = layout_->volumes[id];
      info.depth = depth;
      info.offset = shownOffset;
      info.compressed = compressed;
      info.length = parsed.length;
      info.name = parsed.name;
      info.freeBytes = parsed.length - parsed.freeStart;
    }
    const std::string volumeWhere = "volume " + GuidText(parsed.name);
    bool changed = false;
    bool baseSeen = false;
    bool baseAgrees = true;
    uint64_t base = 0;
    for (size_t index = 0; index < parsed.files.size(); index++) {
      const ParsedFile &file = parsed.files[index];
      if (file.type == EFI_FV_FILETYPE_PEI_CORE) {
        layout_->volumes[id].holdsPeiCore = true;
      }
      if (file.type == EFI_FV_FILETYPE_DXE_CORE) {
        layout_->volumes[id].holdsDxeCore = true;
      }
      FileInfo info;
      info.name = file.name;
      info.type = file.type;
      info.offset = file.offset;
      info.size = file.size;
      const bool pad = file.type == EFI_FV_FILETYPE_FFS_PAD;
      std::vector<FileInfo> &list = pad ? layout_->volumes[id].pads : layout_->volumes[id].files;
      layout_->entries.push_back({pad ? Entry::Kind::kPad : Entry::Kind::kFile, list.size(), id});
      list.push_back(info);
      size_t body = 0;
      PeHeaders pe;
      if (Pe32BodyOffset(data + file.offset, file, volumeWhere + ", file " + GuidText(file.name), &body) &&
          ReadPeHeaders(data + file.offset + body, file.size - body, &pe)) {
        std::vector<uint16_t> &machines = layout_->volumes[id].machines;
        if (std::find(machines.begin(), machines.end(), pe.machine) == machines.end()) {
          machines.push_back(pe.machine);
        }
        if (HomeOf(file.type) == Home::kPei) {
          const uint64_t candidate = pe.imageBase - (file.offset + body);
          baseAgrees = baseAgrees && (!baseSeen || candidate == base);
          base = candidate;
          baseSeen = true;
        }
      }
      const size_t volumesBefore = layout_->volumes.size();
      const std::vector<uint8_t> before(kept_ != nullptr ? data + file.offset : nullptr,
                                        kept_ != nullptr ? data + file.offset + file.size : nullptr);
      std::string ui;
      std::vector<uint8_t> rebuilt;
      const bool sectioned = file.type != EFI_FV_FILETYPE_RAW && !pad;
      const Change change = sectioned ? Sections(data + file.offset + file.headerSize, file.size - file.headerSize,
                                                 shownOffset + file.offset + file.headerSize, depth + 2,
                                                 volumeWhere + ", file " + GuidText(file.name), &ui, &rebuilt)
                                      : Change::kNone;
      if (!pad) {
        layout_->volumes[id].files.back().uiName = ui;
      }
      if (kept_ != nullptr && !pad && layout_->volumes.size() == volumesBefore) {
        kept_->push_back({parsed.name, file.name, before});
      }
      if (change == Change::kInPlace) {
        fv::SealFile(data + file.offset, file.headerSize, file.size);
        changed = true;
      } else if (change == Change::kRebuilt) {
        ReplaceFileData(data, parsed, index, rebuilt, volumeWhere);
        changed = true;
      }
    }
    layout_->volumes[id].runtimeBaseKnown = baseSeen && baseAgrees;
    layout_->volumes[id].runtimeBase = base;
    if (pending_ != nullptr && Insert(data, parsed, id)) {
      changed = true;
    }
    return changed;
  }

  // The file at parsed.files[index] gets new data of another size; only the
  // last file of a volume may change size, into free space that is erased.
  static void ReplaceFileData(uint8_t *volume, ParsedVolume &parsed, size_t index, const std::vector<uint8_t> &data,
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

  // Sections the data of one layer holds, in place or, when one changes
  // size, laid again into *rebuilt. base: where data starts, as list shows
  // offsets.
  // NOLINTNEXTLINE(misc-no-recursion)
  Change Sections(uint8_t *data, size_t size, size_t base, size_t depth, const std::string &where, std::string *ui,
                  std::vector<uint8_t> *rebuilt) {
    if (depth > kMaxDepth) {
      throw ImageError(where + ": volumes and sections nested more than " + std::to_string(kMaxDepth) + " deep");
    }
    const std::vector<ParsedSection> sections = ParseSections(data, size, where);
    std::vector<std::vector<uint8_t>> replaced(sections.size());
    bool inPlace = false;
    bool resized = false;
    for (size_t i = 0; i < sections.size(); i++) {
      const ParsedSection &section = sections[i];
      uint8_t *start = data + section.offset;
      const size_t bodyOffset = section.offset + section.headerSize;
      const size_t bodySize = section.size - section.headerSize;
      const std::string sectionWhere = where + ", the section at " + Hex(base + section.offset);
      switch (section.type) {
        case EFI_SECTION_USER_INTERFACE:
          if (ui != nullptr) {
            *ui = Ucs2Name(data + bodyOffset, bodySize);
          }
          break;
        case EFI_SECTION_FIRMWARE_VOLUME_IMAGE:
          inPlace = Volume(data + bodyOffset, bodySize, base + bodyOffset, depth, depth_compressed_ > 0,
                           where + ", FV_IMAGE section") ||
                    inPlace;
          break;
        case EFI_SECTION_GUID_DEFINED: {
          const auto guid = Get<EFI_GUID>(start, section.size, section.headerSize, sectionWhere);
          const auto dataOffset = Get<UINT16>(start, section.size, section.headerSize + 16, sectionWhere);
          const auto attributes = Get<UINT16>(start, section.size, section.headerSize + 18, sectionWhere);
          if (dataOffset < section.headerSize + 20 || dataOffset > section.size) {
            throw ImageError(sectionWhere + ": the GUID-defined section's DataOffset " + std::to_string(dataOffset) +
                             " lies outside its " + std::to_string(section.size) + " bytes");
          }
          std::vector<uint8_t> inner;
          std::vector<uint8_t> innerRebuilt;
          if (SameGuid(guid, kLzmaSectionGuid)) {
            LzmaProperties properties;
            try {
              properties = ReadLzmaProperties(start + dataOffset, section.size - dataOffset);
              inner = LzmaDecompress(start + dataOffset, section.size - dataOffset);
            } catch (const std::invalid_argument &error) {
              throw ImageError(sectionWhere + ": the LZMA section does not decompress: " + error.what());
            }
            decompressed_ += inner.size();
            if (decompressed_ > kMaxDecompressedInAll) {
              throw ImageError(sectionWhere + ": the image's compressed sections give more than " +
                               std::to_string(kMaxDecompressedInAll >> 20) + " MiB in all");
            }
            const size_t index = layout_->compressed.size();
            layout_->compressed.push_back({depth, section.size - dataOffset, inner.size(), properties});
            layout_->entries.push_back({Entry::Kind::kCompressed, index, 0});
            depth_compressed_++;
            const Change innerChange = Sections(inner.data(), inner.size(), 0, depth + 1,
                                                where + ", GUID-defined section", nullptr, &innerRebuilt);
            depth_compressed_--;
            if (innerChange == Change::kNone) {
              break;
            }
            std::vector<uint8_t> payload;
            try {
              payload = LzmaCompress(innerChange == Change::kRebuilt ? innerRebuilt : inner, properties);
            } catch (const std::invalid_argument &error) {
              throw ImageError(sectionWhere + ": " + error.what());
            }
            report_->lines.push_back(
                "compressed section " + GuidText(guid) + ": " + std::to_string(section.size - dataOffset) +
                " bytes before, " + std::to_string(payload.size()) + " after (" +
                std::to_string(innerChange == Change::kRebuilt ? innerRebuilt.size() : inner.size()) +
                " uncompressed)");
            Rebuild(start, dataOffset, payload, section, sectionWhere, &replaced[i]);
            resized = true;
          } else if (!(attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED)) {
            const Change innerChange =
                Sections(start + dataOffset, section.size - dataOffset, base + section.offset + dataOffset, depth + 1,
                         where + ", GUID-defined section", nullptr, &innerRebuilt);
            inPlace = inPlace || innerChange == Change::kInPlace;
            if (innerChange == Change::kRebuilt) {
              Rebuild(start, dataOffset, innerRebuilt, section, sectionWhere, &replaced[i]);
              resized = true;
            }
          }
          break;  // otherwise a GUID-defined encoding this tool does not read
        }
        case EFI_SECTION_COMPRESSION: {
          if (bodySize < EFI_COMPRESSION_SECTION_SIZE - sizeof(EFI_COMMON_SECTION_HEADER) ||
              start[section.headerSize + EFI_COMPRESSION_SECTION_TYPE_OFFSET - sizeof(EFI_COMMON_SECTION_HEADER)] !=
                  EFI_NOT_COMPRESSED) {
            break;  // compressed with the standard compression: not read
          }
          const size_t skip = section.headerSize + EFI_COMPRESSION_SECTION_SIZE - sizeof(EFI_COMMON_SECTION_HEADER);
          std::vector<uint8_t> innerRebuilt;
          const Change innerChange = Sections(start + skip, section.size - skip, base + section.offset + skip,
                                              depth + 1, where + ", compression section", nullptr, &innerRebuilt);
          inPlace = inPlace || innerChange == Change::kInPlace;
          if (innerChange == Change::kRebuilt) {
            Rebuild(start, skip, innerRebuilt, section, sectionWhere, &replaced[i]);
            resized = true;
          }
          break;
        }
        default:
          break;
      }
    }
    if (!resized) {
      return inPlace ? Change::kInPlace : Change::kNone;
    }
    // Everything before the first change stays as it was; what follows is laid again.
    size_t first = 0;
    while (replaced[first].empty()) {
      first++;
    }
    rebuilt->assign(data, data + sections[first].offset);
    for (size_t i = first; i < sections.size(); i++) {
      const ParsedSection &section = sections[i];
      rebuilt->resize(AlignUp(rebuilt->size(), FFS_SECTION_ALIGNMENT), 0);
      if (!replaced[i].empty()) {
        rebuilt->insert(rebuilt->end(), replaced[i].begin(), replaced[i].end());
      } else {
        rebuilt->insert(rebuilt->end(), data + section.offset, data + section.offset + section.size);
      }
    }
    // Bytes after the last section (fewer than a section header) stay too.
    const size_t end = sections.back().offset + sections.back().size;
    rebuilt->insert(rebuilt->end(), data + end, data + size);
    return Change::kRebuilt;
  }

  // A section of the header at start[0, headerBytes) and a new body.
  static void Rebuild(const uint8_t *start, size_t headerBytes, const std::vector<uint8_t> &body,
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

  // The pending files that go into volume id; true when any did.
  bool Insert(uint8_t *bytes, ParsedVolume &parsed, size_t id) {
    bool any = false;
    const VolumeInfo &info = layout_->volumes[id];
    // Functions rather than strings: each message is built from a temporary.
    const auto volumeWhere = [&] { return "volume " + GuidText(info.name); };
    const uint8_t erased = parsed.erasedOnes ? 0xFF : 0x00;
    for (Pending &file : *pending_) {
      if (file.volume != id) {
        continue;
      }
      const auto what = [&] { return "file " + GuidText(file.header.name); };
      if ((file.header.attributes & FFS_ATTRIB_LARGE_FILE) && !parsed.largeFiles) {
        throw ImageError(what() + " has the large-file attribute, which the file system of " + volumeWhere() +
                         " does not take");
      }
      // Where the file's data and, for a PEI image run in place, its image are aligned.
      const size_t dataAlignment = DataAlignment(file.header.attributes);
      size_t peBody = 0;
      PeHeaders pe;
      const bool isPe = Pe32BodyOffset(file.bytes.data(), file.header, what(), &peBody) &&
                        ReadPeHeaders(file.bytes.data() + peBody, file.bytes.size() - peBody, &pe);
      if (isPe && !info.machines.empty() &&
          std::find(info.machines.begin(), info.machines.end(), pe.machine) == info.machines.end()) {
        throw ImageError(what() + ": its image is for " + MachineName(pe.machine) + ", and " + volumeWhere() +
                         " runs " + MachineName(info.machines.front()) + " images");
      }
      for (const ParsedFile &old : parsed.files) {
        if (old.type != EFI_FV_FILETYPE_FFS_PAD && SameGuid(old.name, file.header.name)) {
          if (!replace_) {
            throw ImageError(what() + " is already in " + volumeWhere() + " (--replace replaces it)");
          }
          MakePad(bytes + old.offset, old, erased);
          report_->lines.push_back("replaced: the old file " + GuidText(old.name) + " at " + Hex(old.offset) +
                                   " is now a pad file");
        }
      }
      const bool runsInPlace = HomeOf(file.header.type) == Home::kPei && info.runtimeBaseKnown && isPe &&
                               pe.sectionAlignment == pe.fileAlignment && pe.sectionAlignment != 0;
      // Files start 8-aligned, so an image whose start in its file is not
      // cannot reach an alignment past 8: the PEI core then loads it into
      // memory rather than running it in place, and it is left as it is.
      const bool rebase = runsInPlace && peBody % std::min<size_t>(pe.sectionAlignment, FFS_FILE_ALIGNMENT) == 0;
      const size_t imageAlignment = rebase ? pe.sectionAlignment : 1;
      size_t at = parsed.freeStart;
      const size_t limit = parsed.freeStart + sizeof(EFI_FFS_FILE_HEADER) + 2 * std::max(dataAlignment, imageAlignment);
      while ((at + file.header.headerSize) % dataAlignment != 0 || (at + peBody) % imageAlignment != 0 ||
             (at != parsed.freeStart && at - parsed.freeStart < sizeof(EFI_FFS_FILE_HEADER))) {
        at += FFS_FILE_ALIGNMENT;
        if (at > limit) {
          throw ImageError(what() + ": no place meets its data alignment of " + std::to_string(dataAlignment) +
                           " and its image's of " + std::to_string(imageAlignment));
        }
      }
      if (at + file.bytes.size() > parsed.length) {
        throw ImageError("not enough room in " + volumeWhere() + " for " + what() + ": " +
                         std::to_string(at + file.bytes.size() - parsed.length) + " bytes missing");
      }
      RequireErased(bytes, parsed.freeStart, at + file.bytes.size(), erased, volumeWhere());
      if (at != parsed.freeStart) {
        WritePad(bytes + parsed.freeStart, at - parsed.freeStart, erased);
      }
      std::vector<uint8_t> placed = file.bytes;
      placed[offsetof(EFI_FFS_FILE_HEADER, State)] = fv::WrittenState(parsed.erasedOnes);
      std::string how = runsInPlace && !rebase ? ", image not rebased: it cannot start at its " +
                                                     std::to_string(pe.sectionAlignment) + "-byte alignment"
                                               : "";
      if (rebase) {
        const uint64_t address = info.runtimeBase + at + peBody;
        try {
          const size_t count = RebasePe(placed.data() + peBody, placed.size() - peBody, address);
          how = ", image rebased to " + Hex(address) + " (" + std::to_string(count) + " relocations)";
        } catch (const std::invalid_argument &error) {
          throw ImageError(what() + ": cannot rebase its image: " + error.what());
        }
        fv::SealFile(placed.data(), file.header.headerSize, placed.size());
      }
      std::copy(placed.begin(), placed.end(), bytes + at);
      parsed.freeStart = std::min(AlignUp(at + placed.size(), FFS_FILE_ALIGNMENT), parsed.length);
      ParsedFile added = file.header;
      added.offset = at;
      parsed.files.push_back(added);
      report_->lines.push_back("inserted " + GuidText(file.header.name) +
                               (file.uiName.empty() ? "" : " (" + file.uiName + ")") + ", " +
                               FileTypeName(file.header.type) + ", into " + volumeWhere() + " at " + Hex(at) + how +
                               "; " + std::to_string(parsed.length - parsed.freeStart) + " bytes left");
      any = true;
    }
    return any;
  }

  static void WritePad(uint8_t *at, size_t size, uint8_t erased) {
    std::memset(at, erased, size);
    auto *header = reinterpret_cast<EFI_FFS_FILE_HEADER *>(at);
    std::memset(&header->Name, 0, sizeof(header->Name));
    header->Type = EFI_FV_FILETYPE_FFS_PAD;
    header->Attributes = 0;
    fv::SetSize24(header->Size, size);
    header->State = fv::WrittenState(erased == 0xFF);
    fv::SealFile(at, sizeof(EFI_FFS_FILE_HEADER), size);
  }

  static void MakePad(uint8_t *at, const ParsedFile &old, uint8_t erased) {
    std::memset(at + old.headerSize, erased, old.size - old.headerSize);
    auto *header = reinterpret_cast<EFI_FFS_FILE_HEADER *>(at);
    std::memset(&header->Name, 0, sizeof(header->Name));
    header->Type = EFI_FV_FILETYPE_FFS_PAD;
    header->Attributes = static_cast<EFI_FFS_FILE_ATTRIBUTES>(old.attributes & FFS_ATTRIB_LARGE_FILE);
    fv::SealFile(at, old.headerSize, old.size);
  }

  ImageLayout *layout_;
  std::vector<Pending> *pending_;
  bool replace_;
  InsertReport *report_;
  std::vector<KeptFile> *kept_;
  int depth_compressed_ = 0;
  size_t decompressed_ = 0;
};

}  // namespace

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

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

std::string FileTypeName(EFI_FV_FILETYPE type) {
  static const std::map<EFI_FV_FILETYPE, const char *> kNames = {
      {EFI_FV_FILETYPE_RAW, "raw"},
      {EFI_FV_FILETYPE_FREEFORM, "freeform"},
      {EFI_FV_FILETYPE_SECURITY_CORE, "sec-core"},
      {EFI_FV_FILETYPE_PEI_CORE, "pei-core"},
      {EFI_FV_FILETYPE_DXE_CORE, "dxe-core"},
      {EFI_FV_FILETYPE_PEIM, "peim"},
      {EFI_FV_FILETYPE_DRIVER, "driver"},
      {EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER, "combined-peim-driver"},
      {EFI_FV_FILETYPE_APPLICATION, "application"},
      {EFI_FV_FILETYPE_MM, "mm"},
      {EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, "volume-image"},
      {EFI_FV_FILETYPE_COMBINED_MM_DXE, "combined-mm-dxe"},
      {EFI_FV_FILETYPE_MM_CORE, "mm-core"},
      {EFI_FV_FILETYPE_MM_STANDALONE, "mm-standalone"},
      {EFI_FV_FILETYPE_MM_CORE_STANDALONE, "mm-core-standalone"},
      {EFI_FV_FILETYPE_FFS_PAD, "pad"}};
  const auto found = kNames.find(type);
  if (found != kNames.end()) {
    return found->second;
  }
  char text[8];
  (void)std::snprintf(text, sizeof(text), "0x%02X", type);
  return text;
}

ImageLayout ReadImage(const std::vector<uint8_t> &image) {
  ImageLayout layout;
  std::vector<uint8_t> copy = image;
  Walker(&layout, nullptr, false, nullptr, nullptr).Image(copy);
  return layout;
}

std::string ListText(const ImageLayout &layout) {
  std::ostringstream out;
  for (const Entry &entry : layout.entries) {
    switch (entry.kind) {
      case Entry::Kind::kVolume: {
        const VolumeInfo &volume = layout.volumes[entry.index];
        out << std::string(2 * volume.depth, ' ') << "volume " << GuidText(volume.name) << " at " << Hex(volume.offset)
            << (volume.compressed ? " (in the compressed data)" : "") << ", " << Hex(volume.length) << " bytes, "
            << volume.freeBytes << " free";
        if (volume.runtimeBaseKnown) {
          out << ", PEI images run in place from " << Hex(volume.runtimeBase);
        }
        out << "\n";
        break;
      }
      case Entry::Kind::kCompressed: {
        const CompressedInfo &section = layout.compressed[entry.index];
        char properties[16];
        (void)std::snprintf(properties, sizeof(properties), "0x%02X", section.properties.properties);
        out << std::string(2 * section.depth, ' ') << "compressed section " << GuidText(kLzmaSectionGuid)
            << " (LZMA, properties " << properties << ", dictionary " << section.properties.dictionarySize
            << "): " << section.compressedSize << " bytes, " << section.uncompressedSize << " uncompressed\n";
        break;
      }
      case Entry::Kind::kFile:
      case Entry::Kind::kPad: {
        const VolumeInfo &volume = layout.volumes[entry.volume];
        const FileInfo &file = (entry.kind == Entry::Kind::kPad ? volume.pads : volume.files)[entry.index];
        out << std::string(2 * volume.depth + 2, ' ') << "file " << GuidText(file.name) << " "
            << FileTypeName(file.type) << " " << (file.uiName.empty() ? "-" : file.uiName) << " " << file.size
            << " bytes\n";
        break;
      }
    }
  }
  return out.str();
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
                                 bool replace, InsertReport *report) {
  const ImageLayout layout = ReadImage(image);
  std::vector<Pending> pending;
  for (size_t i = 0; i < files.size(); i++) {
    const std::string what = "file " + std::to_string(i + 1);
    Pending file;
    file.bytes = files[i];
    const FileInfo info = ReadFfsFile(file.bytes, what);
    file.header = ParseFile(file.bytes.data(), file.bytes.size(), 0, what);
    file.uiName = info.uiName;
    const Home home = HomeOf(info.type);
    size_t target = SIZE_MAX;
    for (size_t v = 0; v < layout.volumes.size() && target == SIZE_MAX; v++) {
      if ((home == Home::kPei && layout.volumes[v].holdsPeiCore) ||
          (home == Home::kDxe && layout.volumes[v].holdsDxeCore)) {
        target = v;
      }
    }
    if (target == SIZE_MAX) {
      throw ImageError("no volume for " + GuidText(info.name) + ", a file of type " + FileTypeName(info.type) + ": " +
                       (home == Home::kPei   ? "no volume holds a PEI core"
                        : home == Home::kDxe ? "no volume holds a DXE core"
                                             : "firmware-image puts no file of this type"));
    }
    // A file of that name elsewhere than where --replace would replace it.
    for (size_t v = 0; v < layout.volumes.size(); v++) {
      for (const FileInfo &there : layout.volumes[v].files) {
        if (SameGuid(there.name, info.name) && (v != target || !replace)) {
          throw ImageError("file " + GuidText(info.name) + " is already in volume " + GuidText(layout.volumes[v].name) +
                           (v == target ? " (--replace replaces it)" : ", not the one its type goes into"));
        }
      }
    }
    for (const Pending &other : pending) {
      if (SameGuid(other.header.name, info.name)) {
        throw ImageError("file " + GuidText(info.name) + " is given twice");
      }
    }
    file.volume = target;
    pending.push_back(std::move(file));
  }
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

}  // namespace image
