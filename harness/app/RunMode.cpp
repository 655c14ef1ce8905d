// Its lines are tools/record/ConsoleLines.h's: "run: finished" always last,
// before Linux starts with make run OS=linux.
#include "harness/app/RunMode.h"

#include "cpu/ArchitecturalMsr.h"
#include "cpu/Cpu.h"
#include "harness/app/BootVolume.h"
#include "harness/app/DriverImage.h"
#include "harness/app/LinuxBoot.h"
#include "harness/app/MpWatch.h"
#include "harness/app/ProcessorState.h"
#include "harness/uefi/Console.h"
#include "tests/support/HobListBuilder.h"

namespace {

constexpr UINTN kMaxRunPayload = MAX_HOB_LENGTH - sizeof(EFI_HOB_GUID_TYPE);

// The spare byte leaves room for a size above kMaxRunPayload, which is how RunSettingsFile tells a
// file too large for a HOB from one that just fits.
alignas(8) UINT8 mRunPayload[kMaxRunPayload + 1];
UINTN mRunPayloadSize = 0;

// Stops at the first character that is not a digit, so a trailing newline does no harm: "39\n"
// gives 39. Text that does not start with a digit gives 0.
UINT64 ParseDecimal(const UINT8 *Text, UINTN Size) {
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < Size && Text[Index] >= '0' && Text[Index] <= '9'; Index++) {
    Value = Value * 10 + (Text[Index] - '0');
  }
  return Value;
}

VOID PrintRanges(const Line &Prefix, const VariableMtrrs &State) {
  for (UINT32 Range = 0; Range < mVcnt; Range++) {
    // Each line starts from a fresh copy of Prefix, so the fields of one range do not pile up on
    // the next.
    Print(Line().add(Prefix).add(" ").dec(Range).add(" ").hex(State.Base[Range]).add(" ").hex(State.Mask[Range]));
  }
}

VOID PrintOwnRanges(const char *When) {
  VariableMtrrs State;
  ReadVariableMtrrs(&State);
  PrintRunRanges(When, State);
}

// The visitor type is a plain function pointer with no context argument, so before or after is
// chosen by the template argument, which yields two separate functions.
template <bool Before>
VOID PrintOtherProcessor(UINTN Processor, EFI_STATUS Status, const VariableMtrrs &State) {
  const Line Prefix = RunLine(Before ? RunConsole::kApBefore : RunConsole::kAp).dec(Processor);
  if (Status != EFI_SUCCESS) {
    Print(Line().add(Prefix).add(" status ").status(Status));
    return;
  }
  PrintRanges(Prefix, State);
}

// The other processors' variable MTRRs before or after the driver, read
// outside its run; the count of processors with the first.
VOID PrintOtherProcessors(bool Before) {
  EFI_STATUS Status;
  EFI_MP_SERVICES_PROTOCOL *Mp = LocateMpServices(&Status);
  if (Mp == nullptr) {
    return;
  }
  UINTN Processors = 0;
  UINTN Enabled = 0;
  if (Before && Mp->GetNumberOfProcessors(Mp, &Processors, &Enabled) == EFI_SUCCESS) {
    Print(RunLine(RunConsole::kProcessors).dec(Processors).add(" enabled ").dec(Enabled));
  }
  (void)ForEachOtherProcessor(Mp, Before ? PrintOtherProcessor<true> : PrintOtherProcessor<false>);
}

// What follows the driver's run, before the machine's state is put back.
// Further work on the programmed machine goes here.
VOID AfterDriverRan() {
  // Has to come before Linux, as a started kernel does not return.
  PrintOtherProcessors(false);
  StartLinuxIfAsked();
}

}  // namespace

VOID PrintRunRanges(const char *When, const VariableMtrrs &State) { PrintRanges(RunWord(When), State); }

bool RunModeRequested(VOID) {
  // Goes in as the buffer's capacity and comes back as the number of bytes read.
  UINTN Size = sizeof(mRunPayload);
  if (ReadBootFile(Wide(u"\\mtrr-run\\settings.bin"), mRunPayload, &Size) != EFI_SUCCESS) {
    return false;
  }
  mRunPayloadSize = Size;
  return true;
}

// Status carries the first failure: each of building, installing, loading and starting runs only
// if the step before it succeeded. The status and the ranges afterwards are printed in either
// case, so a failed run still leaves its lines.
VOID RunSettingsFile(VOID) {
  Print(RunLine(RunConsole::kPhysicalAddressWidth).dec(mPhysAddressBits));
  UINT8 Text[32];
  UINTN TextSize = sizeof(Text);
  if (ReadBootFile(Wide(u"\\mtrr-run\\phys-bits"), Text, &TextSize) == EFI_SUCCESS) {
    const UINT64 Encoded = ParseDecimal(Text, TextSize);
    // A mismatch only warns; the run goes on with the record as it is.
    if (Encoded != mPhysAddressBits) {
      Print(RunLine(RunConsole::kWarning)
                .add("the record was encoded for ")
                .dec(Encoded)
                .add(" physical address bits, this processor has ")
                .dec(mPhysAddressBits));
    }
  }
  Print(RunLine(RunConsole::kMtrrCap).hex(CpuReadMsr(MSR_IA32_MTRRCAP)));
  Print(RunLine(RunConsole::kDefType).hex(CpuReadMsr(MSR_IA32_MTRR_DEF_TYPE)));
  // The stage that publishes a record also sets the default type it was
  // made for; \mtrr-run\default-type holds it (a decimal memory type).
  TextSize = sizeof(Text);
  if (ReadBootFile(Wide(u"\\mtrr-run\\default-type"), Text, &TextSize) == EFI_SUCCESS) {
    const UINT64 Type = ParseDecimal(Text, TextSize);
    // The size test guards the cast: 262 would be cut to 6 and set write-back instead of being
    // reported.
    if (Type > MTRR_DEF_TYPE_TYPE_MASK || !SetDefaultMemoryType(static_cast<UINT8>(Type))) {
      Print(RunLine(RunConsole::kWarning)
                .add("default type ")
                .dec(Type)
                .add(" is reserved; IA32_MTRR_DEF_TYPE left as it was"));
    }
    Print(RunLine(RunConsole::kDefTypeForRun).hex(CpuReadMsr(MSR_IA32_MTRR_DEF_TYPE)));
  }
  Print(RunLine(RunConsole::kPayload).dec(mRunPayloadSize));
  // Read after the default type is set, so that the ranges before and after frame the driver's run
  // alone.
  PrintOwnRanges(RunConsole::kBefore);
  PrintOtherProcessors(true);

  // The table entry is switched to the built list while the driver loads and runs, then pointed
  // back here whatever the outcome.
  VOID *Original = HobListEntry();
  EFI_STATUS Status = EFI_BAD_BUFFER_SIZE;
  if (mRunPayloadSize > kMaxRunPayload) {
    Print(RunLine(RunConsole::kWarning)
              .add("the settings file is larger than a HOB can carry (")
              .dec(kMaxRunPayload)
              .add(" bytes)"));
  } else {
    // The cast cannot lose bits, since the size was just found to be within one HOB's payload.
    const EFI_HOB_GENERIC_HEADER *List = BuildHobList(mRunPayload, static_cast<UINT16>(mRunPayloadSize));
    Status = List == nullptr
                 ? EFI_BUFFER_TOO_SMALL
                 : mBootServices->InstallConfigurationTable(&kHobListGuid, const_cast<EFI_HOB_GENERIC_HEADER *>(List));
  }
  EFI_HANDLE Child = nullptr;
  if (Status == EFI_SUCCESS) {
    Status = LoadDriver(&Child);
  }
  if (Status == EFI_SUCCESS) {
    Status = mBootServices->StartImage(Child, nullptr, nullptr);
  }
  (void)mBootServices->InstallConfigurationTable(&kHobListGuid, Original);
  Print(RunLine(RunConsole::kStatus).status(Status));
  PrintOwnRanges(RunConsole::kAfter);
  AfterDriverRan();
}
