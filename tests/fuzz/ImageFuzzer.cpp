// firmware-image's reader and inserter on any bytes: a refusal is an
// ImageError and nothing else; an insert that is given out reads back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/fuzz/ImageFuzzInput.h"
#include "tools/image/FirmwareImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  try {
    (void)image::ListText(image::ReadImage(bytes));
  } catch (const image::ImageError &) {
    return 0;
  }
  static const std::vector<std::vector<uint8_t>> inserted = image_fuzz::Inserted();
  for (const bool replace : {false, true}) {
    std::vector<uint8_t> out;
    try {
      out = image::InsertFiles(bytes, inserted, replace, nullptr);
    } catch (const image::ImageError &) {
      continue;
    }
    (void)image::ReadImage(out);  // an ImageError here escapes: a finding
  }
  return 0;
}
