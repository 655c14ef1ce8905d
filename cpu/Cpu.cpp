#include "cpu/Cpu.h"

#include "cpu/ControlRegisters.h"

static_assert(~(CR0_CD | CR0_NW) == 0xFFFFFFFF9FFFFFFFULL, "CD and NW are bits 30 and 29");

// Every sequence is volatile so it is never dropped or merged. Instructions
// that order memory (WRMSR, WBINVD, INVD, HLT, CLI, STI, CR0 writes) also
// clobber "memory", so the compiler cannot move loads or stores across them.
// EDX:EAX pairs are separate "=a"/"=d" operands: "A" means RAX or RDX on x86-64.

uint64_t CpuReadMsr(uint32_t Index) {
  uint32_t Low;
  uint32_t High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return (static_cast<uint64_t>(High) << 32) | Low;
}

void CpuWriteMsr(uint32_t Index, uint64_t Value) {
  __asm__ __volatile__("wrmsr"
                       :
                       : "c"(Index), "a"(static_cast<uint32_t>(Value)), "d"(static_cast<uint32_t>(Value >> 32))
                       : "memory");
}

void CpuWriteBackInvalidateCaches(void) { __asm__ __volatile__("wbinvd" : : : "memory"); }

void CpuInvalidateCaches(void) { __asm__ __volatile__("invd" : : : "memory"); }

void CpuHalt(void) { __asm__ __volatile__("hlt" : : : "memory"); }

void CpuIdentify(uint32_t Leaf, CPUID_REGISTERS *Registers) {
  uint32_t Eax;
  uint32_t Ebx;
  uint32_t Ecx;
  uint32_t Edx;
  __asm__ __volatile__("cpuid" : "=a"(Eax), "=b"(Ebx), "=c"(Ecx), "=d"(Edx) : "a"(Leaf));
  if (Registers != nullptr) {
    Registers->RegEax = Eax;
    Registers->RegEbx = Ebx;
    Registers->RegEcx = Ecx;
    Registers->RegEdx = Edx;
  }
}

void CpuIdentifySubLeaf(uint32_t Leaf, uint32_t SubLeaf, CPUID_REGISTERS *Registers) {
  __asm__ __volatile__("cpuid"
                       : "=a"(Registers->RegEax), "=b"(Registers->RegEbx), "=c"(Registers->RegEcx),
                         "=d"(Registers->RegEdx)
                       : "a"(Leaf), "c"(SubLeaf));
}

void CpuIdentifyTopology(uint32_t Level, CPUID_REGISTERS *Registers) { CpuIdentifySubLeaf(0x0B, Level, Registers); }

uint64_t CpuReadTimeStamp(void) {
  uint32_t Low;
  uint32_t High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<uint64_t>(High) << 32) | Low;
}

// The port in DX ("d") and the byte in AL ("a"), the only registers OUT takes
// with a port above 0xFF.
void CpuWriteIoPort8(uint16_t Port, uint8_t Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "d"(Port) : "memory");
}

// CR0 and RFLAGS are 64-bit registers only in long mode.
#if defined(__x86_64__)
uint64_t CpuReadCr0(void) {
  uint64_t Value;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(Value));
  return Value;
}

void CpuWriteCr0(uint64_t Value) { __asm__ __volatile__("mov %0, %%cr0" : : "r"(Value) : "memory"); }

void CpuDisableCaching(void) {
  const uint64_t Cr0 = CpuReadCr0();
  if ((Cr0 & (CR0_CD | CR0_NW)) == 0) {
    CpuWriteCr0(Cr0 | CR0_CD | CR0_NW);
    CpuWriteBackInvalidateCaches();
  }
}

void CpuEnableCaching(void) {
  CpuWriteBackInvalidateCaches();
  CpuWriteCr0(CpuReadCr0() & ~(CR0_CD | CR0_NW));
}

// PUSHFQ writes below RSP, where a red zone may hold the compiler's data: the
// image has none, and host builds of this file use -mno-red-zone too.
uint64_t CpuReadFlags(void) {
  uint64_t Flags;
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(Flags));
  return Flags;
}

void CpuDisableInterrupts(void) { __asm__ __volatile__("cli" : : : "memory"); }

void CpuEnableInterrupts(void) { __asm__ __volatile__("sti" : : : "memory"); }
#endif
