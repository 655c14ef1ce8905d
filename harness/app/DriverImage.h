// The driver image the application loads, and the HOB lists it points the
// driver at. The image is the one embedded at build time, or, when the boot
// volume has \mtrr-run\driver.efi (a signed copy, for Secure Boot), that one.
#ifndef TESTS_FIRMWARE_APP_DRIVER_IMAGE_H_
#define TESTS_FIRMWARE_APP_DRIVER_IMAGE_H_

#include "harness/uefi/UefiServices.h"

// Reads \mtrr-run\driver.efi if it is there; prints which image is used.
VOID SelectDriverImage(VOID);
[[nodiscard]] bool DriverImageFromVolume(VOID);
[[nodiscard]] UINTN DriverImageSize(VOID);

// A fresh LoadImage of the selected image.
[[nodiscard]] EFI_STATUS LoadDriver(EFI_HANDLE *Child);
// The embedded image, whatever is selected: refused under Secure Boot, being unsigned.
[[nodiscard]] EFI_STATUS LoadEmbeddedDriver(EFI_HANDLE *Child);

[[nodiscard]] VOID *HobListEntry(VOID);
// A list of one settings HOB carrying PayloadSize bytes of Payload, in a
// buffer of the application's (the previous list built is overwritten).
[[nodiscard]] const EFI_HOB_GENERIC_HEADER *BuildHobList(const VOID *Payload, UINT16 PayloadSize);
// The buffer BuildHobList uses, for lists of other shapes.
UINT8 *HobBuffer(UINTN *Size);

#endif  // TESTS_FIRMWARE_APP_DRIVER_IMAGE_H_
