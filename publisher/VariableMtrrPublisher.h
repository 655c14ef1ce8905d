// What a platform's publishing stage does with the map (BootMemoryMap.h):
// the processor's range count as the record needs it, the sequence from the
// HOB list, the board's map and the firmware's MTRRs to the plan (exact
// within VCNT, else the fit that gives up the least caching), and the
// settings HOB. Freestanding, for IA-32 and x86-64, parameters only: the
// caller reads the processor and says each step in its own lines.
#ifndef PUBLISHER_VARIABLE_MTRR_PUBLISHER_H_
#define PUBLISHER_VARIABLE_MTRR_PUBLISHER_H_

#include "cpu/ArchitecturalMsr.h"
#include "cpu/Cpuid.h"
#include "publisher/BoardMap.h"
#include "publisher/BootMemoryMap.h"

// IA32_MTRRCAP's VCNT, capped at the record's slots.
[[nodiscard]] constexpr UINT32 VariableRangeCount(UINT64 Mtrrcap) {
  return RangesWithinSlots(Mtrrcap & MTRRCAP_VCNT_MASK);
}

struct PublisherPlan {
  VARIABLE_MTRR_SETTINGS Settings;
  UINT32 RangeCount;        // ranges in Settings; the exact plan's need when it failed
  UINT32 ExactRangeCount;   // the fewest ranges the map needs exactly
  UINT64 LostBytes;         // made UC by the fit
  bool Fitted;              // the exact plan needed more than VCNT
  uintptr_t ScratchNeeded;  // bytes of scratch the last planner call asked for
  uintptr_t ExactStatus;    // the exact plan's status
};

// Plans Map under DefaultType within Vcnt ranges (capped at the record's
// slots): the exact plan, or with OUT_OF_RESOURCES from it the Fit one.
// Scratch is ScratchSize bytes. Returns the planner's status: SUCCESS with
// Plan->Settings ready to publish, BUFFER_TOO_SMALL when the planner needs
// more scratch than given (Plan->ScratchNeeded), or the planner's refusal.
[[nodiscard]] uintptr_t PlanBootMap(const BootMemoryMap &Map, UINT8 DefaultType, UINT32 Vcnt, VOID *Scratch,
                                    uintptr_t ScratchSize, PublisherPlan *Plan);

// The scratch PlanBootMap may ask for with Map's regions within Vcnt: the
// larger of the exact plan's and Fit's, 0 when the planner refuses the query.
[[nodiscard]] uintptr_t BootMapScratchSize(const BootMemoryMap &Map, UINT32 Vcnt);

// The size of a planned range (the planner's masks are contiguous: the
// lowest mask bit within Bits), 2^Bits for a mask of none.
[[nodiscard]] UINT64 PlannedRangeSize(UINT64 PhysMask, UINT32 Bits);

// One planned range as the record's text form gives it: the base within the
// processor's width, the size, the type.
struct PlannedRange {
  UINT64 Base;
  UINT64 Size;
  UINT8 Type;
};
[[nodiscard]] PlannedRange PlannedRecordRange(const VARIABLE_MTRR_SETTINGS &Settings, UINT32 Range, UINT32 Bits);

// What PublishBootMap reads: the HOB list (HobListSize bytes of it, or 0 for
// the bytes its handoff HOB gives, as in PEI), the board's map (null: none),
// the processor's width, IA32_MTRRCAP and the firmware's MTRRs.
struct PublisherSources {
  const VOID *HobList;
  UINTN HobListSize;
  const VOID *BoardMap;
  UINTN BoardMapSize;
  UINT32 ReserveWithoutBoardMap;  // the ranges left free when there is no board map
  UINT32 PhysAddressBits;
  UINT64 Mtrrcap;
  const FirmwareMtrrs *Firmware;  // Vcnt capped at the record's slots
};

// The board's map as PublishBootMap found it.
enum PUBLISHER_BOARD_MAP { PublisherNoBoardMap, PublisherBoardMapUnread, PublisherBoardMapRead };

// What PublishBootMap tells its caller as it goes, so that each caller says
// it in its own lines; any member but Scratch may be null. Context is the
// caller's, passed back to each.
struct PublisherSink {
  VOID *Context;
  // The HOB walk, read or not (Walk.Fault).
  VOID (*Walked)(VOID *Context, const BootMapHobWalk &Walk);
  // The caller's own sources after the HOBs' (a DXE caller's devices).
  VOID (*AddSources)(VOID *Context, BootMemoryMap *Map);
  // The board's map; Added of its regions lie within the width.
  VOID (*BoardMapAdded)(VOID *Context, PUBLISHER_BOARD_MAP Found, const BootMemoryMap &Map, UINTN Added);
  // The regions made UC for the firmware's UC (KeepFirmwareUncached).
  VOID (*KeptUncached)(VOID *Context, UINTN Kept);
  // The fixed ranges left to themselves below 1M.
  VOID (*FixedRangesLeft)(VOID *Context, const BootMemoryMap &Map, UINT8 DefaultType);
  // The map as it is planned; false stops with PublisherMapRefused.
  bool (*Mapped)(VOID *Context, const BootMemoryMap &Map, UINT8 DefaultType);
  // The plan's budget: Ranges less the Reserve left free.
  VOID (*Budgeted)(VOID *Context, UINT32 Reserve, UINT32 Ranges, UINT32 Budget);
  // Scratch for the planner (Needed bytes, 0 when the planner refuses the
  // query); its size in *Size, or null for none.
  VOID *(*Scratch)(VOID *Context, uintptr_t Needed, uintptr_t *Size);
  // Right before the planner runs (a caller times it).
  VOID (*Planning)(VOID *Context);
};

enum PUBLISHER_OUTCOME {
  PublisherPlanned,          // Plan->Settings ready to publish
  PublisherHobListUnread,    // the walk's fault
  PublisherBoardMapRefused,  // the board's map does not read
  PublisherMapRefused,       // Sink.Mapped said no
  PublisherNoRangesLeft,     // the reserve leaves no range to plan with
  PublisherNoScratch,        // Sink.Scratch gave none
  PublisherPlanFailed,       // the planner's status in *Status
};

// The publishing sequence: the map from the HOBs (the low hole, the
// resource descriptors), the caller's sources, the board's map, the
// firmware's UC, the fixed ranges; then the plan within VCNT less the board
// map's reserve. Map is the caller's storage.
struct PublisherResult {
  UINT8 DefaultType;  // the firmware's
  UINT32 Budget;      // the ranges planned within
  uintptr_t Status;   // the planner's
  PublisherPlan Plan;
};
[[nodiscard]] PUBLISHER_OUTCOME PublishBootMap(const PublisherSources &Sources, const PublisherSink &Sink,
                                               BootMemoryMap *Map, PublisherResult *Result);

// The settings GUID HOB: its HobLength, and its name and payload written
// into a HOB of that length whose generic header is in place (as the PEI
// services' CreateHob leaves it).
constexpr UINT16 VARIABLE_MTRR_SETTINGS_HOB_LENGTH = sizeof(EFI_HOB_GUID_TYPE) + sizeof(VARIABLE_MTRR_SETTINGS);
static_assert(VARIABLE_MTRR_SETTINGS_HOB_LENGTH == 24 + 328, "the settings HOB is 352 bytes");
VOID FillSettingsHob(EFI_HOB_GUID_TYPE *Hob, const VARIABLE_MTRR_SETTINGS &Settings);

#endif  // PUBLISHER_VARIABLE_MTRR_PUBLISHER_H_
