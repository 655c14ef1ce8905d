// What a publishing stage hands the driver: the firmware's HOB list with the
// settings HOB added. Freestanding, so that the host tests run it too.
#ifndef TESTS_FIRMWARE_APP_PUBLISHED_HOB_LIST_H_
#define TESTS_FIRMWARE_APP_PUBLISHED_HOB_LIST_H_

#include "driver/VariableMtrrSettings.h"
#include "firmware/FirmwareTables.h"

// Copies FirmwareList into Buffer (8-byte aligned, Capacity bytes) with a
// settings HOB carrying Settings right after the first (handoff) HOB, so that
// the driver meets it before any the firmware has; the copy's handoff HOB
// gets the address of the copy's end HOB. Null when the list does not fit or
// has a HOB shorter than its header; *Size gets the copy's length otherwise.
[[nodiscard]] const EFI_HOB_GENERIC_HEADER *CopyHobListWithSettings(const VOID *FirmwareList,
                                                                    const VARIABLE_MTRR_SETTINGS &Settings,
                                                                    UINT8 *Buffer, UINTN Capacity, UINTN *Size);

#endif  // TESTS_FIRMWARE_APP_PUBLISHED_HOB_LIST_H_
