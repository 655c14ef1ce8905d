#include "tools/image/PeRebase.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace image {

namespace {

constexpr uint16_t kDosMagic = 0x5A4D;  // "MZ"
constexpr size_t kPeOffsetField = 0x3C;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kNumberOfSectionsField = 2;       // in the COFF header
constexpr size_t kSizeOfOptionalHeaderField = 16;  // in the COFF header
constexpr size_t kCharacteristicsField = 18;       // in the COFF header
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
// Offsets in the optional header.
constexpr size_t kImageBase32 = 28;
constexpr size_t kImageBase64 = 24;
constexpr size_t kSectionAlignmentField = 32;
constexpr size_t kFileAlignmentField = 36;
constexpr size_t kSizeOfHeadersField = 60;
constexpr size_t kSubsystemField = 68;
constexpr size_t kNumberOfRvaAndSizes32 = 92;
constexpr size_t kNumberOfRvaAndSizes64 = 108;
constexpr size_t kRelocationDirectory = 5;
constexpr size_t kDataDirectorySize = 8;
// A section header: VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData.
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kVirtualAddressField = 12;
constexpr size_t kSizeOfRawDataField = 16;
constexpr size_t kPointerToRawDataField = 20;
// Base relocation kinds.
constexpr unsigned kRelAbsolute = 0;
constexpr unsigned kRelHighLow = 3;
constexpr unsigned kRelDir64 = 10;

template <typename T>
T Get(const uint8_t *data, size_t size, size_t offset) {
  if (offset > size || size - offset < sizeof(T)) {
    throw std::invalid_argument("the PE headers run past the image's end");
  }
  T value;
  std::memcpy(&value, data + offset, sizeof(T));
  return value;
}

template <typename T>
void Put(uint8_t *data, size_t offset, T value) {
  std::memcpy(data + offset, &value, sizeof(T));
}

struct Layout {
  PeHeaders headers;
  size_t optionalHeader = 0;
  size_t sectionTable = 0;
  uint16_t sections = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t relocationRva = 0;
  uint32_t relocationSize = 0;
};

Layout Parse(const uint8_t *data, size_t size) {
  if (Get<uint16_t>(data, size, 0) != kDosMagic) {
    throw std::invalid_argument("no MZ header");
  }
  const uint32_t pe = Get<uint32_t>(data, size, kPeOffsetField);
  if (Get<uint32_t>(data, size, pe) != kPeSignature) {
    throw std::invalid_argument("no PE signature");
  }
  Layout layout;
  const size_t coff = pe + 4;
  layout.headers.machine = Get<uint16_t>(data, size, coff);
  layout.headers.characteristics = Get<uint16_t>(data, size, coff + kCharacteristicsField);
  layout.sections = Get<uint16_t>(data, size, coff + kNumberOfSectionsField);
  layout.optionalHeader = coff + kCoffHeaderSize;
  layout.sectionTable = layout.optionalHeader + Get<uint16_t>(data, size, coff + kSizeOfOptionalHeaderField);
  const uint16_t magic = Get<uint16_t>(data, size, layout.optionalHeader);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) {
    throw std::invalid_argument("neither a PE32 nor a PE32+ optional header");
  }
  PeHeaders &headers = layout.headers;
  headers.pe32Plus = magic == kPe32PlusMagic;
  headers.imageBase = headers.pe32Plus ? Get<uint64_t>(data, size, layout.optionalHeader + kImageBase64)
                                       : Get<uint32_t>(data, size, layout.optionalHeader + kImageBase32);
  headers.sectionAlignment = Get<uint32_t>(data, size, layout.optionalHeader + kSectionAlignmentField);
  headers.fileAlignment = Get<uint32_t>(data, size, layout.optionalHeader + kFileAlignmentField);
  layout.sizeOfHeaders = Get<uint32_t>(data, size, layout.optionalHeader + kSizeOfHeadersField);
  headers.subsystem = Get<uint16_t>(data, size, layout.optionalHeader + kSubsystemField);
  const size_t count = headers.pe32Plus ? kNumberOfRvaAndSizes64 : kNumberOfRvaAndSizes32;
  if (Get<uint32_t>(data, size, layout.optionalHeader + count) > kRelocationDirectory) {
    const size_t directory = layout.optionalHeader + count + 4 + kRelocationDirectory * kDataDirectorySize;
    layout.relocationRva = Get<uint32_t>(data, size, directory);
    layout.relocationSize = Get<uint32_t>(data, size, directory + 4);
  }
  headers.relocationSize = layout.relocationSize;
  return layout;
}

// The file offset of the bytes at rva, length bytes long.
size_t FileOffset(const uint8_t *data, size_t size, const Layout &layout, uint32_t rva, size_t length) {
  size_t offset = SIZE_MAX;
  if (rva < layout.sizeOfHeaders) {
    offset = rva;
  }
  for (uint16_t i = 0; i < layout.sections && offset == SIZE_MAX; i++) {
    const size_t header = layout.sectionTable + i * kSectionHeaderSize;
    const uint32_t address = Get<uint32_t>(data, size, header + kVirtualAddressField);
    const uint32_t raw = Get<uint32_t>(data, size, header + kSizeOfRawDataField);
    if (rva >= address && rva - address < raw) {
      offset = Get<uint32_t>(data, size, header + kPointerToRawDataField) + (rva - address);
    }
  }
  if (offset == SIZE_MAX || offset > size || size - offset < length) {
    char text[16];
    (void)std::snprintf(text, sizeof(text), "0x%X", rva);
    throw std::invalid_argument(std::string("a relocation at RVA ") + text + " lies outside the image's file");
  }
  return offset;
}

}  // namespace

bool ReadPeHeaders(const uint8_t *data, size_t size, PeHeaders *headers) {
  std::string why;
  return ReadPeHeaders(data, size, headers, &why);
}

bool ReadPeHeaders(const uint8_t *data, size_t size, PeHeaders *headers, std::string *why) {
  try {
    *headers = Parse(data, size).headers;
    return true;
  } catch (const std::invalid_argument &error) {
    *why = error.what();
    return false;
  }
}

size_t RebasePe(uint8_t *data, size_t size, uint64_t newBase) {
  const Layout layout = Parse(data, size);
  const uint64_t delta = newBase - layout.headers.imageBase;
  if (!layout.headers.pe32Plus && newBase > UINT32_MAX) {
    throw std::invalid_argument("a PE32 image cannot be based above 4 GiB");
  }
  size_t applied = 0;
  uint32_t done = 0;
  while (layout.relocationSize - done >= 8) {
    const size_t block = FileOffset(data, size, layout, layout.relocationRva + done, 8);
    const uint32_t page = Get<uint32_t>(data, size, block);
    const uint32_t blockSize = Get<uint32_t>(data, size, block + 4);
    if (blockSize < 8 || blockSize > layout.relocationSize - done) {
      throw std::invalid_argument("a base relocation block runs past the relocation directory");
    }
    for (uint32_t entry = 8; entry + 2 <= blockSize; entry += 2) {
      const uint16_t value = Get<uint16_t>(data, size, block + entry);
      const unsigned kind = value >> 12;
      const uint32_t rva = page + (value & 0xFFF);
      if (kind == kRelAbsolute) {
        continue;
      }
      if (kind == kRelHighLow) {
        const size_t at = FileOffset(data, size, layout, rva, 4);
        Put<uint32_t>(data, at, static_cast<uint32_t>(Get<uint32_t>(data, size, at) + delta));
      } else if (kind == kRelDir64) {
        const size_t at = FileOffset(data, size, layout, rva, 8);
        Put<uint64_t>(data, at, Get<uint64_t>(data, size, at) + delta);
      } else {
        throw std::invalid_argument("a base relocation of kind " + std::to_string(kind) +
                                    " (only 3 and 10 are applied)");
      }
      applied++;
    }
    done += blockSize;
  }
  if (layout.headers.pe32Plus) {
    Put<uint64_t>(data, layout.optionalHeader + kImageBase64, newBase);
  } else {
    Put<uint32_t>(data, layout.optionalHeader + kImageBase32, static_cast<uint32_t>(newBase));
  }
  return applied;
}

}  // namespace image
