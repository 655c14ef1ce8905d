/*
 * The variable-range MTRR settings record: the payload of the GUID extension
 * HOB that an earlier boot stage publishes and the driver programs from.
 * Plain C as well as C++, so that the producing stage can include it.
 */
#ifndef DRIVER_VARIABLE_MTRR_SETTINGS_H_
#define DRIVER_VARIABLE_MTRR_SETTINGS_H_

#include <stddef.h>
#include <stdint.h>

/* {15C57AF9-1DB3-4CB7-812B-71C29BC38037}, as an EFI_GUID initializer. */
#define VARIABLE_MTRR_SETTINGS_GUID                                                \
  {                                                                                \
    0x15C57AF9, 0x1DB3, 0x4CB7, { 0x81, 0x2B, 0x71, 0xC2, 0x9B, 0xC3, 0x80, 0x37 } \
  }

/* Base and mask slots in the record. */
#define VARIABLE_MTRR_SETTINGS_SLOTS 20

/* Payload offsets: the bases follow the header word, the masks the bases. */
#define VARIABLE_MTRR_SETTINGS_BASE_OFFSET 8
#define VARIABLE_MTRR_SETTINGS_MASK_OFFSET 168

typedef struct {
  uint64_t HeaderWord;                             /* not read by the driver; producers write 0 */
  uint64_t PhysBase[VARIABLE_MTRR_SETTINGS_SLOTS]; /* IA32_MTRR_PHYSBASEn, as written */
  uint64_t PhysMask[VARIABLE_MTRR_SETTINGS_SLOTS]; /* IA32_MTRR_PHYSMASKn, as written */
} VARIABLE_MTRR_SETTINGS;

/* static_assert in C++, _Static_assert from C11, and before C11 an array
   type whose size is negative when the check fails. */
#ifdef __cplusplus
#define VARIABLE_MTRR_SETTINGS_ASSERT static_assert
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VARIABLE_MTRR_SETTINGS_ASSERT _Static_assert
#else
#define VARIABLE_MTRR_SETTINGS_ASSERT_NAME(Line) VariableMtrrSettingsCheck##Line
#define VARIABLE_MTRR_SETTINGS_ASSERT_AT(Line, Check) \
  typedef char VARIABLE_MTRR_SETTINGS_ASSERT_NAME(Line)[(Check) ? 1 : -1]
#define VARIABLE_MTRR_SETTINGS_ASSERT(Check, Message) VARIABLE_MTRR_SETTINGS_ASSERT_AT(__LINE__, Check)
#endif

VARIABLE_MTRR_SETTINGS_ASSERT(offsetof(VARIABLE_MTRR_SETTINGS, PhysBase) == VARIABLE_MTRR_SETTINGS_BASE_OFFSET,
                              "PhysBase at payload offset 8");
VARIABLE_MTRR_SETTINGS_ASSERT(offsetof(VARIABLE_MTRR_SETTINGS, PhysMask) == VARIABLE_MTRR_SETTINGS_MASK_OFFSET,
                              "PhysMask at payload offset 168");
VARIABLE_MTRR_SETTINGS_ASSERT(sizeof(VARIABLE_MTRR_SETTINGS) == 328, "the full record is 328 bytes");

#undef VARIABLE_MTRR_SETTINGS_ASSERT
#undef VARIABLE_MTRR_SETTINGS_ASSERT_AT
#undef VARIABLE_MTRR_SETTINGS_ASSERT_NAME

#endif /* DRIVER_VARIABLE_MTRR_SETTINGS_H_ */
