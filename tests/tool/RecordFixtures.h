// Small records for the tool's tests, written slot by slot.
#ifndef TESTS_TOOL_RECORD_FIXTURES_H_
#define TESTS_TOOL_RECORD_FIXTURES_H_

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "tools/MtrrRecord.h"

namespace tooltest {

// Builds register values for small MTRR records and reads the example files. Range works out a
// base and mask pair, and MakeRecord stores such pairs in register order. ExampleNames gives the
// names that ExamplePath turns back into paths, which ReadText and Bytes can then load as raw
// bytes.
constexpr uint64_t kValid = MTRR_PHYSMASK_VALID;
constexpr uint8_t UC = MTRR_CACHE_UNCACHEABLE;
constexpr uint8_t WC = MTRR_CACHE_WRITE_COMBINING;
constexpr uint8_t WT = MTRR_CACHE_WRITE_THROUGH;
constexpr uint8_t WP = MTRR_CACHE_WRITE_PROTECTED;
constexpr uint8_t WB = MTRR_CACHE_WRITE_BACK;
constexpr uint64_t K = 1ULL << 10, M = 1ULL << 20, G = 1ULL << 30, T = 1ULL << 40;

struct Slot {
  uint64_t base;
  uint64_t mask;
};

// A well-formed valid range of a power-of-two size at physBits.
inline Slot Range(uint64_t address, uint64_t size, uint8_t type, unsigned physBits = 40) {
  // The type sits in the low bits of the base, so address must be aligned to size. With 2G at 40
  // bits, ~(2G - 1) cut to the width is 0xFF80000000, and the valid bit makes it 0xFF80000800.
  return {address | type, (~(size - 1) & ((1ULL << physBits) - 1)) | kValid};
}

// List order is register order; the list must fit the record's arrays.
inline mtrr::Record MakeRecord(std::initializer_list<Slot> slots) {
  mtrr::Record record;
  unsigned i = 0;
  for (const Slot &slot : slots) {
    record.base[i] = slot.base;
    record.mask[i] = slot.mask;
    i++;
  }
  return record;
}

inline std::string ReadText(const std::string &path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

// The records in examples/, by name without .mtrr.
inline std::vector<std::string> ExampleNames() {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(MTRR_EXAMPLES_DIR)) {
    if (entry.path().extension() == ".mtrr") {
      names.push_back(entry.path().stem().string());
    }
  }
  // Directory order is unspecified, so sorting keeps the order of cases stable.
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string ExamplePath(const std::string &name) {
  return std::string(MTRR_EXAMPLES_DIR) + "/" + name + ".mtrr";
}

}  // namespace tooltest

#endif  // TESTS_TOOL_RECORD_FIXTURES_H_
