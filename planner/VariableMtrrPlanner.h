/*
 * The exact variable-range MTRR planner, for the stage that publishes the
 * settings record: from a memory map to the fewest ranges that give it, or
 * with a budget too small for that, the ranges that give up caching on the
 * fewest bytes. Freestanding: no library, no heap; the caller gives the
 * scratch memory. Plain C as well as C++, for IA-32 and x86-64 producers.
 */
#ifndef PLANNER_VARIABLE_MTRR_PLANNER_H_
#define PLANNER_VARIABLE_MTRR_PLANNER_H_

#include <stdint.h>

#include "driver/VariableMtrrSettings.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One region of the map. A later region wins where regions overlap. */
typedef struct {
  uint64_t Base;   /* 4 KiB aligned */
  uint64_t Length; /* a non-zero multiple of 4 KiB */
  uint8_t Type;    /* 0 UC, 1 WC, 4 WT, 5 WP, 6 WB */
} VARIABLE_MTRR_PLAN_REGION;

/* Statuses, encoded as EFI_STATUS at the width of uintptr_t. */
#define VARIABLE_MTRR_PLAN_ERROR_BIT ((uintptr_t)1 << (sizeof(uintptr_t) * 8 - 1))
#define VARIABLE_MTRR_PLAN_SUCCESS ((uintptr_t)0)
#define VARIABLE_MTRR_PLAN_INVALID_PARAMETER (VARIABLE_MTRR_PLAN_ERROR_BIT | 2)
#define VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL (VARIABLE_MTRR_PLAN_ERROR_BIT | 5)
#define VARIABLE_MTRR_PLAN_OUT_OF_RESOURCES (VARIABLE_MTRR_PLAN_ERROR_BIT | 9)

/* A status the caller must look at: [[nodiscard]] in C++17, GCC's and
   clang's warn_unused_result in C. */
#if defined(__cplusplus) && __cplusplus >= 201703L
#define VARIABLE_MTRR_PLAN_NODISCARD [[nodiscard]]
#elif defined(__GNUC__)
#define VARIABLE_MTRR_PLAN_NODISCARD __attribute__((warn_unused_result))
#else
#define VARIABLE_MTRR_PLAN_NODISCARD
#endif

/* The widths and budgets the planner takes. */
#define VARIABLE_MTRR_PLAN_MIN_PHYS_ADDRESS_BITS 12
#define VARIABLE_MTRR_PLAN_MAX_PHYS_ADDRESS_BITS 52
#define VARIABLE_MTRR_PLAN_MAX_RANGE_BUDGET VARIABLE_MTRR_SETTINGS_SLOTS

/*
 * Plans the map the regions paint over DefaultType on [0, 2^PhysAddressBits).
 *
 * PhysAddressBits is the processor's width: CPUID 0x80000008 EAX bits 7:0,
 * or 36 where that leaf is missing. DefaultType is the type the caller puts
 * in IA32_MTRR_DEF_TYPE: the record has no field for it and the driver leaves
 * that register alone. Where the fixed-range MTRRs are enabled they alone
 * decide below 1 MiB: give [0, 1 MiB) the type at 1 MiB, so that no range is
 * spent there.
 *
 * Scratch is *ScratchSize bytes, any alignment. The bytes needed depend on
 * RegionCount, PhysAddressBits, RangeBudget and Fit alone: with fewer (a
 * null Scratch and 0 ask for it), BUFFER_TOO_SMALL sets *ScratchSize to them.
 * Such a size query needs no regions: Regions may then be null.
 *
 * On success Settings holds *RangeCount ranges in slots from 0, in address
 * order with an enclosing range before the ranges inside it, each valid and
 * masked for PhysAddressBits; every other slot and HeaderWord are 0. Without
 * Fit they give the map exactly in the fewest ranges of contiguous masks
 * (aligned blocks; a mask with holes may need fewer, and is never used).
 * With Fit, when that needs more than RangeBudget, they make cacheable memory
 * UC (never the other way) on the fewest bytes, then in the fewest ranges;
 * *LostBytes (LostBytes may be null) says how many, WC memory made UC
 * included, 0 otherwise. Of equally good plans, the one giving the fewest
 * ranges to the lower half of each block is taken.
 *
 * INVALID_PARAMETER: a null required pointer, a region unaligned, empty, of
 * an unknown type or past 2^PhysAddressBits, a width or budget out of range,
 * Regions, Settings or an out-parameter sharing a byte with the scratch.
 * OUT_OF_RESOURCES: the map needs more than RangeBudget ranges and Fit is 0,
 * or even Fit cannot help (its UC memory alone needs more); *RangeCount is
 * the fewest ranges the map needs exactly.
 *
 * Nothing outside Scratch and the out-parameters is written, and nothing is
 * kept between calls: calls with their own scratch may run at the same time.
 */
VARIABLE_MTRR_PLAN_NODISCARD uintptr_t PlanVariableMtrrs(const VARIABLE_MTRR_PLAN_REGION *Regions,
                                                         uintptr_t RegionCount, uint8_t DefaultType,
                                                         uint32_t PhysAddressBits, uint32_t RangeBudget, uint8_t Fit,
                                                         void *Scratch, uintptr_t *ScratchSize,
                                                         VARIABLE_MTRR_SETTINGS *Settings, uint32_t *RangeCount,
                                                         uint64_t *LostBytes);

/*
 * The exact plan as a list of any length, for hosts that plan maps needing
 * more ranges than a record holds: Ranges[0 .. *RangeCount - 1] as aligned
 * blocks (Base, Length, Type), in PlanVariableMtrrs's order. *RangeCount is
 * the capacity of Ranges on entry and the count on return; a capacity below
 * it gives BUFFER_TOO_SMALL with the count set and Ranges untouched. The
 * scratch, the size query and the refusals are those of PlanVariableMtrrs
 * without Fit, Ranges and RangeCount its out-parameters.
 */
VARIABLE_MTRR_PLAN_NODISCARD uintptr_t PlanVariableMtrrRanges(const VARIABLE_MTRR_PLAN_REGION *Regions,
                                                              uintptr_t RegionCount, uint8_t DefaultType,
                                                              uint32_t PhysAddressBits, void *Scratch,
                                                              uintptr_t *ScratchSize, VARIABLE_MTRR_PLAN_REGION *Ranges,
                                                              uintptr_t *RangeCount);

#ifdef __cplusplus
}
#endif

#endif /* PLANNER_VARIABLE_MTRR_PLANNER_H_ */
