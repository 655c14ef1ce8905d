// One routine per privileged or special x86-64 instruction.
#ifndef CPU_CPU_H_
#define CPU_CPU_H_

#include "firmware/UefiTypes.h"

struct CPUID_REGISTERS {
  UINT32 RegEax;
  UINT32 RegEbx;
  UINT32 RegEcx;
  UINT32 RegEdx;
};
static_assert(sizeof(CPUID_REGISTERS) == 16, "CPUID_REGISTERS holds EAX, EBX, ECX, EDX");
static_assert(offsetof(CPUID_REGISTERS, RegEdx) == 12, "EDX at 12");

// RDMSR: EDX * 2^32 + EAX, with no sign extension.
[[nodiscard]] UINT64 CpuReadMsr(UINT32 Index);
// WRMSR with EAX = Value[31:0] and EDX = Value[63:32].
VOID CpuWriteMsr(UINT32 Index, UINT64 Value);
// WBINVD.
VOID CpuWriteBackInvalidateCaches(VOID);
// INVD: modified lines are lost.
VOID CpuInvalidateCaches(VOID);
// HLT; returns when the processor resumes.
VOID CpuHalt(VOID);
// CPUID with EAX = Leaf; the outputs are stored unless Registers is null.
VOID CpuIdentify(UINT32 Leaf, CPUID_REGISTERS *Registers);
// CPUID with EAX = Leaf and ECX = SubLeaf.
VOID CpuIdentifySubLeaf(UINT32 Leaf, UINT32 SubLeaf, CPUID_REGISTERS *Registers);
// CPUID leaf 0x0B (extended topology) with ECX = Level.
VOID CpuIdentifyTopology(UINT32 Level, CPUID_REGISTERS *Registers);
// RDTSC: EDX * 2^32 + EAX.
[[nodiscard]] UINT64 CpuReadTimeStamp(VOID);
// MOV from CR0.
[[nodiscard]] UINT64 CpuReadCr0(VOID);
// Sets CR0.CD and CR0.NW, then WBINVD, but only when both were clear.
VOID CpuDisableCaching(VOID);
// WBINVD, then clears CR0.CD and CR0.NW, keeping every other bit.
VOID CpuEnableCaching(VOID);
[[nodiscard]] UINT64 CpuReadFlags(VOID);
// CLI.
VOID CpuDisableInterrupts(VOID);
// STI.
VOID CpuEnableInterrupts(VOID);

#endif  // CPU_CPU_H_
