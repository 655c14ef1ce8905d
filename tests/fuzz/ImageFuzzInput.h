// firmware-image's fuzz input: the bytes are the image itself. Small images
// of the shapes the tool reads (a PEI and a DXE volume, one inside an
// FV_IMAGE section, one inside an LZMA section) seed the corpus; every run
// inserts one driver and one PEIM into what it read.
#ifndef TESTS_FUZZ_IMAGE_FUZZ_INPUT_H_
#define TESTS_FUZZ_IMAGE_FUZZ_INPUT_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/ffs/FfsWriter.h"
#include "tools/image/FirmwareImage.h"
#include "tools/image/Lzma.h"

namespace image_fuzz {

using Bytes = std::vector<uint8_t>;

// Names differ only in their first 32-bit field. The seeds use 1 to 3 and 6 to 8, the inserted
// files 4 and 5, so a fresh seed holds no file named like an inserted one.
constexpr EFI_GUID Name(uint32_t n) { return {n, 0x4655, 0x5A5A, {0x49, 0x4D, 0x41, 0x47, 0x45, 0, 0, 0}}; }

// An FFS file of erase polarity 1 with both checksums right.
inline Bytes File(const EFI_GUID &name, EFI_FV_FILETYPE type, const Bytes &data) {
  EFI_FFS_FILE_HEADER header{};
  header.Name = name;
  header.Type = type;
  header.Attributes = FFS_ATTRIB_CHECKSUM;
  // Size counts the header too: 20 bytes of data give 24 + 20 = 44, stored as 2C 00 00.
  const size_t size = sizeof(header) + data.size();
  header.Size[0] = static_cast<uint8_t>(size);
  header.Size[1] = static_cast<uint8_t>(size >> 8);
  header.Size[2] = static_cast<uint8_t>(size >> 16);
  // Must run while both checksums and State are still zero, because an FFS header checksum leaves
  // out State and the file checksum. The negated sum brings the total to zero modulo 256: a sum of
  // 0x3A gives 0xC6.
  header.IntegrityCheck.Checksum.Header =
      static_cast<uint8_t>(-fv::Sum8(reinterpret_cast<const uint8_t *>(&header), sizeof(header)));
  header.IntegrityCheck.Checksum.File = static_cast<uint8_t>(-fv::Sum8(data.data(), data.size()));
  // At erase polarity 1 a state bit is set by clearing it, so the three bits 0x07 are stored as
  // 0xF8.
  header.State = static_cast<uint8_t>(~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));
  Bytes file(sizeof(header));
  std::memcpy(file.data(), &header, sizeof(header));
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// A volume of FFS2 files, no extended header, the files one after another.
inline Bytes Volume(size_t length, const std::vector<Bytes> &files) {
  // Bytes that no file covers stay 0xFF, which is free space at erase polarity 1. length must hold
  // the header and all files, since the copies below do not grow the buffer.
  Bytes volume(length, 0xFF);
  EFI_FIRMWARE_VOLUME_HEADER header{};
  header.FileSystemGuid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  header.FvLength = length;
  header.Signature = EFI_FVH_SIGNATURE;
  header.Attributes = fv::kVolumeAttributes;
  header.HeaderLength = static_cast<UINT16>(fv::kVolumeHeaderLength);
  header.Revision = EFI_FVH_REVISION;
  header.BlockMap[0] = {static_cast<UINT32>(length), 1};
  std::memcpy(volume.data(), &header, sizeof(header));
  // The all-zero entry that ends the block map lies just past the struct, which has room for one
  // entry only.
  std::memset(volume.data() + sizeof(header), 0, sizeof(EFI_FV_BLOCK_MAP_ENTRY));
  size_t at = fv::kVolumeHeaderLength;
  for (const Bytes &file : files) {
    std::copy(file.begin(), file.end(), volume.begin() + static_cast<ptrdiff_t>(at));
    // Files start on 8-byte boundaries counted from the volume's start: an end at 116 moves on to
    // 120.
    at = (at + file.size() + 7) / 8 * 8;
  }
  // Summed over the finished header, end entry included, while its Checksum field is still zero.
  const auto checksum = static_cast<UINT16>(-fv::Sum16(volume.data(), fv::kVolumeHeaderLength));
  std::memcpy(volume.data() + offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum), &checksum, sizeof(checksum));
  return volume;
}

inline Bytes PeiVolume() {
  return Volume(0x200, {File(Name(1), EFI_FV_FILETYPE_PEI_CORE, fv::Section(EFI_SECTION_RAW, Bytes(16, 0x11))),
                        File(Name(2), EFI_FV_FILETYPE_PEIM, fv::Section(EFI_SECTION_PE32, Bytes(64, 0x22)))});
}

inline Bytes DxeVolume() {
  return Volume(0x200, {File(Name(3), EFI_FV_FILETYPE_DXE_CORE, fv::Section(EFI_SECTION_RAW, Bytes(16, 0x33)))});
}

// What each run inserts.
inline std::vector<Bytes> Inserted() {
  return {File(Name(4), EFI_FV_FILETYPE_DRIVER, fv::Section(EFI_SECTION_PE32, Bytes(40, 0x44))),
          File(Name(5), EFI_FV_FILETYPE_PEIM, fv::Section(EFI_SECTION_PE32, Bytes(40, 0x55)))};
}

inline std::map<std::string, Bytes> Seeds() {
  const Bytes pei = PeiVolume();
  const Bytes dxe = DxeVolume();
  std::map<std::string, Bytes> seeds;
  seeds["bare"] = pei;
  seeds["bare"].insert(seeds["bare"].end(), dxe.begin(), dxe.end());
  seeds["fv-image"] = Volume(0x400, {File(Name(6), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                                          fv::Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, dxe)),
                                     File(Name(7), EFI_FV_FILETYPE_FREEFORM, fv::Section(EFI_SECTION_RAW, Bytes(8, 7)))});
  Bytes inner = fv::Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, pei);
  const Bytes second = fv::Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, dxe);
  // Sections start on 4-byte boundaries, so the first is padded before the second is appended: 517
  // bytes would become 520.
  inner.resize((inner.size() + 3) / 4 * 4, 0);
  inner.insert(inner.end(), second.begin(), second.end());
  Bytes guided(sizeof(EFI_GUID_DEFINED_SECTION), 0);
  guided[3] = EFI_SECTION_GUID_DEFINED;
  std::memcpy(guided.data() + 4, &image::kLzmaSectionGuid, sizeof(EFI_GUID));
  // The data offset: the compressed stream starts right after the 24-byte section header.
  guided[20] = sizeof(EFI_GUID_DEFINED_SECTION);
  guided[22] = EFI_GUIDED_SECTION_PROCESSING_REQUIRED;
  const Bytes stream = image::LzmaCompress(inner, {0x5D, 1 << 16});
  guided.insert(guided.end(), stream.begin(), stream.end());
  // The size is known only after compression. The third size byte stays zero, which holds below 64
  // KiB; the 0x400-byte volume keeps it far under that.
  guided[0] = static_cast<uint8_t>(guided.size());
  guided[1] = static_cast<uint8_t>(guided.size() >> 8);
  seeds["lzma"] = Volume(0x400, {File(Name(8), EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, guided)});
  return seeds;
}

}  // namespace image_fuzz

#endif  // TESTS_FUZZ_IMAGE_FUZZ_INPUT_H_
