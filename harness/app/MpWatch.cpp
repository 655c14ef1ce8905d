/*
 * Counts the procedures started on other processors and reads those processors' variable MTRRs.
 * Installing the watch swaps the protocol's two startup pointers for wrappers, which hand the
 * firmware ObservedApProcedure in place of the caller's procedure; it runs that procedure between
 * two MTRR reads and updates the shared counters. The reader goes round the wrappers, so its own
 * starts are not counted. The counters keep their values after RemoveMpWatch, until
 * ResetMpWatchCounts clears them.
 */
#include "harness/app/MpWatch.h"

#include "cpu/Cpu.h"

namespace {

const EFI_GUID mMpServicesGuid = EFI_MP_SERVICES_PROTOCOL_GUID;

// The firmware passes a started procedure one pointer, so the caller's procedure and its argument
// travel together in this pair.
struct ApCall {
  EFI_AP_PROCEDURE Procedure;
  VOID *Argument;
};

EFI_MP_SERVICES_STARTUP_ALL_APS mStartupAllAPs = nullptr;
EFI_MP_SERVICES_STARTUP_THIS_AP mStartupThisAP = nullptr;
// At file scope rather than on a wrapper's stack, because a start with a WaitEvent can return
// before the procedure has run.
ApCall mApCall;
volatile UINTN mStartupCalls = 0;
volatile UINTN mApRuns = 0;
volatile UINTN mApMtrrChanges = 0;

VOID EFIAPI ObservedApProcedure(VOID *Argument) {
  const ApCall *Call = static_cast<const ApCall *>(Argument);
  VariableMtrrs Before;
  VariableMtrrs After;
  ReadVariableMtrrs(&Before);
  Call->Procedure(Call->Argument);
  ReadVariableMtrrs(&After);
  for (UINTN Range = 0; Range < kSlots; Range++) {
    if (Before.Base[Range] != After.Base[Range] || Before.Mask[Range] != After.Mask[Range]) {
      // Atomic, since StartupAllAPs can run this on several processors at once. The break keeps a
      // run that changed five ranges at one count.
      __atomic_fetch_add(&mApMtrrChanges, 1, __ATOMIC_SEQ_CST);
      break;
    }
  }
  __atomic_fetch_add(&mApRuns, 1, __ATOMIC_SEQ_CST);
}

EFI_STATUS EFIAPI WrappedStartupAllAPs(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure, BOOLEAN SingleThread,
                                       EFI_EVENT WaitEvent, UINTN Timeout, VOID *Argument, UINTN **FailedCpuList) {
  // Counted before the firmware is asked, so a refused start counts too.
  mStartupCalls = mStartupCalls + 1;
  mApCall = ApCall{Procedure, Argument};
  return mStartupAllAPs(This, ObservedApProcedure, SingleThread, WaitEvent, Timeout, &mApCall, FailedCpuList);
}

EFI_STATUS EFIAPI WrappedStartupThisAP(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure, UINTN Processor,
                                       EFI_EVENT WaitEvent, UINTN Timeout, VOID *Argument, BOOLEAN *Finished) {
  mStartupCalls = mStartupCalls + 1;
  mApCall = ApCall{Procedure, Argument};
  return mStartupThisAP(This, ObservedApProcedure, Processor, WaitEvent, Timeout, &mApCall, Finished);
}

VOID EFIAPI ReadMtrrsProcedure(VOID *Argument) { ReadVariableMtrrs(static_cast<VariableMtrrs *>(Argument)); }

}  // namespace

EFI_MP_SERVICES_PROTOCOL *LocateMpServices(EFI_STATUS *Status) {
  EFI_MP_SERVICES_PROTOCOL *Mp = nullptr;
  *Status = mBootServices->LocateProtocol(&mMpServicesGuid, nullptr, reinterpret_cast<VOID **>(&Mp));
  return *Status == EFI_SUCCESS ? Mp : nullptr;
}

// Must not be repeated without RemoveMpWatch in between: the second call would save the wrappers
// as the originals, and they would then call themselves.
VOID InstallMpWatch(EFI_MP_SERVICES_PROTOCOL *Mp) {
  mStartupAllAPs = Mp->StartupAllAPs;
  mStartupThisAP = Mp->StartupThisAP;
  Mp->StartupAllAPs = WrappedStartupAllAPs;
  Mp->StartupThisAP = WrappedStartupThisAP;
}

VOID RemoveMpWatch(EFI_MP_SERVICES_PROTOCOL *Mp) {
  if (mStartupAllAPs != nullptr) {
    Mp->StartupAllAPs = mStartupAllAPs;
    Mp->StartupThisAP = mStartupThisAP;
    mStartupAllAPs = nullptr;
    mStartupThisAP = nullptr;
  }
}

MpWatchCounts MpWatchCountsNow(VOID) { return MpWatchCounts{mStartupCalls, mApRuns, mApMtrrChanges}; }

VOID ResetMpWatchCounts(VOID) {
  mStartupCalls = 0;
  mApRuns = 0;
  mApMtrrChanges = 0;
}

EFI_STATUS ReadProcessorMtrrs(EFI_MP_SERVICES_PROTOCOL *Mp, UINTN Processor, VariableMtrrs *State) {
  // Blocking, no time limit: the procedure is a few RDMSRs.
  const EFI_MP_SERVICES_STARTUP_THIS_AP Startup = mStartupThisAP != nullptr ? mStartupThisAP : Mp->StartupThisAP;
  *State = VariableMtrrs{};
  // The null event makes the call block until the procedure is done, so State may live on the
  // caller's stack.
  return Startup(Mp, ReadMtrrsProcedure, Processor, nullptr, 0, State, nullptr);
}

EFI_STATUS ForEachOtherProcessor(EFI_MP_SERVICES_PROTOCOL *Mp, OTHER_PROCESSOR_VISITOR Visit) {
  UINTN Processors = 0;
  UINTN Enabled = 0;
  EFI_STATUS Status = Mp->GetNumberOfProcessors(Mp, &Processors, &Enabled);
  UINTN Self = 0;
  if (Status == EFI_SUCCESS) {
    Status = Mp->WhoAmI(Mp, &Self);
  }
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  // Runs over the total count, not the enabled one. A failed read still reaches Visit, with its
  // status and a zeroed State, and does not end the loop.
  for (UINTN Processor = 0; Processor < Processors; Processor++) {
    if (Processor != Self) {
      VariableMtrrs State;
      const EFI_STATUS ReadStatus = ReadProcessorMtrrs(Mp, Processor, &State);
      Visit(Processor, ReadStatus, State);
    }
  }
  return EFI_SUCCESS;
}
