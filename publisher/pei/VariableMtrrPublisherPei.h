// VariableMtrrPublisherPei: the PEI module that plans the settings record
// from the memory the firmware found, the board's fixed windows (its FFS
// file's RAW section) and the firmware's own MTRRs, and publishes the
// settings HOB with the PEI services' CreateHob. It runs once permanent
// memory is installed, writes no MTRR and never fails the boot: on any
// failure it publishes nothing (and says why on the debug console, port
// 0x402, when built with VARIABLE_MTRR_PEI_DEBUG_CONSOLE).
#ifndef PUBLISHER_PEI_VARIABLE_MTRR_PUBLISHER_PEI_H_
#define PUBLISHER_PEI_VARIABLE_MTRR_PUBLISHER_PEI_H_

#include "firmware/PeiServices.h"

// {CDBD2F6F-8317-4FD7-B98D-013A19E63B2D}: the PEIM's FFS file name.
#define VARIABLE_MTRR_PUBLISHER_PEI_FILE_GUID                                      \
  {                                                                                \
    0xCDBD2F6F, 0x8317, 0x4FD7, { 0xB9, 0x8D, 0x01, 0x3A, 0x19, 0xE6, 0x3B, 0x2D } \
  }

extern "C" EFI_STATUS EFIAPI VariableMtrrPublisherPeiEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                                                const EFI_PEI_SERVICES **PeiServices);

#endif  // PUBLISHER_PEI_VARIABLE_MTRR_PUBLISHER_PEI_H_
