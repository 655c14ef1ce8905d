// Architectural MSRs, each number with its fields beneath it, named and
// grouped as in the Intel SDM vol. 3A, chapter "Memory Cache Control".
// Layouts only: the instructions that access them are in cpu/Cpu.h.
#ifndef CPU_ARCHITECTURAL_MSR_H_
#define CPU_ARCHITECTURAL_MSR_H_

#include <stdint.h>

// IA32_MTRRCAP: SDM vol. 3A, "MTRR Feature Identification".
constexpr uint32_t MSR_IA32_MTRRCAP = 0x0FE;
constexpr uint64_t MTRRCAP_VCNT_MASK = 0xFF;  // bits 7:0, variable-range count
constexpr uint64_t MTRRCAP_FIX = 1ULL << 8;   // fixed-range MTRRs supported

// IA32_MTRR_PHYSBASEn and IA32_MTRR_PHYSMASKn: SDM vol. 3A, "Variable Range
// MTRRs". Base n is 0x200 + 2n and mask n is 0x201 + 2n.
constexpr uint32_t MSR_IA32_MTRR_PHYSBASE0 = 0x200;
constexpr uint32_t MSR_IA32_MTRR_PHYSMASK0 = 0x201;
constexpr uint32_t MsrIa32MtrrPhysBase(uint32_t Range) { return MSR_IA32_MTRR_PHYSBASE0 + 2 * Range; }
constexpr uint32_t MsrIa32MtrrPhysMask(uint32_t Range) { return MSR_IA32_MTRR_PHYSMASK0 + 2 * Range; }
constexpr uint64_t MTRR_PHYSBASE_TYPE_MASK = 0xFF;    // bits 7:0, memory type
constexpr uint64_t MTRR_PHYSBASE_RESERVED = 0xF00;    // bits 11:8
constexpr uint64_t MTRR_PHYSMASK_VALID = 1ULL << 11;  // range enabled
constexpr uint64_t MTRR_PHYSMASK_RESERVED = 0x7FF;    // bits 10:0
// Address bits 51:12 of a base or mask; bits from the processor's physical
// address width up, and always bits 63:52, are reserved (WRMSR faults).
constexpr uint64_t MTRR_PHYS_ADDRESS_MASK = 0x000FFFFFFFFFF000ULL;
constexpr unsigned MTRR_MAX_PHYS_ADDRESS_BITS = 52;

// Memory types in a base's bits 7:0 (and in IA32_MTRR_DEF_TYPE): SDM vol. 3A,
// "Memory Types That Can Be Encoded in MTRRs"; 2, 3 and 7 up are reserved.
constexpr uint8_t MTRR_CACHE_UNCACHEABLE = 0;
constexpr uint8_t MTRR_CACHE_WRITE_COMBINING = 1;
constexpr uint8_t MTRR_CACHE_WRITE_THROUGH = 4;
constexpr uint8_t MTRR_CACHE_WRITE_PROTECTED = 5;
constexpr uint8_t MTRR_CACHE_WRITE_BACK = 6;

// The fixed-range MTRRs: SDM vol. 3A, "Fixed Range MTRRs".
constexpr uint32_t MSR_IA32_MTRR_FIX64K_00000 = 0x250;
constexpr uint32_t MSR_IA32_MTRR_FIX16K_80000 = 0x258;
constexpr uint32_t MSR_IA32_MTRR_FIX16K_A0000 = 0x259;
constexpr uint32_t MSR_IA32_MTRR_FIX4K_C0000 = 0x268;
constexpr uint32_t MSR_IA32_MTRR_FIX4K_F8000 = 0x26F;

// IA32_MTRR_DEF_TYPE: SDM vol. 3A, "IA32_MTRR_DEF_TYPE MSR".
constexpr uint32_t MSR_IA32_MTRR_DEF_TYPE = 0x2FF;
constexpr uint64_t MTRR_DEF_TYPE_TYPE_MASK = 0xFF;           // bits 7:0, memory type where no range applies
constexpr uint64_t MTRR_DEF_TYPE_FIXED_ENABLE = 1ULL << 10;  // FE: the fixed ranges rule below 1 MiB
constexpr uint64_t MTRR_DEF_TYPE_ENABLE = 1ULL << 11;        // E: clear, and all memory is UC

#endif  // CPU_ARCHITECTURAL_MSR_H_
