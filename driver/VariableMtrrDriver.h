// The driver's entry point and its variable-range programming pass.
#ifndef DRIVER_VARIABLE_MTRR_DRIVER_H_
#define DRIVER_VARIABLE_MTRR_DRIVER_H_

#include "driver/VariableMtrrSettings.h"
#include "firmware/FirmwareTables.h"

// {8641B2ED-FDAF-482F-8EA0-9446A3B8376E}: the name of the driver's FFS file
// in a firmware volume (`make ffs`), by which the firmware's device path for
// the loaded driver names it.
#define VARIABLE_MTRR_DRIVER_FILE_GUID                                             \
  {                                                                                \
    0x8641B2ED, 0xFDAF, 0x482F, { 0x8E, 0xA0, 0x94, 0x46, 0xA3, 0xB8, 0x37, 0x6E } \
  }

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
