// A UEFI application that loads the driver image it embeds through the
// firmware's own LoadImage and StartImage, in the situations the driver meets
// in the field, and checks the processor state it leaves behind. One line per
// check on the console, then "N passed, N failed", then it powers off.
//
// With \mtrr-run\settings.bin on its boot volume it instead boots the driver
// once on that payload and prints the variable MTRRs before and after, for
// `make run`.
#include "cpu/ArchitecturalMsr.h"
#include "cpu/ControlRegisters.h"
#include "cpu/Cpu.h"
#include "driver/VariableMtrrSettings.h"
#include "tests/firmware/Console.h"
#include "tests/firmware/UefiServices.h"
#include "tests/support/HobListBuilder.h"

// The driver image, embedded at build time (EmbeddedDriver.cpp).
extern "C" const UINT8 EmbeddedDriverImage[];
// Marks the first byte after the image; the distance between the two symbols is the image size
// handed to LoadImage.
extern "C" const UINT8 EmbeddedDriverImageEnd[];

namespace {

constexpr UINTN kSlots = VARIABLE_MTRR_SETTINGS_SLOTS;
constexpr UINT32 kCpuidVendorLeaf = 0x00000000;
constexpr UINT32 kCpuidMaxExtendedLeaf = 0x80000000;
constexpr UINT32 kCpuidAddressSizeLeaf = 0x80000008;
constexpr UINT16 kHobTypeMemoryAllocation = 0x0002;
constexpr UINT16 kHobTypeResourceDescriptor = 0x0003;
constexpr UINT16 kHobTypeUnused = 0xFFFE;
// A HOB stores its length, header included, in 16 bits. With the 24-byte GUID HOB header the
// payload can be at most 65535 - 24 = 65511 bytes.
constexpr UINTN kMaxRunPayload = 0xFFFF - sizeof(EFI_HOB_GUID_TYPE);

const EFI_GUID mLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID mSimpleFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
const EFI_GUID mMpServicesGuid = EFI_MP_SERVICES_PROTOCOL_GUID;

EFI_HANDLE mImageHandle = nullptr;
UINT32 mVcnt = 0;  // variable ranges, capped at the record's slots
UINTN mPassed = 0;
UINTN mFailed = 0;
// Sampled once at entry, before any scenario touches the flag, and used to decide whether
// interrupts may be enabled at all.
bool mInterruptsAtStart = false;

// One buffer serves every scenario, so building a new list overwrites the previous one. It is
// static because the configuration table points into it while the driver runs. HOBs start on
// 8-byte boundaries, hence the alignment.
alignas(8) UINT8 mHobBuffer[4096];
// The extra byte exposes a file that is too large: such a file fills the whole buffer, and the
// size read then exceeds kMaxRunPayload.
alignas(8) UINT8 mRunPayload[kMaxRunPayload + 1];

struct VariableMtrrs {
  UINT64 Base[kSlots];
  UINT64 Mask[kSlots];
};

// The MTRR state the driver must never change.
struct OtherState {
  UINT64 DefType;
  // One 64K register, two 16K registers and eight 4K registers make 11.
  UINT64 Fixed[11];
  UINT64 Cr0;
};

// The control register is read here only to check CpuDisableCaching and
// CpuEnableCaching and the driver; cpu/ keeps its own reader private.
UINT64 ReadCr0(VOID) {
  UINT64 Value;
  __asm__ __volatile__("mov %%cr0, %0" : "=r"(Value));
  return Value;
}

// Reads the flag of the processor it is called on, at the moment of the call.
bool InterruptsEnabled(VOID) { return (CpuReadFlags() & RFLAGS_IF) != 0; }

// Adds to exactly one of the two counters and prints exactly one line, so the console lines marked
// PASS or FAIL add up to the final totals.
VOID Check(bool Ok, const Line &What) {
  (Ok ? mPassed : mFailed)++;
  Print(Line(Ok ? "PASS " : "FAIL ").add(What));
}

// Prints detail without touching the counters.
VOID Note(const Line &What) { Print(Line("- ").add(What)); }

// Slots at or above mVcnt are filled with zero and not read, because RDMSR of a register the
// processor lacks raises #GP. The fill also makes it valid to compare two snapshots over all
// kSlots.
VOID ReadVariableMtrrs(VariableMtrrs *State) {
  for (UINT32 Range = 0; Range < kSlots; Range++) {
    State->Base[Range] = Range < mVcnt ? CpuReadMsr(MsrIa32MtrrPhysBase(Range)) : 0;
    State->Mask[Range] = Range < mVcnt ? CpuReadMsr(MsrIa32MtrrPhysMask(Range)) : 0;
  }
}

VOID WriteVariableMtrrs(const VariableMtrrs &State) {
  for (UINT32 Range = 0; Range < mVcnt; Range++) {
    // Clearing the mask drops its valid flag, so the range is off while its base changes. The real
    // mask goes in last. Writing the base first would briefly pair the new base with the old,
    // possibly valid, mask.
    CpuWriteMsr(MsrIa32MtrrPhysMask(Range), 0);
    CpuWriteMsr(MsrIa32MtrrPhysBase(Range), State.Base[Range]);
    CpuWriteMsr(MsrIa32MtrrPhysMask(Range), State.Mask[Range]);
  }
}

VOID ReadOtherState(OtherState *State) {
  State->DefType = CpuReadMsr(MSR_IA32_MTRR_DEF_TYPE);
  UINTN At = 0;
  // The fixed-range registers exist only when the capability register says so; reading them
  // otherwise would fault.
  if ((CpuReadMsr(MSR_IA32_MTRRCAP) & MTRRCAP_FIX) != 0) {
    State->Fixed[At++] = CpuReadMsr(MSR_IA32_MTRR_FIX64K_00000);
    State->Fixed[At++] = CpuReadMsr(MSR_IA32_MTRR_FIX16K_80000);
    State->Fixed[At++] = CpuReadMsr(MSR_IA32_MTRR_FIX16K_A0000);
    // The eight 4K registers have consecutive numbers, so after this loop At is 1 + 2 + 8 = 11.
    for (UINT32 Msr = MSR_IA32_MTRR_FIX4K_C0000; Msr <= MSR_IA32_MTRR_FIX4K_F8000; Msr++) {
      State->Fixed[At++] = CpuReadMsr(Msr);
    }
  }
  // Without fixed ranges all 11 entries become zero here, so a before and after comparison never
  // looks at leftover stack data.
  while (At < 11) {
    State->Fixed[At++] = 0;
  }
  State->Cr0 = ReadCr0();
}

// Distinct values in every range, so that a range written from the wrong slot
// shows. Valid selects the mask's valid flag.
VariableMtrrs Pattern(UINT64 BaseBlock, UINT64 Type, bool Valid) {
  VariableMtrrs State{};
  for (UINT64 Range = 0; Range < kSlots; Range++) {
    // The block number lands in bits 24 and up, which gives each range its own 16 MB step.
    // Pattern(0x010, 0x6, true) yields 0x10000006 for range 0 and 0x11000006 for range 1.
    State.Base[Range] = ((BaseBlock + Range) << 24) | Type;
    // The shift cycles through 24 to 27, for sizes of 16, 32, 64 and 128 MB, and the AND keeps
    // bits 39:12. Range 0 gets 0xFFFF000000 and range 1 gets 0xFFFE000000, each with bit 11 added
    // when Valid is true.
    State.Mask[Range] = ((0xFFFFFFFFFFULL << (24 + Range % 4)) & 0xFFFFFFF000ULL) | (Valid ? MTRR_PHYSMASK_VALID : 0);
  }
  return State;
}

// What every scenario starts from: disabled ranges with non-zero values, so
// that a stray write of zero shows too.
VariableMtrrs Baseline() { return Pattern(0xF00, 0x0, false); }

// Lays a set of register values out as the payload the driver reads, slot for slot. Slots beyond
// mVcnt carry pattern values too, although this processor has no registers for them.
VARIABLE_MTRR_SETTINGS Record(const VariableMtrrs &State) {
  VARIABLE_MTRR_SETTINGS Settings{};
  for (UINTN Range = 0; Range < kSlots; Range++) {
    Settings.PhysBase[Range] = State.Base[Range];
    Settings.PhysMask[Range] = State.Mask[Range];
  }
  return Settings;
}

// Ranges below Changed must equal Expected, the rest Unchanged. One check;
// the first difference is spelled out.
VOID CheckRanges(const char *Scenario, const char *What, const VariableMtrrs &Actual, const VariableMtrrs &Expected,
                 UINT32 Changed, const VariableMtrrs &Unchanged) {
  for (UINT32 Range = 0; Range < mVcnt; Range++) {
    // Changed is a count from range 0 up: 0 demands that everything equals Unchanged, and mVcnt
    // that everything equals Expected.
    const VariableMtrrs &Want = Range < Changed ? Expected : Unchanged;
    if (Actual.Base[Range] != Want.Base[Range] || Actual.Mask[Range] != Want.Mask[Range]) {
      Check(false, Line(Scenario).add(": ").add(What));
      Note(Line("range ")
               .dec(Range)
               .add(": base ")
               .hex(Actual.Base[Range])
               .add(" mask ")
               .hex(Actual.Mask[Range])
               .add(", expected base ")
               .hex(Want.Base[Range])
               .add(" mask ")
               .hex(Want.Mask[Range]));
      // Returning at the first difference keeps this to one counted check per call, however many
      // ranges differ.
      return;
    }
  }
  Check(true, Line(Scenario).add(": ").add(What));
}

VOID CheckOtherState(const char *Scenario, const OtherState &Before, const OtherState &After) {
  bool Fixed = true;
  for (UINTN Index = 0; Index < 11; Index++) {
    Fixed = Fixed && Before.Fixed[Index] == After.Fixed[Index];
  }
  // The three parts are judged together, as one check. Both snapshots come from ReadOtherState, so
  // absent fixed ranges compare as zero with zero.
  Check(Before.DefType == After.DefType && Fixed && Before.Cr0 == After.Cr0,
        Line(Scenario)
            .add(": IA32_MTRR_DEF_TYPE ")
            .hex(After.DefType)
            .add(", the fixed-range MTRRs and CR0 ")
            .hex(After.Cr0)
            .add(" unchanged"));
  if (Before.DefType != After.DefType || Before.Cr0 != After.Cr0) {
    Note(Line("before: IA32_MTRR_DEF_TYPE ").hex(Before.DefType).add(", CR0 ").hex(Before.Cr0));
  }
}

// Table starts as null and the lookup status is dropped, so a firmware without the entry shows up
// to callers as a null pointer.
VOID *HobListEntry() {
  VOID *Table = nullptr;
  (void)FindConfigurationTable(&kHobListGuid, &Table);
  return Table;
}

VOID SetHobListEntry(const char *Scenario, VOID *Table) {
  // In UEFI, passing a null table deletes the entry, which lets the same call serve to install,
  // replace, remove and restore. The lookup afterwards confirms the effect independently of the
  // returned status.
  const EFI_STATUS Status = mBootServices->InstallConfigurationTable(&kHobListGuid, Table);
  // Removing an entry that is not there is reported as EFI_NOT_FOUND.
  const bool Ok = HobListEntry() == Table && (Status == EFI_SUCCESS || (Table == nullptr && Status == EFI_NOT_FOUND));
  Check(Ok, Line(Scenario)
                .add(": InstallConfigurationTable pointed the HOB-list entry at ")
                .hex(reinterpret_cast<UINTN>(Table))
                .add(" (")
                .status(Status)
                .add(")"));
}

bool HasSettingsHob(const EFI_HOB_GENERIC_HEADER *Hob) {
  const VOID *Payload = nullptr;
  // FindGuidHob is given the address of the local parameter, so the caller's own pointer stays as
  // it was.
  return FindGuidHob(&Hob, &kSettingsGuid, &Payload, nullptr) == EFI_SUCCESS;
}

// Builds a list holding just the settings HOB and an end marker in the shared buffer. Returns null
// when it does not fit; callers must keep in mind that installing null removes the table entry.
const EFI_HOB_GENERIC_HEADER *BuildHobList(const VOID *Payload, UINT16 PayloadSize) {
  HobListBuilder Builder(mHobBuffer, sizeof(mHobBuffer));
  Builder.addGuidHob(kSettingsGuid, Payload, PayloadSize).addEnd();
  return Builder.overflowed() ? nullptr : Builder.list();
}

EFI_STATUS LoadDriver(EFI_HANDLE *Child) {
  *Child = nullptr;
  // With a source buffer and no device path, LoadImage takes the image from memory. The
  // application's own handle is given as the parent.
  return mBootServices->LoadImage(FALSE, mImageHandle, nullptr, const_cast<UINT8 *>(EmbeddedDriverImage),
                                  static_cast<UINTN>(EmbeddedDriverImageEnd - EmbeddedDriverImage), Child);
}

// One dispatch of the driver, the way a firmware dispatcher runs it: a fresh
// LoadImage, the baseline written, then StartImage.
struct Dispatch {
  // When this is false the driver never ran and the other members are just zero, so callers test
  // it before judging them.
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
  Result.Loaded = LoadStatus == EFI_SUCCESS;
  if (!Result.Loaded) {
    // The load failure is counted here, so callers can simply skip their own checks.
    Check(false, Line(Scenario).add(": LoadImage of the driver returned ").status(LoadStatus));
    return Result;
  }
  // The baseline is written after LoadImage and right before the start, so the snapshot that
  // follows differs from it only by what the driver does in between.
  WriteVariableMtrrs(Baseline());
  ReadOtherState(&Result.OtherBefore);
  // StartImage returns when the driver's entry point does, and its status is the driver's own. The
  // registers are read back before anything is printed.
  Result.Status = mBootServices->StartImage(Child, nullptr, nullptr);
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
  // With a count of 0 every range is held against the baseline, which has non-zero values. A
  // driver that zeroed the registers would therefore fail too.
  CheckRanges(Scenario, Why, Run.After, Baseline(), 0, Baseline());
  CheckOtherState(Scenario, Run.OtherBefore, Run.OtherAfter);
}

VOID ScenarioFirmwareTables() {
  const VOID *HobList = HobListEntry();
  if (HobList == nullptr) {
    // Passes unconditionally: the line only records which of the two cases this firmware offers.
    Check(true, Line("a: this firmware publishes no HOB list, so its own tables are the missing-HOB-list case"));
    DispatchExpectingNoChange("a", "no HOB list: every variable MTRR unchanged");
    return;
  }
  // The next dispatch proves something only if the firmware's list has no settings of its own, so
  // that is checked first.
  Check(!HasSettingsHob(static_cast<const EFI_HOB_GENERIC_HEADER *>(HobList)),
        Line("a: the firmware's HOB list at ").hex(reinterpret_cast<UINTN>(HobList)).add(" has no settings HOB"));
  DispatchExpectingNoChange("a", "the firmware's own tables: every variable MTRR unchanged");
}

VOID ScenarioBuiltHobList() {
  // The three patterns use different blocks and memory types. If the wrong record were applied,
  // the reported values would tell which: range 0 has base 0x10000006, 0x40000001 or 0x80000005.
  const VariableMtrrs First = Pattern(0x010, 0x6, true);
  const VariableMtrrs Second = Pattern(0x040, 0x1, true);
  const VariableMtrrs Decoy = Pattern(0x080, 0x5, true);
  const VARIABLE_MTRR_SETTINGS FirstRecord = Record(First);
  const VARIABLE_MTRR_SETTINGS SecondRecord = Record(Second);
  const VARIABLE_MTRR_SETTINGS DecoyRecord = Record(Decoy);
  EFI_GUID NearGuid = kSettingsGuid;
  // Flipping one bit in the last byte leaves the first 15 bytes equal, so a driver that compared
  // only part of the GUID would take the decoy.
  NearGuid.Data4[7] ^= 0x01;

  HobListBuilder Builder(mHobBuffer, sizeof(mHobBuffer));
  // The order is the test: unrelated HOBs first, then the near match, then an unused HOB, and only
  // then two genuine records, of which the first must win.
  Builder.addHob(kHobTypeMemoryAllocation, 48)
      .addHob(kHobTypeResourceDescriptor, 48)
      .addGuidHob(NearGuid, &DecoyRecord, sizeof(DecoyRecord))
      .addHob(kHobTypeUnused, 16)
      .addGuidHob(kSettingsGuid, &FirstRecord, sizeof(FirstRecord))
      .addGuidHob(kSettingsGuid, &SecondRecord, sizeof(SecondRecord))
      .addEnd();
  if (Builder.overflowed()) {
    Check(false, Line("b: the HOB list does not fit its buffer"));
    return;
  }

  // Saved so that the last step of the scenario can point the entry back at the firmware's list,
  // or remove it if there was none.
  VOID *Original = HobListEntry();
  SetHobListEntry("b", const_cast<EFI_HOB_GENERIC_HEADER *>(Builder.list()));

  const Dispatch Run = DispatchDriver("b");
  if (Run.Loaded) {
    Check(Run.Status == EFI_SUCCESS, Line("b: StartImage returned ").status(Run.Status));
    CheckRanges("b", "every variable MTRR pair equals the first settings HOB's record", Run.After, First, mVcnt,
                Baseline());
    CheckOtherState("b", Run.OtherBefore, Run.OtherAfter);
  }

  // StartImage turns interrupts back on when the image returns, so the flag
  // is only seen by calling the loaded image's entry point directly.
  EFI_HANDLE Child;
  const EFI_STATUS LoadStatus = LoadDriver(&Child);
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  // A failed load skips HandleProtocol, because Child would not be a usable handle, and passes its
  // own status on to the one check below.
  const EFI_STATUS ProtocolStatus =
      LoadStatus == EFI_SUCCESS
          ? mBootServices->HandleProtocol(Child, &mLoadedImageGuid, reinterpret_cast<VOID **>(&LoadedImage))
          : LoadStatus;
  if (ProtocolStatus != EFI_SUCCESS) {
    Check(false, Line("b: LoadImage and the loaded-image protocol for a direct call returned ").status(ProtocolStatus));
  } else {
    const auto *Base = static_cast<const UINT8 *>(LoadedImage->ImageBase);
    // The DOS header at the image base stores the offset of the PE header, and the entry point
    // field inside that is relative to the image base.
    const UINT32 PeOffset = *reinterpret_cast<const UINT32 *>(Base + PE_DOS_LFANEW_OFFSET);
    const bool IsPe = *reinterpret_cast<const UINT32 *>(Base + PeOffset) == PE_SIGNATURE;
    const UINT32 EntryRva = *reinterpret_cast<const UINT32 *>(Base + PeOffset + PE_ENTRY_POINT_OFFSET);
    Check(IsPe && EntryRva != 0 && EntryRva < LoadedImage->ImageSize, Line("b: the loaded image at ")
                                                                          .hex(reinterpret_cast<UINTN>(Base))
                                                                          .add(" has its entry point at +")
                                                                          .hex(EntryRva));
    // The same condition as in the check, repeated because Check only reports: the call must not
    // happen with an address outside the image.
    if (IsPe && EntryRva != 0 && EntryRva < LoadedImage->ImageSize) {
      const auto Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(const_cast<UINT8 *>(Base) + EntryRva);
      const bool WereEnabled = InterruptsEnabled();
      // The dispatch above already left the first record in the registers. Without this reset the
      // direct call would pass even if it wrote nothing.
      WriteVariableMtrrs(Baseline());
      const EFI_STATUS Status = Entry(Child, mSystemTable);
      // Read right after the return, before the register reads and console output.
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

  // Must be reached on both paths above, since the entry still points into mHobBuffer, which later
  // scenarios reuse.
  SetHobListEntry("b", Original);
}

VOID ScenarioNoHobList() {
  VOID *Original = HobListEntry();
  SetHobListEntry("c", nullptr);
  DispatchExpectingNoChange("c", "no HOB-list entry: every variable MTRR unchanged");
  // If the firmware had no entry, removing it changed nothing and there is nothing to put back.
  if (Original != nullptr) {
    SetHobListEntry("c", Original);
  }
  // The pointer comparison alone decides this check. The Stall call shows that boot services still
  // answer, and its status is only printed.
  Check(HobListEntry() == Original, Line("c: the firmware's HOB-list entry is back and boot services go on (")
                                        .status(mBootServices->Stall(1))
                                        .add(")"));
}

VOID ScenarioShortPayloads() {
  const VariableMtrrs Values = Pattern(0x200, 0x4, true);
  const VARIABLE_MTRR_SETTINGS Settings = Record(Values);
  VOID *Original = HobListEntry();
  struct Case {
    UINT16 PayloadSize;
    // How many ranges, counted from 0, the driver is expected to program from a payload this long.
    UINT32 Ranges;
    const char *What;
  };
  // Bases come first in the record and masks after them, so a range is complete only when its mask
  // is inside the payload. Three 8-byte masks past the mask offset complete ranges 0 to 2; by the
  // label's 192 bytes the masks start at 168, so 100 bytes hold no mask at all.
  const Case Cases[] = {
      {VARIABLE_MTRR_SETTINGS_MASK_OFFSET + 8 * 3, 3, "a 192-byte payload changes ranges 0-2 only"},
      {100, 0, "a 100-byte payload changes nothing"},
  };
  for (const Case &Each : Cases) {
    // The list is rebuilt in the same buffer for each size; the record behind it stays the same
    // and only the copied length varies.
    const EFI_HOB_GENERIC_HEADER *List = BuildHobList(&Settings, Each.PayloadSize);
    SetHobListEntry("d", const_cast<EFI_HOB_GENERIC_HEADER *>(List));
    const Dispatch Run = DispatchDriver("d");
    if (Run.Loaded) {
      Check(Run.Status == EFI_SUCCESS, Line("d: StartImage returned ").status(Run.Status));
      CheckRanges("d", Each.What, Run.After, Values, Each.Ranges, Baseline());
    }
  }
  // Restored once after the loop, as each round replaces the entry itself.
  SetHobListEntry("d", Original);
}

// Everything the driver might start on another processor passes through
// these wrappers, which run it between two reads of that processor's MTRRs.
struct ApCall {
  // The procedure and argument the caller asked for, kept so that the observer can run them in its
  // place.
  EFI_AP_PROCEDURE Procedure;
  VOID *Argument;
};

EFI_MP_SERVICES_STARTUP_ALL_APS mStartupAllAPs = nullptr;
EFI_MP_SERVICES_STARTUP_THIS_AP mStartupThisAP = nullptr;
// Static, not a local of the wrapper, because a start with a wait event can return before the
// other processor has read it.
ApCall mApCall;
volatile UINTN mStartupCalls = 0;
// This count and the next are written on other processors, possibly several at once, which is why
// the observer updates them with atomic adds.
volatile UINTN mApRuns = 0;
volatile UINTN mApMtrrChanges = 0;

VOID EFIAPI ObservedApProcedure(VOID *Argument) {
  const ApCall *Call = static_cast<const ApCall *>(Argument);
  VariableMtrrs Before;
  VariableMtrrs After;
  ReadVariableMtrrs(&Before);
  // The original procedure runs unchanged between the two snapshots, both taken on the processor
  // that executes it.
  Call->Procedure(Call->Argument);
  ReadVariableMtrrs(&After);
  for (UINTN Range = 0; Range < kSlots; Range++) {
    if (Before.Base[Range] != After.Base[Range] || Before.Mask[Range] != After.Mask[Range]) {
      __atomic_fetch_add(&mApMtrrChanges, 1, __ATOMIC_SEQ_CST);
      // One changed range is enough, so each run adds at most 1 to the count.
      break;
    }
  }
  __atomic_fetch_add(&mApRuns, 1, __ATOMIC_SEQ_CST);
}

EFI_STATUS EFIAPI WrappedStartupAllAPs(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                       EFI_EVENT WaitEvent, UINTN Timeout, VOID *Argument, UINTN **FailedCpuList) {
  mStartupCalls = mStartupCalls + 1;
  // Stored before the firmware is called, since the other processors may begin at once. The
  // caller's procedure is then swapped for the observer, and all other arguments pass through
  // unchanged.
  mApCall = ApCall{Procedure, Argument};
  return mStartupAllAPs(This, ObservedApProcedure, SingleThread, WaitEvent, Timeout, &mApCall, FailedCpuList);
}

EFI_STATUS EFIAPI WrappedStartupThisAP(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure, UINTN Processor,
                                       EFI_EVENT WaitEvent, UINTN Timeout, VOID *Argument, BOOLEAN *Finished) {
  mStartupCalls = mStartupCalls + 1;
  mApCall = ApCall{Procedure, Argument};
  return mStartupThisAP(This, ObservedApProcedure, Processor, WaitEvent, Timeout, &mApCall, Finished);
}

// The capability register is non-zero on a processor with variable ranges, so any non-zero result
// shows that the procedure ran and could read MSRs there.
VOID EFIAPI ProbeProcedure(VOID *Argument) { *static_cast<volatile UINTN *>(Argument) = CpuReadMsr(MSR_IA32_MTRRCAP); }

VOID ScenarioOtherProcessors() {
  EFI_MP_SERVICES_PROTOCOL *Mp = nullptr;
  const EFI_STATUS Status = mBootServices->LocateProtocol(&mMpServicesGuid, nullptr, reinterpret_cast<VOID **>(&Mp));
  if (Status != EFI_SUCCESS) {
    // A missing protocol is a pass, but any other error counts as a failure. Either way there is
    // nothing to wrap, so the scenario ends.
    Check(Status == EFI_NOT_FOUND, Line("e: this firmware has no MP services protocol (")
                                       .status(Status)
                                       .add("): the driver has no means to start work on another processor"));
    return;
  }
  UINTN Processors = 0;
  UINTN Enabled = 0;
  const EFI_STATUS CountStatus = Mp->GetNumberOfProcessors(Mp, &Processors, &Enabled);
  Check(CountStatus == EFI_SUCCESS && Enabled >= 2,
        Line("e: MP services reports ").dec(Processors).add(" processors, ").dec(Enabled).add(" enabled"));
  // With a single enabled processor the probe would have nowhere to run.
  if (Enabled < 2) {
    return;
  }

  // The originals have to be saved before they are replaced; in the other order the wrappers would
  // call themselves without end.
  mStartupAllAPs = Mp->StartupAllAPs;
  mStartupThisAP = Mp->StartupThisAP;
  // The members are replaced in the firmware's own protocol structure, so a driver that locates
  // the protocol itself gets the wrappers as well.
  Mp->StartupAllAPs = WrappedStartupAllAPs;
  Mp->StartupThisAP = WrappedStartupThisAP;

  // The wrappers see a procedure started the way the driver would start one.
  volatile UINTN ProbeResult = 0;
  // With no wait event the call blocks until the procedure has finished, so ProbeResult and the
  // counters are settled when it returns. A timeout of 0 means no time limit.
  const EFI_STATUS ProbeStatus =
      Mp->StartupThisAP(Mp, ProbeProcedure, 1, nullptr, 0, const_cast<UINTN *>(&ProbeResult), nullptr);
  Check(ProbeStatus == EFI_SUCCESS && mStartupCalls == 1 && mApRuns == 1 && ProbeResult != 0,
        Line("e: a probe started on processor 1 through the wrapped protocol ran there and was seen (")
            .status(ProbeStatus)
            .add(", its IA32_MTRRCAP ")
            .hex(ProbeResult)
            .add(")"));
  // Clears what the probe counted, so that the final check sees only starts made during the
  // driver's dispatch.
  mStartupCalls = 0;
  mApRuns = 0;
  mApMtrrChanges = 0;

  const VariableMtrrs First = Pattern(0x010, 0x6, true);
  const VARIABLE_MTRR_SETTINGS Settings = Record(First);
  VOID *Original = HobListEntry();
  SetHobListEntry("e", const_cast<EFI_HOB_GENERIC_HEADER *>(BuildHobList(&Settings, sizeof(Settings))));
  const Dispatch Run = DispatchDriver("e");
  SetHobListEntry("e", Original);
  // Put back before the results are judged, so that no path after this point leaves the firmware's
  // protocol pointing into this application.
  Mp->StartupAllAPs = mStartupAllAPs;
  Mp->StartupThisAP = mStartupThisAP;

  if (Run.Loaded) {
    CheckRanges("e", "the driver programmed the processor it runs on", Run.After, First, mVcnt, Baseline());
    // Any start at all fails this check, even one that changed no registers. The separate change
    // count is there to explain such a failure.
    Check(mStartupCalls == 0 && mApMtrrChanges == 0, Line("e: the driver started ")
                                                         .dec(mStartupCalls)
                                                         .add(" procedures on other processors, ")
                                                         .dec(mApMtrrChanges)
                                                         .add(" of which changed their MTRRs"));
  }
}

VOID ScenarioProcessorRoutines() {
  // Uses the last range the processor has. This needs mVcnt to be at least 1, which the entry
  // point ensures by not running the tests otherwise.
  const UINT32 Msr = MsrIa32MtrrPhysBase(mVcnt - 1);
  const UINT64 Saved = CpuReadMsr(Msr);
  // MSR access splits a value into two 32-bit halves, and these patterns catch mistakes in joining
  // them. If the low half were sign-extended, 0x0000000080000000 would read back as
  // 0xFFFFFFFF80000000; swapped halves would turn the first pattern into the second.
  const UINT64 Patterns[] = {0x8000000000000000ULL, 0x0000000080000000ULL, 0x8000000080000000ULL, 0xFFFFFFFF00000000ULL,
                             0x00000000FFFFFFFFULL};
  for (const UINT64 Value : Patterns) {
    CpuWriteMsr(Msr, Value);
    const UINT64 Read = CpuReadMsr(Msr);
    Check(Read == Value, Line("f: MSR ").hex(Msr).add(" written ").hex(Value).add(" reads back ").hex(Read));
  }
  // Puts the saved base back before caching is switched off and on below.
  CpuWriteMsr(Msr, Saved);

  const UINT64 Cr0 = ReadCr0();
  // CpuEnableCaching clears both bits, so running the pair with one already set would not return
  // CR0 to its original value.
  if ((Cr0 & (CR0_CD | CR0_NW)) != 0) {
    Check(false, Line("f: CR0 ").hex(Cr0).add(" already has CD or NW set; caching is expected on"));
  } else {
    CpuDisableCaching();
    // Both values are taken first and checked only after caching is back on, so no console output
    // runs uncached.
    const UINT64 Disabled = ReadCr0();
    CpuEnableCaching();
    const UINT64 Enabled = ReadCr0();
    // Comparing the whole register shows not just that the two bits were set but that no other bit
    // moved.
    Check(Disabled == (Cr0 | CR0_CD | CR0_NW),
          Line("f: CpuDisableCaching set CD and NW only: CR0 ").hex(Cr0).add(" -> ").hex(Disabled));
    Check(Enabled == Cr0, Line("f: CpuEnableCaching cleared them again: CR0 ").hex(Enabled));
  }

  // Firmware that runs applications with interrupts off may have no handler
  // for the interrupt already pending (U-Boot's IDT is not a long-mode one),
  // so interrupts are only ever enabled where the firmware had them on.
  if (mInterruptsAtStart) {
    CpuDisableInterrupts();
    // Captured between the two calls and checked later, which keeps firmware console code out of
    // the stretch with interrupts off.
    const UINT64 FlagsOff = CpuReadFlags();
    CpuEnableInterrupts();
    const UINT64 FlagsOn = CpuReadFlags();
    Check((FlagsOff & RFLAGS_IF) == 0, Line("f: CpuDisableInterrupts cleared IF: RFLAGS ").hex(FlagsOff));
    Check((FlagsOn & RFLAGS_IF) != 0, Line("f: CpuEnableInterrupts set IF: RFLAGS ").hex(FlagsOn));

    // The firmware's timer tick ends the halt.
    Note(Line("halting until the next interrupt"));
    const UINT64 BeforeHalt = CpuReadTimeStamp();
    // Only reached with IF set, as HLT with interrupts off would not wake for the timer.
    CpuHalt();
    const UINT64 AfterHalt = CpuReadTimeStamp();
    Check(InterruptsEnabled(), Line("f: CpuHalt returned, interrupts still enabled, after ")
                                   .dec(AfterHalt - BeforeHalt)
                                   .add(" time-stamp ticks"));
  } else {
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
  // The comparison asks only for progress, since the tick rate differs between machines; the
  // difference is printed for information.
  Check(End > Start, Line("f: CpuReadTimeStamp advanced by ").dec(End - Start).add(" over a 1 ms stall"));

  CPUID_REGISTERS Leaf0{};
  CpuIdentify(kCpuidVendorLeaf, &Leaf0);
  CPUID_REGISTERS Again{};
  // Leaf 0 has no sub-leaves, so asking for sub-leaf 0 must give the same answer as the plain
  // call.
  CpuIdentifySubLeaf(kCpuidVendorLeaf, 0, &Again);
  // Passing no output structure has to be harmless; a fault here would stop the run before its
  // summary.
  CpuIdentify(kCpuidVendorLeaf, nullptr);
  char Vendor[13] = {};
  // CPUID returns the 12 vendor characters in the order EBX, EDX, ECX, so the copies do not follow
  // the register names. The zeroed 13th byte ends the string.
  __builtin_memcpy(&Vendor[0], &Leaf0.RegEbx, 4);
  __builtin_memcpy(&Vendor[4], &Leaf0.RegEdx, 4);
  __builtin_memcpy(&Vendor[8], &Leaf0.RegEcx, 4);
  bool Printable = true;
  for (UINTN Index = 0; Index < 12; Index++) {
    // Checked so that garbage registers fail the test.
    Printable = Printable && Vendor[Index] > ' ' && Vendor[Index] < 0x7F;
  }
  Check(Printable && Leaf0.RegEax >= 1 && Again.RegEax == Leaf0.RegEax && Again.RegEbx == Leaf0.RegEbx,
        Line("f: CpuIdentify leaf 0: vendor ").add(Vendor).add(", maximum leaf ").hex(Leaf0.RegEax));
}

UINT32 PhysicalAddressBits() {
  CPUID_REGISTERS Registers{};
  CpuIdentify(kCpuidMaxExtendedLeaf, &Registers);
  // Asking for a leaf above the reported maximum returns unrelated data, so the maximum is checked
  // first.
  if (Registers.RegEax < kCpuidAddressSizeLeaf) {
    return 36;  // the width processors without the leaf have
  }
  CpuIdentify(kCpuidAddressSizeLeaf, &Registers);
  // Bits 7:0 hold the physical width and the next byte the linear one: 0x3027 gives 0x27, which is
  // 39 bits.
  return Registers.RegEax & 0xFF;
}

VOID RunTests() {
  // The firmware's own ranges are saved before the first scenario overwrites them with the
  // baseline.
  const VariableMtrrs Firmware = [] {
    VariableMtrrs State;
    ReadVariableMtrrs(&State);
    return State;
  }();
  Note(Line("driver image ")
           .dec(static_cast<UINTN>(EmbeddedDriverImageEnd - EmbeddedDriverImage))
           .add(" bytes; physical address width ")
           .dec(PhysicalAddressBits())
           .add(" bits; interrupts ")
           .add(mInterruptsAtStart ? "enabled" : "disabled"));

  // This scenario comes first because it depends on the configuration table as the firmware left
  // it. The others each put the entry back when they finish.
  ScenarioFirmwareTables();
  ScenarioBuiltHobList();
  ScenarioNoHobList();
  ScenarioShortPayloads();
  ScenarioOtherProcessors();
  ScenarioProcessorRoutines();

  // Restored before the summary is printed and the machine is powered off, so that the rest runs
  // with the firmware's memory types.
  WriteVariableMtrrs(Firmware);
  Print(Line().dec(mPassed).add(" passed, ").dec(mFailed).add(" failed"));
}

const CHAR16 *Wide(const char16_t *Text) { return reinterpret_cast<const CHAR16 *>(Text); }

// Reads \mtrr-run\<Name> from the volume this application was loaded from.
EFI_STATUS ReadRunFile(const CHAR16 *Name, VOID *Buffer, UINTN *Size) {
  // The path goes from this image to the device it was loaded from, then to that device's file
  // system, root directory and file. Each step runs only if the one before succeeded, and the
  // first error is what the caller gets.
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = mBootServices->HandleProtocol(mImageHandle, &mLoadedImageGuid, reinterpret_cast<VOID **>(&Self));
  if (Status == EFI_SUCCESS) {
    Status =
        mBootServices->HandleProtocol(Self->DeviceHandle, &mSimpleFileSystemGuid, reinterpret_cast<VOID **>(&Volume));
  }
  if (Status == EFI_SUCCESS) {
    Status = Volume->OpenVolume(Volume, &Root);
  }
  if (Status == EFI_SUCCESS) {
    Status = Root->Open(Root, &File, Name, EFI_FILE_MODE_READ, 0);
    if (Status == EFI_SUCCESS) {
      // Size is the buffer's capacity on the way in and the number of bytes read on the way out. A
      // longer file is cut off at the capacity without an error.
      Status = File->Read(File, Size, Buffer);
      (void)File->Close(File);
    }
    (void)Root->Close(Root);
  }
  return Status;
}

UINT64 ParseDecimal(const UINT8 *Text, UINTN Size) {
  UINT64 Value = 0;
  // Stops at the first character that is not a digit, so "39\n" gives 39. The size bound matters
  // because file contents carry no terminator; an empty file gives 0.
  for (UINTN Index = 0; Index < Size && Text[Index] >= '0' && Text[Index] <= '9'; Index++) {
    Value = Value * 10 + (Text[Index] - '0');
  }
  return Value;
}

VOID PrintRanges(const char *When) {
  VariableMtrrs State;
  ReadVariableMtrrs(&State);
  for (UINT32 Range = 0; Range < mVcnt; Range++) {
    // Fields are separated by single spaces: the word given in When, the range number, the base
    // and the mask.
    Print(Line("run: ").add(When).add(" ").dec(Range).add(" ").hex(State.Base[Range]).add(" ").hex(State.Mask[Range]));
  }
}

// `make run`: one dispatch on the user's payload, the ranges before and after.
VOID RunSettingsFile(UINTN PayloadSize) {
  const UINT32 Bits = PhysicalAddressBits();
  Print(Line("run: physical-address-width ").dec(Bits));
  UINT8 Text[32];
  UINTN TextSize = sizeof(Text);
  // The file is optional: if it cannot be read, the run goes on without the width comparison.
  if (ReadRunFile(Wide(u"\\mtrr-run\\phys-bits"), Text, &TextSize) == EFI_SUCCESS) {
    const UINT64 Encoded = ParseDecimal(Text, TextSize);
    // A mismatch only prints a warning, and the payload is still used as it is.
    if (Encoded != Bits) {
      Print(Line("run: warning: the record was encoded for ")
                .dec(Encoded)
                .add(" physical address bits, this processor has ")
                .dec(Bits));
    }
  }
  Print(Line("run: mtrrcap ").hex(CpuReadMsr(MSR_IA32_MTRRCAP)));
  Print(Line("run: def-type ").hex(CpuReadMsr(MSR_IA32_MTRR_DEF_TYPE)));
  Print(Line("run: payload ").dec(PayloadSize));
  PrintRanges("before");

  VOID *Original = HobListEntry();
  // The cast to 16 bits loses nothing because the entry point rejects sizes above kMaxRunPayload.
  // The list must also fit mHobBuffer, which is much smaller, and a null result covers that case.
  const EFI_HOB_GENERIC_HEADER *List = BuildHobList(mRunPayload, static_cast<UINT16>(PayloadSize));
  // A null list must not reach InstallConfigurationTable, which would take it as a request to
  // delete the entry. It is turned into an error that skips loading and starting the driver.
  EFI_STATUS Status = List == nullptr ? EFI_BUFFER_TOO_SMALL
                                      : mBootServices->InstallConfigurationTable(
                                            &kHobListGuid, const_cast<EFI_HOB_GENERIC_HEADER *>(List));
  EFI_HANDLE Child = nullptr;
  if (Status == EFI_SUCCESS) {
    Status = LoadDriver(&Child);
  }
  if (Status == EFI_SUCCESS) {
    Status = mBootServices->StartImage(Child, nullptr, nullptr);
  }
  (void)mBootServices->InstallConfigurationTable(&kHobListGuid, Original);
  // Shows the first failure among building, installing, loading and starting, or else the driver's
  // own status.
  Print(Line("run: status ").status(Status));
  // Unlike the test run, this mode does not restore the ranges, so the output shows what the
  // driver left in place.
  PrintRanges("after");
  Print(Line("run: finished"));
}

}  // namespace

// Globals and console have to be set up before anything else, since the helpers use mBootServices
// and Print drops text until then. After that, a readable settings file selects the run mode;
// otherwise the tests run. Both end in the reset calls.
extern "C" EFI_STATUS EFIAPI FirmwareTestEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mImageHandle = ImageHandle;
  (void)InitializeModuleGlobals(ImageHandle, SystemTable);
  ConsoleInitialize(SystemTable);
  // Taken before any test code can change the flag.
  mInterruptsAtStart = InterruptsEnabled();
  (void)mBootServices->SetWatchdogTimer(0, 0, 0, nullptr);

  const UINT64 Vcnt = CpuReadMsr(MSR_IA32_MTRRCAP) & MTRRCAP_VCNT_MASK;
  // Capped so that loops over mVcnt stay inside the kSlots arrays. Ranges beyond the cap are
  // neither tested nor restored, as nothing here writes them.
  mVcnt = static_cast<UINT32>(Vcnt < kSlots ? Vcnt : kSlots);

  // The full buffer, including its extra byte, is offered, so the size check below can tell a file
  // that just fits from one that is too large.
  UINTN PayloadSize = sizeof(mRunPayload);
  if (ReadRunFile(Wide(u"\\mtrr-run\\settings.bin"), mRunPayload, &PayloadSize) == EFI_SUCCESS) {
    if (PayloadSize > kMaxRunPayload) {
      Print(Line("run: the settings file is larger than a HOB can carry (").dec(kMaxRunPayload).add(" bytes)"));
    } else {
      RunSettingsFile(PayloadSize);
    }
  } else if (mVcnt == 0) {
    Print(Line("IA32_MTRRCAP reports no variable ranges; nothing to test"));
    // Uses the same wording as the normal summary, so that whoever reads the console sees a failed
    // run and not an empty one.
    Print(Line("0 passed, 1 failed"));
  } else {
    Note(Line("IA32_MTRRCAP ").hex(CpuReadMsr(MSR_IA32_MTRRCAP)).add(": ").dec(Vcnt).add(" variable ranges"));
    RunTests();
  }

  // Under firmware that cannot power off, a reset ends QEMU (-no-reboot).
  mSystemTable->RuntimeServices->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  // ResetSystem does not return when it works, so this line is reached only if the shutdown did
  // not happen.
  mSystemTable->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  return EFI_SUCCESS;
}
