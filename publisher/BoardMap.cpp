/*
 * Decodes a board's encoded window list and appends it to a boot memory map. The header is checked
 * first, then every region's type, and only then is anything appended. Fields are read bytewise,
 * and AddBootMapRegion does the page rounding and cutting.
 */
#include "publisher/BoardMap.h"

#include "cpu/ArchitecturalMsr.h"
#include "cpu/MtrrMemoryType.h"

namespace {

// The range test must precede the cast: 0x106 would otherwise truncate to 6, write-back.
bool IsMemoryType(UINT32 Type) { return Type <= 0xFF && IsDefinedMtrrType(static_cast<UINT8>(Type)); }

// Little-endian fields byte by byte: the section's data need not be aligned
// (make-ffs's regions sit at 4 mod 8 in the file).
UINT64 ReadField(const UINT8 *Bytes, UINTN Offset, UINTN Width) {
  UINT64 Value = 0;
  // Highest byte first: 56 42 4D 32 gives 0x324D4256.
  for (UINTN Index = Width; Index > 0; Index--) {
    Value = Value << 8 | Bytes[Offset + Index - 1];
  }
  return Value;
}

UINT32 ReadField32(const UINT8 *Bytes, UINTN Offset) { return static_cast<UINT32>(ReadField(Bytes, Offset, 4)); }

}  // namespace

EFI_STATUS AddBoardMap(BootMemoryMap *Map, const VOID *Data, UINTN Size) {
  if (Data == nullptr || Size < sizeof(VARIABLE_MTRR_BOARD_MAP_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  const UINT32 RegionCount = ReadField32(Bytes, offsetof(VARIABLE_MTRR_BOARD_MAP_HEADER, RegionCount));
  const UINT32 PhysAddressBits = ReadField32(Bytes, offsetof(VARIABLE_MTRR_BOARD_MAP_HEADER, PhysAddressBits));
  // The size check above keeps the subtraction from wrapping, and the region cap bounds the
  // product at 32 * 24 = 768 bytes. A width outside 32 to 52 has bit 0, so it is refused too.
  if (ReadField32(Bytes, offsetof(VARIABLE_MTRR_BOARD_MAP_HEADER, Signature)) != VARIABLE_MTRR_BOARD_MAP_SIGNATURE ||
      RegionCount > VARIABLE_MTRR_BOARD_MAP_MAX_REGIONS ||
      Size - sizeof(VARIABLE_MTRR_BOARD_MAP_HEADER) < RegionCount * sizeof(VARIABLE_MTRR_BOARD_REGION) ||
      (ReadField32(Bytes, offsetof(VARIABLE_MTRR_BOARD_MAP_HEADER, HoldsForWidths)) &
       BoardMapWidthBit(PhysAddressBits)) == 0 ||
      ReadField32(Bytes, offsetof(VARIABLE_MTRR_BOARD_MAP_HEADER, ReserveRanges)) > VARIABLE_MTRR_SETTINGS_SLOTS) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 *Regions = Bytes + sizeof(VARIABLE_MTRR_BOARD_MAP_HEADER);
  // A pass of its own, so that a bad type in the last region leaves Map unchanged.
  for (UINT32 Index = 0; Index < RegionCount; Index++) {
    const UINTN At = Index * sizeof(VARIABLE_MTRR_BOARD_REGION);
    if (!IsMemoryType(ReadField32(Regions, At + offsetof(VARIABLE_MTRR_BOARD_REGION, Type)))) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Stored order matters: where windows overlap, the later one wins.
  for (UINT32 Index = 0; Index < RegionCount; Index++) {
    const UINTN At = Index * sizeof(VARIABLE_MTRR_BOARD_REGION);
    AddBootMapRegion(Map, ReadField(Regions, At + offsetof(VARIABLE_MTRR_BOARD_REGION, Base), 8),
                     ReadField(Regions, At + offsetof(VARIABLE_MTRR_BOARD_REGION, Length), 8),
                     static_cast<UINT8>(ReadField32(Regions, At + offsetof(VARIABLE_MTRR_BOARD_REGION, Type))),
                     "the board's map");
  }
  // Success even if AddBootMapRegion ignored an empty or wrapping region, or counted one in
  // Map->Dropped.
  return EFI_SUCCESS;
}
