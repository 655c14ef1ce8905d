// Architectural MSRs and control-register bits, named as in the processor manuals.
#ifndef CPU_ARCHITECTURAL_MSR_H_
#define CPU_ARCHITECTURAL_MSR_H_

#include "firmware/UefiTypes.h"

constexpr UINT32 MSR_IA32_MTRRCAP = 0x0FE;
constexpr UINT32 MSR_IA32_MTRR_PHYSBASE0 = 0x200;
constexpr UINT32 MSR_IA32_MTRR_PHYSMASK0 = 0x201;
constexpr UINT32 MSR_IA32_MTRR_FIX64K_00000 = 0x250;
constexpr UINT32 MSR_IA32_MTRR_FIX16K_80000 = 0x258;
constexpr UINT32 MSR_IA32_MTRR_FIX16K_A0000 = 0x259;
constexpr UINT32 MSR_IA32_MTRR_FIX4K_C0000 = 0x268;
constexpr UINT32 MSR_IA32_MTRR_FIX4K_F8000 = 0x26F;
constexpr UINT32 MSR_IA32_MTRR_DEF_TYPE = 0x2FF;

// IA32_MTRR_PHYSBASEn is 0x200 + 2n and IA32_MTRR_PHYSMASKn is 0x201 + 2n.
constexpr UINT32 MsrIa32MtrrPhysBase(UINT32 Range) { return MSR_IA32_MTRR_PHYSBASE0 + 2 * Range; }
constexpr UINT32 MsrIa32MtrrPhysMask(UINT32 Range) { return MSR_IA32_MTRR_PHYSMASK0 + 2 * Range; }

constexpr UINT64 MTRRCAP_VCNT_MASK = 0xFF;           // bits 7:0, variable-range count
constexpr UINT64 MTRRCAP_FIX = 1ULL << 8;            // fixed-range MTRRs supported
constexpr UINT64 MTRR_DEF_TYPE_ENABLE = 1ULL << 11;  // E: clear, and all memory is UC
constexpr UINT64 MTRR_PHYSMASK_VALID = 1ULL << 11;   // range enabled
constexpr UINT64 MTRR_PHYSBASE_TYPE_MASK = 0xFF;     // bits 7:0, memory type
constexpr UINT64 MTRR_PHYSBASE_RESERVED = 0xF00;     // bits 11:8
constexpr UINT64 MTRR_PHYSMASK_RESERVED = 0x7FF;     // bits 10:0
// Address bits 51:12 of a base or mask; bits from the processor's physical
// address width up, and always bits 63:52, are reserved (WRMSR faults).
constexpr UINT64 MTRR_PHYS_ADDRESS_MASK = 0x000FFFFFFFFFF000ULL;
constexpr unsigned MTRR_MAX_PHYS_ADDRESS_BITS = 52;

// Memory types (base bits 7:0); 2, 3 and 7 up are reserved.
constexpr UINT8 MTRR_CACHE_UNCACHEABLE = 0;
constexpr UINT8 MTRR_CACHE_WRITE_COMBINING = 1;
constexpr UINT8 MTRR_CACHE_WRITE_THROUGH = 4;
constexpr UINT8 MTRR_CACHE_WRITE_PROTECTED = 5;
constexpr UINT8 MTRR_CACHE_WRITE_BACK = 6;

constexpr UINT64 CR0_NW = 1ULL << 29;  // not write-through
constexpr UINT64 CR0_CD = 1ULL << 30;  // cache disable

constexpr UINT64 RFLAGS_IF = 1ULL << 9;  // interrupts enabled

#endif  // CPU_ARCHITECTURAL_MSR_H_
