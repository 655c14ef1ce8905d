// LZMA streams in the "alone" form firmware images carry in their
// GUID-defined sections: a 13-byte header (the lc/lp/pb properties byte, the
// dictionary size, the uncompressed size) and the data. Debian's liblzma
// does the work.
#ifndef TOOLS_IMAGE_LZMA_H_
#define TOOLS_IMAGE_LZMA_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace image {

constexpr size_t kLzmaHeaderSize = 13;
constexpr size_t kLzmaSizeOffset = 5;  // the 64-bit uncompressed size

// The most one section decompresses to: more than any flash part holds.
constexpr size_t kMaxDecompressedSize = size_t{64} << 20;

struct LzmaProperties {
  uint8_t properties = 0;  // (pb * 5 + lp) * 9 + lc
  uint32_t dictionarySize = 0;
};

// The header's properties; std::invalid_argument when too short to hold one.
LzmaProperties ReadLzmaProperties(const uint8_t *data, size_t size);

// The data; std::invalid_argument, in words, when it is no LZMA stream, its
// size is not the header's or is more than kMaxDecompressedSize. The
// dictionary the decoder takes is no larger than the data needs, whatever
// the header says.
std::vector<uint8_t> LzmaDecompress(const uint8_t *data, size_t size);

// An "alone" stream with these properties and the real uncompressed size in
// the header (firmware decoders do not take the encoder's "size unknown").
// The encoder's dictionary is the properties' or, when smaller, the least
// that holds the data; the header keeps the properties' size.
std::vector<uint8_t> LzmaCompress(const std::vector<uint8_t> &data, const LzmaProperties &properties);

}  // namespace image

#endif  // TOOLS_IMAGE_LZMA_H_
