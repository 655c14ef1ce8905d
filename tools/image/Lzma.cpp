#include "tools/image/Lzma.h"

#include <lzma.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace image {

namespace {

// The properties byte holds three counts: lc < 9, lp < 5, pb < 5.
constexpr uint8_t kLcCount = 9;
constexpr uint8_t kLpCount = 5;
constexpr uint8_t kLargestProperties = (4 * 5 + 4) * 9 + 8;
constexpr size_t kDictionaryOffset = 1;
constexpr uint32_t kSmallestDictionary = 4096;  // liblzma's least
constexpr uint64_t kUnknownSize = UINT64_MAX;

class Stream {
 public:
  Stream() = default;
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;
  ~Stream() { lzma_end(&stream_); }
  lzma_stream *get() { return &stream_; }

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

std::string Words(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_MEMLIMIT_ERROR:
      return "it needs more memory than the tool allows";
    case LZMA_FORMAT_ERROR:
      return "it is not an LZMA stream";
    case LZMA_OPTIONS_ERROR:
      return "its header's properties are not ones LZMA takes";
    case LZMA_DATA_ERROR:
      return "the compressed data is corrupt";
    case LZMA_BUF_ERROR:
      return "the compressed data is cut short";
    default:
      return "liblzma stops";
  }
}

// Runs the stream over the chunks in turn; the output stops at `limit` bytes.
std::vector<uint8_t> Run(lzma_stream *stream, const std::vector<std::pair<const uint8_t *, size_t>> &chunks,
                         size_t limit, const char *what) {
  std::vector<uint8_t> out(std::min<size_t>(4096, limit + 1));
  stream->next_out = out.data();
  stream->avail_out = out.size();
  for (size_t chunk = 0; chunk < chunks.size(); chunk++) {
    stream->next_in = chunks[chunk].first;
    stream->avail_in = chunks[chunk].second;
    const lzma_action action = chunk + 1 == chunks.size() ? LZMA_FINISH : LZMA_RUN;
    for (;;) {
      const lzma_ret ret = lzma_code(stream, action);
      if (ret == LZMA_STREAM_END) {
        out.resize(out.size() - stream->avail_out);
        return out;
      }
      if (ret != LZMA_OK) {
        throw std::invalid_argument(std::string(what) + " fails: " + Words(ret));
      }
      if (stream->avail_out == 0) {
        const size_t used = out.size();
        if (used > limit) {
          throw std::invalid_argument(std::string(what) + " gives more than " + std::to_string(limit >> 20) +
                                      " MiB, more than any flash part holds");
        }
        out.resize(std::min(used * 2, limit + 1));
        stream->next_out = out.data() + used;
        stream->avail_out = out.size() - used;
      } else if (stream->avail_in == 0 && action == LZMA_RUN) {
        break;
      }
    }
  }
  throw std::invalid_argument(std::string(what) + " fails: the compressed data is cut short");
}

uint64_t HeaderSize(const uint8_t *data) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; i++) {
    value |= static_cast<uint64_t>(data[kLzmaSizeOffset + i]) << (8 * i);
  }
  return value;
}

// The least dictionary liblzma takes that holds `size` bytes: a power of two.
uint32_t DictionaryFor(uint64_t size) {
  uint64_t dictionary = kSmallestDictionary;
  while (dictionary < size && dictionary < (uint64_t{1} << 31)) {
    dictionary <<= 1;
  }
  return static_cast<uint32_t>(dictionary);
}

}  // namespace

LzmaProperties ReadLzmaProperties(const uint8_t *data, size_t size) {
  if (size < kLzmaHeaderSize) {
    throw std::invalid_argument("the LZMA header is cut short (" + std::to_string(size) + " of " +
                                std::to_string(kLzmaHeaderSize) + " bytes)");
  }
  if (data[0] > kLargestProperties) {
    throw std::invalid_argument("no LZMA header: its properties byte is not one LZMA takes");
  }
  LzmaProperties properties;
  properties.properties = data[0];
  properties.dictionarySize = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                              static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24;
  return properties;
}

std::vector<uint8_t> LzmaDecompress(const uint8_t *data, size_t size) {
  const LzmaProperties properties = ReadLzmaProperties(data, size);
  const uint64_t expected = HeaderSize(data);
  if (expected != kUnknownSize && expected > kMaxDecompressedSize) {
    throw std::invalid_argument("the LZMA header gives " + std::to_string(expected) + " bytes, more than the " +
                                std::to_string(kMaxDecompressedSize >> 20) + " MiB a section may hold");
  }
  // A dictionary larger than the data is never used: the decoder gets the
  // header with the least dictionary that holds the data, and its memory
  // stays within what the data needs.
  uint8_t header[kLzmaHeaderSize];
  std::copy(data, data + kLzmaHeaderSize, header);
  const uint32_t dictionary =
      std::min(properties.dictionarySize, DictionaryFor(expected == kUnknownSize ? kMaxDecompressedSize : expected));
  for (size_t i = 0; i < 4; i++) {
    header[kDictionaryOffset + i] = static_cast<uint8_t>(dictionary >> (8 * i));
  }
  Stream stream;
  // The dictionary and the decoder's own state, and no more.
  constexpr uint64_t kMemoryLimit = kMaxDecompressedSize + (uint64_t{16} << 20);
  if (lzma_alone_decoder(stream.get(), kMemoryLimit) != LZMA_OK) {
    throw std::invalid_argument("liblzma cannot start a decoder");
  }
  std::vector<uint8_t> out =
      Run(stream.get(), {{header, kLzmaHeaderSize}, {data + kLzmaHeaderSize, size - kLzmaHeaderSize}},
          kMaxDecompressedSize, "LZMA decompression");
  if (expected != kUnknownSize && out.size() != expected) {
    throw std::invalid_argument("the LZMA header says " + std::to_string(expected) + " bytes, the data gives " +
                                std::to_string(out.size()));
  }
  return out;
}

std::vector<uint8_t> LzmaCompress(const std::vector<uint8_t> &data, const LzmaProperties &properties) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 9) || properties.properties > kLargestProperties) {
    throw std::invalid_argument("no LZMA options for these properties");
  }
  options.lc = properties.properties % kLcCount;
  options.lp = properties.properties / kLcCount % kLpCount;
  options.pb = properties.properties / kLcCount / kLpCount;
  options.dict_size = std::max(kSmallestDictionary, std::min(properties.dictionarySize, DictionaryFor(data.size())));
  Stream stream;
  if (const lzma_ret ret = lzma_alone_encoder(stream.get(), &options); ret != LZMA_OK) {
    throw std::invalid_argument("LZMA compression cannot start: " + Words(ret));
  }
  std::vector<uint8_t> out = Run(stream.get(), {{data.data(), data.size()}}, SIZE_MAX / 4, "LZMA compression");
  const uint64_t size = data.size();
  for (size_t i = 0; i < 8; i++) {
    out[kLzmaSizeOffset + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  // The header keeps the section's dictionary size: a decoder given a larger
  // dictionary than the encoder used decodes the same.
  for (size_t i = 0; i < 4; i++) {
    out[kDictionaryOffset + i] =
        static_cast<uint8_t>(std::max(kSmallestDictionary, properties.dictionarySize) >> (8 * i));
  }
  return out;
}

}  // namespace image
