// What firmware-image writes into a volume it changes: sizes, checksums and
// states kept true after a file's data changes, pad files, and a section
// laid again around a new body. Each refuses (ImageError) rather than write
// a size its field does not hold or over free space that is not erased.
#ifndef TOOLS_IMAGE_SEAL_H_
#define TOOLS_IMAGE_SEAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/image/Parse.h"

namespace image {

// The file's size field: ExtendedSize for a large-file header, otherwise the
// 24-bit Size; ImageError when it does not hold size.
void SetFileSize(uint8_t *file, size_t headerSize, size_t size, const std::string &where);

// Refuses to write over bytes of [from, to) that are not erased: free space
// that holds something is not free.
void RequireErased(const uint8_t *volume, size_t from, size_t to, uint8_t erased, const std::string &where);

// The file at parsed.files[index] gets new data of another size; only the
// last file of a volume may change size, into free space that is erased.
void ReplaceFileData(uint8_t *volume, ParsedVolume &parsed, size_t index, const std::vector<uint8_t> &data,
                     const std::string &where);

// A section of the header at start[0, headerBytes) and a new body, its size
// field set as old's header form has it.
void RebuildSection(const uint8_t *start, size_t headerBytes, const std::vector<uint8_t> &body,
                    const ParsedSection &old, const std::string &where, std::vector<uint8_t> *section);

// A pad file over at[0, size): erased data, sealed.
void WritePad(uint8_t *at, size_t size, uint8_t erased);

// The file old, where it lies at at, turned into a pad file of its size.
void MakePad(uint8_t *at, const ParsedFile &old, uint8_t erased);

}  // namespace image

#endif  // TOOLS_IMAGE_SEAL_H_
