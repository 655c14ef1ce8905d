/*
 * Plans a fixed series of maps and prints one line for each: the status, the
 * range count, the lost bytes and a hash of the record. Built for x86-64 and
 * for IA-32 (-m32), the two must print the same lines. Plain C: it includes
 * the planner's header as a C producer does.
 *
 * Usage: plan_differential [CASES]
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "planner/VariableMtrrPlanner.h"

static uint64_t mState = 17;

static uint64_t Next(void) { /* splitmix64 */
  uint64_t Z = (mState += 0x9E3779B97F4A7C15ULL);
  Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
  return Z ^ (Z >> 31);
}

static const uint8_t mTypes[] = {0, 1, 4, 5, 6};

#define MAX_REGIONS 80

int main(int Argc, char **Argv) {
  const unsigned long Cases = Argc > 1 ? strtoul(Argv[1], NULL, 10) : 4000;
  static VARIABLE_MTRR_PLAN_REGION Regions[MAX_REGIONS];
  for (unsigned long Case = 0; Case < Cases; Case++) {
    const uint32_t Width = 12 + (uint32_t)(Next() % 41);
    const uint64_t Top = 1ULL << Width;
    const uintptr_t Count = (uintptr_t)(Next() % (Case % 10 == 0 ? MAX_REGIONS : 12));
    const uint8_t DefaultType = mTypes[Next() % 5];
    const uint32_t Budget = (uint32_t)(Next() % 21);
    const uint8_t Fit = (uint8_t)(Next() % 2);
    for (uintptr_t Index = 0; Index < Count; Index++) {
      /* Starts on blocks of a random size, so that edges line up as in real maps. */
      const uint32_t Grain = 12 + (uint32_t)(Next() % (Width - 11));
      const uint64_t Start = ((Next() % 64) << Grain) & (Top - 1);
      uint64_t Length = (1 + Next() % 8) << (12 + Next() % (Grain - 11));
      if (Length > Top - Start) {
        Length = Top - Start;
      }
      Regions[Index].Base = Start;
      Regions[Index].Length = Length;
      Regions[Index].Type = mTypes[Next() % 5];
    }
    if (Count > 0 && Case % 97 == 0) {
      Regions[Count - 1].Base |= 0x800; /* an invalid one now and then */
    }

    uintptr_t Size = 0;
    VARIABLE_MTRR_SETTINGS Settings;
    uint32_t RangeCount = 0;
    uint64_t Lost = 0;
    uintptr_t Status =
        PlanVariableMtrrs(Regions, Count, DefaultType, Width, Budget, Fit, NULL, &Size, &Settings, &RangeCount, &Lost);
    void *Scratch = NULL;
    if (Status == VARIABLE_MTRR_PLAN_BUFFER_TOO_SMALL) {
      Scratch = malloc(Size);
      Status = PlanVariableMtrrs(Regions, Count, DefaultType, Width, Budget, Fit, Scratch, &Size, &Settings,
                                 &RangeCount, &Lost);
    }
    free(Scratch);
    uint64_t Hash = 0xCBF29CE484222325ULL; /* FNV-1a over the record's words */
    if (Status == VARIABLE_MTRR_PLAN_SUCCESS) {
      const uint64_t *Words = (const uint64_t *)&Settings;
      for (unsigned Word = 0; Word < sizeof Settings / 8; Word++) {
        Hash = (Hash ^ Words[Word]) * 0x100000001B3ULL;
      }
    } else {
      Lost = 0;
      RangeCount = Status == VARIABLE_MTRR_PLAN_OUT_OF_RESOURCES ? RangeCount : 0;
    }
    printf("%lu: width %u, %u regions, budget %u%s: %s%u, %u ranges, %llu lost, record %016llx\n", Case,
           (unsigned)Width, (unsigned)Count, (unsigned)Budget, Fit ? " fit" : "",
           (Status & VARIABLE_MTRR_PLAN_ERROR_BIT) ? "error " : "status ",
           (unsigned)(Status & ~VARIABLE_MTRR_PLAN_ERROR_BIT), (unsigned)RangeCount, (unsigned long long)Lost,
           (unsigned long long)Hash);
  }
  return 0;
}
