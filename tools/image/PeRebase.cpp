#include "tools/image/PeRebase.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "firmware/PeImage.h"

namespace image {

namespace {

// The optional header's fields read at one offset for both forms.
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SectionAlignment) ==
                      offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SectionAlignment) &&
                  offsetof(EFI_IMAGE_OPTIONAL_HEADER32, FileAlignment) ==
                      offsetof(EFI_IMAGE_OPTIONAL_HEADER64, FileAlignment) &&
                  offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfHeaders) ==
                      offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders) &&
                  offsetof(EFI_IMAGE_OPTIONAL_HEADER32, Subsystem) == offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem),
              "PE32 and PE32+ agree on these offsets");

template <typename T>
T Get(const uint8_t *data, size_t size, size_t offset) {
  // Subtracting after the first test keeps the sum from overflowing: with size 100, a 4-byte read
  // at 98 has 2 bytes left and throws.
  if (offset > size || size - offset < sizeof(T)) {
    throw std::invalid_argument("the PE headers run past the image's end");
  }
  T value;
  std::memcpy(&value, data + offset, sizeof(T));
  return value;
}

// Has no bounds check: callers pass an offset that Get or FileOffset has already checked for the
// same width.
template <typename T>
void Put(uint8_t *data, size_t offset, T value) {
  std::memcpy(data + offset, &value, sizeof(T));
}

// optionalHeader and sectionTable are file offsets, while relocationRva is an address relative to
// the image base. The relocation fields stay 0 when the image has no such directory.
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
  if (Get<uint16_t>(data, size, offsetof(EFI_IMAGE_DOS_HEADER, e_magic)) != EFI_IMAGE_DOS_SIGNATURE) {
    throw std::invalid_argument("no MZ header");
  }
  const uint32_t pe = Get<uint32_t>(data, size, offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew));
  if (Get<uint32_t>(data, size, pe) != EFI_IMAGE_NT_SIGNATURE) {
    throw std::invalid_argument("no PE signature");
  }
  Layout layout;
  const size_t coff = pe + sizeof(UINT32);
  layout.headers.machine = Get<uint16_t>(data, size, coff + offsetof(EFI_IMAGE_FILE_HEADER, Machine));
  layout.headers.characteristics = Get<uint16_t>(data, size, coff + offsetof(EFI_IMAGE_FILE_HEADER, Characteristics));
  layout.sections = Get<uint16_t>(data, size, coff + offsetof(EFI_IMAGE_FILE_HEADER, NumberOfSections));
  layout.optionalHeader = coff + sizeof(EFI_IMAGE_FILE_HEADER);
  layout.sectionTable =
      layout.optionalHeader + Get<uint16_t>(data, size, coff + offsetof(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader));
  const uint16_t magic =
      Get<uint16_t>(data, size, layout.optionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Magic));
  if (magic != EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC && magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    throw std::invalid_argument("neither a PE32 nor a PE32+ optional header");
  }
  PeHeaders &headers = layout.headers;
  headers.pe32Plus = magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  headers.imageBase =
      headers.pe32Plus
          ? Get<uint64_t>(data, size, layout.optionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase))
          : Get<uint32_t>(data, size, layout.optionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase));
  headers.sectionAlignment =
      Get<uint32_t>(data, size, layout.optionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SectionAlignment));
  headers.fileAlignment =
      Get<uint32_t>(data, size, layout.optionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, FileAlignment));
  layout.sizeOfHeaders =
      Get<uint32_t>(data, size, layout.optionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders));
  headers.subsystem =
      Get<uint16_t>(data, size, layout.optionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem));
  const size_t count = headers.pe32Plus ? offsetof(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes)
                                        : offsetof(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
  if (Get<uint32_t>(data, size, layout.optionalHeader + count) > EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) {
    const size_t directory = layout.optionalHeader + count + sizeof(UINT32) +
                             EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC * sizeof(EFI_IMAGE_DATA_DIRECTORY);
    layout.relocationRva = Get<uint32_t>(data, size, directory + offsetof(EFI_IMAGE_DATA_DIRECTORY, VirtualAddress));
    layout.relocationSize = Get<uint32_t>(data, size, directory + offsetof(EFI_IMAGE_DATA_DIRECTORY, Size));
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
    const size_t header = layout.sectionTable + i * sizeof(EFI_IMAGE_SECTION_HEADER);
    const uint32_t address = Get<uint32_t>(data, size, header + offsetof(EFI_IMAGE_SECTION_HEADER, VirtualAddress));
    const uint32_t raw = Get<uint32_t>(data, size, header + offsetof(EFI_IMAGE_SECTION_HEADER, SizeOfRawData));
    if (rva >= address && rva - address < raw) {
      offset =
          Get<uint32_t>(data, size, header + offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData)) + (rva - address);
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
  while (layout.relocationSize - done >= sizeof(EFI_IMAGE_BASE_RELOCATION)) {
    const size_t block = FileOffset(data, size, layout, layout.relocationRva + done, sizeof(EFI_IMAGE_BASE_RELOCATION));
    const uint32_t page = Get<uint32_t>(data, size, block + offsetof(EFI_IMAGE_BASE_RELOCATION, VirtualAddress));
    const uint32_t blockSize = Get<uint32_t>(data, size, block + offsetof(EFI_IMAGE_BASE_RELOCATION, SizeOfBlock));
    if (blockSize < sizeof(EFI_IMAGE_BASE_RELOCATION) || blockSize > layout.relocationSize - done) {
      throw std::invalid_argument("a base relocation block runs past the relocation directory");
    }
    for (uint32_t entry = sizeof(EFI_IMAGE_BASE_RELOCATION); entry + 2 <= blockSize; entry += 2) {
      const uint16_t value = Get<uint16_t>(data, size, block + entry);
      const unsigned kind = value >> 12;
      const uint32_t rva = page + (value & 0xFFF);
      if (kind == EFI_IMAGE_REL_BASED_ABSOLUTE) {
        continue;
      }
      if (kind == EFI_IMAGE_REL_BASED_HIGHLOW) {
        const size_t at = FileOffset(data, size, layout, rva, 4);
        Put<uint32_t>(data, at, static_cast<uint32_t>(Get<uint32_t>(data, size, at) + delta));
      } else if (kind == EFI_IMAGE_REL_BASED_DIR64) {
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
    Put<uint64_t>(data, layout.optionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase), newBase);
  } else {
    Put<uint32_t>(data, layout.optionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase),
                  static_cast<uint32_t>(newBase));
  }
  return applied;
}

}  // namespace image
