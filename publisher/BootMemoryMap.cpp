#include "publisher/BootMemoryMap.h"

#include "cpu/ArchitecturalMsr.h"
#include "cpu/MtrrMemoryType.h"

namespace {

constexpr UINT64 kFourGiB = 0x100000000;
constexpr UINT64 kFixedRangesEnd = 0x100000;  // the fixed-range MTRRs cover [0, 1 MiB)
constexpr UINTN kMaxSweepPoints = 2 * VARIABLE_MTRR_SETTINGS_SLOTS + 2;

// Insertion sort: a few dozen points at most.
VOID SortPoints(UINT64 *Points, UINTN Count) {
  for (UINTN Index = 1; Index < Count; Index++) {
    const UINT64 Point = Points[Index];
    UINTN Hole = Index;
    for (; Hole > 0 && Points[Hole - 1] > Point; Hole--) {
      Points[Hole] = Points[Hole - 1];
    }
    Points[Hole] = Point;
  }
}

bool IsSystemMemory(const EFI_HOB_GENERIC_HEADER *Hob) {
  return Hob->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR && Hob->HobLength >= sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) &&
         reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR *>(Hob)->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY;
}

// The list's HOBs up to its end, or up to a HOB too short to step past.
template <typename Visit>
VOID ForEachHob(const VOID *HobList, Visit &&Each) {
  for (const auto *Hob = static_cast<const EFI_HOB_GENERIC_HEADER *>(HobList);
       Hob != nullptr && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; Hob = NextHob(Hob)) {
    if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) || !Each(Hob)) {
      return;
    }
  }
}

// [Start, End) of a range of the firmware's (End 0 when it covers nothing
// the rule looks at), as an interval: exact for a contiguous mask; for any
// other, from its lowest address to its highest when Hull, else nothing.
VOID RangeInterval(UINT64 Base, UINT64 Mask, UINT64 Limit, bool Hull, UINT64 *Start, UINT64 *End) {
  const UINT64 AddressBits = (Limit - 1) & MTRR_PHYS_ADDRESS_MASK;
  const UINT64 Match = Mask & AddressBits;
  const UINT64 Low = Match & (~Match + 1);  // the lowest mask bit: the size of a contiguous range
  *Start = Base & Match;
  *End = 0;
  if (Match == 0) {
    *Start = 0;
    *End = Limit;
  } else if (Match == (AddressBits & ~(Low - 1))) {
    *End = *Start + Low;
  } else if (Hull) {
    *End = (*Start | (AddressBits & ~Match)) + EFI_PAGE_SIZE;
  }
}

// The firmware's type at Address is UC: E clear, a valid UC range over it,
// or no valid range over it and a UC default.
bool FirmwareHadUncached(const FirmwareMtrrs &Firmware, UINT32 Vcnt, UINT64 Limit, UINT64 Address) {
  if ((Firmware.DefType & MTRR_DEF_TYPE_ENABLE) == 0) {
    return true;
  }
  bool Covered = false;
  for (UINT32 Range = 0; Range < Vcnt; Range++) {
    if (!MtrrMaskValid(Firmware.PhysMask[Range])) {
      continue;
    }
    const bool Uncached = MtrrBaseType(Firmware.PhysBase[Range]) == MTRR_CACHE_UNCACHEABLE;
    UINT64 Start = 0;
    UINT64 End = 0;
    RangeInterval(Firmware.PhysBase[Range], Firmware.PhysMask[Range], Limit, Uncached, &Start, &End);
    if (Address >= Start && Address < End) {
      if (Uncached) {
        return true;
      }
      Covered = true;
    }
  }
  return !Covered && (Firmware.DefType & MTRR_DEF_TYPE_TYPE_MASK) == MTRR_CACHE_UNCACHEABLE;
}

bool IsCached(UINT8 Type) {
  return Type == MTRR_CACHE_WRITE_BACK || Type == MTRR_CACHE_WRITE_THROUGH || Type == MTRR_CACHE_WRITE_PROTECTED;
}

// Adds UC over the parts of [Start, End) the map gives a cached type (WB, WT
// or WP; WC caches nothing and stays). Every region's edge inside is a place
// the map's type may change: one look at each piece's start.
UINTN AddUncachedWhereCached(BootMemoryMap *Map, UINT8 DefaultType, UINT64 Start, UINT64 End) {
  UINT64 Points[2 * kMaxBootMapRegions + 2];
  UINTN Count = 0;
  Points[Count++] = Start;
  Points[Count++] = End;
  for (UINTN Index = 0; Index < Map->Count; Index++) {
    const UINT64 Edges[2] = {Map->Regions[Index].Base, Map->Regions[Index].Base + Map->Regions[Index].Length};
    for (const UINT64 Edge : Edges) {
      if (Edge > Start && Edge < End) {
        Points[Count++] = Edge;
      }
    }
  }
  SortPoints(Points, Count);
  // The pieces to make UC, found before any is added: an added region would
  // change the types looked at.
  UINT64 Pieces[2 * kMaxBootMapRegions + 2][2];
  UINTN PieceCount = 0;
  for (UINTN Index = 0; Index + 1 < Count; Index++) {
    if (Points[Index] == Points[Index + 1] || !IsCached(BootMapType(*Map, DefaultType, Points[Index]))) {
      continue;
    }
    if (PieceCount > 0 && Pieces[PieceCount - 1][1] == Points[Index]) {
      Pieces[PieceCount - 1][1] = Points[Index + 1];
    } else {
      Pieces[PieceCount][0] = Points[Index];
      Pieces[PieceCount][1] = Points[Index + 1];
      PieceCount++;
    }
  }
  for (UINTN Index = 0; Index < PieceCount; Index++) {
    AddBootMapRegion(Map, Pieces[Index][0], Pieces[Index][1] - Pieces[Index][0], MTRR_CACHE_UNCACHEABLE,
                     "the firmware's MTRRs had it UC");
  }
  return PieceCount;
}

// Makes [Start, End) UC where the map caches it, less what system memory
// HOBs describe.
UINTN AddUncachedOutsideSystemMemory(BootMemoryMap *Map, UINT8 DefaultType, const VOID *HobList, UINT64 Start,
                                     UINT64 End) {
  UINTN Added = 0;
  UINT64 Cursor = Start;
  while (Cursor < End) {
    UINT64 Next = End;  // the start of the next system memory, or the end of the span
    UINT64 Skip = Cursor;
    ForEachHob(HobList, [&](const EFI_HOB_GENERIC_HEADER *Hob) {
      if (IsSystemMemory(Hob)) {
        const auto *Resource = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR *>(Hob);
        const UINT64 First = Resource->PhysicalStart;
        const UINT64 Last = First + Resource->ResourceLength;  // a wrap describes nothing
        if (First <= Cursor && Cursor < Last && Last > Skip) {
          Skip = Last;
        } else if (First > Cursor && First < Next) {
          Next = First;
        }
      }
      return true;
    });
    if (Skip > Cursor) {
      Cursor = Skip;
      continue;
    }
    Added += AddUncachedWhereCached(Map, DefaultType, Cursor, Next);
    Cursor = Next;
  }
  return Added;
}

}  // namespace

VOID InitializeBootMemoryMap(BootMemoryMap *Map, UINT32 PhysAddressBits) {
  Map->Count = 0;
  Map->Dropped = 0;
  Map->PhysAddressBits = PhysAddressBits;
  Map->AddressLimit = 1ULL << PhysAddressBits;
}

VOID AddBootMapRegion(BootMemoryMap *Map, UINT64 Base, UINT64 Length, UINT8 Type, const char *Source) {
  UINT64 End = Base + Length;
  if (End < Base || End > Map->AddressLimit) {
    End = Map->AddressLimit;
  }
  Base &= ~static_cast<UINT64>(EFI_PAGE_SIZE - 1);
  End = (End + EFI_PAGE_SIZE - 1) & ~static_cast<UINT64>(EFI_PAGE_SIZE - 1);
  if (Base >= End) {
    return;
  }
  if (Map->Count == kMaxBootMapRegions) {
    Map->Dropped++;
    return;
  }
  Map->Regions[Map->Count].Base = Base;
  Map->Regions[Map->Count].Length = End - Base;
  Map->Regions[Map->Count].Type = Type;
  Map->Source[Map->Count] = Source;
  Map->Count++;
}

VOID AddLowMmioHole(BootMemoryMap *Map) {
  AddBootMapRegion(Map, 0, kFourGiB, MTRR_CACHE_UNCACHEABLE, "below 4G, undescribed");
}

BootMapHobWalk AddResourceDescriptors(BootMemoryMap *Map, const VOID *HobList) {
  BootMapHobWalk Walk = {0, 0, false};
  for (const auto *Hob = static_cast<const EFI_HOB_GENERIC_HEADER *>(HobList);
       Hob != nullptr && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; Hob = NextHob(Hob)) {
    // A HOB shorter than its header has no next one to step to.
    if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      Walk.CutShort = true;
      return Walk;
    }
    if (Hob->HobType != EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      continue;
    }
    if (Hob->HobLength < sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)) {
      Walk.Skipped++;
      continue;
    }
    const auto *Resource = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR *>(Hob);
    if (Resource->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY) {
      AddBootMapRegion(Map, Resource->PhysicalStart, Resource->ResourceLength, MTRR_CACHE_WRITE_BACK, "system memory");
    } else if (Resource->ResourceType == EFI_RESOURCE_MEMORY_MAPPED_IO) {
      AddBootMapRegion(Map, Resource->PhysicalStart, Resource->ResourceLength, MTRR_CACHE_UNCACHEABLE,
                       "memory-mapped I/O");
    } else if (Resource->ResourceType == EFI_RESOURCE_MEMORY_RESERVED) {
      // Such as the PCIe configuration window: cached only when the firmware says it may be.
      const bool WriteBack = (Resource->ResourceAttribute & EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE) != 0;
      AddBootMapRegion(Map, Resource->PhysicalStart, Resource->ResourceLength,
                       WriteBack ? MTRR_CACHE_WRITE_BACK : MTRR_CACHE_UNCACHEABLE,
                       WriteBack ? "reserved memory, write-back cacheable" : "reserved memory");
    } else {
      Walk.Skipped++;
      continue;
    }
    Walk.Taken++;
  }
  return Walk;
}

UINTN KeepFirmwareUncached(BootMemoryMap *Map, const FirmwareMtrrs &Firmware, const VOID *HobList) {
  // Every range is an interval here, so the type is the same between any two
  // neighbouring ends: one look at each interval's start.
  UINT64 Points[kMaxSweepPoints];
  UINTN Count = 0;
  Points[Count++] = 0;
  Points[Count++] = Map->AddressLimit;
  const UINT32 Vcnt = Firmware.Vcnt < VARIABLE_MTRR_SETTINGS_SLOTS ? Firmware.Vcnt : VARIABLE_MTRR_SETTINGS_SLOTS;
  for (UINT32 Range = 0; Range < Vcnt; Range++) {
    UINT64 Start = 0;
    UINT64 End = 0;
    const bool Uncached = MtrrBaseType(Firmware.PhysBase[Range]) == MTRR_CACHE_UNCACHEABLE;
    RangeInterval(Firmware.PhysBase[Range], Firmware.PhysMask[Range], Map->AddressLimit, Uncached, &Start, &End);
    if (MtrrMaskValid(Firmware.PhysMask[Range]) && End > Start) {
      Points[Count++] = Start;
      Points[Count++] = End < Map->AddressLimit ? End : Map->AddressLimit;
    }
  }
  SortPoints(Points, Count);
  const auto DefaultType = static_cast<UINT8>(Firmware.DefType & MTRR_DEF_TYPE_TYPE_MASK);
  UINTN Added = 0;
  UINT64 SpanStart = 0;
  bool InSpan = false;
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT64 Point = Points[Index];
    if (Index > 0 && Point == Points[Index - 1]) {
      continue;
    }
    const bool Uncached = Point < Map->AddressLimit && FirmwareHadUncached(Firmware, Vcnt, Map->AddressLimit, Point);
    if (Uncached && !InSpan) {
      SpanStart = Point;
      InSpan = true;
    } else if (!Uncached && InSpan) {
      Added += AddUncachedOutsideSystemMemory(Map, DefaultType, HobList, SpanStart, Point);
      InSpan = false;
    }
  }
  return Added;
}

const char *MemoryTypeName(UINT8 Type) {
  const MTRR_MEMORY_TYPE_NAMES *Names = MtrrMemoryTypeNames(Type);
  return Names != nullptr ? Names->ShortName : "undefined";
}

VOID LeaveFixedRangesToThemselves(BootMemoryMap *Map, UINT8 DefaultType) {
  const UINT8 Type = BootMapType(*Map, DefaultType, kFixedRangesEnd);
  AddBootMapRegion(Map, 0, kFixedRangesEnd, Type, "fixed ranges below 1M; the type at 1M");
}

UINT8 BootMapType(const BootMemoryMap &Map, UINT8 DefaultType, UINT64 Address) {
  for (UINTN Index = Map.Count; Index > 0; Index--) {
    const VARIABLE_MTRR_PLAN_REGION &Region = Map.Regions[Index - 1];
    if (Address >= Region.Base && Address - Region.Base < Region.Length) {
      return Region.Type;
    }
  }
  return DefaultType;
}
