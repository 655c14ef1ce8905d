#include "firmware/FirmwareTables.h"

EFI_SYSTEM_TABLE *mSystemTable = nullptr;
EFI_BOOT_SERVICES *mBootServices = nullptr;
EFI_RUNTIME_SERVICES *mRuntimeServices = nullptr;

const EFI_HOB_GENERIC_HEADER *NextHob(const EFI_HOB_GENERIC_HEADER *Hob) {
  return reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const UINT8 *>(Hob) + Hob->HobLength);
}

EFI_STATUS InitializeModuleGlobals(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (void)ImageHandle;
  mSystemTable = SystemTable;
  mBootServices = SystemTable->BootServices;
  mRuntimeServices = SystemTable->RuntimeServices;
  return EFI_SUCCESS;
}

BOOLEAN GuidsEqual(const EFI_GUID *GuidA, const EFI_GUID *GuidB) {
  const UINT8 *BytesA = reinterpret_cast<const UINT8 *>(GuidA);
  const UINT8 *BytesB = reinterpret_cast<const UINT8 *>(GuidB);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (BytesA[Index] != BytesB[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS FindConfigurationTable(const EFI_GUID *Guid, VOID **Table) {
  *Table = nullptr;
  for (UINTN Index = 0; Index < mSystemTable->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE *Entry = &mSystemTable->ConfigurationTable[Index];
    if (GuidsEqual(Guid, &Entry->VendorGuid)) {
      *Table = Entry->VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

const EFI_HOB_GENERIC_HEADER *NextHobOfType(UINT16 Type, const EFI_HOB_GENERIC_HEADER *HobStart) {
  if (HobStart == nullptr) {
    return nullptr;
  }
  for (const EFI_HOB_GENERIC_HEADER *Hob = HobStart; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; Hob = NextHob(Hob)) {
    if (Hob->HobType == Type) {
      return Hob;
    }
  }
  return HobStart;
}

// One pass: the first GUID extension HOB of that name at or after the cursor.
// This ends where a search restarting a type scan from every position it moves
// to would end (past the match, or on the end-of-list HOB when there is none),
// but visits each HOB once instead of once for every HOB that remains.
EFI_STATUS FindGuidHob(const EFI_HOB_GENERIC_HEADER **HobCursor, const EFI_GUID *Guid, const VOID **Data,
                       UINTN *DataSize) {
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_HOB_GENERIC_HEADER *Hob = *HobCursor;
  for (; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; Hob = NextHob(Hob)) {
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        GuidsEqual(Guid, &reinterpret_cast<const EFI_HOB_GUID_TYPE *>(Hob)->Name)) {
      *Data = reinterpret_cast<const UINT8 *>(Hob) + sizeof(EFI_HOB_GUID_TYPE);
      if (DataSize != nullptr) {
        *DataSize = Hob->HobLength - sizeof(EFI_HOB_GUID_TYPE);
      }
      *HobCursor = NextHob(Hob);
      return EFI_SUCCESS;
    }
  }
  *HobCursor = Hob;
  return EFI_NOT_FOUND;
}
