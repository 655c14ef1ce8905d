// Small records for the tool's tests, written slot by slot.
#ifndef TESTS_TOOL_RECORD_FIXTURES_H_
#define TESTS_TOOL_RECORD_FIXTURES_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "tests/support/TestFixtures.h"
#include "tools/forms/BinaryForm.h"
#include "tools/forms/Dump.h"
#include "tools/forms/Input.h"
#include "tools/forms/TextForm.h"
#include "tools/record/Check.h"
#include "tools/record/EffectiveMap.h"
#include "tools/record/Ranges.h"
#include "tools/record/Record.h"
#include "tools/record/Report.h"

namespace tooltest {

constexpr uint64_t kValid = MTRR_PHYSMASK_VALID;
using namespace testtypes;
constexpr uint64_t K = 1ULL << 10, M = 1ULL << 20, G = 1ULL << 30, T = 1ULL << 40;

// A record file through the one door: physBits as --phys-bits, and
// assumedPhysBits for a record that states no width.
inline mtrr::LoadedRecord Load(const std::vector<uint8_t> &bytes, const std::string &file,
                               std::optional<unsigned> physBits,
                               std::optional<unsigned> assumedPhysBits = std::nullopt) {
  mtrr::InputOptions options;
  options.physBits = physBits;
  options.assumedPhysBits = assumedPhysBits;
  return mtrr::ReadRecord(bytes, file, options).loaded;
}

// The default type a file states: nullopt where UC was assumed.
inline std::optional<uint8_t> StatedDefaultType(const mtrr::LoadedRecord &loaded) {
  return loaded.defaultTypeFrom == mtrr::TypeFrom::Input ? loaded.defaultType : std::nullopt;
}

// A dump read and given masks for physBits (0: a boot log's own width).
inline mtrr::ImportedRecord ImportDump(std::string_view text, const std::string &file, unsigned physBits,
                                       std::optional<unsigned> boot = std::nullopt) {
  mtrr::ImportedRecord imported = mtrr::ReadDump(text, file, boot);
  mtrr::EncodeDump(imported, physBits);
  return imported;
}

struct Slot {
  uint64_t base;
  uint64_t mask;
};

// A well-formed valid range of a power-of-two size at physBits.
inline Slot Range(uint64_t address, uint64_t size, uint8_t type, unsigned physBits = 40) {
  return {address | type, (~(size - 1) & ((1ULL << physBits) - 1)) | kValid};
}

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

// A text record parsed and encoded as encode does it.
inline mtrr::Record EncodeText(const std::string &text, std::optional<unsigned> physBits = std::nullopt) {
  const mtrr::TextRecord parsed = mtrr::ParseText(text, "t.mtrr");
  return mtrr::Encode(parsed, mtrr::ResolvePhysBits(parsed, physBits));
}

// The message of the InputError run throws.
inline std::string ErrorOf(const std::function<void()> &run) {
  try {
    run();
  } catch (const mtrr::InputError &e) {
    return e.what();
  }
  return "(no error)";
}

// Text, the width given as an option, and the whole message it must give.
struct ErrorCase {
  const char *what;
  std::string text;
  std::optional<unsigned> physBits;
  std::string message;
};
inline void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.what; }

inline std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

// Per process: ctest runs each case as its own process, the host and sanitizer
// builds side by side.
inline std::string Temp(const std::string &name) {
  return ::testing::TempDir() + "mtrr-tool-test-" + std::to_string(getpid()) + "-" + name;
}

inline std::string WriteTemp(const std::string &name, const std::vector<uint8_t> &bytes) {
  std::string path = Temp(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The records in examples/, by name without .mtrr.
inline std::vector<std::string> ExampleNames() {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(MTRR_EXAMPLES_DIR)) {
    if (entry.path().extension() == ".mtrr") {
      names.push_back(entry.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string ExamplePath(const std::string &name) {
  return std::string(MTRR_EXAMPLES_DIR) + "/" + name + ".mtrr";
}

// A machine's dump under tests/tools/inputs/.
inline std::string InputPath(const std::string &name) { return std::string(MTRR_TOOL_INPUTS_DIR) + "/" + name; }

}  // namespace tooltest

#endif  // TESTS_TOOL_RECORD_FIXTURES_H_
