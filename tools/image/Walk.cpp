#include "tools/image/Walk.h"

#include <algorithm>

#include "tools/ffs/FfsWriter.h"
#include "tools/image/PeRebase.h"
#include "tools/image/Seal.h"

namespace image {

namespace {

// The sections of data[0, size) again, from the first one replaced on:
// each replaced one or, past the first, as it was, 4-aligned.
void Relay(const uint8_t *data, size_t size, const std::vector<ParsedSection> &sections,
           const std::vector<std::vector<uint8_t>> &replaced, std::vector<uint8_t> *rebuilt) {
  // Everything before the first change stays as it was.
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
}

}  // namespace

void Walker::Image(std::vector<uint8_t> &image) {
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

// The volume at data[0], size bytes at most; true when it changed (in
// place: its length stays). shownOffset: where list says it is (in the
// image, or in the decompressed data). Recursive through Sections,
// kMaxDepth deep at most.
// NOLINTNEXTLINE(misc-no-recursion)
bool Walker::Volume(uint8_t *data, size_t size, size_t shownOffset, size_t depth, bool compressed,
                    const std::string &where) {
  if (depth > kMaxDepth) {
    throw ImageError(where + ": volumes and sections nested more than " + std::to_string(kMaxDepth) + " deep");
  }
  ParsedVolume parsed = ParseVolume(data, size, where);
  const size_t id = AddVolume(parsed, shownOffset, depth, compressed);
  bool changed = false;
  RuntimeBase base;
  for (size_t index = 0; index < parsed.files.size(); index++) {
    changed = File(data, parsed, index, id, shownOffset, depth, &base) || changed;
  }
  layout_->volumes[id].runtimeBaseKnown = base.seen && base.agrees;
  layout_->volumes[id].runtimeBase = base.base;
  if (pending_ != nullptr && PlaceFiles(data, parsed, layout_->volumes[id], id, *pending_, replace_, *report_)) {
    changed = true;
  }
  return changed;
}

size_t Walker::AddVolume(const ParsedVolume &parsed, size_t shownOffset, size_t depth, bool compressed) {
  const size_t id = layout_->volumes.size();
  layout_->volumes.emplace_back();
  layout_->entries.push_back({Entry::Kind::kVolume, id, id});
  VolumeInfo &info = layout_->volumes[id];
  info.depth = depth;
  info.offset = shownOffset;
  info.compressed = compressed;
  info.length = parsed.length;
  info.name = parsed.name;
  info.freeBytes = parsed.length - parsed.freeStart;
  return id;
}

// The file parsed.files[index] of volume id, listed and walked into; true
// when it changed.
// NOLINTNEXTLINE(misc-no-recursion)
bool Walker::File(uint8_t *data, ParsedVolume &parsed, size_t index, size_t id, size_t shownOffset, size_t depth,
                  RuntimeBase *base) {
  const ParsedFile &file = parsed.files[index];
  const std::string volumeWhere = "volume " + GuidText(parsed.name);
  const std::string fileWhere = volumeWhere + ", file " + GuidText(file.name);
  VolumeInfo &volume = layout_->volumes[id];
  volume.holdsPeiCore = volume.holdsPeiCore || file.type == EFI_FV_FILETYPE_PEI_CORE;
  volume.holdsDxeCore = volume.holdsDxeCore || file.type == EFI_FV_FILETYPE_DXE_CORE;
  FileInfo info;
  info.name = file.name;
  info.type = file.type;
  info.offset = file.offset;
  info.size = file.size;
  const bool pad = file.type == EFI_FV_FILETYPE_FFS_PAD;
  std::vector<FileInfo> &list = pad ? volume.pads : volume.files;
  layout_->entries.push_back({pad ? Entry::Kind::kPad : Entry::Kind::kFile, list.size(), id});
  list.push_back(info);
  NoteImage(data, file, id, fileWhere, base);

  const size_t volumesBefore = layout_->volumes.size();
  const std::vector<uint8_t> before(kept_ != nullptr ? data + file.offset : nullptr,
                                    kept_ != nullptr ? data + file.offset + file.size : nullptr);
  std::string ui;
  std::vector<uint8_t> rebuilt;
  const bool sectioned = file.type != EFI_FV_FILETYPE_RAW && !pad;
  const Change change = sectioned
                            ? Sections(data + file.offset + file.headerSize, file.size - file.headerSize,
                                       shownOffset + file.offset + file.headerSize, depth + 2, fileWhere, &ui, &rebuilt)
                            : Change::kNone;
  if (!pad) {
    layout_->volumes[id].files.back().uiName = ui;
  }
  if (kept_ != nullptr && !pad && layout_->volumes.size() == volumesBefore) {
    kept_->push_back({parsed.name, file.name, before});
  }
  if (change == Change::kInPlace) {
    fv::SealFile(data + file.offset, file.headerSize, file.size);
  } else if (change == Change::kRebuilt) {
    ReplaceFileData(data, parsed, index, rebuilt, volumeWhere);
  }
  return change != Change::kNone;
}

// The machine of the file's PE32 image, and for a PEI image where it runs
// in place, from its ImageBase and its place in the volume.
void Walker::NoteImage(const uint8_t *data, const ParsedFile &file, size_t id, const std::string &where,
                       RuntimeBase *base) {
  size_t body = 0;
  PeHeaders pe;
  if (!Pe32BodyOffset(data + file.offset, file, where, &body) ||
      !ReadPeHeaders(data + file.offset + body, file.size - body, &pe)) {
    return;
  }
  std::vector<uint16_t> &machines = layout_->volumes[id].machines;
  if (std::find(machines.begin(), machines.end(), pe.machine) == machines.end()) {
    machines.push_back(pe.machine);
  }
  if (HomeOf(file.type) == Home::kPei) {
    const uint64_t candidate = pe.imageBase - (file.offset + body);
    base->agrees = base->agrees && (!base->seen || candidate == base->base);
    base->base = candidate;
    base->seen = true;
  }
}

// Sections the data of one layer holds, in place or, when one changes
// size, laid again into *rebuilt. base: where data starts, as list shows
// offsets.
// NOLINTNEXTLINE(misc-no-recursion)
Change Walker::Sections(uint8_t *data, size_t size, size_t base, size_t depth, const std::string &where,
                        std::string *ui, std::vector<uint8_t> *rebuilt) {
  if (depth > kMaxDepth) {
    throw ImageError(where + ": volumes and sections nested more than " + std::to_string(kMaxDepth) + " deep");
  }
  const std::vector<ParsedSection> sections = ParseSections(data, size, where);
  std::vector<std::vector<uint8_t>> replaced(sections.size());
  bool inPlace = false;
  bool resized = false;
  for (size_t i = 0; i < sections.size(); i++) {
    const Change change = Section(data, sections[i], base, depth, where, ui, &replaced[i]);
    inPlace = inPlace || change == Change::kInPlace;
    resized = resized || change == Change::kRebuilt;
  }
  if (!resized) {
    return inPlace ? Change::kInPlace : Change::kNone;
  }
  Relay(data, size, sections, replaced, rebuilt);
  return Change::kRebuilt;
}

// One section of data: kRebuilt with the new section in *replaced when it
// changes size.
// NOLINTNEXTLINE(misc-no-recursion)
Change Walker::Section(uint8_t *data, const ParsedSection &section, size_t base, size_t depth, const std::string &where,
                       std::string *ui, std::vector<uint8_t> *replaced) {
  uint8_t *start = data + section.offset;
  const size_t bodyOffset = section.offset + section.headerSize;
  const size_t bodySize = section.size - section.headerSize;
  const std::string sectionWhere = where + ", the section at " + Hex(base + section.offset);
  switch (section.type) {
    case EFI_SECTION_USER_INTERFACE:
      if (ui != nullptr) {
        *ui = Ucs2Name(data + bodyOffset, bodySize);
      }
      return Change::kNone;
    case EFI_SECTION_FIRMWARE_VOLUME_IMAGE:
      return Volume(data + bodyOffset, bodySize, base + bodyOffset, depth, depth_compressed_ > 0,
                    where + ", FV_IMAGE section")
                 ? Change::kInPlace
                 : Change::kNone;
    case EFI_SECTION_GUID_DEFINED:
      return GuidDefined(start, section, base, depth, where, sectionWhere, replaced);
    case EFI_SECTION_COMPRESSION:
      return Compression(start, section, base, depth, where, sectionWhere, replaced);
    default:
      return Change::kNone;
  }
}

// NOLINTNEXTLINE(misc-no-recursion)
Change Walker::GuidDefined(uint8_t *start, const ParsedSection &section, size_t base, size_t depth,
                           const std::string &where, const std::string &sectionWhere, std::vector<uint8_t> *replaced) {
  const size_t header = section.headerSize;
  const auto guid = Get<EFI_GUID>(start, section.size, header, sectionWhere);
  const auto dataOffset = Get<UINT16>(start, section.size, header + 16, sectionWhere);
  const auto attributes = Get<UINT16>(start, section.size, header + 18, sectionWhere);
  if (dataOffset < header + 20 || dataOffset > section.size) {
    throw ImageError(sectionWhere + ": the GUID-defined section's DataOffset " + std::to_string(dataOffset) +
                     " lies outside its " + std::to_string(section.size) + " bytes");
  }
  if (SameGuid(guid, kLzmaSectionGuid)) {
    return Lzma(start, section, dataOffset, depth, where, sectionWhere, replaced);
  }
  if (!(attributes & EFI_GUIDED_SECTION_PROCESSING_REQUIRED)) {
    return Inner(start, section, dataOffset, base, depth, where + ", GUID-defined section", sectionWhere, replaced);
  }
  return Change::kNone;  // a GUID-defined encoding this tool does not read
}

// NOLINTNEXTLINE(misc-no-recursion)
Change Walker::Lzma(uint8_t *start, const ParsedSection &section, size_t dataOffset, size_t depth,
                    const std::string &where, const std::string &sectionWhere, std::vector<uint8_t> *replaced) {
  LzmaProperties properties;
  std::vector<uint8_t> inner;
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
  std::vector<uint8_t> innerRebuilt;
  depth_compressed_++;
  const Change innerChange =
      Sections(inner.data(), inner.size(), 0, depth + 1, where + ", GUID-defined section", nullptr, &innerRebuilt);
  depth_compressed_--;
  if (innerChange == Change::kNone) {
    return Change::kNone;
  }
  const std::vector<uint8_t> &uncompressed = innerChange == Change::kRebuilt ? innerRebuilt : inner;
  std::vector<uint8_t> payload;
  try {
    payload = LzmaCompress(uncompressed, properties);
  } catch (const std::invalid_argument &error) {
    throw ImageError(sectionWhere + ": " + error.what());
  }
  report_->lines.push_back("compressed section " + GuidText(kLzmaSectionGuid) + ": " +
                           std::to_string(section.size - dataOffset) + " bytes before, " +
                           std::to_string(payload.size()) + " after (" + std::to_string(uncompressed.size()) +
                           " uncompressed)");
  RebuildSection(start, dataOffset, payload, section, sectionWhere, replaced);
  return Change::kRebuilt;
}

// NOLINTNEXTLINE(misc-no-recursion)
Change Walker::Compression(uint8_t *start, const ParsedSection &section, size_t base, size_t depth,
                           const std::string &where, const std::string &sectionWhere, std::vector<uint8_t> *replaced) {
  const size_t bodySize = section.size - section.headerSize;
  if (bodySize < EFI_COMPRESSION_SECTION_SIZE - sizeof(EFI_COMMON_SECTION_HEADER) ||
      start[section.headerSize + EFI_COMPRESSION_SECTION_TYPE_OFFSET - sizeof(EFI_COMMON_SECTION_HEADER)] !=
          EFI_NOT_COMPRESSED) {
    return Change::kNone;  // compressed with the standard compression: not read
  }
  const size_t skip = section.headerSize + EFI_COMPRESSION_SECTION_SIZE - sizeof(EFI_COMMON_SECTION_HEADER);
  return Inner(start, section, skip, base, depth, where + ", compression section", sectionWhere, replaced);
}

// The sections inside an encapsulation section past its first skip bytes.
// NOLINTNEXTLINE(misc-no-recursion)
Change Walker::Inner(uint8_t *start, const ParsedSection &section, size_t skip, size_t base, size_t depth,
                     const std::string &where, const std::string &sectionWhere, std::vector<uint8_t> *replaced) {
  std::vector<uint8_t> innerRebuilt;
  const Change innerChange = Sections(start + skip, section.size - skip, base + section.offset + skip, depth + 1, where,
                                      nullptr, &innerRebuilt);
  if (innerChange == Change::kRebuilt) {
    RebuildSection(start, skip, innerRebuilt, section, sectionWhere, replaced);
  }
  return innerChange;
}

}  // namespace image
