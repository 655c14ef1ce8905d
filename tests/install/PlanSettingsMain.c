/*
 * Runs docs/planning.md's PlanSettings at a few widths and VCNTs and prints
 * each record: linked once with an installed archive and once with the host
 * build's planner, the two must print the same lines.
 */
#include <stdint.h>
#include <stdio.h>

#include "planner/VariableMtrrPlanner.h"

uintptr_t PlanSettings(uint32_t PhysAddressBits, uint32_t Vcnt, VARIABLE_MTRR_SETTINGS *Settings, uint32_t *RangeCount,
                       uint64_t *LostBytes);

int main(void) {
  static const uint32_t Widths[] = {39, 46, 52};
  static const uint32_t Vcnts[] = {2, 3, 8, 20};
  for (unsigned W = 0; W < sizeof Widths / sizeof Widths[0]; W++) {
    for (unsigned V = 0; V < sizeof Vcnts / sizeof Vcnts[0]; V++) {
      VARIABLE_MTRR_SETTINGS Settings;
      uint32_t RangeCount = 0;
      uint64_t LostBytes = 0;
      const uintptr_t Status = PlanSettings(Widths[W], Vcnts[V], &Settings, &RangeCount, &LostBytes);
      printf("bits %u vcnt %u: status %s, %u ranges, %llu bytes lost", (unsigned)Widths[W], (unsigned)Vcnts[V],
             Status == VARIABLE_MTRR_PLAN_SUCCESS ? "success" : "error", (unsigned)RangeCount,
             (unsigned long long)LostBytes);
      for (uint32_t I = 0; Status == VARIABLE_MTRR_PLAN_SUCCESS && I < RangeCount; I++) {
        printf(" %llx/%llx", (unsigned long long)Settings.PhysBase[I], (unsigned long long)Settings.PhysMask[I]);
      }
      printf("\n");
    }
  }
  return 0;
}
