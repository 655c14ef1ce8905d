#include "harness/app/Dispatch.h"

#include "harness/app/BootVolume.h"

namespace {

const EFI_GUID mDxeServicesGuid = DXE_SERVICES_TABLE_GUID;
const EFI_GUID mLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;

// make-ffs writes one 4 KiB block for today's driver.
constexpr UINTN kMaxVolume = 64 * 1024;
alignas(8) UINT8 mVolume[kMaxVolume];

bool PathNamesFile(const EFI_DEVICE_PATH_PROTOCOL *Node, const EFI_GUID *FileName) {
  // A node shorter than its header would never advance: the path is malformed.
  while (Node != nullptr && Node->Type != END_DEVICE_PATH_TYPE && DevicePathNodeLength(Node) >= sizeof(*Node)) {
    if (Node->Type == MEDIA_DEVICE_PATH && Node->SubType == MEDIA_PIWG_FW_FILE_DP &&
        DevicePathNodeLength(Node) >= sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
      const auto *File = reinterpret_cast<const MEDIA_FW_VOL_FILEPATH_DEVICE_PATH *>(Node);
      EFI_GUID Name;
      __builtin_memcpy(&Name, &File->FvFileName, sizeof(Name));  // nodes are byte-aligned
      if (GuidsEqual(&Name, FileName)) {
        return true;
      }
    }
    Node = NextDevicePathNode(Node);
  }
  return false;
}

}  // namespace

EFI_STATUS ReadVolumeFile(const CHAR16 *Name, const VOID **Volume, UINTN *Size) {
  *Size = sizeof(mVolume);
  const EFI_STATUS Status = ReadBootFile(Name, mVolume, Size);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  if (*Size == 0) {
    return EFI_NOT_FOUND;
  }
  if (*Size >= sizeof(mVolume)) {
    return EFI_BUFFER_TOO_SMALL;
  }
  *Volume = mVolume;
  return EFI_SUCCESS;
}

DXE_SERVICES *LocateDxeServices(VOID) {
  VOID *Table = nullptr;
  if (FindConfigurationTable(&mDxeServicesGuid, &Table) != EFI_SUCCESS) {
    return nullptr;
  }
  auto *Services = static_cast<DXE_SERVICES *>(Table);
  return Services->Hdr.Signature == DXE_SERVICES_SIGNATURE ? Services : nullptr;
}

EFI_STATUS DispatchDriverVolume(const VOID *Volume, UINTN Size, VolumeDispatch *Result) {
  *Result = VolumeDispatch{EFI_NOT_READY, EFI_NOT_READY, nullptr};
  DXE_SERVICES *Services = LocateDxeServices();
  if (Services == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Whole pages: aligned for any volume alignment up to 4 KiB.
  EFI_PHYSICAL_ADDRESS Pages = 0;
  if (mBootServices->AllocatePages(AllocateAnyPages, EfiBootServicesData, (Size + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE,
                                   &Pages) != EFI_SUCCESS) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Copy = reinterpret_cast<VOID *>(Pages);  // NOLINT(performance-no-int-to-ptr): identity-mapped
  __builtin_memcpy(Copy, Volume, Size);
  Result->ProcessStatus = Services->ProcessFirmwareVolume(Copy, Size, &Result->VolumeHandle);
  Result->DispatchStatus = Services->Dispatch();
  return EFI_SUCCESS;
}

EFI_STATUS VolumeDispatchStatus(const VolumeDispatch &Volume) {
  return EFI_ERROR(Volume.ProcessStatus) ? Volume.ProcessStatus : Volume.DispatchStatus;
}

UINTN FindImagesFromFile(const EFI_GUID *FileName, EFI_HANDLE *Image, EFI_LOADED_IMAGE_PROTOCOL **LoadedImage) {
  *Image = nullptr;
  *LoadedImage = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (mBootServices->LocateHandleBuffer(ByProtocol, &mLoadedImageGuid, nullptr, &Count, &Handles) != EFI_SUCCESS) {
    return 0;
  }
  UINTN Found = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Each = nullptr;
    if (mBootServices->HandleProtocol(Handles[Index], &mLoadedImageGuid, reinterpret_cast<VOID **>(&Each)) ==
            EFI_SUCCESS &&
        PathNamesFile(Each->FilePath, FileName)) {
      Found++;
      *Image = Handles[Index];
      *LoadedImage = Each;
    }
  }
  (void)mBootServices->FreePool(Handles);
  return Found;
}
