#include "cpu/Cpu.h"

#include "cpu/ArchitecturalMsr.h"

static_assert(~(CR0_CD | CR0_NW) == 0xFFFFFFFF9FFFFFFFULL, "CD and NW are bits 30 and 29");

// Every sequence is volatile so it is never dropped or merged. Instructions
// that order memory (WRMSR, WBINVD, INVD, HLT, CLI, STI, CR0 writes) also
// clobber "memory", so the compiler cannot move loads or stores across them.
// EDX:EAX pairs are separate "=a"/"=d" operands: "A" means RAX or RDX on x86-64.

UINT64 CpuReadMsr(UINT32 Index) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return (static_cast<UINT64>(High) << 32) | Low;
}

VOID CpuWriteMsr(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"(static_cast<UINT32>(Value)), "d"(static_cast<UINT32>(Value >> 32))
                       : "memory");
}

VOID CpuWriteBackInvalidateCaches(VOID) { __asm__ __volatile__("wbinvd" : : : "memory"); }

VOID CpuInvalidateCaches(VOID) { __asm__ __volatile__("invd" : : : "memory"); }

VOID CpuHalt(VOID) { __asm__ __volatile__("hlt" : : : "memory"); }

VOID CpuIdentify(UINT32 Leaf, CPUID_REGISTERS *Registers) {
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
  __asm__ __volatile__("cpuid" : "=a"(Eax), "=b"(Ebx), "=c"(Ecx), "=d"(Edx) : "a"(Leaf));
  if (Registers != nullptr) {
    Registers->RegEax = Eax;
    Registers->RegEbx = Ebx;
    Registers->RegEcx = Ecx;
    Registers->RegEdx = Edx;
  }
}

VOID CpuIdentifySubLeaf(UINT32 Leaf, UINT32 SubLeaf, CPUID_REGISTERS *Registers) {
  __asm__ __volatile__("cpuid"
                       : "=a"(Registers->RegEax), "=b"(Registers->RegEbx), "=c"(Registers->RegEcx),
                         "=d"(Registers->RegEdx)
                       : "a"(Leaf), "c"(SubLeaf));
}

VOID CpuIdentifyTopology(UINT32 Level, CPUID_REGISTERS *Registers) { CpuIdentifySubLeaf(0x0B, Level, Registers); }

UINT64 CpuReadTimeStamp(VOID) {
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<UINT64>(High) << 32) | Low;
}

UINT64 CpuReadCr0(VOID) {
  UINT64 Value;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(Value));
  return Value;
}

static VOID CpuWriteCr0(UINT64 Value) { __asm__ __volatile__("mov %0, %%cr0" : : "r"(Value) : "memory"); }

VOID CpuDisableCaching(VOID) {
  const UINT64 Cr0 = CpuReadCr0();
  if ((Cr0 & (CR0_CD | CR0_NW)) == 0) {
    CpuWriteCr0(Cr0 | CR0_CD | CR0_NW);
    CpuWriteBackInvalidateCaches();
  }
}

VOID CpuEnableCaching(VOID) {
  CpuWriteBackInvalidateCaches();
  CpuWriteCr0(CpuReadCr0() & ~(CR0_CD | CR0_NW));
}

// PUSHFQ writes below RSP, where a red zone may hold the compiler's data: the
// image has none, and host builds of this file use -mno-red-zone too.
UINT64 CpuReadFlags(VOID) {
  UINT64 Flags;
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(Flags));
  return Flags;
}

VOID CpuDisableInterrupts(VOID) { __asm__ __volatile__("cli" : : : "memory"); }

VOID CpuEnableInterrupts(VOID) { __asm__ __volatile__("sti" : : : "memory"); }
