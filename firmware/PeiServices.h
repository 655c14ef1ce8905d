// The PEI services table a PEIM's entry point is given: PI 1.8, vol. 1
// (EFI_PEI_SERVICES), in its order, for IA-32 and x86-64. Only the services
// the publisher calls are typed; the others keep pointer-sized slots.
#ifndef FIRMWARE_PEI_SERVICES_H_
#define FIRMWARE_PEI_SERVICES_H_

#include "firmware/FfsSection.h"
#include "firmware/FirmwareTables.h"

typedef VOID *EFI_PEI_FILE_HANDLE;

// Hdr.Signature: "PEI SERV".
constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ULL;

struct EFI_PEI_SERVICES;

// Adds a HOB of Type and Length bytes (header included) to the list; *Hob is
// the new HOB, its generic header filled in.
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length,
                                               VOID **Hob);
// *Memory is the first of Pages pages of MemoryType in permanent memory.
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_PAGES)(const EFI_PEI_SERVICES **PeiServices, UINT32 MemoryType, UINTN Pages,
                                                   EFI_PHYSICAL_ADDRESS *Memory);
// *HobList is the list's first HOB, the handoff HOB.
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(const EFI_PEI_SERVICES **PeiServices, VOID **HobList);
// *SectionData is the data of FileHandle's first section of SectionType,
// after its header.
typedef EFI_STATUS(EFIAPI *EFI_PEI_FFS_FIND_SECTION_DATA)(const EFI_PEI_SERVICES **PeiServices,
                                                          EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle,
                                                          VOID **SectionData);

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *InstallPpi;
  VOID *ReInstallPpi;
  VOID *LocatePpi;
  VOID *NotifyPpi;
  VOID *GetBootMode;
  VOID *SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  VOID *FfsFindNextVolume;
  VOID *FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA FfsFindSectionData;
  VOID *InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES AllocatePages;
  VOID *AllocatePool;
  VOID *CopyMem;
  VOID *SetMem;
  VOID *ReportStatusCode;
  VOID *ResetSystem;
  VOID *CpuIo;
  VOID *PciCfg;
  VOID *FfsFindFileByName;
  VOID *FfsGetFileInfo;
  VOID *FfsGetVolumeInfo;
  VOID *RegisterForShadow;
  VOID *FindSectionData3;
  VOID *FfsGetFileInfo2;
  VOID *ResetSystem2;
  VOID *FreePages;
};

// After the 24-byte header, one pointer per service.
constexpr UINTN kPeiServiceSlot = sizeof(VOID *);
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 24, "InstallPpi after the header");
static_assert(offsetof(EFI_PEI_SERVICES, GetHobList) == 24 + 6 * kPeiServiceSlot, "GetHobList is the 7th service");
static_assert(offsetof(EFI_PEI_SERVICES, CreateHob) == 24 + 7 * kPeiServiceSlot, "CreateHob is the 8th service");
static_assert(offsetof(EFI_PEI_SERVICES, FfsFindSectionData) == 24 + 10 * kPeiServiceSlot,
              "FfsFindSectionData is the 11th service");
static_assert(offsetof(EFI_PEI_SERVICES, AllocatePages) == 24 + 12 * kPeiServiceSlot,
              "AllocatePages is the 13th service");
static_assert(sizeof(EFI_PEI_SERVICES) == 24 + 28 * kPeiServiceSlot, "28 services, FreePages the last");

// A PEIM's entry point.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

#endif  // FIRMWARE_PEI_SERVICES_H_
