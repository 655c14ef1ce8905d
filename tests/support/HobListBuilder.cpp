#include "tests/support/HobListBuilder.h"

#include "driver/VariableMtrrSettings.h"

const EFI_GUID kHobListGuid = EFI_HOB_LIST_GUID;
const EFI_GUID kSettingsGuid = VARIABLE_MTRR_SETTINGS_GUID;

UINT8 *HobListBuilder::reserve(UINTN length) {
  // used_ never exceeds capacity_, so this subtraction cannot wrap, whereas used_ + length could.
  if (overflowed_ || length > capacity_ - used_) {
    overflowed_ = true;
    return nullptr;
  }
  UINT8 *hob = buffer_ + used_;
  // Word stores while aligned: the fuzzer builds lists of HOBs up to 64 KiB.
  UINTN i = 0;
  if (reinterpret_cast<UINTN>(hob) % sizeof(UINT64) == 0) {
    for (; i + sizeof(UINT64) <= length; i += sizeof(UINT64)) {
      *reinterpret_cast<UINT64 *>(hob + i) = 0;
    }
  }
  // Clears the tail, or the whole block if hob is unaligned: 13 bytes from an aligned start leave
  // 5 for this loop.
  for (; i < length; i++) {
    hob[i] = 0;
  }
  used_ += length;
  return hob;
}

HobListBuilder &HobListBuilder::addHob(UINT16 type, UINT16 length) {
  if (UINT8 *hob = reserve(length)) {
    auto *header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(hob);
    header->HobType = type;
    header->HobLength = length;
  }
  return *this;
}

HobListBuilder &HobListBuilder::addGuidHob(const EFI_GUID &name, const VOID *payload, UINT16 payloadSize) {
  // Summed in UINTN, so a payload of 65535 gives 65559 instead of wrapping at 16 bits.
  const UINTN length = sizeof(EFI_HOB_GUID_TYPE) + payloadSize;
  if (length > MAX_HOB_LENGTH) {
    overflowed_ = true;
    return *this;
  }
  if (UINT8 *hob = reserve(length)) {
    auto *guidHob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(hob);
    guidHob->Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
    guidHob->Header.HobLength = static_cast<UINT16>(length);
    guidHob->Name = name;
    const auto *bytes = static_cast<const UINT8 *>(payload);
    // A null payload leaves the body as the zeros reserve wrote.
    for (UINTN i = 0; bytes != nullptr && i < payloadSize; i++) {
      hob[sizeof(EFI_HOB_GUID_TYPE) + i] = bytes[i];
    }
  }
  return *this;
}

HobListBuilder &HobListBuilder::addResourceDescriptor(UINT32 resourceType, UINT32 attributes, UINT64 start,
                                                      UINT64 length) {
  if (UINT8 *hob = reserve(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR))) {
    auto *resource = reinterpret_cast<EFI_HOB_RESOURCE_DESCRIPTOR *>(hob);
    resource->Header.HobType = EFI_HOB_TYPE_RESOURCE_DESCRIPTOR;
    resource->Header.HobLength = sizeof(EFI_HOB_RESOURCE_DESCRIPTOR);
    resource->ResourceType = resourceType;
    resource->ResourceAttribute = attributes;
    resource->PhysicalStart = start;
    resource->ResourceLength = length;
  }
  return *this;
}

HobListBuilder &HobListBuilder::addHandoff() {
  if (UINT8 *hob = reserve(sizeof(EFI_HOB_HANDOFF_INFO_TABLE))) {
    handoff_ = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(hob);
    handoff_->Header.HobType = EFI_HOB_TYPE_HANDOFF;
    handoff_->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  }
  return *this;
}

HobListBuilder &HobListBuilder::addEnd() {
  const UINTN end = used_;
  addHob(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  if (handoff_ != nullptr && !overflowed_) {
    handoff_->EfiEndOfHobList = reinterpret_cast<UINTN>(buffer_ + end);
  }
  return *this;
}

bool SystemTableFixture::addTable(const EFI_GUID &guid, VOID *table) {
  // The entry count doubles as the index of the next free slot.
  if (systemTable.NumberOfTableEntries == kMaxEntries) {
    return false;
  }
  entries[systemTable.NumberOfTableEntries].VendorGuid = guid;
  entries[systemTable.NumberOfTableEntries].VendorTable = table;
  systemTable.NumberOfTableEntries++;
  return true;
}

bool SystemTableFixture::addHobList(const EFI_HOB_GENERIC_HEADER *hobList) {
  // Only the pointer is stored, so the list must outlive any use of the table.
  return addTable(kHobListGuid, const_cast<EFI_HOB_GENERIC_HEADER *>(hobList));
}
