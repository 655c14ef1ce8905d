// The values every test layer builds its cases from: a settings record with
// a distinct value in every slot, what the MSRs the driver must leave alone
// hold, and GUIDs that are not the ones the driver looks for. Freestanding.
#ifndef TESTS_SUPPORT_TEST_FIXTURES_H_
#define TESTS_SUPPORT_TEST_FIXTURES_H_

#include "cpu/ArchitecturalMsr.h"
#include "driver/VariableMtrrSettings.h"
#include "firmware/FirmwareTables.h"

// Distinct values in every slot, bit 63 and bit 31 among them, some ranges
// valid and some not: a wrong slot, a mask read as a base or a truncated
// value shows in what is written. Each salt gives other values.
constexpr VARIABLE_MTRR_SETTINGS PatternSettings(uint64_t salt = 0) {
  VARIABLE_MTRR_SETTINGS settings{};
  settings.HeaderWord = 0xDEADBEEF;
  for (uint64_t i = 0; i < VARIABLE_MTRR_SETTINGS_SLOTS; i++) {
    settings.PhysBase[i] = 0x8000000000000000ULL | ((0x100 + i + salt) << 24) | (i % 7);
    settings.PhysMask[i] =
        0x000000FF00000000ULL | 0x80000000ULL * (i % 2) | ((i + salt) << 12) | (i % 3 == 0 ? 0 : MTRR_PHYSMASK_VALID);
  }
  return settings;
}

// The MSRs from IA32_MTRR_PHYSBASE0 to IA32_MTRR_DEF_TYPE (variable ranges,
// fixed ranges, default type) start out holding kUntouched + their number,
// so a write to any of them, or a value moved between them, shows.
constexpr uint64_t kUntouched = 0x5555000000000AAAULL;
constexpr uint32_t kMtrrMsrFirst = MSR_IA32_MTRR_PHYSBASE0;
constexpr uint32_t kMtrrMsrLast = MSR_IA32_MTRR_DEF_TYPE;
constexpr uint64_t UntouchedValue(uint32_t msr) { return kUntouched + msr; }

// The memory types by their short names, and all five, for tables of cases.
namespace testtypes {
constexpr uint8_t UC = MTRR_CACHE_UNCACHEABLE;
constexpr uint8_t WC = MTRR_CACHE_WRITE_COMBINING;
constexpr uint8_t WT = MTRR_CACHE_WRITE_THROUGH;
constexpr uint8_t WP = MTRR_CACHE_WRITE_PROTECTED;
constexpr uint8_t WB = MTRR_CACHE_WRITE_BACK;
constexpr uint8_t kTypes[] = {UC, WC, WT, WP, WB};
}  // namespace testtypes

// A GUID unlike any the driver knows.
constexpr EFI_GUID kOtherGuid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

// guid with bits flipped in its byte-th byte (in memory order): a near miss.
inline EFI_GUID WithByteFlipped(const EFI_GUID &guid, int byte, UINT8 bits = 0x01) {
  EFI_GUID copy = guid;
  reinterpret_cast<UINT8 *>(&copy)[byte] ^= bits;
  return copy;
}

#endif  // TESTS_SUPPORT_TEST_FIXTURES_H_
