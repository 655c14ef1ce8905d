// The DXE services table (PI 1.8, vol. 2) in its order. Offsets as on x86-64, where the test application and the driver
// run.
#ifndef FIRMWARE_DXE_SERVICES_H_
#define FIRMWARE_DXE_SERVICES_H_

#include "firmware/FirmwareTables.h"

// {05AD34BA-6F02-4214-952E-4DA0398E2BB9}: the PI DXE services table in the configuration table.
#define DXE_SERVICES_TABLE_GUID                                                    \
  {                                                                                \
    0x05AD34BA, 0x6F02, 0x4214, { 0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9 } \
  }
constexpr UINT64 DXE_SERVICES_SIGNATURE = 0x565245535F455844ULL;  // "DXE_SERV"

// The DXE services: the global coherency domain services,
// then the dispatcher's, then ProcessFirmwareVolume. Dispatch returns
// EFI_NOT_FOUND when it started no driver.
struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *AddMemorySpace;
  VOID *AllocateMemorySpace;
  VOID *FreeMemorySpace;
  VOID *RemoveMemorySpace;
  VOID *GetMemorySpaceDescriptor;
  VOID *SetMemorySpaceAttributes;
  VOID *GetMemorySpaceMap;
  VOID *AddIoSpace;
  VOID *AllocateIoSpace;
  VOID *FreeIoSpace;
  VOID *RemoveIoSpace;
  VOID *GetIoSpaceDescriptor;
  VOID *GetIoSpaceMap;
  EFI_STATUS(EFIAPI *Dispatch)(VOID);
  VOID *Schedule;
  VOID *Trust;
  EFI_STATUS(EFIAPI *ProcessFirmwareVolume)
  (const VOID *FirmwareVolumeHeader, UINTN Size, EFI_HANDLE *FirmwareVolumeHandle);
  VOID *SetMemorySpaceCapabilities;
};

static_assert(offsetof(DXE_SERVICES, AddMemorySpace) == 24, "AddMemorySpace at 24");
static_assert(offsetof(DXE_SERVICES, Dispatch) == 128, "Dispatch at 128");
static_assert(offsetof(DXE_SERVICES, ProcessFirmwareVolume) == 152, "ProcessFirmwareVolume at 152");
static_assert(sizeof(DXE_SERVICES) == 168, "DXE_SERVICES ends with SetMemorySpaceCapabilities");

#endif  // FIRMWARE_DXE_SERVICES_H_
