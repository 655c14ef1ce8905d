// list's text and the file types' names.
#include <cstdio>
#include <map>
#include <sstream>

#include "tools/image/FirmwareImage.h"
#include "tools/image/Parse.h"

namespace image {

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

}  // namespace image
