// A UEFI application that loads the driver image it embeds through the
// firmware's own LoadImage and StartImage, in the situations the driver meets
// in the field, and checks the processor state it leaves behind (Scenarios.cpp).
// One line per check on the console, then "N passed, N failed". With
// \mtrr-run\settings.bin on its boot volume it instead boots the driver once
// on that payload for `make run` (RunMode.cpp); with \mtrr-run\driver.fv it
// has the firmware dispatch the driver from that volume (DispatchScenario.cpp);
// with \mtrr-run\plan-at-boot it plans the record from the firmware's memory
// map first (BootPlan.cpp); with \mtrr-run\read-only it only prints the
// MTRRs the firmware's own dispatch left (FlashMode.cpp).
//
// Every MSR value it writes is legal on the processor it runs on, and the
// firmware's MTRR state is put back after each scenario and before it ends.
// Under the QEMU harness (\mtrr-run\power-off on the volume) it then powers
// the machine off; on a board it writes the results to \mtrr-results.txt and
// returns to the firmware.
#include "cpu/ArchitecturalMsr.h"
#include "cpu/ControlRegisters.h"
#include "cpu/Cpu.h"
#include "harness/app/BootPlan.h"
#include "harness/app/BootVolume.h"
#include "harness/app/Checks.h"
#include "harness/app/DispatchScenario.h"
#include "harness/app/DriverImage.h"
#include "harness/app/FlashMode.h"
#include "harness/app/ProcessorState.h"
#include "harness/app/RunMode.h"
#include "harness/app/Scenarios.h"

namespace {

constexpr UINTN kKeyWaitSeconds = 60;
constexpr UINTN kKeyPollMicroseconds = 100000;

bool HarnessAsksForPowerOff() {
  UINT8 Byte;
  UINTN Size = sizeof(Byte);
  return ReadBootFile(Wide(u"\\mtrr-run\\power-off"), &Byte, &Size) == EFI_SUCCESS;
}

// On a board: the results stay readable on the screen and on the stick.
VOID ReturnToFirmware() {
  UINTN Size = 0;
  const char *Log = ConsoleLog(&Size);
  const EFI_STATUS Written = WriteBootFile(Wide(u"\\mtrr-results.txt"), Log, Size);
  Print(Written == EFI_SUCCESS ? Line("results written to \\mtrr-results.txt on the boot volume")
                               : Line("results not written to the boot volume (").status(Written).add(")"));
  auto *ConIn = static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL *>(mSystemTable->ConIn);
  if (ConIn == nullptr) {
    return;
  }
  Print(Line("press a key to return to the firmware (it goes on by itself after ").dec(kKeyWaitSeconds).add(" s)"));
  EFI_INPUT_KEY Key;
  for (UINTN Waited = 0; Waited < kKeyWaitSeconds * 1000000; Waited += kKeyPollMicroseconds) {
    if (ConIn->ReadKeyStroke(ConIn, &Key) == EFI_SUCCESS) {
      return;
    }
    (void)mBootServices->Stall(kKeyPollMicroseconds);
  }
}

VOID RunTests(bool InterruptsAtStart) {
  Note(Line("IA32_MTRRCAP ")
           .hex(CpuReadMsr(MSR_IA32_MTRRCAP))
           .add(": ")
           .dec(CpuReadMsr(MSR_IA32_MTRRCAP) & MTRRCAP_VCNT_MASK)
           .add(" variable ranges"));
  Note(Line("driver image ")
           .dec(DriverImageSize())
           .add(" bytes; physical address width ")
           .dec(mPhysAddressBits)
           .add(" bits; interrupts ")
           .add(InterruptsAtStart ? "enabled" : "disabled"));
  NoteDispatcher();
  RunScenarios(InterruptsAtStart);
  PrintSummary();
}

}  // namespace

extern "C" EFI_STATUS EFIAPI FirmwareTestEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mImageHandle = ImageHandle;
  (void)InitializeModuleGlobals(ImageHandle, SystemTable);
  ConsoleInitialize(SystemTable);
  const bool InterruptsAtStart = (CpuReadFlags() & RFLAGS_IF) != 0;
  (void)mBootServices->SetWatchdogTimer(0, 0, 0, nullptr);
  const bool PowerOff = HarnessAsksForPowerOff();
  const bool PlanMode = BootPlanRequested();
  const bool ReadOnlyMode = ReadOnlyModeRequested();
  const bool RunMode = PlanMode || ReadOnlyMode || RunModeRequested();
  const char *Prefix = RunMode ? RunConsole::kPrefix : "";

  // Without MTRRs even reading IA32_MTRRCAP faults.
  if (!ProcessorHasMtrrs()) {
    Print(Line(Prefix).add("this processor has no MTRRs (CPUID.01H:EDX.MTRR is clear): nothing to test"));
    PrintSummary();
  } else {
    InitializeProcessorState();
    if (mVcnt == 0) {
      Print(Line(Prefix).add("IA32_MTRRCAP reports no variable ranges: nothing to test"));
      PrintSummary();
    } else {
      SaveFirmwareState();
      SelectDriverImage();
      if (ReadOnlyMode) {
        PrintFirmwareMtrrs();  // changes nothing
        Print(RunWord(RunConsole::kFinished));
      } else if (PlanMode) {
        RunBootPlan();
        RestoreFirmwareState();
        Print(RunWord(RunConsole::kFinished));
      } else if (RunMode) {
        RunSettingsFile();
        RestoreFirmwareState();
        Print(RunWord(RunConsole::kFinished));
      } else if (DispatchVolumesRequested()) {
        RunDispatchScenario();
      } else {
        RunTests(InterruptsAtStart);  // restores after every scenario
      }
    }
  }

  if (!PowerOff) {
    ReturnToFirmware();
    return EFI_SUCCESS;
  }
  // Under firmware that cannot power off, a reset ends QEMU (-no-reboot).
  mSystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  mSystemTable->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
