// The boot services table (UEFI 2.10, 4.4) in its order, and an image's entry
// point. Only the members the test application calls are typed; the others
// keep pointer-sized slots so that every offset stays right. Offsets as on x86-64, where the test application and the
// driver run.
#ifndef FIRMWARE_UEFI_BOOT_SERVICES_H_
#define FIRMWARE_UEFI_BOOT_SERVICES_H_

#include "firmware/DevicePath.h"
#include "firmware/FirmwareTables.h"

// Describes the table of calls an image makes while firmware still runs the machine: memory,
// protocol lookup, loading and starting other images, and timing. Callers find a protocol by GUID,
// either directly or through the handles that carry it, and then call through the interface
// pointer they get back. Loading and starting an image are separate steps, joined by the handle
// LoadImage returns.
typedef UINTN EFI_TPL;
typedef VOID *EFI_EVENT;

// The values are passed to firmware as numbers, so the order is fixed, and the UINT32 base keeps
// them 4 bytes wide.
enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress };
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };

// Completes the type that firmware/ only refers to by pointer.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *RaiseTPL;
  VOID *RestoreTPL;
  // Memory is also an input except with AllocateAnyPages: the highest acceptable address for
  // AllocateMaxAddress, the exact one for AllocateAddress.
  EFI_STATUS(EFIAPI *AllocatePages)
  (EFI_ALLOCATE_TYPE Type, UINT32 MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  VOID *FreePages;
  VOID *GetMemoryMap;
  VOID *AllocatePool;
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);
  VOID *CreateEvent;
  VOID *SetTimer;
  VOID *WaitForEvent;
  VOID *SignalEvent;
  VOID *CloseEvent;
  VOID *CheckEvent;
  VOID *InstallProtocolInterface;
  VOID *ReinstallProtocolInterface;
  VOID *UninstallProtocolInterface;
  EFI_STATUS(EFIAPI *HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  // This slot has to stay: without it every later service would move down by 8 bytes and calls
  // would reach the wrong function.
  VOID *Reserved;
  VOID *RegisterProtocolNotify;
  // BufferSize is in bytes, not handles, and is updated to the size needed when the buffer is too
  // small.
  EFI_STATUS(EFIAPI *LocateHandle)
  (EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  VOID *LocateDevicePath;
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(const EFI_GUID *Guid, VOID *Table);
  // With a null SourceBuffer the image is read from DevicePath; otherwise it is taken from
  // SourceSize bytes of memory.
  EFI_STATUS(EFIAPI *LoadImage)
  (BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
   UINTN SourceSize, EFI_HANDLE *ImageHandle);
  EFI_STATUS(EFIAPI *StartImage)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  VOID *Exit;
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_HANDLE ImageHandle);
  VOID *ExitBootServices;
  VOID *GetNextMonotonicCount;
  EFI_STATUS(EFIAPI *Stall)(UINTN Microseconds);
  // Timeout is in seconds, unlike Stall's microseconds, and 0 turns the watchdog off.
  EFI_STATUS(EFIAPI *SetWatchdogTimer)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);
  VOID *ConnectController;
  VOID *DisconnectController;
  VOID *OpenProtocol;
  VOID *CloseProtocol;
  VOID *OpenProtocolInformation;
  VOID *ProtocolsPerHandle;
  // Unlike LocateHandle, this allocates the array itself and counts in handles; the caller
  // releases it with FreePool.
  EFI_STATUS(EFIAPI *LocateHandleBuffer)
  (EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS(EFIAPI *LocateProtocol)(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
};

static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 40, "AllocatePages at 40");
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 72, "FreePool at 72");
// The header takes 24 bytes and 16 services come first: 24 + 16 * 8 = 152.
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152, "HandleProtocol at 152");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 176, "LocateHandle at 176");
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192, "InstallConfigurationTable at 192");
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 200, "LoadImage at 200");
static_assert(offsetof(EFI_BOOT_SERVICES, StartImage) == 208, "StartImage at 208");
static_assert(offsetof(EFI_BOOT_SERVICES, UnloadImage) == 224, "UnloadImage at 224");
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 248, "Stall at 248");
static_assert(offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer) == 256, "SetWatchdogTimer at 256");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312, "LocateHandleBuffer at 312");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320, "LocateProtocol at 320");

typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif  // FIRMWARE_UEFI_BOOT_SERVICES_H_
