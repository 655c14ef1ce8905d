#include "harness/app/LinuxBoot.h"

#include "harness/app/BootVolume.h"
#include "harness/app/RunMode.h"
#include "harness/uefi/Console.h"

namespace {

constexpr UINTN kMaxCommandLine = 512;
constexpr UINTN kMaxDevicePath = 1024;

const EFI_GUID mLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
const EFI_GUID mDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const char16_t mKernelPath[] = u"\\mtrr-run\\vmlinuz";

char mCommandLine[kMaxCommandLine + 1];
CHAR16 mLoadOptions[kMaxCommandLine + 1];
alignas(8) UINT8 mKernelDevicePath[kMaxDevicePath];

VOID SetNode(EFI_DEVICE_PATH_PROTOCOL *Node, UINT8 Type, UINT8 SubType, UINTN Length) {
  Node->Type = Type;
  Node->SubType = SubType;
  Node->Length[0] = static_cast<UINT8>(Length & 0xFF);
  Node->Length[1] = static_cast<UINT8>(Length >> 8);
}

// The volume's device path with a file-path node for the kernel after it,
// the form LoadImage reads a file from; nullptr when it does not fit.
EFI_DEVICE_PATH_PROTOCOL *KernelDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Volume) {
  UINTN VolumeLength = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Volume;
       !(Node->Type == END_DEVICE_PATH_TYPE && Node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE);
       Node = NextDevicePathNode(Node)) {
    if (DevicePathNodeLength(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return nullptr;
    }
    VolumeLength += DevicePathNodeLength(Node);
  }
  const UINTN FileNodeLength = sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(mKernelPath);
  if (VolumeLength + FileNodeLength + sizeof(EFI_DEVICE_PATH_PROTOCOL) > sizeof(mKernelDevicePath)) {
    return nullptr;
  }
  __builtin_memcpy(mKernelDevicePath, Volume, VolumeLength);
  auto *FileNode = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(mKernelDevicePath + VolumeLength);
  SetNode(FileNode, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, FileNodeLength);
  __builtin_memcpy(FileNode + 1, mKernelPath, sizeof(mKernelPath));
  SetNode(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(mKernelDevicePath + VolumeLength + FileNodeLength),
          END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(mKernelDevicePath);
}

VOID Failed(const char *What, EFI_STATUS Status) {
  Print(Line("linux: not started: ").add(What).add(" returned ").status(Status));
}

}  // namespace

VOID StartLinuxIfAsked(VOID) {
  UINTN Size = kMaxCommandLine;
  if (ReadBootFile(Wide(u"\\mtrr-run\\linux-cmdline"), mCommandLine, &Size) != EFI_SUCCESS) {
    return;
  }
  // One line of ASCII; the kernel's EFI stub reads LoadOptions as UCS-2.
  UINTN Length = 0;
  while (Length < Size && mCommandLine[Length] >= ' ' && mCommandLine[Length] < 0x7F) {
    mLoadOptions[Length] = static_cast<CHAR16>(static_cast<UINT8>(mCommandLine[Length]));
    Length++;
  }
  mCommandLine[Length] = '\0';
  mLoadOptions[Length] = 0;

  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Volume = nullptr;
  EFI_STATUS Status = mBootServices->HandleProtocol(mImageHandle, &mLoadedImageGuid, reinterpret_cast<VOID **>(&Self));
  if (Status == EFI_SUCCESS) {
    Status = mBootServices->HandleProtocol(Self->DeviceHandle, &mDevicePathGuid, reinterpret_cast<VOID **>(&Volume));
  }
  if (Status != EFI_SUCCESS) {
    Failed("the boot volume's device path", Status);
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = KernelDevicePath(Volume);
  if (Path == nullptr) {
    Print(Line("linux: not started: the boot volume's device path is malformed or longer than ").dec(kMaxDevicePath));
    return;
  }

  EFI_HANDLE Kernel = nullptr;
  Status = mBootServices->LoadImage(FALSE, mImageHandle, Path, nullptr, 0, &Kernel);
  if (Status != EFI_SUCCESS) {
    Failed("LoadImage of \\mtrr-run\\vmlinuz", Status);
    return;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = mBootServices->HandleProtocol(Kernel, &mLoadedImageGuid, reinterpret_cast<VOID **>(&Loaded));
  if (Status != EFI_SUCCESS) {
    Failed("the kernel's loaded-image protocol", Status);
    (void)mBootServices->UnloadImage(Kernel);
    return;
  }
  Loaded->LoadOptions = mLoadOptions;
  Loaded->LoadOptionsSize = static_cast<UINT32>((Length + 1) * sizeof(CHAR16));
  // The run's lines are complete; what follows is the kernel's.
  Print(RunWord(RunConsole::kFinished));
  Print(Line("linux: starting \\mtrr-run\\vmlinuz: ").add(mCommandLine));
  Status = mBootServices->StartImage(Kernel, nullptr, nullptr);
  Failed("StartImage of the kernel", Status);
}
