// The plan fuzzer's input form, shared by the fuzzer that reads it and the
// program that writes its seeds.
//
// Input: the mode, a width byte, a default-type byte, a budget byte (the
// budget is it modulo 21), then by mode:
// - kText: the map's text. A width byte of 0 gives no --phys-bits, any other
//   is the option's value; a default-type byte with bit 0 set gives
//   --default-type kTypes[(byte >> 1) % kTypeCount].
// - kRegions: regions of five fields each: a block size byte (2^(12 + it
//   modulo (width - 11)) bytes), a 16-bit block index for the start, a
//   16-bit count of pages less one and a scale byte for the size (the pages
//   times 2^(12 + it modulo (width - 11)) bytes, cut at the top), a type
//   byte (kTypes[it % kTypeCount]). The width is 32 + the width byte modulo
//   21, the default type kTypes[byte % kTypeCount]; at most kMaxRegions.
#ifndef TESTS_FUZZ_PLAN_FUZZ_INPUT_H_
#define TESTS_FUZZ_PLAN_FUZZ_INPUT_H_

#include <cstdint>

#include "cpu/ArchitecturalMsr.h"

namespace plan_fuzz {

enum Mode : uint8_t { kText, kRegions, kModes };

constexpr uint8_t kTypes[] = {MTRR_CACHE_UNCACHEABLE, MTRR_CACHE_WRITE_COMBINING, MTRR_CACHE_WRITE_THROUGH,
                              MTRR_CACHE_WRITE_PROTECTED, MTRR_CACHE_WRITE_BACK};
constexpr unsigned kTypeCount = sizeof kTypes / sizeof kTypes[0];
constexpr uint8_t TypeOption(unsigned index) { return static_cast<uint8_t>(index << 1 | 1); }

// The planner's time grows with the regions; a few show every path.
constexpr unsigned kMaxRegions = 16;

}  // namespace plan_fuzz

#endif  // TESTS_FUZZ_PLAN_FUZZ_INPUT_H_
