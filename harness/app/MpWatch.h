// The other processors. The watch wraps the MP services protocol's startup
// calls so that everything the driver might start on another processor runs
// between two reads of that processor's MTRRs; the reader fetches another
// processor's variable MTRRs through StartupThisAP.
#ifndef TESTS_FIRMWARE_APP_MP_WATCH_H_
#define TESTS_FIRMWARE_APP_MP_WATCH_H_

#include "harness/app/ProcessorState.h"
#include "harness/uefi/UefiServices.h"

// Null, with *Status saying why, where the firmware has no MP services.
[[nodiscard]] EFI_MP_SERVICES_PROTOCOL *LocateMpServices(EFI_STATUS *Status);

struct MpWatchCounts {
  UINTN StartupCalls;   // StartupAllAPs or StartupThisAP calls
  UINTN ApRuns;         // procedures that ran on another processor
  UINTN ApMtrrChanges;  // of which changed that processor's variable MTRRs
};

VOID InstallMpWatch(EFI_MP_SERVICES_PROTOCOL *Mp);
VOID RemoveMpWatch(EFI_MP_SERVICES_PROTOCOL *Mp);
[[nodiscard]] MpWatchCounts MpWatchCountsNow(VOID);
VOID ResetMpWatchCounts(VOID);

// Processor's variable MTRRs, read on it by a procedure started with the
// protocol's own StartupThisAP (never the watch's).
[[nodiscard]] EFI_STATUS ReadProcessorMtrrs(EFI_MP_SERVICES_PROTOCOL *Mp, UINTN Processor, VariableMtrrs *State);

// Calls Visit for every processor other than the boot processor, with its
// variable MTRRs or the status that kept them from being read.
typedef VOID (*OTHER_PROCESSOR_VISITOR)(UINTN Processor, EFI_STATUS Status, const VariableMtrrs &State);
[[nodiscard]] EFI_STATUS ForEachOtherProcessor(EFI_MP_SERVICES_PROTOCOL *Mp, OTHER_PROCESSOR_VISITOR Visit);

#endif  // TESTS_FIRMWARE_APP_MP_WATCH_H_
