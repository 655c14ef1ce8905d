// The MP services protocol (PI 1.8, vol. 2). Offsets as on x86-64, where the test application and the driver run.
#ifndef FIRMWARE_MP_SERVICES_H_
#define FIRMWARE_MP_SERVICES_H_

#include "firmware/UefiBootServices.h"

// Describes the table through which the boot processor counts the processors and runs a procedure
// on the others, all of them or one picked by number. The procedure returns nothing, so its
// results have to travel through the memory its one untyped argument points to.
typedef VOID(EFIAPI *EFI_AP_PROCEDURE)(VOID *ProcedureArgument);

// {3FDDA605-A76E-4F46-AD29-12F4531B3D08}
#define EFI_MP_SERVICES_PROTOCOL_GUID                                              \
  {                                                                                \
    0x3FDDA605, 0xA76E, 0x4F46, { 0xAD, 0x29, 0x12, 0xF4, 0x53, 0x1B, 0x3D, 0x08 } \
  }

struct EFI_MP_SERVICES_PROTOCOL;
// With a null WaitEvent the call blocks until the processors finish or the timeout expires; a
// timeout of 0 sets no limit. SingleThread TRUE runs them one after another.
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_STARTUP_ALL_APS)(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure,
                                                            BOOLEAN SingleThread, EFI_EVENT WaitEvent,
                                                            UINTN TimeoutInMicroSeconds, VOID *ProcedureArgument,
                                                            UINTN **FailedCpuList);
// ProcessorNumber counts as WhoAmI does, from 0.
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_STARTUP_THIS_AP)(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure,
                                                            UINTN ProcessorNumber, EFI_EVENT WaitEvent,
                                                            UINTN TimeoutInMicroseconds, VOID *ProcedureArgument,
                                                            BOOLEAN *Finished);

struct EFI_MP_SERVICES_PROTOCOL {
  EFI_STATUS(EFIAPI *GetNumberOfProcessors)
  (EFI_MP_SERVICES_PROTOCOL *This, UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors);
  VOID *GetProcessorInfo;
  EFI_MP_SERVICES_STARTUP_ALL_APS StartupAllAPs;
  EFI_MP_SERVICES_STARTUP_THIS_AP StartupThisAP;
  VOID *SwitchBSP;
  VOID *EnableDisableAP;
  EFI_STATUS(EFIAPI *WhoAmI)(EFI_MP_SERVICES_PROTOCOL *This, UINTN *ProcessorNumber);
};

static_assert(offsetof(EFI_MP_SERVICES_PROTOCOL, StartupAllAPs) == 16, "StartupAllAPs at 16");
static_assert(offsetof(EFI_MP_SERVICES_PROTOCOL, StartupThisAP) == 24, "StartupThisAP at 24");
// Six pointers come before WhoAmI, 6 * 8 = 48, so the untyped slots must stay although nothing can
// be called through them as declared.
static_assert(offsetof(EFI_MP_SERVICES_PROTOCOL, WhoAmI) == 48, "WhoAmI at 48");

#endif  // FIRMWARE_MP_SERVICES_H_
