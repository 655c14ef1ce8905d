/*
 * Times the planner library on the maps of a file, exact and with Fit at 8
 * and at 20, for planner_bench's table of Fit against exact. Plain C, built
 * for x86-64 and for IA-32 (-m32), so that each architecture's ratio is
 * against its own exact time.
 *
 * Usage: planner_timing MAPS
 * MAPS: one map a line, "WIDTH DEFAULT COUNT" then COUNT times "BASE LENGTH
 * TYPE", in decimal. Prints one line a map: the median nanoseconds of a call
 * for exact, Fit at 8 and Fit at 20 (-1 where a call failed).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "planner/VariableMtrrPlanner.h"

#define MAX_REGIONS 256
#define BATCHES 9

static double Now(void) {
  struct timespec Time;
  clock_gettime(CLOCK_MONOTONIC, &Time);
  return (double)Time.tv_sec * 1e9 + (double)Time.tv_nsec;
}

static int Compare(const void *A, const void *B) {
  const double X = *(const double *)A;
  const double Y = *(const double *)B;
  return X < Y ? -1 : X > Y;
}

/* The median of BATCHES batches of calls, each batch at least a millisecond. */
static double Time(const VARIABLE_MTRR_PLAN_REGION *Regions, uintptr_t Count, uint8_t DefaultType, uint32_t Width,
                   uint32_t Budget, uint8_t Fit) {
  uintptr_t Size = 0;
  VARIABLE_MTRR_SETTINGS Settings;
  uint32_t Ranges = 0;
  uint64_t Lost = 0;
  if (PlanVariableMtrrs(Regions, Count, DefaultType, Width, Budget, Fit, NULL, &Size, &Settings, &Ranges, &Lost) !=
      VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL) {
    return -1;
  }
  void *Scratch = malloc(Size);
  uintptr_t Failed = 0;
  double PerCall[BATCHES];
  unsigned long Calls = 1;
  for (;;) {
    const double Start = Now();
    for (unsigned long Call = 0; Call < Calls; Call++) {
      uintptr_t Given = Size;
      const uintptr_t Status = PlanVariableMtrrs(Regions, Count, DefaultType, Width, Budget, Fit, Scratch, &Given,
                                                 &Settings, &Ranges, &Lost);
      Failed |= Status != VARIABLE_MTRR_PLAN_SUCCESS && Status != VARIABLE_MTRR_PLAN_OUT_OF_RESOURCES;
    }
    if (Now() - Start >= 1e6 || Calls >= (1UL << 20)) {
      break;
    }
    Calls *= 2;
  }
  for (unsigned Batch = 0; Batch < BATCHES; Batch++) {
    const double Start = Now();
    for (unsigned long Call = 0; Call < Calls; Call++) {
      uintptr_t Given = Size;
      const uintptr_t Status = PlanVariableMtrrs(Regions, Count, DefaultType, Width, Budget, Fit, Scratch, &Given,
                                                 &Settings, &Ranges, &Lost);
      Failed |= Status != VARIABLE_MTRR_PLAN_SUCCESS && Status != VARIABLE_MTRR_PLAN_OUT_OF_RESOURCES;
    }
    PerCall[Batch] = (Now() - Start) / (double)Calls;
  }
  free(Scratch);
  qsort(PerCall, BATCHES, sizeof PerCall[0], Compare);
  return Failed ? -1 : PerCall[BATCHES / 2];
}

int main(int Argc, char **Argv) {
  static VARIABLE_MTRR_PLAN_REGION Regions[MAX_REGIONS];
  FILE *In = Argc == 2 ? fopen(Argv[1], "r") : NULL;
  if (In == NULL) {
    fprintf(stderr, "usage: planner_timing MAPS\n");
    return 2;
  }
  unsigned Width = 0;
  unsigned DefaultType = 0;
  unsigned Count = 0;
  while (fscanf(In, "%u %u %u", &Width, &DefaultType, &Count) == 3 && Count <= MAX_REGIONS) {
    for (unsigned Index = 0; Index < Count; Index++) {
      unsigned long long Base = 0;
      unsigned long long Length = 0;
      unsigned Type = 0;
      if (fscanf(In, "%llu %llu %u", &Base, &Length, &Type) != 3) {
        fprintf(stderr, "planner_timing: a region cut short\n");
        return 2;
      }
      Regions[Index].Base = Base;
      Regions[Index].Length = Length;
      Regions[Index].Type = (uint8_t)Type;
    }
    printf("%.0f %.0f %.0f\n", Time(Regions, Count, (uint8_t)DefaultType, Width, VARIABLE_MTRR_SETTINGS_SLOTS, 0),
           Time(Regions, Count, (uint8_t)DefaultType, Width, 8, 1),
           Time(Regions, Count, (uint8_t)DefaultType, Width, 20, 1));
    fflush(stdout);
  }
  fclose(In);
  return 0;
}
