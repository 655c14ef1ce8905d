// The planner library fuzzer's input form, shared by the fuzzer that reads
// it and the program that writes its seeds.
//
// Input: a width byte (12 + it modulo 41 bits), a default-type byte (its
// value modulo 8: 2, 3 and 7 are no memory type), a budget byte (modulo 22:
// 21 is out of range), a flags byte (kFit: plan with Fit; kUnaligned: the
// scratch starts one byte past an 8-byte boundary), then regions, at most
// kMaxRegions, each a kind byte and by kind:
// - bit 7 clear: a block size 2^(12 + kind modulo (width - 11)), a 16-bit
//   block index for the start, a 16-bit count of pages less one and a scale
//   byte for the size (the pages times 2^(12 + it modulo (width - 11)),
//   cut at the top), a type byte (modulo 8);
// - bit 7 set: a raw 64-bit base, a raw 64-bit length and a type byte.
#ifndef TESTS_FUZZ_PLANNER_FUZZ_INPUT_H_
#define TESTS_FUZZ_PLANNER_FUZZ_INPUT_H_

#include <cstdint>

namespace planner_fuzz {

constexpr uint8_t kFit = 1;
constexpr uint8_t kUnaligned = 2;
constexpr uint8_t kRaw = 0x80;
constexpr unsigned kMaxRegions = 80;

}  // namespace planner_fuzz

#endif  // TESTS_FUZZ_PLANNER_FUZZ_INPUT_H_
