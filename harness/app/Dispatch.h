// The firmware's own dispatcher: a firmware volume handed to the PI DXE
// services' ProcessFirmwareVolume, then Dispatch, which evaluates each
// driver file's dependency expression and loads and starts the drivers; and
// the loaded image that came from a given FFS file.
#ifndef TESTS_FIRMWARE_APP_DISPATCH_H_
#define TESTS_FIRMWARE_APP_DISPATCH_H_

#include "harness/uefi/UefiServices.h"

// The driver's volume on the boot volume (`make ffs`'s).
constexpr char16_t kDriverVolumeFile[] = u"\\mtrr-run\\driver.fv";

// Reads the volume file Name from the boot volume into the application's one
// volume buffer: *Volume and *Size on EFI_SUCCESS; EFI_BUFFER_TOO_SMALL for a
// file that fills the buffer (it may have been cut short), EFI_NOT_FOUND for
// an empty one, or ReadBootFile's status.
[[nodiscard]] EFI_STATUS ReadVolumeFile(const CHAR16 *Name, const VOID **Volume, UINTN *Size);

// The DXE services table from the configuration table; null where the
// firmware has none, and so no dispatcher (U-Boot).
[[nodiscard]] DXE_SERVICES *LocateDxeServices(VOID);

struct VolumeDispatch {
  EFI_STATUS ProcessStatus;   // ProcessFirmwareVolume's
  EFI_STATUS DispatchStatus;  // Dispatch's: EFI_NOT_FOUND when it started no driver
  EFI_HANDLE VolumeHandle;    // the volume's handle when ProcessStatus is EFI_SUCCESS
};

// What a dispatch came to: ProcessFirmwareVolume's status when it refused
// the volume (Dispatch then runs only what was there before), else Dispatch's.
[[nodiscard]] EFI_STATUS VolumeDispatchStatus(const VolumeDispatch &Volume);

// Copies Size bytes of Volume into pages allocated for it (the firmware
// keeps using them: they are never freed), hands them to
// ProcessFirmwareVolume and then, whatever that returned, calls Dispatch.
// EFI_UNSUPPORTED without DXE services, EFI_OUT_OF_RESOURCES without the
// pages; otherwise EFI_SUCCESS with both statuses in *Result.
[[nodiscard]] EFI_STATUS DispatchDriverVolume(const VOID *Volume, UINTN Size, VolumeDispatch *Result);

// The loaded images whose FilePath holds a MEDIA_PIWG_FW_FILE_DP node naming
// FileName: how many there are, and the last one's handle and protocol.
[[nodiscard]] UINTN FindImagesFromFile(const EFI_GUID *FileName, EFI_HANDLE *Image,
                                       EFI_LOADED_IMAGE_PROTOCOL **LoadedImage);

#endif  // TESTS_FIRMWARE_APP_DISPATCH_H_
