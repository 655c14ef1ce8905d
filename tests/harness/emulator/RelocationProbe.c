/*
 * A tiny boot-service driver that holds absolute addresses: a table of
 * pointers in its data section, which the linker records as DIR64 base
 * relocations. The entry point returns *Table[ImageHandle], so it gives the
 * right value only when the loader applied the relocations.
 */
#include <stdint.h>

static const uint64_t Values[3] = {0x1111111111111111ULL, 0x2222222222222222ULL, 0x3333333333333333ULL};

/* volatile: the loads must read the table, not be folded into RIP-relative ones. */
static const uint64_t *volatile Table[3] = {&Values[0], &Values[1], &Values[2]};

uint64_t RelocationProbeEntry(void *ImageHandle, void *SystemTable) {
  (void)SystemTable;
  const uintptr_t Index = (uintptr_t)ImageHandle;
  return Index < 3 ? *Table[Index] : 0;
}
