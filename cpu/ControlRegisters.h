// Control-register and flag bits: not MSRs, so apart from ArchitecturalMsr.h.
#ifndef CPU_CONTROL_REGISTERS_H_
#define CPU_CONTROL_REGISTERS_H_

#include <stdint.h>

// CR0: SDM vol. 3A, "Control Registers".
constexpr uint64_t CR0_PE = 1ULL << 0;   // protection enable
constexpr uint64_t CR0_MP = 1ULL << 1;   // monitor coprocessor
constexpr uint64_t CR0_ET = 1ULL << 4;   // extension type
constexpr uint64_t CR0_NE = 1ULL << 5;   // numeric error
constexpr uint64_t CR0_WP = 1ULL << 16;  // write protect
constexpr uint64_t CR0_NW = 1ULL << 29;  // not write-through
constexpr uint64_t CR0_CD = 1ULL << 30;  // cache disable
constexpr uint64_t CR0_PG = 1ULL << 31;  // paging
// Bits 63:32 are reserved: a MOV to CR0 that sets one faults.
constexpr uint64_t CR0_RESERVED_HIGH = 0xFFFFFFFF00000000ULL;

// RFLAGS: SDM vol. 3A, "System Flags and Fields in the EFLAGS Register".
constexpr uint64_t RFLAGS_TF = 1ULL << 8;   // trap: single-step
constexpr uint64_t RFLAGS_IF = 1ULL << 9;   // interrupts enabled
constexpr uint64_t RFLAGS_RF = 1ULL << 16;  // resume: no debug fault on the next instruction
constexpr uint64_t RFLAGS_ID = 1ULL << 21;  // CPUID available (software toggles it)

#endif  // CPU_CONTROL_REGISTERS_H_
