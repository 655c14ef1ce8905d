#include "harness/app/DispatchScenario.h"

#include "cpu/ArchitecturalMsr.h"
#include "driver/VariableMtrrDriver.h"
#include "harness/app/BootVolume.h"
#include "harness/app/Checks.h"
#include "harness/app/Dispatch.h"
#include "harness/app/DriverImage.h"
#include "tests/support/HobListBuilder.h"

namespace {

const EFI_GUID mDriverFileName = VARIABLE_MTRR_DRIVER_FILE_GUID;
// A function, not a variable: the application runs no global constructors.
const CHAR16 *DriverVolumeName() { return Wide(kDriverVolumeFile); }

// Registry form, for the log.
Line GuidText(const EFI_GUID &Guid) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&Guid);
  // Data1, Data2 and Data3 are little-endian; Data4 is in order.
  const UINT8 Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  char Text[37];
  UINTN At = 0;
  for (UINTN Index = 0; Index < 16; Index++) {
    if (Index == 4 || Index == 6 || Index == 8 || Index == 10) {
      Text[At++] = '-';
    }
    Text[At++] = "0123456789ABCDEF"[Bytes[Order[Index]] >> 4];
    Text[At++] = "0123456789ABCDEF"[Bytes[Order[Index]] & 0xF];
  }
  Text[At] = '\0';
  return Line(Text);
}

[[nodiscard]] bool ReadVolume(const CHAR16 *Name, const char *What, const VOID **Volume, UINTN *Size) {
  *Size = 0;
  const EFI_STATUS Status = ReadVolumeFile(Name, Volume, Size);
  Check(Status == EFI_SUCCESS,
        Line("g: ").add(What).add(" read from the boot volume: ").dec(*Size).add(" bytes (").status(Status).add(")"));
  return Status == EFI_SUCCESS;
}

[[nodiscard]] bool PointHobListAt(VOID *Table) {
  const EFI_STATUS Status = mBootServices->InstallConfigurationTable(&kHobListGuid, Table);
  const bool Ok = Status == EFI_SUCCESS && HobListEntry() == Table;
  Check(Ok, Line("g: InstallConfigurationTable pointed the HOB-list entry at ")
                .hex(reinterpret_cast<UINTN>(Table))
                .add(" (")
                .status(Status)
                .add(")"));
  return Ok;
}

struct Outcome {
  EFI_STATUS Status;
  VolumeDispatch Volume;
  VariableMtrrs After;
  OtherState OtherBefore;
  OtherState OtherAfter;
  UINTN Images;  // loaded images from the driver's FFS file
  EFI_HANDLE Image;
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage;
};

// One volume handed to the firmware, from the baseline.
[[nodiscard]] bool DispatchFromBaseline(const VOID *Volume, UINTN Size, Outcome *Run) {
  if (!WriteVariableMtrrs(Baseline())) {
    Check(false, Line("g: the baseline values are not legal at ").dec(mPhysAddressBits).add(" bits"));
    return false;
  }
  ReadOtherState(&Run->OtherBefore);
  Run->Status = DispatchDriverVolume(Volume, Size, &Run->Volume);
  ReadVariableMtrrs(&Run->After);
  ReadOtherState(&Run->OtherAfter);
  Run->Images = FindImagesFromFile(&mDriverFileName, &Run->Image, &Run->LoadedImage);
  return true;
}

VOID CheckBrokenVolume(const char16_t *File, const char *What) {
  const VOID *Volume = nullptr;
  UINTN Size = 0;
  Outcome Run{};
  if (!ReadVolume(Wide(File), What, &Volume, &Size) || !DispatchFromBaseline(Volume, Size, &Run)) {
    return;
  }
  const bool Refused = EFI_ERROR(Run.Volume.ProcessStatus) || Run.Volume.DispatchStatus == EFI_NOT_FOUND;
  Check(Run.Status == EFI_SUCCESS && Refused && Run.Images == 0, Line("g: the firmware refused ")
                                                                     .add(What)
                                                                     .add(": ProcessFirmwareVolume returned ")
                                                                     .status(Run.Volume.ProcessStatus)
                                                                     .add(", Dispatch ")
                                                                     .status(Run.Volume.DispatchStatus)
                                                                     .add(", images from the driver file ")
                                                                     .dec(Run.Images));
  CheckRanges("g", Line("nothing programmed from ").add(What).add(": every variable MTRR unchanged").text(), Run.After,
              Baseline(), 0, Baseline());
}

VOID CheckDriverVolume(const VariableMtrrs &Record) {
  const VOID *Volume = nullptr;
  UINTN Size = 0;
  Outcome Run{};
  if (!ReadVolume(DriverVolumeName(), "the driver's volume", &Volume, &Size) ||
      !DispatchFromBaseline(Volume, Size, &Run)) {
    return;
  }
  Check(
      Run.Status == EFI_SUCCESS && Run.Volume.ProcessStatus == EFI_SUCCESS && Run.Volume.DispatchStatus == EFI_SUCCESS,
      Line("g: the driver's volume: DispatchDriverVolume returned ")
          .status(Run.Status)
          .add(", ProcessFirmwareVolume ")
          .status(Run.Volume.ProcessStatus)
          .add(", Dispatch ")
          .status(Run.Volume.DispatchStatus));
  CheckRanges("g", "the dispatched driver programmed every variable MTRR pair from the record", Run.After, Record,
              mVcnt, Baseline());
  CheckOtherState("g", Run.OtherBefore, Run.OtherAfter);
  const EFI_LOADED_IMAGE_PROTOCOL *Loaded = Run.LoadedImage;
  Check(Run.Images == 1 && Loaded->DeviceHandle == Run.Volume.VolumeHandle,
        Line("g: ")
            .dec(Run.Images)
            .add(" loaded image's file path names the FFS file ")
            .add(GuidText(mDriverFileName))
            .add(", on the volume's handle ")
            .hex(reinterpret_cast<UINTN>(Run.Volume.VolumeHandle)));
  if (Run.Images == 1) {
    Check(Loaded->ParentHandle != mImageHandle && Loaded->ImageBase != nullptr,
          Line("g: the firmware loaded it (parent ")
              .hex(reinterpret_cast<UINTN>(Loaded->ParentHandle))
              .add(", not this application) at ")
              .hex(reinterpret_cast<UINTN>(Loaded->ImageBase))
              .add(", ")
              .dec(Loaded->ImageSize)
              .add(" bytes"));
  }
}

// U-Boot's way: the driver from the application's buffer, as in a-f.
VOID CheckLoadImagePath(const VariableMtrrs &Record) {
  EFI_HANDLE Child = nullptr;
  EFI_STATUS Status = LoadDriver(&Child);
  if (Status == EFI_SUCCESS && !WriteVariableMtrrs(Baseline())) {
    (void)mBootServices->UnloadImage(Child);
    Check(false, Line("g: the baseline values are not legal at ").dec(mPhysAddressBits).add(" bits"));
    return;
  }
  if (Status == EFI_SUCCESS) {
    Status = mBootServices->StartImage(Child, nullptr, nullptr);
  }
  VariableMtrrs After;
  ReadVariableMtrrs(&After);
  Check(Status == EFI_SUCCESS, Line("g: LoadImage and StartImage of the driver returned ").status(Status));
  CheckRanges("g", "the driver started with LoadImage programmed every variable MTRR pair from the record", After,
              Record, mVcnt, Baseline());
}

}  // namespace

bool DispatchVolumesRequested(VOID) {
  UINT8 Byte;
  UINTN Size = sizeof(Byte);
  return ReadBootFile(DriverVolumeName(), &Byte, &Size) == EFI_SUCCESS;
}

VOID NoteDispatcher(VOID) {
  if (LocateDxeServices() == nullptr) {
    Note(
        Line("this firmware has no DXE services table and so no dispatcher: the driver is started with LoadImage "
             "and StartImage"));
  }
}

VOID RunDispatchScenario(VOID) {
  BeginScenario("g", "the driver dispatched by the firmware from a firmware volume");
  const VariableMtrrs First = Pattern(kFirstBlock, MTRR_CACHE_WRITE_BACK, true);
  VARIABLE_MTRR_SETTINGS Settings{};
  for (UINTN Range = 0; Range < kSlots; Range++) {
    Settings.PhysBase[Range] = First.Base[Range];
    Settings.PhysMask[Range] = First.Mask[Range];
  }
  VOID *Original = HobListEntry();
  const EFI_HOB_GENERIC_HEADER *List = BuildHobList(&Settings, sizeof(Settings));
  if (List != nullptr && PointHobListAt(const_cast<EFI_HOB_GENERIC_HEADER *>(List))) {
    if (LocateDxeServices() == nullptr) {
      NoteDispatcher();
      CheckLoadImagePath(First);
    } else {
      // The broken ones first, so that nothing of the driver's is loaded yet.
      CheckBrokenVolume(u"\\mtrr-run\\broken-header.fv", "the volume with its header checksum broken");
      CheckBrokenVolume(u"\\mtrr-run\\broken-file.fv", "the volume with the driver file's checksum broken");
      CheckDriverVolume(First);
    }
  }
  (void)mBootServices->InstallConfigurationTable(&kHobListGuid, Original);
  RestoreFirmwareState();
  Check(FirmwareStateRestored(),
        Line("the variable MTRRs, IA32_MTRR_DEF_TYPE, CR0 and the interrupt flag are as the firmware left them"));
  PrintSummary();
}
