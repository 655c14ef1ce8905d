// The memory types an MTRR can hold, their names and the processor's rule for
// overlapping variable ranges: SDM vol. 3A, "Memory Types That Can Be Encoded
// in MTRRs" and "Precedences of Cache Types". The one home of these facts for
// the tool, the publishing code and the test application; freestanding, like
// the register layouts beside it.
#ifndef CPU_MTRR_MEMORY_TYPE_H_
#define CPU_MTRR_MEMORY_TYPE_H_

#include <stddef.h>
#include <stdint.h>

#include "cpu/ArchitecturalMsr.h"

struct MTRR_MEMORY_TYPE_NAMES {
  uint8_t Type;
  const char *ShortName;  // as the tool's text forms write it
  const char *LinuxName;  // as Linux's /proc/mtrr and dmesg write it ("uncachable" sic)
};

// The defined types, in encoding order; 2, 3 and 7 up are reserved.
constexpr MTRR_MEMORY_TYPE_NAMES mMtrrMemoryTypes[] = {
    {MTRR_CACHE_UNCACHEABLE, "UC", "uncachable"},      {MTRR_CACHE_WRITE_COMBINING, "WC", "write-combining"},
    {MTRR_CACHE_WRITE_THROUGH, "WT", "write-through"}, {MTRR_CACHE_WRITE_PROTECTED, "WP", "write-protect"},
    {MTRR_CACHE_WRITE_BACK, "WB", "write-back"},
};

// For messages that list what a type may be.
constexpr const char *MTRR_SHORT_TYPE_LIST = "UC, WC, WT, WP or WB";
constexpr const char *MTRR_LINUX_TYPE_LIST = "uncachable, write-combining, write-through, write-protect or write-back";

[[nodiscard]] constexpr const MTRR_MEMORY_TYPE_NAMES *MtrrMemoryTypeNames(uint8_t Type) {
  for (const MTRR_MEMORY_TYPE_NAMES &Entry : mMtrrMemoryTypes) {
    if (Entry.Type == Type) {
      return &Entry;
    }
  }
  return nullptr;
}

[[nodiscard]] constexpr bool IsDefinedMtrrType(uint8_t Type) { return MtrrMemoryTypeNames(Type) != nullptr; }

// The type two ranges give where both apply: one type stays itself, UC wins,
// WT wins over WB. False where the result is undefined (any other pair).
[[nodiscard]] constexpr bool CombineMtrrTypes(uint8_t A, uint8_t B, uint8_t *Combined) {
  if (A == B || A == MTRR_CACHE_UNCACHEABLE || B == MTRR_CACHE_UNCACHEABLE) {
    *Combined = A == B ? A : MTRR_CACHE_UNCACHEABLE;
    return true;
  }
  if ((A == MTRR_CACHE_WRITE_THROUGH && B == MTRR_CACHE_WRITE_BACK) ||
      (A == MTRR_CACHE_WRITE_BACK && B == MTRR_CACHE_WRITE_THROUGH)) {
    *Combined = MTRR_CACHE_WRITE_THROUGH;
    return true;
  }
  return false;
}

// The type Count ranges of these types give where they all apply: UC if one
// is UC, which wins over any type, defined or not; else the pair rule over
// them all. False where that is undefined, and for no type at all.
[[nodiscard]] constexpr bool CombineMtrrTypeList(const uint8_t *Types, size_t Count, uint8_t *Combined) {
  for (size_t Index = 0; Index < Count; Index++) {
    if (Types[Index] == MTRR_CACHE_UNCACHEABLE) {
      *Combined = MTRR_CACHE_UNCACHEABLE;
      return true;
    }
  }
  if (Count == 0) {
    return false;
  }
  uint8_t Result = Types[0];
  for (size_t Index = 1; Index < Count; Index++) {
    if (!CombineMtrrTypes(Result, Types[Index], &Result)) {
      return false;
    }
  }
  *Combined = Result;
  return true;
}

// A variable range's base and mask values, field by field.
[[nodiscard]] constexpr uint8_t MtrrBaseType(uint64_t PhysBase) {
  return static_cast<uint8_t>(PhysBase & MTRR_PHYSBASE_TYPE_MASK);
}
[[nodiscard]] constexpr bool MtrrMaskValid(uint64_t PhysMask) { return (PhysMask & MTRR_PHYSMASK_VALID) != 0; }
// Address bits 51:12 of a base or mask, below 2^PhysAddressBits.
[[nodiscard]] constexpr uint64_t MtrrAddressBits(uint64_t Value, unsigned PhysAddressBits) {
  const uint64_t Below = PhysAddressBits >= MTRR_MAX_PHYS_ADDRESS_BITS ? ~0ULL : (1ULL << PhysAddressBits) - 1;
  return Value & MTRR_PHYS_ADDRESS_MASK & Below;
}

#endif  // CPU_MTRR_MEMORY_TYPE_H_
