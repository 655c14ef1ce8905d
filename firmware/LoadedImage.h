// The loaded image protocol (UEFI 2.10, 9.1). Offsets as on x86-64, where the test application and the driver run.
#ifndef FIRMWARE_LOADED_IMAGE_H_
#define FIRMWARE_LOADED_IMAGE_H_

#include "firmware/DevicePath.h"
#include "firmware/FirmwareTables.h"

// {5B1B31A1-9562-11D2-8E3F-00A0C969723B}
#define EFI_LOADED_IMAGE_PROTOCOL_GUID                                             \
  {                                                                                \
    0x5B1B31A1, 0x9562, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

// Lays out the record firmware attaches to an image's handle, so that a caller can read the device
// and path it was loaded from, its load options and the memory it occupies. The members are read
// in place through a pointer, so their order and widths must match the firmware's.
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  UINT32 ImageCodeType;
  UINT32 ImageDataType;
  VOID *Unload;
};

static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24, "DeviceHandle at 24");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32, "FilePath at 32");
// Revision takes 8 bytes with its padding and five pointers follow: 8 + 5 * 8 = 48.
// LoadOptionsSize is padded likewise, which puts LoadOptions at 56.
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48, "LoadOptionsSize at 48");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56, "LoadOptions at 56");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64, "ImageBase at 64");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72, "ImageSize at 72");

#endif  // FIRMWARE_LOADED_IMAGE_H_
