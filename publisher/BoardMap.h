// A board's fixed windows (what no HOB in PEI describes, such as a 64-bit
// PCI window), as make-ffs encodes a map text into the publisher PEIM's RAW
// section: a header, then RegionCount regions in the map's line order.
// Plain fixed-width fields, the same on IA-32, x86-64 and the host.
#ifndef PUBLISHER_BOARD_MAP_H_
#define PUBLISHER_BOARD_MAP_H_

#include "publisher/BootMemoryMap.h"

// "VMBM".
constexpr UINT32 VARIABLE_MTRR_BOARD_MAP_SIGNATURE = 0x4D424D56;
constexpr UINT32 VARIABLE_MTRR_BOARD_MAP_MAX_REGIONS = 32;

struct VARIABLE_MTRR_BOARD_MAP_HEADER {
  UINT32 Signature;
  UINT32 RegionCount;
  UINT32 PhysAddressBits;  // the width the board's map was written for
  UINT32 Reserved;         // 0
};

struct VARIABLE_MTRR_BOARD_REGION {
  UINT64 Base;
  UINT64 Length;
  UINT32 Type;      // an MTRR memory type
  UINT32 Reserved;  // 0
};

static_assert(sizeof(VARIABLE_MTRR_BOARD_MAP_HEADER) == 16, "the board map's header is 16 bytes");
static_assert(offsetof(VARIABLE_MTRR_BOARD_REGION, Type) == 16, "Type at 16");
static_assert(sizeof(VARIABLE_MTRR_BOARD_REGION) == 24, "board regions are 24 bytes");

// Appends the board map's regions (Data, Size bytes) to Map, cut at its
// width. EFI_INVALID_PARAMETER, adding nothing, for a null Data, a wrong
// signature, more than VARIABLE_MTRR_BOARD_MAP_MAX_REGIONS regions, fewer
// bytes than they need, or a type that is no memory type. Data may have
// any alignment.
[[nodiscard]] EFI_STATUS AddBoardMap(BootMemoryMap *Map, const VOID *Data, UINTN Size);

#endif  // PUBLISHER_BOARD_MAP_H_
