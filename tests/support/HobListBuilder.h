// Builds HOB lists and system tables in memory for every test layer: the unit
// tests, the emulated processor's image runner, the fuzzer and the UEFI test
// application. Freestanding: no library calls, no allocation.
#ifndef TESTS_SUPPORT_HOB_LIST_BUILDER_H_
#define TESTS_SUPPORT_HOB_LIST_BUILDER_H_

#include "firmware/FirmwareTables.h"

// Appends HOBs to a caller's buffer, which must be 8-byte aligned. A HOB that
// does not fit is not written and marks the builder as overflowed.
class HobListBuilder {
 public:
  HobListBuilder(VOID *buffer, UINTN capacity) : buffer_(static_cast<UINT8 *>(buffer)), capacity_(capacity) {}

  // A HOB of any type whose body (after the 8-byte header) is zero.
  HobListBuilder &addHob(UINT16 type, UINT16 length);
  // A GUID extension HOB of HobLength 24 + payloadSize.
  HobListBuilder &addGuidHob(const EFI_GUID &name, const VOID *payload, UINT16 payloadSize);
  // A resource descriptor HOB of HobLength 48, its owner GUID zero.
  HobListBuilder &addResourceDescriptor(UINT32 resourceType, UINT32 attributes, UINT64 start, UINT64 length);
  // The handoff HOB, whose EfiEndOfHobList addEnd then sets to the end HOB
  // it adds, as the PEI core keeps it.
  HobListBuilder &addHandoff();
  HobListBuilder &addEnd();

  const EFI_HOB_GENERIC_HEADER *list() const { return reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(buffer_); }
  // The HOB that starts offset bytes into the list.
  const EFI_HOB_GENERIC_HEADER *at(UINTN offset) const {
    return reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(buffer_ + offset);
  }
  UINTN size() const { return used_; }
  bool overflowed() const { return overflowed_; }

 private:
  UINT8 *reserve(UINTN length);

  UINT8 *buffer_;
  UINTN capacity_;
  UINTN used_ = 0;
  bool overflowed_ = false;
  EFI_HOB_HANDOFF_INFO_TABLE *handoff_ = nullptr;
};

// A system table with a configuration table of its own.
struct SystemTableFixture {
  static constexpr UINTN kMaxEntries = 16;

  EFI_SYSTEM_TABLE systemTable{};
  EFI_CONFIGURATION_TABLE entries[kMaxEntries]{};

  SystemTableFixture() { systemTable.ConfigurationTable = entries; }
  SystemTableFixture(const SystemTableFixture &) = delete;
  SystemTableFixture &operator=(const SystemTableFixture &) = delete;

  // Appends an entry; returns false when the table is full.
  bool addTable(const EFI_GUID &guid, VOID *table);
  bool addHobList(const EFI_HOB_GENERIC_HEADER *hobList);
};

extern const EFI_GUID kHobListGuid;
extern const EFI_GUID kSettingsGuid;

#endif  // TESTS_SUPPORT_HOB_LIST_BUILDER_H_
