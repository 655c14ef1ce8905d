#include "driver/VariableMtrrDriver.h"

#include "cpu/ArchitecturalMsr.h"
#include "cpu/Cpu.h"

static const EFI_GUID mHobListGuid = EFI_HOB_LIST_GUID;
static const EFI_GUID mVariableMtrrSettingsGuid = VARIABLE_MTRR_SETTINGS_GUID;

UINT32 LastVariableMtrrIndex(VOID) { return static_cast<UINT32>(CpuReadMsr(MSR_IA32_MTRRCAP) & MTRRCAP_VCNT_MASK) - 1; }

VOID ApplyVariableMtrrSettings(const VARIABLE_MTRR_SETTINGS *Settings, UINTN SettingsSize) {
  CpuWriteBackInvalidateCaches();

  // Never beyond the record's slots (a mask would be read as a base and MSRs
  // from 0x228 up, IA32_MTRR_DEF_TYPE among them, written), nor beyond the
  // payload the HOB actually carries.
  UINT32 Count = LastVariableMtrrIndex() + 1;
  if (Count > VARIABLE_MTRR_SETTINGS_SLOTS) {
    Count = VARIABLE_MTRR_SETTINGS_SLOTS;
  }
  const UINTN MaskSlots =
      SettingsSize >= VARIABLE_MTRR_SETTINGS_MASK_OFFSET ? (SettingsSize - VARIABLE_MTRR_SETTINGS_MASK_OFFSET) / 8 : 0;
  if (Count > MaskSlots) {
    Count = static_cast<UINT32>(MaskSlots);
  }

  // The range is disabled (mask cleared) while its base changes.
  for (UINT32 Index = 0; Index < Count; Index++) {
    CpuWriteMsr(MsrIa32MtrrPhysMask(Index), 0);
    CpuWriteMsr(MsrIa32MtrrPhysBase(Index), 0);
    CpuWriteMsr(MsrIa32MtrrPhysBase(Index), Settings->PhysBase[Index]);
    CpuWriteMsr(MsrIa32MtrrPhysMask(Index), Settings->PhysMask[Index]);
  }
}

extern "C" EFI_STATUS EFIAPI VariableMtrrDriverEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)InitializeModuleGlobals(ImageHandle, SystemTable);

  VOID *HobList = nullptr;
  (void)FindConfigurationTable(&mHobListGuid, &HobList);
  if (HobList == nullptr) {
    return EFI_SUCCESS;
  }

  const EFI_HOB_GENERIC_HEADER *HobCursor = static_cast<const EFI_HOB_GENERIC_HEADER *>(HobList);
  const VOID *Settings = nullptr;
  UINTN SettingsSize = 0;
  if (FindGuidHob(&HobCursor, &mVariableMtrrSettingsGuid, &Settings, &SettingsSize) != EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  ApplyVariableMtrrSettings(static_cast<const VARIABLE_MTRR_SETTINGS *>(Settings), SettingsSize);
  return EFI_SUCCESS;
}
