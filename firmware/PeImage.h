// The few PE32+ header fields the test application reads (Microsoft PE
// format).
#ifndef FIRMWARE_PE_IMAGE_H_
#define FIRMWARE_PE_IMAGE_H_

#include "firmware/UefiTypes.h"

// The PE32+ fields the application reads to find a loaded image's entry point.
constexpr UINTN PE_DOS_LFANEW_OFFSET = 0x3C;
constexpr UINT32 PE_SIGNATURE = 0x00004550;       // "PE\0\0"
constexpr UINTN PE_ENTRY_POINT_OFFSET = 24 + 16;  // signature and file header, then AddressOfEntryPoint

#endif  // FIRMWARE_PE_IMAGE_H_
