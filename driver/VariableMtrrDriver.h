// The driver's entry point and its variable-range programming pass.
#ifndef DRIVER_VARIABLE_MTRR_DRIVER_H_
#define DRIVER_VARIABLE_MTRR_DRIVER_H_

#include "driver/VariableMtrrSettings.h"
#include "firmware/FirmwareTables.h"

// Programs the variable ranges from the first settings HOB, if there is one.
// Always returns EFI_SUCCESS.
extern "C" EFI_STATUS EFIAPI VariableMtrrDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Flushes the caches, then writes ranges 0 .. n-1 from Settings, where n is
// the smallest of the processor's range count, the record's slots and the
// mask slots that lie wholly inside the SettingsSize bytes of payload.
VOID ApplyVariableMtrrSettings(const VARIABLE_MTRR_SETTINGS *Settings, UINTN SettingsSize);

// VCNT - 1 in 32-bit arithmetic: the index of the highest variable range.
[[nodiscard]] UINT32 LastVariableMtrrIndex(VOID);

#endif  // DRIVER_VARIABLE_MTRR_DRIVER_H_
