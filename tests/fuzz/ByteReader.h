// Reads a fuzzer input front to back as little-endian fields; past the end
// every field reads as zero, so any input decodes to something well formed.
#ifndef TESTS_FUZZ_BYTE_READER_H_
#define TESTS_FUZZ_BYTE_READER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

class ByteReader {
 public:
  ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return used_ == size_; }
  // Everything not read yet; reads nothing more.
  std::vector<uint8_t> rest() {
    std::vector<uint8_t> bytes(data_ + used_, data_ + size_);
    used_ = size_;
    return bytes;
  }
  uint8_t u8() { return used_ < size_ ? data_[used_++] : 0; }
  uint16_t u16() {
    const uint8_t low = u8();
    return static_cast<uint16_t>(low | u8() << 8);
  }
  uint64_t u64() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 8) {
      value |= static_cast<uint64_t>(u8()) << shift;
    }
    return value;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t used_ = 0;
};

#endif  // TESTS_FUZZ_BYTE_READER_H_
