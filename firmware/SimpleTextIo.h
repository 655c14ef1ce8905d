// The console's text output and input protocols (UEFI 2.10, 12), the members
// called. Offsets as on x86-64, where the test application and the driver run.
#ifndef FIRMWARE_SIMPLE_TEXT_IO_H_
#define FIRMWARE_SIMPLE_TEXT_IO_H_

#include "firmware/FirmwareTables.h"

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  VOID *Reset;
  EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
};

static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8, "OutputString at 8");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64, "ConOut at 64");

struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  VOID *Reset;
  EFI_STATUS(EFIAPI *ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);  // EFI_NOT_READY: none
};

static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == 8, "ReadKeyStroke at 8");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 48, "ConIn at 48");

#endif  // FIRMWARE_SIMPLE_TEXT_IO_H_
