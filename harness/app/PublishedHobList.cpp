/*
 * Builds a HOB list in the caller's buffer from the firmware's list and one settings record. A
 * Copy tracks how much of the buffer is used, and CopyHob and AddHob each append at that point.
 * The first step that fails stops those after it through Fits, and the caller gets null.
 */
#include "harness/app/PublishedHobList.h"

#include "tests/support/HobListBuilder.h"

namespace {

struct Copy {
  UINT8 *Buffer;
  UINTN Capacity;
  UINTN Used;
};

[[nodiscard]] bool CopyHob(const EFI_HOB_GENERIC_HEADER **Hob, Copy *Out) {
  const UINT16 Length = (*Hob)->HobLength;
  // A length of 0 would never advance through the list. Subtracting on the right avoids overflow,
  // as Used never exceeds Capacity here: with 100 bytes and 90 used, a 16-byte HOB is refused.
  if (Length < sizeof(EFI_HOB_GENERIC_HEADER) || Length > Out->Capacity - Out->Used) {
    return false;
  }
  __builtin_memcpy(Out->Buffer + Out->Used, *Hob, Length);
  Out->Used += Length;
  *Hob = NextHob(*Hob);
  return true;
}

// The settings HOB, or the end of the list when Settings is null.
[[nodiscard]] bool AddHob(const VARIABLE_MTRR_SETTINGS *Settings, Copy *Out) {
  HobListBuilder Builder(Out->Buffer + Out->Used, Out->Capacity - Out->Used);
  if (Settings != nullptr) {
    Builder.addGuidHob(kSettingsGuid, Settings, sizeof(*Settings));
  } else {
    Builder.addEnd();
  }
  Out->Used += Builder.size();
  return !Builder.overflowed();
}

}  // namespace

const EFI_HOB_GENERIC_HEADER *CopyHobListWithSettings(const VOID *FirmwareList, const VARIABLE_MTRR_SETTINGS &Settings,
                                                      UINT8 *Buffer, UINTN Capacity, UINTN *Size) {
  const auto *Hob = static_cast<const EFI_HOB_GENERIC_HEADER *>(FirmwareList);
  Copy Out = {Buffer, Capacity, 0};
  // A list holding nothing but its end HOB has no first HOB to copy, so the settings HOB then
  // leads.
  bool Fits = Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || CopyHob(&Hob, &Out);
  Fits = Fits && AddHob(&Settings, &Out);
  while (Fits && Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    Fits = CopyHob(&Hob, &Out);
  }
  Fits = Fits && AddHob(nullptr, &Out);
  if (!Fits) {
    return nullptr;
  }
  auto *List = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Buffer);
  if (List->HobType == EFI_HOB_TYPE_HANDOFF) {
    // The copied field still points into the firmware's list. The end HOB is a bare header and the
    // last thing written, so it starts one header's length before Used.
    reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(List)->EfiEndOfHobList =
        reinterpret_cast<UINT64>(Buffer + Out.Used - sizeof(EFI_HOB_GENERIC_HEADER));
  }
  *Size = Out.Used;
  return List;
}
