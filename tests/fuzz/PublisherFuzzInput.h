// The publisher fuzzer's input form, shared by the fuzzer that reads it and
// the program that writes its seeds.
//
// Input: a width byte (32 + it modulo 21 bits), a flags byte (kFixed: the
// fixed ranges in force; kEndDelta: a 16-bit signed count of 8-byte steps
// follows, added to EfiEndOfHobList; kBoard: a 16-bit size and that many
// bytes of board map follow), a default-type byte (bits 2:0 the type,
// kEnabled for IA32_MTRR_DEF_TYPE.E), a VCNT byte (modulo 21) and VCNT pairs
// of raw 64-bit PhysBase and PhysMask values; then, after the handoff HOB
// the fuzzer writes, HOBs to the end of the input, each a kind byte and by kind:
// - bit 7 clear: a resource descriptor of ResourceType kind modulo 8, an
//   attribute byte (bit 0: write-back cacheable), a raw 64-bit start and length;
// - bit 7 set: a HOB of a raw 16-bit type and 16-bit HobLength, its body
//   zero (the next HOB starts HobLength bytes on, 8 when it is shorter than
//   a header); an end HOB ends the input's HOBs.
// HOBs stop once the list holds kMaxListBytes.
// An end HOB follows them; EfiEndOfHobList is its address unless kEndDelta.
#ifndef TESTS_FUZZ_PUBLISHER_FUZZ_INPUT_H_
#define TESTS_FUZZ_PUBLISHER_FUZZ_INPUT_H_

#include <cstdint>

namespace publisher_fuzz {

constexpr uint8_t kFixed = 1;
constexpr uint8_t kEndDelta = 2;
constexpr uint8_t kBoard = 4;
constexpr uint8_t kEnabled = 0x80;
constexpr uint8_t kRawHob = 0x80;
constexpr uint8_t kWriteBackCacheable = 1;
constexpr unsigned kMaxListBytes = 64 * 1024;

}  // namespace publisher_fuzz

#endif  // TESTS_FUZZ_PUBLISHER_FUZZ_INPUT_H_
