// The boot processor's MTRR state as the test application sees it: reading
// and writing the variable ranges, the values it may write on this processor,
// and the firmware's state it puts back after every scenario.
#ifndef TESTS_FIRMWARE_APP_PROCESSOR_STATE_H_
#define TESTS_FIRMWARE_APP_PROCESSOR_STATE_H_

#include "driver/VariableMtrrSettings.h"
#include "firmware/UefiTypes.h"

constexpr UINTN kSlots = VARIABLE_MTRR_SETTINGS_SLOTS;
constexpr UINTN kFixedRangeMsrs = 11;  // one 64K, two 16K, eight 4K

// Set once by InitializeProcessorState.
extern UINT32 mVcnt;             // variable ranges, capped at the record's slots
extern UINT32 mPhysAddressBits;  // CPUID 0x80000008 within 32 to 52, or 36 without that leaf
extern UINT64 mPhysAddressMask;  // the address bits of a base or mask, 12 up to the width

struct VariableMtrrs {
  UINT64 Base[kSlots];
  UINT64 Mask[kSlots];
};

// The MTRR state the driver must never change.
struct OtherState {
  UINT64 DefType;
  UINT64 Fixed[kFixedRangeMsrs];
  UINT64 Cr0;
};

// CPUID.01H:EDX.MTRR. Without it no MTRR register may be touched at all.
[[nodiscard]] bool ProcessorHasMtrrs(VOID);
// Reads the range count and the address width. Needs ProcessorHasMtrrs.
VOID InitializeProcessorState(VOID);

[[nodiscard]] bool IsLegalPhysBase(UINT64 Value);
[[nodiscard]] bool IsLegalPhysMask(UINT64 Value);

VOID ReadVariableMtrrs(VariableMtrrs *State);
// Writes ranges 0 to mVcnt - 1 the way the processor manuals ask: interrupts
// off, caches flushed, IA32_MTRR_DEF_TYPE.E clear while the ranges change.
// Writes nothing and returns false when a value is not legal here.
[[nodiscard]] bool WriteVariableMtrrs(const VariableMtrrs &State);
VOID ReadOtherState(OtherState *State);
// Sets the type field of IA32_MTRR_DEF_TYPE (E and FE kept) the same way.
// Writes nothing and returns false for a reserved memory type.
[[nodiscard]] bool SetDefaultMemoryType(UINT8 Type);

// Pattern blocks: each pattern's ranges take blocks BaseBlock to BaseBlock +
// 19, and these sets stay apart and below 256 (within 32 bits).
constexpr UINT64 kFirstBlock = 0x10;
constexpr UINT64 kSecondBlock = 0x40;
constexpr UINT64 kDecoyBlock = 0x80;
constexpr UINT64 kShortBlock = 0xA0;
constexpr UINT64 kBaselineBlock = 0xE0;

// Distinct legal values in every range, so that a range written from the
// wrong slot shows. Ranges 0 and mVcnt - 1 are UC over every address, so that
// while a pattern is in place all memory is UC, whatever the other ranges say
// and whichever of them the driver is rewriting. Valid selects the other
// ranges' valid flag.
[[nodiscard]] VariableMtrrs Pattern(UINT64 BaseBlock, UINT8 Type, bool Valid);
// What every scenario starts from: the other ranges disabled with non-zero
// values, so that a stray write of zero shows too.
[[nodiscard]] VariableMtrrs Baseline(VOID);

// The variable ranges, IA32_MTRR_DEF_TYPE, CR0 and the interrupt flag as
// the firmware left them: saved once at the start, put back after
// every scenario and before the application returns.
VOID SaveFirmwareState(VOID);
VOID RestoreFirmwareState(VOID);
[[nodiscard]] bool FirmwareStateRestored(VOID);

#endif  // TESTS_FIRMWARE_APP_PROCESSOR_STATE_H_
