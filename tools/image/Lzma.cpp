/*
 * Moves LZMA "alone" streams to and from memory through liblzma. Both directions set up a coder in
 * a Stream, which frees it on every way out, and hand it to Run, which feeds the whole input and
 * collects the output. The 13-byte header is checked before decoding, and its size field is
 * compared with the result afterwards. When compressing, that field is filled in last, over what
 * the encoder wrote.
 */
#include "tools/image/Lzma.h"

#include <lzma.h>

#include <stdexcept>
#include <string>

namespace image {

namespace {

// The properties byte holds three counts: lc < 9, lp < 5, pb < 5.
constexpr uint8_t kLcCount = 9;
constexpr uint8_t kLpCount = 5;
// The largest pb, lp and lc packed into one byte: 224.
constexpr uint8_t kLargestProperties = (4 * 5 + 4) * 9 + 8;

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

// Takes a coder that is already started. The buffer starts at twice the input plus 4096 bytes, so
// 3000 bytes of input get 10096 bytes of room.
std::vector<uint8_t> Run(lzma_stream *stream, const uint8_t *data, size_t size, const char *what) {
  std::vector<uint8_t> out(size * 2 + 4096);
  stream->next_in = data;
  stream->avail_in = size;
  stream->next_out = out.data();
  stream->avail_out = out.size();
  for (;;) {
    const lzma_ret ret = lzma_code(stream, LZMA_FINISH);
    if (ret == LZMA_STREAM_END) {
      break;
    }
    if (ret != LZMA_OK) {  // LZMA_BUF_ERROR too: a stream cut short
      throw std::invalid_argument(std::string(what) + " failed (liblzma error " + std::to_string(ret) + ")");
    }
    // Growing may move the buffer, so next_out is set again from the new data pointer, past the
    // bytes already written.
    if (stream->avail_out == 0) {
      const size_t used = out.size();
      out.resize(used * 2);
      stream->next_out = out.data() + used;
      stream->avail_out = out.size() - used;
    }
  }
  out.resize(out.size() - stream->avail_out);
  return out;
}

uint64_t HeaderSize(const uint8_t *data) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; i++) {
    value |= static_cast<uint64_t>(data[kLzmaSizeOffset + i]) << (8 * i);
  }
  return value;
}

}  // namespace

LzmaProperties ReadLzmaProperties(const uint8_t *data, size_t size) {
  if (size < kLzmaHeaderSize || data[0] > kLargestProperties) {
    throw std::invalid_argument("no LZMA header");
  }
  LzmaProperties properties;
  properties.properties = data[0];
  properties.dictionarySize = static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                              static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24;
  return properties;
}

std::vector<uint8_t> LzmaDecompress(const uint8_t *data, size_t size) {
  // Called only for its check: HeaderSize reads bytes 5 to 12 without a bound of its own.
  ReadLzmaProperties(data, size);
  const uint64_t expected = HeaderSize(data);
  Stream stream;
  if (lzma_alone_decoder(stream.get(), UINT64_MAX) != LZMA_OK) {
    throw std::invalid_argument("liblzma cannot start a decoder");
  }
  std::vector<uint8_t> out = Run(stream.get(), data, size, "LZMA decompression");
  // All ones in the size field means "unknown", so there is nothing to compare.
  if (expected != UINT64_MAX && out.size() != expected) {
    throw std::invalid_argument("the LZMA header says " + std::to_string(expected) + " bytes, the data gives " +
                                std::to_string(out.size()));
  }
  return out;
}

std::vector<uint8_t> LzmaCompress(const std::vector<uint8_t> &data, const LzmaProperties &properties) {
  lzma_options_lzma options;
  // The preset fills in the match finder and the other encoder settings; the four fields taken
  // from the properties are then overwritten.
  if (lzma_lzma_preset(&options, 9) || properties.properties > kLargestProperties) {
    throw std::invalid_argument("no LZMA options for these properties");
  }
  // Undoes the packing: 93 gives lc = 93 % 9 = 3, lp = 10 % 5 = 0 and pb = 10 / 5 = 2.
  options.lc = properties.properties % kLcCount;
  options.lp = properties.properties / kLcCount % kLpCount;
  options.pb = properties.properties / kLcCount / kLpCount;
  options.dict_size = properties.dictionarySize;
  Stream stream;
  if (lzma_alone_encoder(stream.get(), &options) != LZMA_OK) {
    throw std::invalid_argument("liblzma refuses the LZMA properties");
  }
  std::vector<uint8_t> out = Run(stream.get(), data.data(), data.size(), "LZMA compression");
  const uint64_t size = data.size();
  for (size_t i = 0; i < 8; i++) {
    out[kLzmaSizeOffset + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  return out;
}

}  // namespace image
