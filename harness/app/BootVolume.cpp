/*
 * Reads and writes whole files on the volume the application came from. Both operations open the
 * volume's root afresh through OpenRoot, which depends on mImageHandle being set beforehand, and
 * close it again before returning.
 */
#include "harness/app/BootVolume.h"

EFI_HANDLE mImageHandle = nullptr;

namespace {

const EFI_GUID mLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID mSimpleFileSystemGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;

// Goes from the image handle to the device it was loaded from, then to that device's file system.
// Each step needs the one before, so the first failure is returned. On success the caller owns
// Root and must close it.
EFI_STATUS OpenRoot(EFI_FILE_PROTOCOL **Root) {
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  EFI_STATUS Status = mBootServices->HandleProtocol(mImageHandle, &mLoadedImageGuid, reinterpret_cast<VOID **>(&Self));
  if (Status == EFI_SUCCESS) {
    Status =
        mBootServices->HandleProtocol(Self->DeviceHandle, &mSimpleFileSystemGuid, reinterpret_cast<VOID **>(&Volume));
  }
  if (Status == EFI_SUCCESS) {
    Status = Volume->OpenVolume(Volume, Root);
  }
  return Status;
}

}  // namespace

EFI_STATUS ReadBootFile(const CHAR16 *Name, VOID *Buffer, UINTN *Size) {
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = OpenRoot(&Root);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  Status = Root->Open(Root, &File, Name, EFI_FILE_MODE_READ, 0);
  if (Status == EFI_SUCCESS) {
    Status = File->Read(File, Size, Buffer);
    (void)File->Close(File);
  }
  (void)Root->Close(Root);
  return Status;
}

EFI_STATUS WriteBootFile(const CHAR16 *Name, const VOID *Buffer, UINTN Size) {
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = OpenRoot(&Root);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  constexpr UINT64 kMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;
  EFI_FILE_PROTOCOL *File = nullptr;
  // An older file is deleted first: a write over it would keep its tail.
  if (Root->Open(Root, &File, Name, kMode, 0) == EFI_SUCCESS) {
    (void)File->Delete(File);
  }
  // Delete closes the handle as well, so the file has to be opened again, which creates it empty.
  Status = Root->Open(Root, &File, Name, kMode, 0);
  if (Status == EFI_SUCCESS) {
    UINTN Written = Size;
    Status = File->Write(File, &Written, Buffer);
    // Write puts the count actually written in Written; a short count is reported as a full
    // volume.
    if (Status == EFI_SUCCESS && Written != Size) {
      Status = EFI_VOLUME_FULL;
    }
    const EFI_STATUS Flushed = File->Flush(File);
    // The flush is tried even after a failed write, but the earlier error is the one kept.
    Status = Status == EFI_SUCCESS ? Flushed : Status;
    (void)File->Close(File);
  }
  (void)Root->Close(Root);
  return Status;
}
