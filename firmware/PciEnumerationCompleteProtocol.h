// The protocol the PCI bus driver installs once it has enumerated the
// buses and assigned every BAR (EFI_PCI_ENUMERATION_COMPLETE_PROTOCOL, PI
// 1.8, vol. 5). By then the host bridge has added its windows, the 64-bit
// one included, to the memory space and its types to the MTRRs. It has no
// members.
#ifndef FIRMWARE_PCI_ENUMERATION_COMPLETE_PROTOCOL_H_
#define FIRMWARE_PCI_ENUMERATION_COMPLETE_PROTOCOL_H_

#include "firmware/UefiTypes.h"

// {30CFE3E7-3DE1-4586-BE20-DEABA1B3B793}
#define EFI_PCI_ENUMERATION_COMPLETE_GUID                                          \
  {                                                                                \
    0x30CFE3E7, 0x3DE1, 0x4586, { 0xBE, 0x20, 0xDE, 0xAB, 0xA1, 0xB3, 0xB7, 0x93 } \
  }

#endif  // FIRMWARE_PCI_ENUMERATION_COMPLETE_PROTOCOL_H_
