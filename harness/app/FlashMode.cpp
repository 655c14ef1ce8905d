// The lines (tools/record/ConsoleLines.h): physical-address-width, mtrrcap,
// def-type, the settings HOB or none, payload, driver dispatched from
// flash, secure boot, before, status and after.
// "before" and "after" are both the MTRRs as found: nothing here changes
// them. "status" is EFI_SUCCESS when the driver's loaded image is there (the
// dispatcher unloads a driver whose entry point fails), EFI_NOT_FOUND if not.
#include "harness/app/FlashMode.h"

#include "cpu/ArchitecturalMsr.h"
#include "cpu/Cpu.h"
#include "driver/VariableMtrrDriver.h"
#include "firmware/FirmwareTables.h"
#include "harness/app/BootVolume.h"
#include "harness/app/Dispatch.h"
#include "harness/app/DriverImage.h"
#include "harness/app/ProcessorState.h"
#include "harness/app/RunMode.h"
#include "harness/uefi/Console.h"
#include "tests/support/HobListBuilder.h"

namespace {

const EFI_GUID mDriverFile = VARIABLE_MTRR_DRIVER_FILE_GUID;
const EFI_GUID mGlobalVariable = EFI_GLOBAL_VARIABLE_GUID;

}  // namespace

bool ReadOnlyModeRequested(VOID) {
  UINT8 Byte;
  UINTN Size = sizeof(Byte);
  return ReadBootFile(Wide(u"\\mtrr-run\\read-only"), &Byte, &Size) == EFI_SUCCESS;
}

VOID PrintFirmwareMtrrs(VOID) {
  Print(RunLine(RunConsole::kPhysicalAddressWidth).dec(mPhysAddressBits));
  Print(RunLine(RunConsole::kMtrrCap).hex(CpuReadMsr(MSR_IA32_MTRRCAP)));
  Print(RunLine(RunConsole::kDefType).hex(CpuReadMsr(MSR_IA32_MTRR_DEF_TYPE)));

  const auto *Hob = static_cast<const EFI_HOB_GENERIC_HEADER *>(HobListEntry());
  const VOID *Payload = nullptr;
  UINTN PayloadSize = 0;
  if (Hob != nullptr && FindGuidHob(&Hob, &kSettingsGuid, &Payload, &PayloadSize) == EFI_SUCCESS) {
    Print(RunLine(RunConsole::kSettingsHob)
              .dec(PayloadSize)
              .add(" bytes of payload at ")
              .hex(reinterpret_cast<UINTN>(Payload)));
    Print(RunLine(RunConsole::kPayload).dec(PayloadSize));
  } else {
    Print(RunWord(RunConsole::kNoSettingsHob));
  }

  EFI_HANDLE Image = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  const UINTN Images = FindImagesFromFile(&mDriverFile, &Image, &LoadedImage);
  Print(RunLine(RunConsole::kDriverDispatched).dec(Images).add(" loaded images of its file"));

  UINT8 SecureBoot = 0;
  UINTN Size = sizeof(SecureBoot);
  const EFI_STATUS Status =
      mRuntimeServices->GetVariable(Wide(u"SecureBoot"), &mGlobalVariable, nullptr, &Size, &SecureBoot);
  Print(RunLine(RunConsole::kSecureBoot).add(Status == EFI_SUCCESS && SecureBoot == 1 ? "on" : "off"));

  VariableMtrrs State;
  ReadVariableMtrrs(&State);
  PrintRunRanges(RunConsole::kBefore, State);
  Print(RunLine(RunConsole::kStatus).status(Images > 0 ? EFI_SUCCESS : EFI_NOT_FOUND));
  PrintRunRanges(RunConsole::kAfter, State);
}
