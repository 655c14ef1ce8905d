#include "harness/app/DriverImage.h"

#include "harness/app/BootVolume.h"
#include "harness/uefi/Console.h"
#include "tests/support/HobListBuilder.h"

// The driver image, embedded at build time (EmbeddedDriver.cpp).
extern "C" const UINT8 EmbeddedDriverImage[];
extern "C" const UINT8 EmbeddedDriverImageEnd[];

namespace {

alignas(8) UINT8 mHobBuffer[4096];
alignas(8) UINT8 mVolumeImage[256 * 1024];
UINTN mVolumeImageSize = 0;

EFI_STATUS LoadFromBuffer(const UINT8 *Image, UINTN Size, EFI_HANDLE *Child) {
  *Child = nullptr;
  return mBootServices->LoadImage(FALSE, mImageHandle, nullptr, const_cast<UINT8 *>(Image), Size, Child);
}

UINTN EmbeddedSize() { return static_cast<UINTN>(EmbeddedDriverImageEnd - EmbeddedDriverImage); }

}  // namespace

VOID SelectDriverImage(VOID) {
  UINTN Size = sizeof(mVolumeImage);
  const EFI_STATUS Status = ReadBootFile(Wide(u"\\mtrr-run\\driver.efi"), mVolumeImage, &Size);
  mVolumeImageSize = Status == EFI_SUCCESS && Size < sizeof(mVolumeImage) ? Size : 0;
  if (mVolumeImageSize != 0) {
    Print(Line("- driver image: \\mtrr-run\\driver.efi from the boot volume, ").dec(mVolumeImageSize).add(" bytes"));
  } else {
    Print(Line("- driver image: the embedded one, ").dec(EmbeddedSize()).add(" bytes"));
  }
}

bool DriverImageFromVolume(VOID) { return mVolumeImageSize != 0; }

UINTN DriverImageSize(VOID) { return mVolumeImageSize != 0 ? mVolumeImageSize : EmbeddedSize(); }

EFI_STATUS LoadDriver(EFI_HANDLE *Child) {
  if (mVolumeImageSize != 0) {
    return LoadFromBuffer(mVolumeImage, mVolumeImageSize, Child);
  }
  return LoadEmbeddedDriver(Child);
}

EFI_STATUS LoadEmbeddedDriver(EFI_HANDLE *Child) { return LoadFromBuffer(EmbeddedDriverImage, EmbeddedSize(), Child); }

VOID *HobListEntry(VOID) {
  VOID *Table = nullptr;
  (void)FindConfigurationTable(&kHobListGuid, &Table);
  return Table;
}

const EFI_HOB_GENERIC_HEADER *BuildHobList(const VOID *Payload, UINT16 PayloadSize) {
  HobListBuilder Builder(mHobBuffer, sizeof(mHobBuffer));
  Builder.addGuidHob(kSettingsGuid, Payload, PayloadSize).addEnd();
  return Builder.overflowed() ? nullptr : Builder.list();
}

UINT8 *HobBuffer(UINTN *Size) {
  *Size = sizeof(mHobBuffer);
  return mHobBuffer;
}
