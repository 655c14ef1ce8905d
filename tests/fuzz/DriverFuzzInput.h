// The driver fuzzer's input form, shared by the fuzzer that reads it and the
// program that writes its seeds. Fields are little-endian; past the end of
// the input every field reads as zero (see ByteReader).
//
// Input: IA32_MTRRCAP (u64), the searched name (u8), a HOB type (u8, see
// OtherType in the fuzzer), the DataSize mask (u8), two HOB lists, then the
// configuration table: an entry count (u8) and one entry kind (u8) each.
//
// A HOB list is a count (u8) and that many HOBs; a HOB is an op byte whose
// bits 1:0 say what it is, with bit 2 (kWide) widening its size to a u16:
//   kOther: a type (u8), then the length in 8-byte units past the header;
//   kGuid:  a name (u8), the payload size in 8-byte slots, a fill seed (u64);
//   kEnd:   the end of the list (HOBs after it lie beyond the end; a second
//           kEnd reads as kOther).
#ifndef TESTS_FUZZ_DRIVER_FUZZ_INPUT_H_
#define TESTS_FUZZ_DRIVER_FUZZ_INPUT_H_

#include <cstdint>

namespace driver_fuzz {

constexpr uint8_t kOther = 0;
constexpr uint8_t kGuid = 1;
constexpr uint8_t kEnd = 2;
constexpr uint8_t kKindMask = 3;
constexpr uint8_t kWide = 4;

// HOB names: the settings GUID; the settings GUID with byte b changed, at
// kNearMiss + b; the HOB list GUID; the zero GUID; the settings GUID with its
// first and last bytes swapped.
constexpr int kSettingsName = 0;
constexpr int kNearMiss = 1;
constexpr int kHobListName = 17;
constexpr int kNameCount = 20;

// Configuration entries: the HOB list entry for either list; any other kind
// names another table.
constexpr uint8_t kFirstList = 0;
constexpr uint8_t kSecondList = 1;
constexpr uint8_t kOtherTable = 2;

}  // namespace driver_fuzz

#endif  // TESTS_FUZZ_DRIVER_FUZZ_INPUT_H_
