// One routine per privileged or special x86-64 instruction. The MSR, CPUID,
// time-stamp and port routines build for IA-32 too (a PEI module's).
#ifndef CPU_CPU_H_
#define CPU_CPU_H_

#include <stddef.h>
#include <stdint.h>

struct CPUID_REGISTERS {
  uint32_t RegEax;
  uint32_t RegEbx;
  uint32_t RegEcx;
  uint32_t RegEdx;
};
static_assert(sizeof(CPUID_REGISTERS) == 16, "CPUID_REGISTERS holds EAX, EBX, ECX, EDX");
static_assert(offsetof(CPUID_REGISTERS, RegEdx) == 12, "EDX at 12");

// RDMSR: EDX * 2^32 + EAX, with no sign extension.
[[nodiscard]] uint64_t CpuReadMsr(uint32_t Index);
// WRMSR with EAX = Value[31:0] and EDX = Value[63:32].
void CpuWriteMsr(uint32_t Index, uint64_t Value);
// WBINVD.
void CpuWriteBackInvalidateCaches(void);
// INVD: modified lines are lost.
void CpuInvalidateCaches(void);
// HLT; returns when the processor resumes.
void CpuHalt(void);
// CPUID with EAX = Leaf; the outputs are stored unless Registers is null.
void CpuIdentify(uint32_t Leaf, CPUID_REGISTERS *Registers);
// CPUID with EAX = Leaf and ECX = SubLeaf.
void CpuIdentifySubLeaf(uint32_t Leaf, uint32_t SubLeaf, CPUID_REGISTERS *Registers);
// CPUID leaf 0x0B (extended topology) with ECX = Level.
void CpuIdentifyTopology(uint32_t Level, CPUID_REGISTERS *Registers);
// RDTSC: EDX * 2^32 + EAX.
[[nodiscard]] uint64_t CpuReadTimeStamp(void);
// OUT of Value to the I/O port Port (DX).
void CpuWriteIoPort8(uint16_t Port, uint8_t Value);
#if defined(__x86_64__)
// MOV from CR0.
[[nodiscard]] uint64_t CpuReadCr0(void);
// MOV to CR0 of Value as it stands: a reserved bit (63:32), or NW without
// CD, raises #GP.
void CpuWriteCr0(uint64_t Value);
// Sets CR0.CD and CR0.NW, then WBINVD, but only when both were clear.
void CpuDisableCaching(void);
// WBINVD, then clears CR0.CD and CR0.NW, keeping every other bit.
void CpuEnableCaching(void);
[[nodiscard]] uint64_t CpuReadFlags(void);
// CLI.
void CpuDisableInterrupts(void);
// STI.
void CpuEnableInterrupts(void);
#endif

#endif  // CPU_CPU_H_
