// The PPI the PEI core installs once the permanent memory is in place
// (EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI, PI 1.8, vol. 1). A PEIM that
// depends on it runs when the resource HOBs are final. The PPI has no members.
#ifndef FIRMWARE_PEI_PERMANENT_MEMORY_PPI_H_
#define FIRMWARE_PEI_PERMANENT_MEMORY_PPI_H_

#include "firmware/UefiTypes.h"

// {F894643D-C449-42D1-8EA8-85BDD8C65BDE}
#define EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID                                \
  {                                                                                \
    0xF894643D, 0xC449, 0x42D1, { 0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE } \
  }

#endif  // FIRMWARE_PEI_PERMANENT_MEMORY_PPI_H_
