// CPUID leaves the product reads, each with its fields beneath it (Intel SDM
// vol. 2A, "CPUID"), and the physical address width taken from them.
// Layouts only: the instruction is CpuIdentify in cpu/Cpu.h.
#ifndef CPU_CPUID_H_
#define CPU_CPUID_H_

#include <stdint.h>

#include "cpu/ArchitecturalMsr.h"

// CPUID.01H:EDX.MTRR: without it no MTRR register may be read at all.
constexpr uint32_t CPUID_VERSION_LEAF = 0x00000001;
constexpr uint32_t CPUID_VERSION_EDX_MTRR = 1U << 12;

// EAX of 0x80000000 is the highest extended leaf; many processors report
// exactly 0x80000008.
constexpr uint32_t CPUID_MAX_EXTENDED_LEAF = 0x80000000;
constexpr uint32_t CPUID_ADDRESS_SIZE_LEAF = 0x80000008;
constexpr uint32_t CPUID_ADDRESS_SIZE_EAX_PHYS_BITS = 0xFF;  // bits 7:0, physical address bits

// The width a processor without leaf 0x80000008 has, and the narrowest one a
// processor with MTRRs reports.
constexpr unsigned CPUID_DEFAULT_PHYS_ADDRESS_BITS = 36;
constexpr unsigned MTRR_MIN_PHYS_ADDRESS_BITS = 32;

// The width from CPUID: 0x80000008's EAX bits 7:0 when MaxExtendedLeaf (EAX
// of 0x80000000) reaches it, else 36; taken within 32 to 52 (fewer bits than
// the processor has are always legal, MTRRs hold no more than 52).
[[nodiscard]] constexpr uint32_t PhysAddressBitsFromCpuid(uint32_t MaxExtendedLeaf, uint32_t AddressSizeEax) {
  const uint32_t Bits = MaxExtendedLeaf >= CPUID_ADDRESS_SIZE_LEAF ? AddressSizeEax & CPUID_ADDRESS_SIZE_EAX_PHYS_BITS
                                                                   : CPUID_DEFAULT_PHYS_ADDRESS_BITS;
  return Bits < MTRR_MIN_PHYS_ADDRESS_BITS   ? MTRR_MIN_PHYS_ADDRESS_BITS
         : Bits > MTRR_MAX_PHYS_ADDRESS_BITS ? MTRR_MAX_PHYS_ADDRESS_BITS
                                             : Bits;
}

// The address bits of a base or mask on a processor of Bits width.
[[nodiscard]] constexpr uint64_t MtrrPhysAddressMask(uint32_t Bits) {
  return ((1ULL << Bits) - 1) & MTRR_PHYS_ADDRESS_MASK;
}

#endif  // CPU_CPUID_H_
