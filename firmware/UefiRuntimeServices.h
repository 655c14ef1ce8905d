// The runtime services table (UEFI 2.10, 4.5) in its order, and the GUID of
// the variables UEFI defines. Offsets as on x86-64, where the test application and the driver run.
#ifndef FIRMWARE_UEFI_RUNTIME_SERVICES_H_
#define FIRMWARE_UEFI_RUNTIME_SERVICES_H_

#include "firmware/FirmwareTables.h"

enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *GetTime;
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  EFI_STATUS(EFIAPI *GetVariable)
  (const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  VOID *GetNextVariableName;
  VOID *SetVariable;
  VOID *GetNextHighMonotonicCount;
  VOID(EFIAPI *ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);
};

static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72, "GetVariable at 72");
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104, "ResetSystem at 104");

// {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}: the variables UEFI 2.10 defines, SecureBoot among them.
#define EFI_GLOBAL_VARIABLE_GUID                                                   \
  {                                                                                \
    0x8BE4DF61, 0x93CA, 0x11D2, { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C } \
  }

#endif  // FIRMWARE_UEFI_RUNTIME_SERVICES_H_
