// Rebasing a PE32 or PE32+ image held in file form, as a PEI module that
// runs in place from its volume must be: ImageBase moved and the base
// relocations applied (the PE/COFF format: the optional header, the .reloc
// blocks).
#ifndef TOOLS_IMAGE_PE_REBASE_H_
#define TOOLS_IMAGE_PE_REBASE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace image {

// The fields of firmware/PeImage.h the tools judge an image by.
struct PeHeaders {
  uint16_t machine = 0;
  bool pe32Plus = false;
  uint64_t imageBase = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint16_t subsystem = 0;
  uint32_t relocationSize = 0;   // the base relocation directory's; 0 without one
  uint16_t characteristics = 0;  // the COFF header's
};

// The headers of a PE image at data; false when it is none.
[[nodiscard]] bool ReadPeHeaders(const uint8_t *data, size_t size, PeHeaders *headers);

// The same, or why the bytes are no PE image, in words.
[[nodiscard]] bool ReadPeHeaders(const uint8_t *data, size_t size, PeHeaders *headers, std::string *why);

// Moves the image (its file bytes, data[0, size)) to newBase: every
// relocation patched by the difference and ImageBase set. Returns the number
// of relocations applied; std::invalid_argument when the image is no PE
// image, a relocation lies outside it, or it has a relocation of a kind a
// firmware loader does not apply.
size_t RebasePe(uint8_t *data, size_t size, uint64_t newBase);

}  // namespace image

#endif  // TOOLS_IMAGE_PE_REBASE_H_
