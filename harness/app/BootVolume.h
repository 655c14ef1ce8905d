// Files on the volume the application was loaded from: the inputs `make run`
// and the QEMU harness put in \mtrr-run\, and the results file written on a
// board's stick.
#ifndef TESTS_FIRMWARE_APP_BOOT_VOLUME_H_
#define TESTS_FIRMWARE_APP_BOOT_VOLUME_H_

#include "harness/uefi/UefiServices.h"

// Set once by the entry point.
extern EFI_HANDLE mImageHandle;

inline const CHAR16 *Wide(const char16_t *Text) { return reinterpret_cast<const CHAR16 *>(Text); }

// Reads up to *Size bytes of the file; *Size gets what was read.
[[nodiscard]] EFI_STATUS ReadBootFile(const CHAR16 *Name, VOID *Buffer, UINTN *Size);
// Replaces the file with Size bytes of Buffer. Fails on a read-only volume.
[[nodiscard]] EFI_STATUS WriteBootFile(const CHAR16 *Name, const VOID *Buffer, UINTN Size);

#endif  // TESTS_FIRMWARE_APP_BOOT_VOLUME_H_
