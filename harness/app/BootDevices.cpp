/*
 * Finds regions that boot services report as suited to write-combining and adds them to the
 * caller's boot map. The frame buffer comes straight from the graphics output protocol. PCI BARs
 * take a longer path: a walk over the handles with PCI I/O, then over each function's BARs, where
 * configuration space gives the base and the firmware's resource descriptor gives the length. BARs
 * are only read, so devices keep decoding their addresses throughout.
 */
#include "harness/app/BootDevices.h"

#include "cpu/ArchitecturalMsr.h"
#include "harness/uefi/Console.h"

namespace {

const EFI_GUID mGraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
const EFI_GUID mPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;

// The descriptor's fields are packed: read them a byte at a time.
UINT64 ReadUnaligned64(const UINT8 *Bytes) {
  // Little-endian, so the highest byte goes in first: bytes 00 00 00 C0 00 00 00 00 give
  // 0xC0000000.
  UINT64 Value = 0;
  for (UINTN Index = 8; Index > 0; Index--) {
    Value = (Value << 8) | Bytes[Index - 1];
  }
  return Value;
}

Line Found(const char *What) { return Line("plan: found ").add(What).add(" "); }

// The length of a BAR from the firmware's description of it: reading the
// length from the BAR itself would mean writing it.
[[nodiscard]] EFI_STATUS BarLength(EFI_PCI_IO_PROTOCOL *PciIo, UINT8 Bar, UINT64 Base, UINT64 *Length) {
  UINT64 Supports = 0;
  VOID *Resources = nullptr;
  const EFI_STATUS Status = PciIo->GetBarAttributes(PciIo, Bar, &Supports, &Resources);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  const auto *Descriptor = static_cast<const UINT8 *>(Resources);
  // Only the first descriptor is looked at. It must be a 64-bit memory one whose minimum equals
  // the base read from the BAR; otherwise the length could belong to another range, and the caller
  // gets EFI_UNSUPPORTED with a length of 0.
  const bool Memory = Descriptor[0] == ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR &&
                      Descriptor[ACPI_QWORD_RES_TYPE_OFFSET] == ACPI_ADDRESS_SPACE_TYPE_MEM &&
                      ReadUnaligned64(Descriptor + ACPI_QWORD_GRANULARITY_OFFSET) == 64 &&
                      ReadUnaligned64(Descriptor + ACPI_QWORD_RANGE_MIN_OFFSET) == Base;
  *Length = Memory ? ReadUnaligned64(Descriptor + ACPI_QWORD_LENGTH_OFFSET) : 0;
  (void)mBootServices->FreePool(Resources);
  return Memory ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

VOID AddDeviceBars(BootMemoryMap *Map, EFI_PCI_IO_PROTOCOL *PciIo) {
  UINTN Segment = 0;
  UINTN Bus = 0;
  UINTN Device = 0;
  UINTN Function = 0;
  (void)PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function);
  UINT8 HeaderType = 0;
  if (PciIo->PciRead(PciIo, EfiPciIoWidthUint8, PCI_HEADER_TYPE_OFFSET, 1, &HeaderType) != EFI_SUCCESS) {
    return;
  }
  const UINT8 Layout = HeaderType & PCI_HEADER_TYPE_LAYOUT_MASK;
  const UINT8 Bars = Layout == 0 ? PCI_MAX_BAR : Layout == 1 ? 2 : 0;  // a bridge has two
  for (UINT8 Bar = 0; Bar < Bars; Bar++) {
    UINT32 Low = 0;
    if (PciIo->PciRead(PciIo, EfiPciIoWidthUint32, PCI_BASE_ADDRESS_0_OFFSET + 4 * Bar, 1, &Low) != EFI_SUCCESS ||
        (Low & PCI_BAR_IO_SPACE) != 0 || (Low & PCI_BAR_TYPE_MASK) != PCI_BAR_TYPE_64BIT) {
      continue;
    }
    const UINT8 Index = Bar++;  // a 64-bit BAR takes the next one for its upper half
    UINT32 High = 0;
    // Bar now names the upper half. A 64-bit BAR in the last slot has none and is skipped. The
    // prefetchable test waits until here so that a BAR it rejects has still used up both slots;
    // tested earlier, the loop would take the upper half for a BAR of its own.
    if (Bar >= Bars ||
        PciIo->PciRead(PciIo, EfiPciIoWidthUint32, PCI_BASE_ADDRESS_0_OFFSET + 4 * Bar, 1, &High) != EFI_SUCCESS ||
        (Low & PCI_BAR_PREFETCHABLE) == 0) {
      continue;
    }
    // The low four bits are flags, not address: Low 0xE000000C with High 0x8 gives 0x8E0000000.
    const UINT64 Base = (static_cast<UINT64>(High) << 32) | (Low & ~0xFULL);
    UINT64 Length = 0;
    // A base of 0 counts as unassigned, and the firmware is not asked for its length.
    const EFI_STATUS Status = Base == 0 ? EFI_NOT_FOUND : BarLength(PciIo, Index, Base, &Length);
    Line What = Found("pci");
    What.hex(Segment).add(":").hex(Bus).add(":").hex(Device).add(".").dec(Function).add(" bar ").dec(Index);
    if (Status != EFI_SUCCESS || Length == 0) {
      Print(What.add(" prefetchable 64-bit, not assigned (").status(Status).add("): skipped"));
      continue;
    }
    Print(What.add(" prefetchable 64-bit ").hex(Base).add(" ").hex(Length).add(" -> WC"));
    AddBootMapRegion(Map, Base, Length, MTRR_CACHE_WRITE_COMBINING, "prefetchable 64-bit PCI BAR");
  }
}

}  // namespace

VOID AddFrameBuffer(BootMemoryMap *Map) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop = nullptr;
  const EFI_STATUS Status =
      mBootServices->LocateProtocol(&mGraphicsOutputGuid, nullptr, reinterpret_cast<VOID **>(&Gop));
  // A protocol without a linear frame buffer ends here too, so the status printed can be a
  // success.
  if (Status != EFI_SUCCESS || Gop == nullptr || Gop->Mode == nullptr || Gop->Mode->FrameBufferSize == 0) {
    Print(Found("no frame buffer (graphics output: ").status(Status).add(")"));
    return;
  }
  Print(Found("frame buffer").hex(Gop->Mode->FrameBufferBase).add(" ").hex(Gop->Mode->FrameBufferSize).add(" -> WC"));
  AddBootMapRegion(Map, Gop->Mode->FrameBufferBase, Gop->Mode->FrameBufferSize, MTRR_CACHE_WRITE_COMBINING,
                   "GOP frame buffer");
}

VOID AddPrefetchableBars(BootMemoryMap *Map) {
  // However many functions the board has: the firmware sizes the buffer.
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  // The handle buffer is allocated by the call and is this function's to free, after the loop has
  // finished with it.
  const EFI_STATUS Status = mBootServices->LocateHandleBuffer(ByProtocol, &mPciIoGuid, nullptr, &Count, &Handles);
  if (Status != EFI_SUCCESS) {
    Print(Found("no PCI devices (PCI I/O: ").status(Status).add(")"));
    return;
  }
  for (UINTN Handle = 0; Handle < Count; Handle++) {
    EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
    if (mBootServices->HandleProtocol(Handles[Handle], &mPciIoGuid, reinterpret_cast<VOID **>(&PciIo)) == EFI_SUCCESS) {
      AddDeviceBars(Map, PciIo);
    }
  }
  (void)mBootServices->FreePool(Handles);
}
