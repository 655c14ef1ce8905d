/*
 * Builds firmware files as bytes from the inside out: bodies become sections, sections are joined
 * on aligned offsets as a file's data, File puts the header before them and seals the checksums,
 * and FirmwareVolume wraps the finished file. Sizes are checked in File and Section before
 * SetSize24 stores them. Nothing is kept between calls.
 */
#include "tools/ffs/FfsWriter.h"

#include <cstring>
#include <stdexcept>

namespace fv {

namespace {

// Copies the value's memory as it lies, so T must be a plain structure whose layout is exactly the
// stored one.
template <typename T>
void Append(std::vector<uint8_t> &out, const T &value) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(value));
}

// One section, started at the next 4-byte boundary of the file's data.
void AppendSection(std::vector<uint8_t> &data, EFI_SECTION_TYPE type, const std::vector<uint8_t> &body) {
  // Padding goes before a section, never after it, so the last section ends the file without a
  // filler and the file's Size counts none.
  data.resize((data.size() + FFS_SECTION_ALIGNMENT - 1) / FFS_SECTION_ALIGNMENT * FFS_SECTION_ALIGNMENT, 0);
  const std::vector<uint8_t> section = Section(type, body);
  data.insert(data.end(), section.begin(), section.end());
}

// Two bytes a character, low byte first, then a two-byte zero: "AB" gives 41 00 42 00 00 00. Bytes
// from 0x80 up are refused whether char is signed or not, since a negative value falls below 0x20.
std::vector<uint8_t> Ucs2(const std::string &text) {
  std::vector<uint8_t> out;
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) {
      throw std::invalid_argument("the user-interface name must be printable ASCII");
    }
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// The file header before data (the sections), both checksums in place.
std::vector<uint8_t> File(const EFI_GUID &name, EFI_FV_FILETYPE type, const std::vector<uint8_t> &data) {
  if (sizeof(EFI_FFS_FILE_HEADER) + data.size() > FFS_MAX_SIZE_24) {
    throw std::invalid_argument(std::to_string(sizeof(EFI_FFS_FILE_HEADER) + data.size()) +
                                " bytes do not fit a 24-bit size field (at most " + std::to_string(FFS_MAX_SIZE_24) +
                                ")");
  }
  EFI_FFS_FILE_HEADER header{};
  header.Name = name;
  header.Type = type;
  header.Attributes = FFS_ATTRIB_CHECKSUM;
  SetSize24(header.Size, sizeof(header) + data.size());
  // Erase polarity 1, as FirmwareVolume writes the volume.
  header.State = WrittenState(true);

  std::vector<uint8_t> file;
  Append(file, header);
  file.insert(file.end(), data.begin(), data.end());
  // Sealing comes last because the checksums cover the name, type, size and data; a later change
  // to any of these needs a new seal.
  SealFile(file.data(), sizeof(header), file.size());
  return file;
}

}  // namespace

uint8_t Sum8(const uint8_t *bytes, size_t size) {
  uint8_t sum = 0;
  for (size_t i = 0; i < size; i++) {
    sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  return sum;
}

// Words are read low byte first: 34 12 counts as 0x1234. An odd last byte would be left out of the
// sum, hence the even size.
uint16_t Sum16(const uint8_t *bytes, size_t size) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2) {
    sum = static_cast<uint16_t>(sum + (bytes[i] | bytes[i + 1] << 8));
  }
  return sum;
}

uint32_t Size24(const uint8_t (&size)[3]) {
  return static_cast<uint32_t>(size[0]) | static_cast<uint32_t>(size[1]) << 8 | static_cast<uint32_t>(size[2]) << 16;
}

// Higher bits are dropped: 0x012345 is stored as 45 23 01, but 0x1000000 would be stored as zero.
void SetSize24(uint8_t *field, size_t size) {
  field[0] = static_cast<uint8_t>(size);
  field[1] = static_cast<uint8_t>(size >> 8);
  field[2] = static_cast<uint8_t>(size >> 16);
}

// Where erased flash reads as ones, a state bit is set by clearing it, so the three bits 0x07 are
// stored as 0xF8.
uint8_t WrittenState(bool erasedOnes) {
  const uint8_t state = EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID;
  return erasedOnes ? static_cast<uint8_t>(~state) : state;
}

bool HeaderChecksumHolds(const uint8_t *file, size_t headerSize) {
  // Taken with State and IntegrityCheck.Checksum.File as zero.
  const uint8_t skipped = static_cast<uint8_t>(file[offsetof(EFI_FFS_FILE_HEADER, State)] +
                                               file[offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck) + 1]);
  // Subtracting the two bytes from the full sum equals summing with them as zero, modulo 256, and
  // leaves the file unmodified.
  return static_cast<uint8_t>(Sum8(file, headerSize) - skipped) == 0;
}

// The size must be at least headerSize, or the data length computed below wraps around.
void SealFile(uint8_t *file, size_t headerSize, size_t size) {
  auto *header = reinterpret_cast<EFI_FFS_FILE_HEADER *>(file);
  // State is set aside because the header's sum is taken with it as zero, the same rule
  // HeaderChecksumHolds applies.
  const uint8_t state = header->State;
  header->State = 0;
  header->IntegrityCheck.Checksum.Header = 0;
  header->IntegrityCheck.Checksum.File = 0;
  // The negated sum brings the total to zero modulo 256: a sum of 0x2C gives 0xD4. Checksum.File
  // must still be zero at this point, so the header's checksum is computed before the data's.
  header->IntegrityCheck.Checksum.Header = static_cast<uint8_t>(-Sum8(file, headerSize));
  header->IntegrityCheck.Checksum.File = (header->Attributes & FFS_ATTRIB_CHECKSUM)
                                             ? static_cast<uint8_t>(-Sum8(file + headerSize, size - headerSize))
                                             : FFS_FIXED_CHECKSUM;
  header->State = state;
}

std::vector<uint8_t> Section(EFI_SECTION_TYPE type, const std::vector<uint8_t> &body) {
  EFI_COMMON_SECTION_HEADER header{};
  // A reader takes Size FFS_MAX_SIZE_24 for the extended header, which this writer
  // does not write.
  if (sizeof(header) + body.size() > FFS_MAX_SECTION_SIZE_24) {
    throw std::invalid_argument(std::to_string(sizeof(header) + body.size()) +
                                " bytes do not fit a section's 24-bit size (at most " +
                                std::to_string(FFS_MAX_SECTION_SIZE_24) + ")");
  }
  SetSize24(header.Size, sizeof(header) + body.size());
  header.Type = type;
  std::vector<uint8_t> section;
  section.reserve(sizeof(header) + body.size());
  Append(section, header);
  section.insert(section.end(), body.begin(), body.end());
  return section;
}

std::vector<uint8_t> DriverFile(const EFI_GUID &name, const std::vector<uint8_t> &pe32, const std::string &uiName) {
  std::vector<uint8_t> data;
  // The expression is 2 bytes, 6 with its section header, so the PE32 section starts at offset 8
  // of data.
  AppendSection(data, EFI_SECTION_DXE_DEPEX, {EFI_DEP_TRUE, EFI_DEP_END});
  AppendSection(data, EFI_SECTION_PE32, pe32);
  AppendSection(data, EFI_SECTION_USER_INTERFACE, Ucs2(uiName));
  return File(name, EFI_FV_FILETYPE_DRIVER, data);
}

std::vector<uint8_t> DriverFileAfter(const EFI_GUID &name, const std::vector<uint8_t> &pe32, const std::string &uiName,
                                     const EFI_GUID &afterProtocol) {
  // One opcode byte, the GUID's 16 bytes and the end opcode make 18 bytes; the GUID therefore sits
  // unaligned.
  std::vector<uint8_t> depex{EFI_DEP_PUSH};
  const auto *protocol = reinterpret_cast<const uint8_t *>(&afterProtocol);
  depex.insert(depex.end(), protocol, protocol + sizeof(afterProtocol));
  depex.push_back(EFI_DEP_END);
  std::vector<uint8_t> data;
  AppendSection(data, EFI_SECTION_DXE_DEPEX, depex);
  AppendSection(data, EFI_SECTION_PE32, pe32);
  AppendSection(data, EFI_SECTION_USER_INTERFACE, Ucs2(uiName));
  return File(name, EFI_FV_FILETYPE_DRIVER, data);
}

std::vector<uint8_t> PeimFile(const EFI_GUID &name, const std::vector<uint8_t> &pe32, const std::string &uiName,
                              const EFI_GUID &afterPpi, const std::vector<uint8_t> &raw) {
  std::vector<uint8_t> depex{EFI_DEP_PUSH};
  const auto *ppi = reinterpret_cast<const uint8_t *>(&afterPpi);
  depex.insert(depex.end(), ppi, ppi + sizeof(afterPpi));
  depex.push_back(EFI_DEP_END);
  std::vector<uint8_t> data;
  AppendSection(data, EFI_SECTION_PEI_DEPEX, depex);
  // Offsets in the file: the header comes before data.
  const auto sectionStart = [&data] {
    // Reads data as it is at the call, so the answer is right only for the section appended next.
    return sizeof(EFI_FFS_FILE_HEADER) +
           (data.size() + FFS_SECTION_ALIGNMENT - 1) / FFS_SECTION_ALIGNMENT * FFS_SECTION_ALIGNMENT;
  };
  std::vector<uint8_t> padded = raw;
  // Two section headers precede the image, RAW's and PE32's. With 24 bytes of file header, a
  // 22-byte dependency section padded to 24 and 40 raw bytes, the image would start at 48 + 8 + 40
  // = 96; 32 zeros move it to 128.
  const size_t imageStart = sectionStart() + 2 * sizeof(EFI_COMMON_SECTION_HEADER) + raw.size();
  // The outer remainder gives no padding when the image is already aligned. The result also puts
  // the PE32 header on a 4-byte boundary, so AppendSection adds nothing that would shift the
  // image.
  padded.resize(raw.size() + (kPeimImageAlignment - imageStart % kPeimImageAlignment) % kPeimImageAlignment, 0);
  AppendSection(data, EFI_SECTION_RAW, padded);
  AppendSection(data, EFI_SECTION_PE32, pe32);
  AppendSection(data, EFI_SECTION_USER_INTERFACE, Ucs2(uiName));
  return File(name, EFI_FV_FILETYPE_PEIM, data);
}

std::vector<uint8_t> FirmwareVolume(const std::vector<uint8_t> &file) {
  static_assert(kVolumeHeaderLength % FFS_FILE_ALIGNMENT == 0, "the first file starts right after the header");
  const size_t used = kVolumeHeaderLength + file.size();
  // Rounds up to whole blocks: 5000 bytes used take 2 blocks, a volume of 8192 bytes.
  const size_t blocks = (used + kBlockSize - 1) / kBlockSize;

  EFI_FIRMWARE_VOLUME_HEADER header{};
  header.FileSystemGuid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  header.FvLength = blocks * kBlockSize;
  header.Signature = EFI_FVH_SIGNATURE;
  header.Attributes = kVolumeAttributes;
  header.HeaderLength = static_cast<UINT16>(kVolumeHeaderLength);
  header.Revision = EFI_FVH_REVISION;
  header.BlockMap[0].NumBlocks = static_cast<UINT32>(blocks);
  header.BlockMap[0].Length = kBlockSize;

  std::vector<uint8_t> volume;
  Append(volume, header);
  // The zero entry ends the block map and counts in HeaderLength, so it must come before the file
  // and is covered by the checksum.
  Append(volume, EFI_FV_BLOCK_MAP_ENTRY{0, 0});
  volume.insert(volume.end(), file.begin(), file.end());
  volume.resize(header.FvLength, 0xFF);  // free space reads as erased

  // The Checksum field is still zero here, so the negated sum makes the header's words add up to
  // zero: 0x1234 gives 0xEDCC. The sum runs over volume because header alone lacks the terminating
  // entry.
  const uint16_t checksum = static_cast<uint16_t>(-Sum16(volume.data(), kVolumeHeaderLength));
  volume[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum)] = static_cast<uint8_t>(checksum);
  volume[offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum) + 1] = static_cast<uint8_t>(checksum >> 8);
  return volume;
}

}  // namespace fv
