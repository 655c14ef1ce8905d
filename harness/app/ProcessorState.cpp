/*
 * Reads, checks and rewrites the processor's MTRRs, and keeps one saved copy of the firmware's
 * state to return to. InitializeProcessorState has to run first, because the legality checks, the
 * loops over the ranges and the patterns depend on the range count and address mask it sets.
 * Changes to the ranges or the default type go through ChangeMtrrs, whose callers vouch for the
 * values. SaveFirmwareState fills the copy that RestoreFirmwareState writes back and
 * FirmwareStateRestored compares against.
 */
#include "harness/app/ProcessorState.h"

#include "cpu/ArchitecturalMsr.h"
#include "cpu/ControlRegisters.h"
#include "cpu/Cpu.h"
#include "cpu/Cpuid.h"
#include "cpu/MtrrMemoryType.h"
#include "publisher/VariableMtrrPublisher.h"

namespace {

struct FirmwareState {
  VariableMtrrs Ranges;
  UINT64 DefType;
  UINT64 Cr0;
  bool InterruptsEnabled;
};

FirmwareState mFirmware;
bool mFirmwareSaved = false;

bool InterruptsEnabled() { return (CpuReadFlags() & RFLAGS_IF) != 0; }

// The bound comes before the cast: 0x106 would otherwise be cut to 0x06 and pass as write-back.
bool IsLegalType(UINT64 Type) { return Type <= 0xFF && IsDefinedMtrrType(static_cast<UINT8>(Type)); }

// The manuals' sequence for changing MTRRs, for values already known to be
// legal: with E clear all memory is UC, so no access meets a half-written map.
// Writes ranges 0 to mVcnt - 1 from Ranges unless it is null, and leaves
// IA32_MTRR_DEF_TYPE at *DefType, or as it was when DefType is null.
VOID ChangeMtrrs(const VariableMtrrs *Ranges, const UINT64 *DefType) {
  // Remembered so that a caller running with interrupts off does not get them back on.
  const bool Interrupts = InterruptsEnabled();
  CpuDisableInterrupts();
  CpuWriteBackInvalidateCaches();
  const UINT64 Current = CpuReadMsr(MSR_IA32_MTRR_DEF_TYPE);
  CpuWriteMsr(MSR_IA32_MTRR_DEF_TYPE, Current & ~MTRR_DEF_TYPE_ENABLE);
  for (UINT32 Range = 0; Ranges != nullptr && Range < mVcnt; Range++) {
    // Clearing the mask first drops the valid flag, so the pair is never valid with a new base and
    // an old mask.
    CpuWriteMsr(MsrIa32MtrrPhysMask(Range), 0);
    CpuWriteMsr(MsrIa32MtrrPhysBase(Range), Ranges->Base[Range]);
    CpuWriteMsr(MsrIa32MtrrPhysMask(Range), Ranges->Mask[Range]);
  }
  // Written after the last range, since this is what sets E again when the value has it set.
  CpuWriteMsr(MSR_IA32_MTRR_DEF_TYPE, DefType != nullptr ? *DefType : Current);
  CpuWriteBackInvalidateCaches();
  if (Interrupts) {
    CpuEnableInterrupts();
  }
}

// Compares the implemented ranges; slots from mVcnt up have no register behind them.
bool SameRanges(const VariableMtrrs &A, const VariableMtrrs &B) {
  for (UINT32 Range = 0; Range < mVcnt; Range++) {
    if (A.Base[Range] != B.Base[Range] || A.Mask[Range] != B.Mask[Range]) {
      return false;
    }
  }
  return true;
}

}  // namespace

UINT32 mVcnt = 0;
UINT32 mPhysAddressBits = CPUID_DEFAULT_PHYS_ADDRESS_BITS;
UINT64 mPhysAddressMask = 0;

bool ProcessorHasMtrrs(VOID) {
  CPUID_REGISTERS Registers{};
  CpuIdentify(CPUID_VERSION_LEAF, &Registers);
  return (Registers.RegEdx & CPUID_VERSION_EDX_MTRR) != 0;
}

VOID InitializeProcessorState(VOID) {
  mVcnt = VariableRangeCount(CpuReadMsr(MSR_IA32_MTRRCAP));

  CPUID_REGISTERS Registers{};
  CpuIdentify(CPUID_MAX_EXTENDED_LEAF, &Registers);
  const UINT32 MaxExtendedLeaf = Registers.RegEax;
  // Without the address-size leaf, EAX would still hold the maximum extended leaf and be passed on
  // as if it were an address size.
  Registers.RegEax = 0;
  if (MaxExtendedLeaf >= CPUID_ADDRESS_SIZE_LEAF) {
    CpuIdentify(CPUID_ADDRESS_SIZE_LEAF, &Registers);
  }
  mPhysAddressBits = PhysAddressBitsFromCpuid(MaxExtendedLeaf, Registers.RegEax);
  mPhysAddressMask = MtrrPhysAddressMask(mPhysAddressBits);
}

// WRMSR faults on a reserved bit or an undefined type, so a value must pass here before it is
// written. It needs a defined type, bits 8 to 11 clear and no address bit at or above the
// processor's width: at 36 bits, 0x1000000000 fails.
bool IsLegalPhysBase(UINT64 Value) {
  return IsDefinedMtrrType(MtrrBaseType(Value)) && (Value & MTRR_PHYSBASE_RESERVED) == 0 &&
         (Value & ~(mPhysAddressMask | MTRR_PHYSBASE_TYPE_MASK)) == 0;
}

bool IsLegalPhysMask(UINT64 Value) { return (Value & ~(mPhysAddressMask | MTRR_PHYSMASK_VALID)) == 0; }

VOID ReadVariableMtrrs(VariableMtrrs *State) {
  for (UINT32 Range = 0; Range < kSlots; Range++) {
    // Slots the processor lacks read as zero: their MSRs would fault, and zeros let callers
    // compare or copy all kSlots entries.
    State->Base[Range] = Range < mVcnt ? CpuReadMsr(MsrIa32MtrrPhysBase(Range)) : 0;
    State->Mask[Range] = Range < mVcnt ? CpuReadMsr(MsrIa32MtrrPhysMask(Range)) : 0;
  }
}

bool WriteVariableMtrrs(const VariableMtrrs &State) {
  // Every pair is checked before the first write, so a bad value in the last range cannot leave
  // the earlier ones changed.
  for (UINT32 Range = 0; Range < mVcnt; Range++) {
    if (!IsLegalPhysBase(State.Base[Range]) || !IsLegalPhysMask(State.Mask[Range])) {
      return false;
    }
  }
  ChangeMtrrs(&State, nullptr);
  return true;
}

bool SetDefaultMemoryType(UINT8 Type) {
  if (!IsLegalType(Type)) {
    return false;
  }
  // Replaces the low type byte and keeps the flags: 0xC06 with Type 0 becomes 0xC00.
  const UINT64 DefType = (CpuReadMsr(MSR_IA32_MTRR_DEF_TYPE) & ~MTRR_DEF_TYPE_TYPE_MASK) | Type;
  ChangeMtrrs(nullptr, &DefType);
  return true;
}

VOID ReadOtherState(OtherState *State) {
  State->DefType = CpuReadMsr(MSR_IA32_MTRR_DEF_TYPE);
  UINTN At = 0;
  // The fixed-range MSRs exist only with this capability bit; reading them without it would fault.
  if ((CpuReadMsr(MSR_IA32_MTRRCAP) & MTRRCAP_FIX) != 0) {
    State->Fixed[At++] = CpuReadMsr(MSR_IA32_MTRR_FIX64K_00000);
    State->Fixed[At++] = CpuReadMsr(MSR_IA32_MTRR_FIX16K_80000);
    State->Fixed[At++] = CpuReadMsr(MSR_IA32_MTRR_FIX16K_A0000);
    for (UINT32 Msr = MSR_IA32_MTRR_FIX4K_C0000; Msr <= MSR_IA32_MTRR_FIX4K_F8000; Msr++) {
      State->Fixed[At++] = CpuReadMsr(Msr);
    }
  }
  // Fills whatever was not read, so that two snapshots compare equal on a processor without fixed
  // ranges.
  while (At < kFixedRangeMsrs) {
    State->Fixed[At++] = 0;
  }
  State->Cr0 = CpuReadCr0();
}

VariableMtrrs Pattern(UINT64 BaseBlock, UINT8 Type, bool Valid) {
  VariableMtrrs State{};
  for (UINT32 Range = 0; Range < mVcnt; Range++) {
    // 16 MiB blocks: block numbers below 256 fit the narrowest width, 32 bits.
    const UINT64 Address = ((BaseBlock + Range) << 24) & mPhysAddressMask;
    if (Range == 0 || Range == mVcnt - 1) {
      State.Base[Range] = Address | MTRR_CACHE_UNCACHEABLE;
      State.Mask[Range] = MTRR_PHYSMASK_VALID;  // no address bit compared: every address
    } else {
      State.Base[Range] = Address | Type;
      // The shift cycles through 24 to 27, so neighbouring slots differ in mask as well as base.
      // With BaseBlock 0x10, range 2 gets base 0x12000000 plus Type and a mask that compares
      // address bits 26 and up.
      State.Mask[Range] = ((~0ULL << (24 + Range % 4)) & mPhysAddressMask) | (Valid ? MTRR_PHYSMASK_VALID : 0);
    }
  }
  return State;
}

VariableMtrrs Baseline(VOID) { return Pattern(kBaselineBlock, MTRR_CACHE_UNCACHEABLE, false); }

VOID SaveFirmwareState(VOID) {
  ReadVariableMtrrs(&mFirmware.Ranges);
  mFirmware.DefType = CpuReadMsr(MSR_IA32_MTRR_DEF_TYPE);
  mFirmware.Cr0 = CpuReadCr0();
  mFirmware.InterruptsEnabled = InterruptsEnabled();
  mFirmwareSaved = true;
}

VOID RestoreFirmwareState(VOID) {
  // Before SaveFirmwareState the copy is all zeros, which must not reach the registers.
  if (!mFirmwareSaved) {
    return;
  }
  VariableMtrrs Now;
  ReadVariableMtrrs(&Now);
  const bool SameAsFirmware = SameRanges(Now, mFirmware.Ranges);
  if (!SameAsFirmware || CpuReadMsr(MSR_IA32_MTRR_DEF_TYPE) != mFirmware.DefType) {
    // The firmware's own values: legal where they came from.
    ChangeMtrrs(SameAsFirmware ? nullptr : &mFirmware.Ranges, &mFirmware.DefType);
  }
  // CR0 exactly as the firmware had it (CD alone, CD and NW, or neither),
  // flushed on both sides of the change as the manuals ask.
  if (CpuReadCr0() != mFirmware.Cr0) {
    CpuWriteBackInvalidateCaches();
    CpuWriteCr0(mFirmware.Cr0);
    CpuWriteBackInvalidateCaches();
  }
  // Last, because ChangeMtrrs returns with the interrupt flag it was called with, not the one the
  // firmware had.
  if (mFirmware.InterruptsEnabled && !InterruptsEnabled()) {
    CpuEnableInterrupts();
  } else if (!mFirmware.InterruptsEnabled && InterruptsEnabled()) {
    CpuDisableInterrupts();
  }
}

// Also false when nothing was saved.
bool FirmwareStateRestored(VOID) {
  VariableMtrrs Now;
  ReadVariableMtrrs(&Now);
  return mFirmwareSaved && SameRanges(Now, mFirmware.Ranges) &&
         CpuReadMsr(MSR_IA32_MTRR_DEF_TYPE) == mFirmware.DefType && CpuReadCr0() == mFirmware.Cr0 &&
         InterruptsEnabled() == mFirmware.InterruptsEnabled;
}
