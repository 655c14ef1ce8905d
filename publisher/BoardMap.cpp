#include "publisher/BoardMap.h"

#include "cpu/ArchitecturalMsr.h"
#include "cpu/MtrrMemoryType.h"

namespace {

bool IsMemoryType(UINT32 Type) { return Type <= 0xFF && IsDefinedMtrrType(static_cast<UINT8>(Type)); }

}  // namespace

EFI_STATUS AddBoardMap(BootMemoryMap *Map, const VOID *Data, UINTN Size) {
  if (Data == nullptr || Size < sizeof(VARIABLE_MTRR_BOARD_MAP_HEADER)) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Header = static_cast<const VARIABLE_MTRR_BOARD_MAP_HEADER *>(Data);
  if (Header->Signature != VARIABLE_MTRR_BOARD_MAP_SIGNATURE ||
      Header->RegionCount > VARIABLE_MTRR_BOARD_MAP_MAX_REGIONS ||
      Size - sizeof(*Header) < Header->RegionCount * sizeof(VARIABLE_MTRR_BOARD_REGION) ||
      (Header->HoldsForWidths & BoardMapWidthBit(Header->PhysAddressBits)) == 0 ||
      Header->ReserveRanges > VARIABLE_MTRR_SETTINGS_SLOTS) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Regions = reinterpret_cast<const VARIABLE_MTRR_BOARD_REGION *>(Header + 1);
  for (UINT32 Index = 0; Index < Header->RegionCount; Index++) {
    if (!IsMemoryType(Regions[Index].Type)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  for (UINT32 Index = 0; Index < Header->RegionCount; Index++) {
    AddBootMapRegion(Map, Regions[Index].Base, Regions[Index].Length, static_cast<UINT8>(Regions[Index].Type),
                     "the board's map");
  }
  return EFI_SUCCESS;
}
