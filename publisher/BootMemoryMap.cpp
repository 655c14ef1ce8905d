#include "publisher/BootMemoryMap.h"

#include "cpu/ArchitecturalMsr.h"
#include "cpu/MtrrMemoryType.h"

namespace {

constexpr UINT64 kFourGiB = 0x100000000;
constexpr UINT64 kFixedRangesEnd = 0x100000;  // the fixed-range MTRRs cover [0, 1 MiB)
constexpr UINT64 kBootMapPageMask = EFI_PAGE_SIZE - 1;
constexpr UINTN kMaxSweepPoints = 2 * VARIABLE_MTRR_SETTINGS_SLOTS + 2;
constexpr UINTN kMaxFirmwareSpans = kMaxSweepPoints / 2;
constexpr UINTN kHobAlignment = 8;  // every HobLength is a multiple of 8 (PI 1.8, vol. 3, 4.5)

// The descriptors' layers, in the map's order: a later one wins.
enum DescriptorClass : UINT32 {
  kSystemMemory = 0,
  kReservedWriteBack,
  kMemoryMappedIo,
  kReservedUncached,
  kClassCount,
};
const char *const mClassSource[kClassCount] = {"system memory", "reserved memory, write-back cacheable",
                                               "memory-mapped I/O", "reserved memory"};
const UINT8 mClassType[kClassCount] = {MTRR_CACHE_WRITE_BACK, MTRR_CACHE_WRITE_BACK, MTRR_CACHE_UNCACHEABLE,
                                       MTRR_CACHE_UNCACHEABLE};

// Heapsort in place, by Less: no recursion, no memory, n log n.
template <typename Item, typename LessThan>
VOID HeapSort(Item *Items, UINTN Count, LessThan Less) {
  for (UINTN Heap = Count, Index = Count / 2; Heap > 1 || Index > 0;) {
    UINTN Parent;
    if (Index > 0) {
      Parent = --Index;
    } else {
      Heap--;
      const Item Top = Items[0];
      Items[0] = Items[Heap];
      Items[Heap] = Top;
      Parent = 0;
    }
    for (;;) {
      UINTN Child = 2 * Parent + 1;
      if (Child >= Heap) {
        break;
      }
      if (Child + 1 < Heap && Less(Items[Child], Items[Child + 1])) {
        Child++;
      }
      if (!Less(Items[Parent], Items[Child])) {
        break;
      }
      const Item Swap = Items[Parent];
      Items[Parent] = Items[Child];
      Items[Child] = Swap;
      Parent = Child;
    }
  }
}

UINT64 PageDown(UINT64 Address) { return Address & ~kBootMapPageMask; }
// 0 for an address in the last page below 2^64: callers cut at the limit first.
UINT64 PageUp(UINT64 Address) { return (Address + kBootMapPageMask) & ~kBootMapPageMask; }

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

// The firmware's UC as sorted disjoint spans of whole pages (the planner's
// ranges are page-aligned, and so is every end the ranges give). Returns the count.
UINTN FirmwareUncachedSpans(const FirmwareMtrrs &Firmware, UINT64 Limit, BOOT_MAP_SPAN *Spans) {
  // Every range is an interval here, so the type is the same between any two
  // neighbouring ends: one look at each interval's start.
  UINT64 Points[kMaxSweepPoints];
  UINTN Count = 0;
  Points[Count++] = 0;
  Points[Count++] = Limit;
  const UINT32 Vcnt = RangesWithinSlots(Firmware.Vcnt);
  for (UINT32 Range = 0; Range < Vcnt; Range++) {
    UINT64 Start = 0;
    UINT64 End = 0;
    const bool Uncached = MtrrBaseType(Firmware.PhysBase[Range]) == MTRR_CACHE_UNCACHEABLE;
    RangeInterval(Firmware.PhysBase[Range], Firmware.PhysMask[Range], Limit, Uncached, &Start, &End);
    if (MtrrMaskValid(Firmware.PhysMask[Range]) && End > Start) {
      Points[Count++] = Start;
      Points[Count++] = End < Limit ? End : Limit;
    }
  }
  HeapSort(Points, Count, [](UINT64 Left, UINT64 Right) { return Left < Right; });
  UINTN SpanCount = 0;
  bool InSpan = false;
  for (UINTN Index = 0; Index < Count; Index++) {
    const UINT64 Point = Points[Index];
    if (Index > 0 && Point == Points[Index - 1]) {
      continue;
    }
    const bool Uncached = Point < Limit && FirmwareHadUncached(Firmware, Vcnt, Limit, Point);
    if (Uncached && !InSpan) {
      Spans[SpanCount].Base = Point;
      InSpan = true;
    } else if (!Uncached && InSpan) {
      Spans[SpanCount++].End = Point;
      InSpan = false;
    }
  }
  return SpanCount;
}

// Appends [Base, End) to sorted disjoint Spans, merged with the last when
// they touch.
VOID AppendSpan(BOOT_MAP_SPAN *Spans, UINTN *Count, UINT64 Base, UINT64 End) {
  if (Base >= End) {
    return;
  }
  if (*Count > 0 && Spans[*Count - 1].End >= Base) {
    if (End > Spans[*Count - 1].End) {
      Spans[*Count - 1].End = End;
    }
    return;
  }
  Spans[*Count].Base = Base;
  Spans[*Count].End = End;
  (*Count)++;
}

// From, less every span of Less (both sorted, disjoint), appended to Out.
VOID AppendDifference(const BOOT_MAP_SPAN *From, UINTN FromCount, const BOOT_MAP_SPAN *Less, UINTN LessCount,
                      BOOT_MAP_SPAN *Out, UINTN *OutCount) {
  UINTN Cut = 0;
  for (UINTN Index = 0; Index < FromCount; Index++) {
    UINT64 Cursor = From[Index].Base;
    const UINT64 End = From[Index].End;
    while (Cut < LessCount && Less[Cut].End <= Cursor) {
      Cut++;
    }
    for (UINTN Next = Cut; Next < LessCount && Less[Next].Base < End; Next++) {
      AppendSpan(Out, OutCount, Cursor, Less[Next].Base < Cursor ? Cursor : Less[Next].Base);
      if (Less[Next].End > Cursor) {
        Cursor = Less[Next].End;
      }
    }
    if (Cursor < End) {
      AppendSpan(Out, OutCount, Cursor, End);
    }
  }
}

bool IsCached(UINT8 Type) {
  return Type == MTRR_CACHE_WRITE_BACK || Type == MTRR_CACHE_WRITE_THROUGH || Type == MTRR_CACHE_WRITE_PROTECTED;
}

// The heap of the regions over the sweep's address, the latest on top.
VOID HeapPush(UINT32 *Heap, UINTN *Size, UINT32 Region) {
  UINTN Child = (*Size)++;
  while (Child > 0 && Heap[(Child - 1) / 2] < Region) {
    Heap[Child] = Heap[(Child - 1) / 2];
    Child = (Child - 1) / 2;
  }
  Heap[Child] = Region;
}

VOID HeapPop(UINT32 *Heap, UINTN *Size) {
  const UINT32 Last = Heap[--(*Size)];
  UINTN Parent = 0;
  for (;;) {
    UINTN Child = 2 * Parent + 1;
    if (Child >= *Size) {
      break;
    }
    if (Child + 1 < *Size && Heap[Child + 1] > Heap[Child]) {
      Child++;
    }
    if (Heap[Child] <= Last) {
      break;
    }
    Heap[Parent] = Heap[Child];
    Parent = Child;
  }
  if (*Size > 0) {
    Heap[Parent] = Last;
  }
}

// Adds UC over the parts of the sorted disjoint Spans that the map gives a
// cached type (WB, WT or WP; WC caches nothing and stays). One sweep over
// the regions' edges finds the map's type piece by piece (the latest region
// over each); the pieces are appended behind the regions the sweep reads.
UINTN AddUncachedWhereCached(BootMemoryMap *Map, UINT8 DefaultType, const BOOT_MAP_SPAN *Spans, UINTN SpanCount,
                             const char *Source) {
  const UINTN Regions = Map->Count;
  UINTN EdgeCount = 0;
  for (UINTN Index = 0; Index < Regions; Index++) {
    const VARIABLE_MTRR_PLAN_REGION &Region = Map->Regions[Index];
    Map->Edges[EdgeCount++] = {Region.Base, static_cast<UINT32>(Index), 1};
    Map->Edges[EdgeCount++] = {Region.Base + Region.Length, static_cast<UINT32>(Index), 0};
    Map->Ended[Index] = 0;
  }
  HeapSort(Map->Edges, EdgeCount,
           [](const BOOT_MAP_EDGE &Left, const BOOT_MAP_EDGE &Right) { return Left.Address < Right.Address; });
  UINTN HeapSize = 0;
  UINTN Edge = 0;
  UINTN Span = 0;
  UINTN Added = 0;
  UINT64 PieceBase = 0;
  UINT64 PieceEnd = 0;  // a piece is open while PieceEnd > PieceBase
  UINT64 Cursor = 0;
  while (Span < SpanCount) {
    while (Edge < EdgeCount && Map->Edges[Edge].Address <= Cursor) {
      const BOOT_MAP_EDGE &At = Map->Edges[Edge++];
      if (At.Starts != 0) {
        HeapPush(Map->Heap, &HeapSize, At.Region);
      } else {
        Map->Ended[At.Region] = 1;
      }
    }
    while (HeapSize > 0 && Map->Ended[Map->Heap[0]] != 0) {
      HeapPop(Map->Heap, &HeapSize);
    }
    // The map's type holds from Cursor to the next edge.
    const UINT64 Next = Edge < EdgeCount ? Map->Edges[Edge].Address : Map->AddressLimit;
    const UINT8 Type = HeapSize > 0 ? Map->Regions[Map->Heap[0]].Type : DefaultType;
    while (Span < SpanCount && Spans[Span].End <= Cursor) {
      Span++;
    }
    for (UINTN Inside = Span; IsCached(Type) && Inside < SpanCount && Spans[Inside].Base < Next; Inside++) {
      const UINT64 Base = Spans[Inside].Base > Cursor ? Spans[Inside].Base : Cursor;
      const UINT64 End = Spans[Inside].End < Next ? Spans[Inside].End : Next;
      if (PieceEnd != Base) {
        if (PieceEnd > PieceBase) {
          AddBootMapRegion(Map, PieceBase, PieceEnd - PieceBase, MTRR_CACHE_UNCACHEABLE, Source);
          Added++;
        }
        PieceBase = Base;
      }
      PieceEnd = End;
    }
    if (Next >= Map->AddressLimit) {
      break;
    }
    Cursor = Next;
  }
  if (PieceEnd > PieceBase) {
    AddBootMapRegion(Map, PieceBase, PieceEnd - PieceBase, MTRR_CACHE_UNCACHEABLE, Source);
    Added++;
  }
  return Added;
}

const char *const mHobListFaultText[] = {
    "",
    "the list does not start with the handoff HOB",
    "the handoff HOB's EfiEndOfHobList is not after it",
    "a HOB is shorter than its header or not a multiple of 8 bytes",
    "a HOB runs past the end of the list the handoff HOB gives",
    "no end HOB where the handoff HOB says the list ends",
};

const char *const mSkipText[] = {
    "no memory type (I/O ports, a firmware device or an unknown resource type)",
    "shorter than a resource descriptor",
    "empty",
    "wraps past 2^64",
    "above the processor's width",
};

VOID NoteSkip(BootMapHobWalk *Walk, UINTN Number, UINT32 ResourceType, UINT64 Start, UINT64 Length,
              BOOT_MAP_SKIP_REASON Reason) {
  if (Walk->Skipped < kMaxBootMapSkipsNamed) {
    Walk->Skips[Walk->Skipped] = {Number, ResourceType, Start, Length, Reason};
  }
  Walk->Skipped++;
}

// A walk that has met nothing yet. Field by field: a whole-struct
// initializer would call memset.
BootMapHobWalk NoWalk(BOOT_MAP_HOB_LIST_FAULT Fault) {
  BootMapHobWalk Walk;
  Walk.Taken = 0;
  Walk.Skipped = 0;
  Walk.Fault = Fault;
  Walk.FaultOffset = 0;
  return Walk;
}

// The descriptor's layer, kClassCount for one that has no memory type.
UINT32 ResourceClass(const EFI_HOB_RESOURCE_DESCRIPTOR &Resource) {
  if (Resource.ResourceType == EFI_RESOURCE_SYSTEM_MEMORY) {
    return kSystemMemory;
  }
  if (Resource.ResourceType == EFI_RESOURCE_MEMORY_MAPPED_IO) {
    return kMemoryMappedIo;
  }
  if (Resource.ResourceType == EFI_RESOURCE_MEMORY_RESERVED) {
    // Such as the PCIe configuration window: cached only when the firmware says it may be.
    return (Resource.ResourceAttribute & EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE) != 0 ? kReservedWriteBack
                                                                                           : kReservedUncached;
  }
  return kClassCount;
}

// One resource descriptor HOB (the Number-th): into Map->Descriptors at
// *Count, or noted as skipped, or counted as dropped.
VOID TakeResourceDescriptor(BootMemoryMap *Map, const EFI_HOB_GENERIC_HEADER *Hob, UINTN Number, UINTN *Count,
                            BootMapHobWalk *Walk) {
  if (Hob->HobLength < sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)) {
    NoteSkip(Walk, Number, 0, 0, 0, BootMapSkipTooShort);
    return;
  }
  const auto *Resource = reinterpret_cast<const EFI_HOB_RESOURCE_DESCRIPTOR *>(Hob);
  const UINT64 Start = Resource->PhysicalStart;
  const UINT64 Length = Resource->ResourceLength;
  const UINT32 Class = ResourceClass(*Resource);
  BOOT_MAP_SKIP_REASON Reason = BootMapSkipNoMemoryType;
  const bool Skip = Class == kClassCount || (Reason = BootMapSkipEmpty, Length == 0) ||
                    (Reason = BootMapSkipWraps, Start + Length < Start) ||
                    (Reason = BootMapSkipAboveTheWidth, Start >= Map->AddressLimit);
  if (Skip) {
    NoteSkip(Walk, Number, Resource->ResourceType, Start, Length, Reason);
    return;
  }
  Walk->Taken++;
  if (*Count == kMaxBootMapDescriptors) {
    Map->Dropped++;
    return;
  }
  const UINT64 End = Start + Length < Map->AddressLimit ? Start + Length : Map->AddressLimit;
  Map->Descriptors[(*Count)++] = {Start, End, Class};
}

// The list's resource descriptors into Map->Descriptors, within Size bytes
// from ListStart; their count, or the walk's fault in Walk.
UINTN WalkResourceDescriptors(BootMemoryMap *Map, uintptr_t ListStart, UINTN Size, BootMapHobWalk *Walk) {
  // Where the end HOB must be at the latest: every other HOB ends by it.
  const uintptr_t ListEnd = ListStart + Size - sizeof(EFI_HOB_GENERIC_HEADER);
  UINTN Count = 0;
  UINTN Number = 0;
  for (uintptr_t At = ListStart;;) {
    const auto *Hob = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(At);
    Walk->FaultOffset = At - ListStart;
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return Count;
    }
    if (At == ListEnd) {
      Walk->Fault = BootMapHobListNoEndHob;
      return Count;
    }
    if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER) || Hob->HobLength % kHobAlignment != 0) {
      Walk->Fault = BootMapHobListShortHob;
      return Count;
    }
    if (Hob->HobLength > ListEnd - At) {
      Walk->Fault = BootMapHobListHobPastTheEnd;
      return Count;
    }
    At += Hob->HobLength;
    if (Hob->HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      TakeResourceDescriptor(Map, Hob, ++Number, &Count, Walk);
    }
  }
}

// Each class merged: its pages outward for the map; system memory's whole
// pages, and the uncached classes' pages touched, for KeepFirmwareUncached.
VOID MergeDescriptorClasses(BootMemoryMap *Map, UINTN Count) {
  UINT64 WholeBase = 0;
  UINT64 WholeEnd = 0;
  for (UINTN Index = 0; Index < Count;) {
    const UINT32 Class = Map->Descriptors[Index].Class;
    UINT64 Base = PageDown(Map->Descriptors[Index].Base);
    UINT64 End = PageUp(Map->Descriptors[Index].End);
    WholeBase = Map->Descriptors[Index].Base;
    WholeEnd = Map->Descriptors[Index].End;
    for (Index++; Index < Count && Map->Descriptors[Index].Class == Class; Index++) {
      const BOOT_MAP_DESCRIPTOR &Next = Map->Descriptors[Index];
      if (Class == kSystemMemory) {
        if (Next.Base > WholeEnd) {
          AppendSpan(Map->SystemMemory, &Map->SystemMemoryCount, PageUp(WholeBase), PageDown(WholeEnd));
          WholeBase = Next.Base;
        }
        WholeEnd = Next.End > WholeEnd ? Next.End : WholeEnd;
      }
      if (PageDown(Next.Base) > End) {
        AddBootMapRegion(Map, Base, End - Base, mClassType[Class], mClassSource[Class]);
        Base = PageDown(Next.Base);
      }
      End = PageUp(Next.End) > End ? PageUp(Next.End) : End;
    }
    if (Class == kSystemMemory) {
      AppendSpan(Map->SystemMemory, &Map->SystemMemoryCount, PageUp(WholeBase), PageDown(WholeEnd));
    }
    AddBootMapRegion(Map, Base, End - Base, mClassType[Class], mClassSource[Class]);
  }
}

// The uncached classes together, sorted, for the rule that they win.
VOID CollectUncachedDescriptors(BootMemoryMap *Map, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    const BOOT_MAP_DESCRIPTOR &Descriptor = Map->Descriptors[Index];
    if (mClassType[Descriptor.Class] == MTRR_CACHE_UNCACHEABLE) {
      Map->Keep[Map->UncachedCount++] = {PageDown(Descriptor.Base), PageUp(Descriptor.End)};
    }
  }
  HeapSort(Map->Keep, Map->UncachedCount,
           [](const BOOT_MAP_SPAN &Left, const BOOT_MAP_SPAN &Right) { return Left.Base < Right.Base; });
  const UINTN Touched = Map->UncachedCount;
  Map->UncachedCount = 0;
  for (UINTN Index = 0; Index < Touched; Index++) {
    AppendSpan(Map->Uncached, &Map->UncachedCount, Map->Keep[Index].Base, Map->Keep[Index].End);
  }
}

}  // namespace

VOID InitializeBootMemoryMap(BootMemoryMap *Map, UINT32 PhysAddressBits) {
  Map->Count = 0;
  Map->Dropped = 0;
  Map->PhysAddressBits = PhysAddressBits;
  Map->AddressLimit = 1ULL << PhysAddressBits;
  Map->SystemMemoryCount = 0;
  Map->UncachedCount = 0;
}

VOID AddBootMapRegion(BootMemoryMap *Map, UINT64 Base, UINT64 Length, UINT8 Type, const char *Source) {
  // Empty or wrapping: nothing, before any widening to pages.
  if (Length == 0 || Base + Length < Base || Base >= Map->AddressLimit) {
    return;
  }
  UINT64 End = Base + Length;
  if (End > Map->AddressLimit) {
    End = Map->AddressLimit;
  }
  Base = PageDown(Base);
  End = PageUp(End);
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

const char *BootMapHobListFaultText(BOOT_MAP_HOB_LIST_FAULT Fault) {
  return Fault < sizeof(mHobListFaultText) / sizeof(mHobListFaultText[0]) ? mHobListFaultText[Fault] : "";
}

const char *BootMapSkipText(BOOT_MAP_SKIP_REASON Reason) {
  return Reason < sizeof(mSkipText) / sizeof(mSkipText[0]) ? mSkipText[Reason] : "";
}

BOOT_MAP_HOB_LIST_FAULT BootMapHobListSize(const VOID *HobList, UINTN *Size) {
  const auto *Handoff = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(HobList);
  if (Handoff == nullptr || Handoff->Header.HobType != EFI_HOB_TYPE_HANDOFF ||
      Handoff->Header.HobLength < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
    return BootMapHobListNoHandoff;
  }
  const auto Start = reinterpret_cast<uintptr_t>(HobList);
  const UINT64 End = Handoff->EfiEndOfHobList;
  const UINT64 Top = static_cast<uintptr_t>(~static_cast<uintptr_t>(0)) - sizeof(EFI_HOB_GENERIC_HEADER);
  if (End < Start + Handoff->Header.HobLength || End > Top) {
    return BootMapHobListBadEnd;
  }
  *Size = static_cast<uintptr_t>(End) - Start + sizeof(EFI_HOB_GENERIC_HEADER);
  return BootMapHobListRead;
}

BootMapHobWalk AddResourceDescriptorsWithin(BootMemoryMap *Map, const VOID *HobList, UINTN Size) {
  BootMapHobWalk Walk = NoWalk(BootMapHobListRead);
  const auto ListStart = reinterpret_cast<uintptr_t>(HobList);
  if (HobList == nullptr || Size < sizeof(EFI_HOB_GENERIC_HEADER) || Size - 1 > ~ListStart) {
    Walk.Fault = BootMapHobListNoEndHob;
    return Walk;
  }
  const UINTN Count = WalkResourceDescriptors(Map, ListStart, Size, &Walk);
  if (Walk.Fault != BootMapHobListRead) {
    return Walk;
  }
  HeapSort(Map->Descriptors, Count, [](const BOOT_MAP_DESCRIPTOR &Left, const BOOT_MAP_DESCRIPTOR &Right) {
    return Left.Class < Right.Class || (Left.Class == Right.Class && Left.Base < Right.Base);
  });
  MergeDescriptorClasses(Map, Count);
  CollectUncachedDescriptors(Map, Count);
  return Walk;
}

BootMapHobWalk AddResourceDescriptors(BootMemoryMap *Map, const VOID *HobList) {
  UINTN Size = 0;
  const BOOT_MAP_HOB_LIST_FAULT Fault = BootMapHobListSize(HobList, &Size);
  if (Fault != BootMapHobListRead) {
    return NoWalk(Fault);
  }
  return AddResourceDescriptorsWithin(Map, HobList, Size);
}

UINTN KeepFirmwareUncached(BootMemoryMap *Map, const FirmwareMtrrs &Firmware) {
  const auto DefaultType = static_cast<UINT8>(Firmware.DefType & MTRR_DEF_TYPE_TYPE_MASK);
  UINTN Added = AddUncachedWhereCached(Map, DefaultType, Map->Uncached, Map->UncachedCount,
                                       "memory-mapped I/O or reserved memory, kept UC");
  BOOT_MAP_SPAN Firmwares[kMaxFirmwareSpans];
  const UINTN FirmwareCount = FirmwareUncachedSpans(Firmware, Map->AddressLimit, Firmwares);
  UINTN KeepCount = 0;
  AppendDifference(Firmwares, FirmwareCount, Map->SystemMemory, Map->SystemMemoryCount, Map->Keep, &KeepCount);
  Added += AddUncachedWhereCached(Map, DefaultType, Map->Keep, KeepCount, "the firmware's MTRRs had it UC");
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
