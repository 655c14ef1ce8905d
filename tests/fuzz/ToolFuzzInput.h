// The record-tool fuzzer's input form, shared by the fuzzer that reads it
// and the program that writes its seeds.
//
// Input: the mode, a width byte (0: none given), a VCNT byte (bit 0 set:
// VCNT is bits 7:1), a default-type byte (an index into kDefaultTypes), a
// file name (a length byte, then one byte per character, kFirstNameChar
// plus the byte modulo kNameChars), then the file's bytes.
#ifndef TESTS_FUZZ_TOOL_FUZZ_INPUT_H_
#define TESTS_FUZZ_TOOL_FUZZ_INPUT_H_

#include <cstdint>

#include "cpu/ArchitecturalMsr.h"

namespace tool_fuzz {

// kWrappedInHob: a settings HOB around the bytes, HobLength from their first two.
// kPlanInput: the bytes as plan reads them (a map, or a record read two ways
// or one); bits 7:1 of the VCNT byte, when bit 0 is set, are --boot.
enum Mode : uint8_t { kText, kBinary, kLoad, kWrappedInHob, kPlanInput, kModes };

constexpr uint8_t VcntByte(unsigned vcnt) { return static_cast<uint8_t>(vcnt << 1 | 1); }

constexpr uint8_t kDefaultTypes[] = {MTRR_CACHE_UNCACHEABLE, MTRR_CACHE_WRITE_COMBINING, MTRR_CACHE_WRITE_THROUGH,
                                     MTRR_CACHE_WRITE_PROTECTED, MTRR_CACHE_WRITE_BACK};
constexpr unsigned kDefaultTypeCount = sizeof kDefaultTypes / sizeof kDefaultTypes[0];

constexpr char kFirstNameChar = 0x20;
constexpr unsigned kNameChars = 0x5F;  // printable ASCII
constexpr unsigned kMaxNameLength = 15;

}  // namespace tool_fuzz

#endif  // TESTS_FUZZ_TOOL_FUZZ_INPUT_H_
