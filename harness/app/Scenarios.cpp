/*
 * Runs six scenarios against the driver and records the results as checks. Most point the
 * configuration table's HOB-list entry at a list of their own or at nothing, dispatch the driver
 * from a known baseline, compare the MTRRs afterwards and put the entry back. DispatchDriver is
 * the common path: it loads the image, writes the baseline and takes snapshots on both sides of
 * StartImage. RunScenarios restores the firmware's processor state after each scenario, so that
 * state must have been saved beforehand.
 */
#include "harness/app/Scenarios.h"

#include "cpu/ArchitecturalMsr.h"
#include "cpu/ControlRegisters.h"
#include "cpu/Cpu.h"
#include "harness/app/BootVolume.h"
#include "harness/app/Checks.h"
#include "harness/app/DriverImage.h"
#include "harness/app/MpWatch.h"
#include "tests/support/HobListBuilder.h"
#include "tests/support/TestFixtures.h"

namespace {

constexpr UINT32 kCpuidVendorLeaf = 0x00000000;

const EFI_GUID mLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID mGlobalVariableGuid = EFI_GLOBAL_VARIABLE_GUID;

bool mInterruptsAtStart = false;

bool InterruptsEnabled() { return (CpuReadFlags() & RFLAGS_IF) != 0; }

// Copies all kSlots pairs. Patterns leave the slots from mVcnt up at zero, so the record carries
// zeros there.
VARIABLE_MTRR_SETTINGS Record(const VariableMtrrs &State) {
  VARIABLE_MTRR_SETTINGS Settings{};
  for (UINTN Range = 0; Range < kSlots; Range++) {
    Settings.PhysBase[Range] = State.Base[Range];
    Settings.PhysMask[Range] = State.Mask[Range];
  }
  return Settings;
}

// Writes the baseline, or fails the scenario's check when it cannot.
[[nodiscard]] bool WriteBaseline(const char *Scenario) {
  if (WriteVariableMtrrs(Baseline())) {
    return true;
  }
  Check(false, Line(Scenario).add(": the baseline values are not legal at ").dec(mPhysAddressBits).add(" bits"));
  return false;
}

VOID SetHobListEntry(const char *Scenario, VOID *Table) {
  const EFI_STATUS Status = mBootServices->InstallConfigurationTable(&kHobListGuid, Table);
  // Removing an entry that is not there is reported as EFI_NOT_FOUND.
  const bool Ok = HobListEntry() == Table && (Status == EFI_SUCCESS || (Table == nullptr && Status == EFI_NOT_FOUND));
  // The entry is read back as well as the status tested, so a call that reports success without
  // moving the entry still fails.
  Check(Ok, Line(Scenario)
                .add(": InstallConfigurationTable pointed the HOB-list entry at ")
                .hex(reinterpret_cast<UINTN>(Table))
                .add(" (")
                .status(Status)
                .add(")"));
}

// The search advances this function's own copy of the pointer; the caller's stays at the head of
// the list.
bool HasSettingsHob(const EFI_HOB_GENERIC_HEADER *Hob) {
  const VOID *Payload = nullptr;
  return FindGuidHob(&Hob, &kSettingsGuid, &Payload, nullptr) == EFI_SUCCESS;
}

// One dispatch of the driver, the way a firmware dispatcher runs it: a fresh
// LoadImage, the baseline written, then StartImage.
struct Dispatch {
  // False when the driver never ran. The failure has then already been recorded, so callers just
  // skip their comparisons.
  bool Loaded;
  EFI_STATUS Status;
  VariableMtrrs After;
  OtherState OtherBefore;
  OtherState OtherAfter;
};

Dispatch DispatchDriver(const char *Scenario) {
  Dispatch Result{};
  EFI_HANDLE Child;
  const EFI_STATUS LoadStatus = LoadDriver(&Child);
  if (LoadStatus != EFI_SUCCESS) {
    Check(false, Line(Scenario).add(": LoadImage of the driver returned ").status(LoadStatus));
    return Result;
  }
  // The image is loaded but will not be started, so it has to be unloaded here.
  if (!WriteBaseline(Scenario)) {
    (void)mBootServices->UnloadImage(Child);
    return Result;
  }
  Result.Loaded = true;
  // Taken after the baseline is written, so that nothing the baseline write does can be put down
  // to the driver.
  ReadOtherState(&Result.OtherBefore);
  Result.Status = mBootServices->StartImage(Child, nullptr, nullptr);
  // Read straight after StartImage, before any check prints.
  ReadVariableMtrrs(&Result.After);
  ReadOtherState(&Result.OtherAfter);
  return Result;
}

// A dispatch that must leave every variable range as it found it.
VOID DispatchExpectingNoChange(const char *Scenario, const char *Why) {
  const Dispatch Run = DispatchDriver(Scenario);
  if (!Run.Loaded) {
    return;
  }
  Check(Run.Status == EFI_SUCCESS, Line(Scenario).add(": StartImage returned ").status(Run.Status));
  // Compares with the baseline for a count of 0 programmed ranges. As the baseline's values are
  // not zero, a driver that cleared a range would be caught too.
  CheckRanges(Scenario, Why, Run.After, Baseline(), 0, Baseline());
  CheckOtherState(Scenario, Run.OtherBefore, Run.OtherAfter);
}

// Under Secure Boot with a signed driver on the volume, the unsigned embedded
// one must be refused.
VOID CheckSecureBoot() {
  UINT8 SecureBoot = 0;
  UINTN Size = sizeof(SecureBoot);
  const EFI_STATUS Status =
      mRuntimeServices->GetVariable(Wide(u"SecureBoot"), &mGlobalVariableGuid, nullptr, &Size, &SecureBoot);
  // A failed read leaves the variable at its initial 0; the note prints status and value, so a
  // missing variable can be told from one that says off.
  if (Status != EFI_SUCCESS || SecureBoot != 1) {
    Note(Line("a: Secure Boot is off (SecureBoot variable: ").status(Status).add(", ").dec(SecureBoot).add(")"));
    return;
  }
  Note(Line("a: Secure Boot is on"));
  // If the driver in use did not come from the volume, there is no signed one to set against the
  // embedded one.
  if (!DriverImageFromVolume()) {
    return;
  }
  EFI_HANDLE Child;
  const EFI_STATUS LoadStatus = LoadEmbeddedDriver(&Child);
  // Firmware may report a refusal by policy with either status, so both pass.
  Check(LoadStatus == EFI_SECURITY_VIOLATION || LoadStatus == EFI_ACCESS_DENIED,
        Line("a: Secure Boot refused the embedded unsigned driver: LoadImage returned ").status(LoadStatus));
  if (LoadStatus == EFI_SUCCESS) {
    (void)mBootServices->UnloadImage(Child);
  }
}

VOID ScenarioFirmwareTables() {
  BeginScenario("a", "the firmware's own tables");
  CheckSecureBoot();
  const VOID *HobList = HobListEntry();
  if (HobList == nullptr) {
    // Recorded as a passing check, so the scenario shows which of its two cases the firmware gave
    // it.
    Check(true, Line("a: this firmware publishes no HOB list, so its own tables are the missing-HOB-list case"));
    DispatchExpectingNoChange("a", "no HOB list: every variable MTRR unchanged");
    return;
  }
  // A settings HOB already in the firmware's list would give the driver something to program, and
  // the expectation of no change below would not hold.
  Check(!HasSettingsHob(static_cast<const EFI_HOB_GENERIC_HEADER *>(HobList)),
        Line("a: the firmware's HOB list at ").hex(reinterpret_cast<UINTN>(HobList)).add(" has no settings HOB"));
  DispatchExpectingNoChange("a", "the firmware's own tables: every variable MTRR unchanged");
}

// StartImage turns interrupts back on when the image returns, so the flag is
// only seen by calling the loaded image's entry point directly.
VOID CallEntryPointDirectly(const VariableMtrrs &First) {
  // A separate load from the one DispatchDriver started. This image is never passed to StartImage,
  // only called, and is unloaded at the end.
  EFI_HANDLE Child;
  const EFI_STATUS LoadStatus = LoadDriver(&Child);
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  const EFI_STATUS ProtocolStatus =
      LoadStatus == EFI_SUCCESS
          ? mBootServices->HandleProtocol(Child, &mLoadedImageGuid, reinterpret_cast<VOID **>(&LoadedImage))
          : LoadStatus;
  // ProtocolStatus takes over a load failure, so one check reports whichever of the two calls
  // failed.
  if (ProtocolStatus != EFI_SUCCESS) {
    Check(false, Line("b: LoadImage and the loaded-image protocol for a direct call returned ").status(ProtocolStatus));
    return;
  }
  const auto *Base = static_cast<const UINT8 *>(LoadedImage->ImageBase);
  // The DOS header gives the offset of the PE header, whose entry point is relative to the image
  // base: an entry of 0x1000 lies at Base + 0x1000.
  const UINT32 PeOffset = *reinterpret_cast<const UINT32 *>(Base + PE_DOS_LFANEW_OFFSET);
  const bool IsPe = *reinterpret_cast<const UINT32 *>(Base + PeOffset) == PE_SIGNATURE;
  const UINT32 EntryRva = *reinterpret_cast<const UINT32 *>(Base + PeOffset + PE_ENTRY_POINT_OFFSET);
  // Zero means no entry point, and a value at or past ImageSize would send the call outside the
  // image.
  const bool Found = IsPe && EntryRva != 0 && EntryRva < LoadedImage->ImageSize;
  Check(Found, Line("b: the loaded image at ")
                   .hex(reinterpret_cast<UINTN>(Base))
                   .add(" has its entry point at +")
                   .hex(EntryRva));
  // The dispatch before this left the first record in the MTRRs. Without a new baseline, the range
  // check below would pass even if the direct call wrote nothing.
  if (Found && WriteBaseline("b")) {
    const auto Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(const_cast<UINT8 *>(Base) + EntryRva);
    const bool WereEnabled = InterruptsEnabled();
    const EFI_STATUS Status = Entry(Child, mSystemTable);
    // Sampled right after the return, before any firmware call that could alter the flag.
    const bool StillEnabled = InterruptsEnabled();
    VariableMtrrs After;
    ReadVariableMtrrs(&After);
    Check(Status == EFI_SUCCESS, Line("b: the entry point called directly returned ").status(Status));
    Check(StillEnabled == WereEnabled,
          Line("b: the interrupt flag is as the caller left it when the entry point returns (")
              .add(StillEnabled ? "set" : "clear")
              .add(")"));
    CheckRanges("b", "the direct call programmed the first record too", After, First, mVcnt, Baseline());
  }
  (void)mBootServices->UnloadImage(Child);
}

VOID ScenarioBuiltHobList() {
  BeginScenario("b", "a built HOB list: other HOBs, a near-miss name, two settings HOBs");
  // The three patterns differ in block and type, so a wrong choice shows in the values. With three
  // or more ranges, range 1's base is 0x11000006 from the first record, 0x41000001 from the second
  // and 0x81000005 from the decoy.
  const VariableMtrrs First = Pattern(kFirstBlock, MTRR_CACHE_WRITE_BACK, true);
  const VariableMtrrs Second = Pattern(kSecondBlock, MTRR_CACHE_WRITE_COMBINING, true);
  const VariableMtrrs Decoy = Pattern(kDecoyBlock, MTRR_CACHE_WRITE_PROTECTED, true);
  const VARIABLE_MTRR_SETTINGS FirstRecord = Record(First);
  const VARIABLE_MTRR_SETTINGS SecondRecord = Record(Second);
  const VARIABLE_MTRR_SETTINGS DecoyRecord = Record(Decoy);
  // Differs from the settings GUID in its last byte alone, so a comparison that stops early would
  // take the decoy.
  const EFI_GUID NearGuid = WithByteFlipped(kSettingsGuid, 15);

  UINTN Capacity = 0;
  UINT8 *Buffer = HobBuffer(&Capacity);
  HobListBuilder Builder(Buffer, Capacity);
  // Order matters: the decoy precedes the real records, so a loose match meets it first, and the
  // unused HOB must be stepped over rather than end the search. Of the two settings HOBs, the
  // driver is to take the first.
  Builder.addHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48)
      .addHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48)
      .addGuidHob(NearGuid, &DecoyRecord, sizeof(DecoyRecord))
      .addHob(EFI_HOB_TYPE_UNUSED, 16)
      .addGuidHob(kSettingsGuid, &FirstRecord, sizeof(FirstRecord))
      .addGuidHob(kSettingsGuid, &SecondRecord, sizeof(SecondRecord))
      .addEnd();
  if (Builder.overflowed()) {
    Check(false, Line("b: the HOB list does not fit its buffer"));
    return;
  }

  VOID *Original = HobListEntry();
  SetHobListEntry("b", const_cast<EFI_HOB_GENERIC_HEADER *>(Builder.list()));
  const Dispatch Run = DispatchDriver("b");
  if (Run.Loaded) {
    Check(Run.Status == EFI_SUCCESS, Line("b: StartImage returned ").status(Run.Status));
    CheckRanges("b", "every variable MTRR pair equals the first settings HOB's record", Run.After, First, mVcnt,
                Baseline());
    CheckOtherState("b", Run.OtherBefore, Run.OtherAfter);
  }
  // Runs while the built list is still installed, because the direct call has to find the same
  // records.
  CallEntryPointDirectly(First);
  SetHobListEntry("b", Original);
}

VOID ScenarioNoHobList() {
  BeginScenario("c", "no HOB-list entry in the configuration table");
  VOID *Original = HobListEntry();
  SetHobListEntry("c", nullptr);
  DispatchExpectingNoChange("c", "no HOB-list entry: every variable MTRR unchanged");
  // With no entry to begin with, removing it changed nothing and there is nothing to put back; the
  // check below then expects null.
  if (Original != nullptr) {
    SetHobListEntry("c", Original);
  }
  // The one-microsecond stall is a harmless boot service call that shows the services still answer
  // after the driver ran without a list.
  Check(HobListEntry() == Original, Line("c: the firmware's HOB-list entry is back and boot services go on (")
                                        .status(mBootServices->Stall(1))
                                        .add(")"));
}

VOID ScenarioShortPayloads() {
  BeginScenario("d", "payloads shorter than the record");
  const VariableMtrrs Values = Pattern(kShortBlock, MTRR_CACHE_WRITE_THROUGH, true);
  const VARIABLE_MTRR_SETTINGS Settings = Record(Values);
  VOID *Original = HobListEntry();
  struct Case {
    UINT16 PayloadSize;
    // How many ranges, counted from 0, are expected to take the record's values; the others must
    // keep the baseline.
    UINT32 Ranges;
    const char *What;
  };
  // A range counts only if its mask is in the payload. The first size ends three 8-byte masks past
  // the mask offset, which covers ranges 0 to 2; 100 bytes ends before the first mask.
  const Case Cases[] = {
      {VARIABLE_MTRR_SETTINGS_MASK_OFFSET + 8 * 3, 3, "a 192-byte payload changes ranges 0-2 only"},
      {100, 0, "a 100-byte payload changes nothing"},
  };
  for (const Case &Each : Cases) {
    const EFI_HOB_GENERIC_HEADER *List = BuildHobList(&Settings, Each.PayloadSize);
    SetHobListEntry("d", const_cast<EFI_HOB_GENERIC_HEADER *>(List));
    const Dispatch Run = DispatchDriver("d");
    if (Run.Loaded) {
      Check(Run.Status == EFI_SUCCESS, Line("d: StartImage returned ").status(Run.Status));
      // The rest of the ranges are held against the baseline, so a write past the payload's end
      // shows as well.
      CheckRanges("d", Each.What, Run.After, Values, Each.Ranges, Baseline());
    }
  }
  SetHobListEntry("d", Original);
}

// Reads an MSR and changes none, so the watch should count a run but no MTRR change. The
// capability value is not zero on a processor with variable ranges, so a result other than 0 shows
// that the procedure ran.
VOID EFIAPI ProbeProcedure(VOID *Argument) { *static_cast<volatile UINTN *>(Argument) = CpuReadMsr(MSR_IA32_MTRRCAP); }

// The visitor has no context argument, so the values to compare with are left here before
// ForEachOtherProcessor is called.
VariableMtrrs mBootProcessorAfter;

// Information, not a check: the driver programs only the processor it runs on.
VOID ShowOtherProcessor(UINTN Processor, EFI_STATUS Status, const VariableMtrrs &State) {
  if (Status != EFI_SUCCESS) {
    Check(false, Line("e: reading processor ").dec(Processor).add("'s variable MTRRs returned ").status(Status));
    return;
  }
  UINT32 Differ = 0;
  for (UINT32 Range = 0; Range < mVcnt; Range++) {
    // Adds 1 for a range whose base, mask or both differ.
    Differ +=
        State.Base[Range] != mBootProcessorAfter.Base[Range] || State.Mask[Range] != mBootProcessorAfter.Mask[Range];
  }
  Line What = Line("e: processor ").dec(Processor);
  if (Differ == 0) {
    What.add(": variable MTRRs the same as the boot processor's");
  } else {
    What.add(": variable MTRRs not the boot processor's, in ").dec(Differ).add(" of ").dec(mVcnt).add(" ranges");
  }
  Note(What);
}

VOID ScenarioOtherProcessors() {
  BeginScenario("e", "other processors");
  EFI_STATUS Status;
  EFI_MP_SERVICES_PROTOCOL *Mp = LocateMpServices(&Status);
  if (Mp == nullptr) {
    // Only EFI_NOT_FOUND means the protocol is absent; any other failure to locate it fails the
    // check.
    Check(Status == EFI_NOT_FOUND, Line("e: this firmware has no MP services protocol (")
                                       .status(Status)
                                       .add("): the driver has no means to start work on another processor"));
    return;
  }
  UINTN Processors = 0;
  UINTN Enabled = 0;
  const EFI_STATUS CountStatus = Mp->GetNumberOfProcessors(Mp, &Processors, &Enabled);
  if (CountStatus == EFI_SUCCESS && Enabled < 2) {
    // One enabled processor is the one running this and passes; a count of 0 contradicts that and
    // fails.
    Check(Enabled == 1, Line("e: MP services reports ")
                            .dec(Processors)
                            .add(" processors, ")
                            .dec(Enabled)
                            .add(" enabled: no other processor to start work on"));
    return;
  }
  Check(CountStatus == EFI_SUCCESS,
        Line("e: MP services reports ").dec(Processors).add(" processors, ").dec(Enabled).add(" enabled"));
  if (CountStatus != EFI_SUCCESS) {
    return;
  }

  // In place before the driver is loaded, so that a start made at any point of its run goes
  // through the wrappers.
  InstallMpWatch(Mp);
  // The watch sees a procedure started the way the driver would start one.
  volatile UINTN ProbeResult = 0;
  const EFI_STATUS ProbeStatus =
      Mp->StartupThisAP(Mp, ProbeProcedure, 1, nullptr, 0, const_cast<UINTN *>(&ProbeResult), nullptr);
  const MpWatchCounts Probe = MpWatchCountsNow();
  // Exactly one start and one run have to be seen. Without this proof that the watch works, the
  // zero counts expected of the driver would mean nothing.
  Check(ProbeStatus == EFI_SUCCESS && Probe.StartupCalls == 1 && Probe.ApRuns == 1 && ProbeResult != 0,
        Line("e: a probe started on processor 1 through the wrapped protocol ran there and was seen (")
            .status(ProbeStatus)
            .add(", its IA32_MTRRCAP ")
            .hex(ProbeResult)
            .add(")"));
  // Otherwise the probe's own start would be charged to the driver.
  ResetMpWatchCounts();

  const VariableMtrrs First = Pattern(kFirstBlock, MTRR_CACHE_WRITE_BACK, true);
  const VARIABLE_MTRR_SETTINGS Settings = Record(First);
  VOID *Original = HobListEntry();
  SetHobListEntry("e", const_cast<EFI_HOB_GENERIC_HEADER *>(BuildHobList(&Settings, sizeof(Settings))));
  const Dispatch Run = DispatchDriver("e");
  // The table entry and the protocol are put back before the results are judged, so this happens
  // even when the driver did not load.
  SetHobListEntry("e", Original);
  RemoveMpWatch(Mp);

  if (Run.Loaded) {
    // Still holds the driver's counts, as removing the watch does not clear them.
    const MpWatchCounts Counts = MpWatchCountsNow();
    CheckRanges("e", "the driver programmed the processor it runs on", Run.After, First, mVcnt, Baseline());
    // A start is already a failure, whether or not it changed an MTRR; the second count tells how
    // far it went.
    Check(Counts.StartupCalls == 0 && Counts.ApMtrrChanges == 0, Line("e: the driver started ")
                                                                     .dec(Counts.StartupCalls)
                                                                     .add(" procedures on other processors, ")
                                                                     .dec(Counts.ApMtrrChanges)
                                                                     .add(" of which changed their MTRRs"));
    // Must be set before the visit below, which compares each processor with it.
    mBootProcessorAfter = Run.After;
    const EFI_STATUS Visited = ForEachOtherProcessor(Mp, ShowOtherProcessor);
    Check(Visited == EFI_SUCCESS,
          Line("e: every other processor's variable MTRRs read after the driver (").status(Visited).add(")"));
  }
}

// Legal on every processor with MTRRs: type UC, address bits within the
// processor's width; in range mVcnt - 1, which the baseline makes UC over
// every address, the base's address bits select nothing. The probes of EDX
// need address bits above 31, so a 32-bit processor gets only those of EAX.
VOID CheckMsrRoundTrips() {
  if (!WriteBaseline("f")) {
    return;
  }
  const UINT32 Msr = MsrIa32MtrrPhysBase(mVcnt - 1);
  const UINT64 Saved = CpuReadMsr(Msr);
  // The address bits that land in EDX: at 36 bits this is 0xF00000000, at 32 bits it is 0.
  const UINT64 High = mPhysAddressMask & ~0xFFFFFFFFULL;
  // Isolates the lowest set bit: 0xF00000000 gives 0x100000000. It stays 0 when High is 0.
  const UINT64 LowestHigh = High & (~High + 1);
  const UINT64 Patterns[] = {
      0x0000000080000000ULL,               // bit 31: EAX's top bit, not sign-extended into EDX
      0x00000000FFFFF000ULL,               // every address bit in EAX
      LowestHigh,                          // EDX alone
      LowestHigh | 0x0000000080000000ULL,  // both halves
      High,                                // every address bit this processor has in EDX
  };
  // Without high bits the last three patterns would be zero or repeat the first, so just the first
  // two are tried.
  const UINTN Probes = High != 0 ? sizeof(Patterns) / sizeof(Patterns[0]) : 2;
  if (High == 0) {
    Note(Line("f: no address bit above 31 at ").dec(mPhysAddressBits).add(" bits: MSR values in EAX alone"));
  }
  for (UINTN Probe = 0; Probe < Probes; Probe++) {
    const UINT64 Value = Patterns[Probe];
    // An illegal value would fault on the write, so it is reported and passed over.
    if (!IsLegalPhysBase(Value)) {
      Check(false, Line("f: ").hex(Value).add(" is not a legal IA32_MTRR_PHYSBASE value here"));
      continue;
    }
    // Written without the flush and disable steps of ChangeMtrrs: each pattern's low byte is 0,
    // type UC, and the mask ignores the address, so the memory map does not change.
    CpuWriteMsr(Msr, Value);
    const UINT64 Read = CpuReadMsr(Msr);
    Check(Read == Value, Line("f: MSR ").hex(Msr).add(" written ").hex(Value).add(" reads back ").hex(Read));
  }
  // Puts back the baseline's base, as the probes have left the last pattern in the register.
  CpuWriteMsr(Msr, Saved);
}

VOID ScenarioProcessorRoutines() {
  BeginScenario("f", "the cpu/ routines on this processor");
  CheckMsrRoundTrips();

  const UINT64 Cr0 = CpuReadCr0();
  // The routines are judged by CR0 returning to its first value, which enabling could not do if CD
  // or NW had been set beforehand.
  if ((Cr0 & (CR0_CD | CR0_NW)) != 0) {
    Check(false, Line("f: CR0 ").hex(Cr0).add(" already has CD or NW set; caching is expected on"));
  } else {
    CpuDisableCaching();
    const UINT64 Disabled = CpuReadCr0();
    // Caching goes back on before either result is checked, so the printing does not run uncached.
    CpuEnableCaching();
    const UINT64 Enabled = CpuReadCr0();
    // An exact comparison, so a change to any other bit fails: 0x80010033 has to become
    // 0xE0010033.
    Check(Disabled == (Cr0 | CR0_CD | CR0_NW),
          Line("f: CpuDisableCaching set CD and NW only: CR0 ").hex(Cr0).add(" -> ").hex(Disabled));
    Check(Enabled == Cr0, Line("f: CpuEnableCaching cleared them again: CR0 ").hex(Enabled));
  }

  // Firmware that runs applications with interrupts off may have no handler
  // for the interrupt already pending (U-Boot's IDT is not a long-mode one),
  // so interrupts are only ever enabled where the firmware had them on.
  if (mInterruptsAtStart) {
    CpuDisableInterrupts();
    const UINT64 FlagsOff = CpuReadFlags();
    // Interrupts are on again before the checks print.
    CpuEnableInterrupts();
    const UINT64 FlagsOn = CpuReadFlags();
    Check((FlagsOff & RFLAGS_IF) == 0, Line("f: CpuDisableInterrupts cleared IF: RFLAGS ").hex(FlagsOff));
    Check((FlagsOn & RFLAGS_IF) != 0, Line("f: CpuEnableInterrupts set IF: RFLAGS ").hex(FlagsOn));

    // The firmware's timer tick ends the halt.
    Note(Line("halting until the next interrupt"));
    const UINT64 BeforeHalt = CpuReadTimeStamp();
    // Needs interrupts enabled, as they are by now; with IF clear, a maskable interrupt would not
    // end the halt.
    CpuHalt();
    const UINT64 AfterHalt = CpuReadTimeStamp();
    Check(InterruptsEnabled(), Line("f: CpuHalt returned, interrupts still enabled, after ")
                                   .dec(AfterHalt - BeforeHalt)
                                   .add(" time-stamp ticks"));
  } else {
    // The flag is already clear here, so this shows only that the routine leaves it clear.
    CpuDisableInterrupts();
    const UINT64 FlagsOff = CpuReadFlags();
    Check((FlagsOff & RFLAGS_IF) == 0, Line("f: CpuDisableInterrupts kept IF clear: RFLAGS ").hex(FlagsOff));
    Note(
        Line("f: CpuEnableInterrupts and CpuHalt not run: this firmware runs applications with interrupts off "
             "and cannot take the timer interrupt that would end a halt"));
  }

  const UINT64 Start = CpuReadTimeStamp();
  (void)mBootServices->Stall(1000);
  const UINT64 End = CpuReadTimeStamp();
  // Asks just that the counter moved, because its rate is not known here.
  Check(End > Start, Line("f: CpuReadTimeStamp advanced by ").dec(End - Start).add(" over a 1 ms stall"));

  CPUID_REGISTERS Leaf0{};
  CpuIdentify(kCpuidVendorLeaf, &Leaf0);
  CPUID_REGISTERS Again{};
  // Leaf 0 does not depend on a subleaf, so both routines must give the same answer.
  CpuIdentifySubLeaf(kCpuidVendorLeaf, 0, &Again);
  // Covers the call without a result buffer. There is nothing to compare; coming back is the test.
  CpuIdentify(kCpuidVendorLeaf, nullptr);
  char Vendor[13] = {};
  // The vendor name is spread over EBX, EDX and ECX in that order, four characters each. The
  // thirteenth byte of Vendor stays zero and ends the string.
  __builtin_memcpy(&Vendor[0], &Leaf0.RegEbx, 4);
  __builtin_memcpy(&Vendor[4], &Leaf0.RegEdx, 4);
  __builtin_memcpy(&Vendor[8], &Leaf0.RegEcx, 4);
  bool Printable = true;
  for (UINTN Index = 0; Index < 12; Index++) {
    Printable = Printable && Vendor[Index] > ' ' && Vendor[Index] < 0x7F;
  }
  // Leaf 1 must exist, because the MTRR feature bit is read from it.
  Check(Printable && Leaf0.RegEax >= 1 && Again.RegEax == Leaf0.RegEax && Again.RegEbx == Leaf0.RegEbx,
        Line("f: CpuIdentify leaf 0: vendor ").add(Vendor).add(", maximum leaf ").hex(Leaf0.RegEax));
}

}  // namespace

VOID RunScenarios(bool InterruptsAtStart) {
  // Set before the scenarios run, as the last one decides from it whether interrupts may be
  // enabled.
  mInterruptsAtStart = InterruptsAtStart;
  VOID(*const Scenarios[])
  () = {ScenarioFirmwareTables, ScenarioBuiltHobList,    ScenarioNoHobList,
        ScenarioShortPayloads,  ScenarioOtherProcessors, ScenarioProcessorRoutines};
  for (VOID (*const Scenario)() : Scenarios) {
    Scenario();
    // Also clears up after a scenario that returned early, so the next one does not inherit its
    // MTRR values.
    RestoreFirmwareState();
  }
  Check(FirmwareStateRestored(),
        Line("the variable MTRRs, IA32_MTRR_DEF_TYPE, CR0 and the interrupt flag are as the firmware left them"));
}
