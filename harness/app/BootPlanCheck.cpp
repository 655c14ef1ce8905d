/*
 * Verifies the variable MTRRs in two passes: first the raw registers against the planned record,
 * then the memory types they produce against the map. The second pass works out the type at the
 * addresses next to region boundaries in software, from the captured register values and the
 * processor description passed in, so it reads no MSR itself. Differences are printed as they are
 * found, and the verdict comes from the counts of both passes.
 */
#include "harness/app/BootPlanCheck.h"

#include "cpu/ArchitecturalMsr.h"
#include "cpu/MtrrMemoryType.h"
#include "harness/uefi/Console.h"

namespace {

constexpr UINT8 kUndefinedType = 0xFF;  // ranges of types the processor does not combine
constexpr UINTN kMaxFailuresShown = 8;

}  // namespace

// Below 1 MiB the fixed ranges rule when they are enabled; this is what the
// record decides.
UINT8 VariableRangeType(const VariableMtrrs &State, const BootPlanProcessor &Processor, UINT8 DefaultType,
                        UINT64 Address) {
  UINT8 Types[sizeof State.Base / sizeof State.Base[0]];
  UINTN Count = 0;
  for (UINT32 Range = 0; Range < Processor.Vcnt && Count < sizeof Types; Range++) {
    const UINT64 Mask = State.Mask[Range];
    // A range covers an address when both agree in every bit the mask sets. For a base of
    // 0xC0000000 and a 1 GiB mask, 0xD0000000 differs only in bit 28, which the mask leaves clear,
    // so it matches. PhysAddressMask keeps the base's type bits and the mask's valid bit out of
    // the comparison.
    if (MtrrMaskValid(Mask) && ((Address ^ State.Base[Range]) & Mask & Processor.PhysAddressMask) == 0) {
      Types[Count++] = MtrrBaseType(State.Base[Range]);
    }
  }
  if (Count == 0) {
    return DefaultType;
  }
  UINT8 Type = kUndefinedType;
  return CombineMtrrTypeList(Types, Count, &Type) ? Type : kUndefinedType;
}

// The registers hold the record, and on both sides of every boundary of the
// map they give the map's type (or UC where the fitted plan gave caching up).
bool CheckAgainstMap(const BootMemoryMap &Map, const BootPlanProcessor &Processor, const VariableMtrrs &After,
                     const VARIABLE_MTRR_SETTINGS &Settings, UINT8 DefaultType, bool Fitted) {
  UINTN Wrong = 0;
  for (UINT32 Range = 0; Range < Processor.Vcnt; Range++) {
    if (After.Base[Range] != Settings.PhysBase[Range] || After.Mask[Range] != Settings.PhysMask[Range]) {
      Print(Line("plan: check range ")
                .dec(Range)
                .add(" holds ")
                .hex(After.Base[Range])
                .add(" ")
                .hex(After.Mask[Range])
                .add(", the record ")
                .hex(Settings.PhysBase[Range])
                .add(" ")
                .hex(Settings.PhysMask[Range]));
      Wrong++;
    }
  }
  UINTN Sides = 0;
  UINTN Differ = 0;
  UINTN Uncached = 0;
  for (UINTN Index = 0; Index < Map.Count; Index++) {
    const UINT64 Boundaries[2] = {Map.Regions[Index].Base, Map.Regions[Index].Base + Map.Regions[Index].Length};
    for (const UINT64 Boundary : Boundaries) {
      for (UINTN Side = 0; Side < 2; Side++) {
        // Address 0 has nothing below it, and Boundary - 1 would wrap round; at AddressLimit and
        // beyond there is no map to compare with.
        if ((Side == 0 && Boundary == 0) || (Side == 1 && Boundary >= Map.AddressLimit)) {
          continue;
        }
        // A region at 0x80000000 of length 0x10000000 is probed at 0x7FFFFFFF, 0x80000000,
        // 0x8FFFFFFF and 0x90000000.
        const UINT64 Address = Side == 0 ? Boundary - 1 : Boundary;
        const UINT8 Want = BootMapType(Map, DefaultType, Address);
        const UINT8 Got = VariableRangeType(After, Processor, DefaultType, Address);
        Sides++;
        if (Got == Want) {
          continue;
        }
        if (Fitted && Got == MTRR_CACHE_UNCACHEABLE) {
          Uncached++;
          continue;
        }
        // Differ counts each mismatch, though only the first eight are printed.
        if (Differ++ < kMaxFailuresShown) {
          Print(Line("plan: check ")
                    .hex(Address)
                    .add(": the map says ")
                    .add(MemoryTypeName(Want))
                    .add(", the MTRRs give ")
                    .add(MemoryTypeName(Got)));
        }
      }
    }
  }
  Line Summary("plan: check ");
  Summary.dec(Sides).add(" addresses beside ").dec(Map.Count * 2).add(" region boundaries: ");
  Summary.dec(Sides - Uncached - Differ).add(" as the map");
  if (Fitted) {
    Summary.add(", ").dec(Uncached).add(" given up to UC by the fit");
  }
  Print(Summary.add(", ").dec(Differ).add(" otherwise"));
  // Addresses given up to UC do not fail the check; a register that differs from the record does,
  // even if the types all agree.
  const bool Passed = Wrong == 0 && Differ == 0;
  Print(Line(Passed ? "plan: check passed" : "plan: check failed"));
  return Passed;
}
