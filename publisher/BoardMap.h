// A board's fixed windows (what no HOB in PEI describes, such as a 64-bit
// PCI window), as make-ffs encodes a map text into the publisher PEIM's RAW
// section: a header, then RegionCount regions in the map's line order.
// Plain fixed-width fields, the same on IA-32, x86-64 and the host.
#ifndef PUBLISHER_BOARD_MAP_H_
#define PUBLISHER_BOARD_MAP_H_

#include "publisher/BootMemoryMap.h"

// "VBM2": the second layout, with the widths the map holds for and the
// ranges left free (the first, "VMBM", had neither and is refused).
constexpr UINT32 VARIABLE_MTRR_BOARD_MAP_SIGNATURE = 0x324D4256;
constexpr UINT32 VARIABLE_MTRR_BOARD_MAP_MAX_REGIONS = 32;
// The widths HoldsForWidths can name: bit N - 32 for N bits.
constexpr UINT32 VARIABLE_MTRR_BOARD_MAP_MIN_BITS = 32;
constexpr UINT32 VARIABLE_MTRR_BOARD_MAP_MAX_BITS = 52;
// The variable ranges the plan leaves free when a map names no number.
// Debian's OVMF programs its 64-bit PCI window's UC after the driver (one
// range), and only while all it programs fits in 6 of QEMU's 8: measured
// at 36 bits, it added the window over a record of 5 ranges and not over
// one of 6 or 7 (docs/firmware-image.md, "Room for the firmware's ranges").
constexpr UINT32 VARIABLE_MTRR_BOARD_MAP_DEFAULT_RESERVE_RANGES = 3;

struct VARIABLE_MTRR_BOARD_MAP_HEADER {
  UINT32 Signature;
  UINT32 RegionCount;
  UINT32 PhysAddressBits;  // the width the board's map was written for
  UINT32 HoldsForWidths;   // bit N - 32 set: the map holds at N bits; PhysAddressBits's at least
  UINT32 ReserveRanges;    // variable ranges left free for what the firmware adds after the driver
  UINT32 Reserved;         // 0
};

struct VARIABLE_MTRR_BOARD_REGION {
  UINT64 Base;
  UINT64 Length;
  UINT32 Type;      // an MTRR memory type
  UINT32 Reserved;  // 0
};

static_assert(offsetof(VARIABLE_MTRR_BOARD_MAP_HEADER, HoldsForWidths) == 12, "HoldsForWidths at 12");
static_assert(offsetof(VARIABLE_MTRR_BOARD_MAP_HEADER, ReserveRanges) == 16, "ReserveRanges at 16");
static_assert(sizeof(VARIABLE_MTRR_BOARD_MAP_HEADER) == 24, "the board map's header is 24 bytes");
static_assert(offsetof(VARIABLE_MTRR_BOARD_REGION, Type) == 16, "Type at 16");
static_assert(sizeof(VARIABLE_MTRR_BOARD_REGION) == 24, "board regions are 24 bytes");

// HoldsForWidths's bit for Bits (0 outside the widths it can name).
constexpr UINT32 BoardMapWidthBit(UINT32 Bits) {
  return Bits >= VARIABLE_MTRR_BOARD_MAP_MIN_BITS && Bits <= VARIABLE_MTRR_BOARD_MAP_MAX_BITS
             ? 1U << (Bits - VARIABLE_MTRR_BOARD_MAP_MIN_BITS)
             : 0;
}

// Appends the board map's regions (Data, Size bytes) to Map, cut at its
// width. EFI_INVALID_PARAMETER, adding nothing, for a null Data, a wrong
// signature, more than VARIABLE_MTRR_BOARD_MAP_MAX_REGIONS regions, fewer
// bytes than they need, a type that is no memory type, a width it does not
// hold for, or more ranges left free than a record has. Data may have any
// alignment.
[[nodiscard]] EFI_STATUS AddBoardMap(BootMemoryMap *Map, const VOID *Data, UINTN Size);

#endif  // PUBLISHER_BOARD_MAP_H_
