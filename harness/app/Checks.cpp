/*
 * Counts and prints test results. Verdicts go through Check, which updates the running totals that
 * PrintSummary and ChecksFailed later report; notes only print and leave the totals alone. The
 * comparison helpers reduce many registers to a single verdict and add a note with the values when
 * they differ.
 */
#include "harness/app/Checks.h"

namespace {

UINTN mPassed = 0;
UINTN mFailed = 0;

}  // namespace

VOID BeginScenario(const char *Scenario, const char *What) {
  Print(Line("scenario ").add(Scenario).add(": ").add(What));
}

VOID Check(bool Ok, const Line &What) {
  (Ok ? mPassed : mFailed)++;
  Print(Line(Ok ? "PASS " : "FAIL ").add(What));
}

VOID Note(const Line &What) { Print(Line("- ").add(What)); }

VOID PrintSummary(VOID) { Print(Line().dec(mPassed).add(" passed, ").dec(mFailed).add(" failed")); }

UINTN ChecksFailed(VOID) { return mFailed; }

VOID CheckRanges(const char *Scenario, const char *What, const VariableMtrrs &Actual, const VariableMtrrs &Expected,
                 UINT32 Changed, const VariableMtrrs &Unchanged) {
  for (UINT32 Range = 0; Range < mVcnt; Range++) {
    // With Changed at 2 on a processor with 8 ranges, ranges 0 and 1 are held to Expected and
    // ranges 2 to 7 to Unchanged.
    const VariableMtrrs &Want = Range < Changed ? Expected : Unchanged;
    if (Actual.Base[Range] != Want.Base[Range] || Actual.Mask[Range] != Want.Mask[Range]) {
      Check(false, Line(Scenario).add(": ").add(What));
      Note(Line("range ")
               .dec(Range)
               .add(": base ")
               .hex(Actual.Base[Range])
               .add(" mask ")
               .hex(Actual.Mask[Range])
               .add(", expected base ")
               .hex(Want.Base[Range])
               .add(" mask ")
               .hex(Want.Mask[Range]));
      // Stopping here keeps this to one counted check, however many ranges differ.
      return;
    }
  }
  Check(true, Line(Scenario).add(": ").add(What));
}

VOID CheckOtherState(const char *Scenario, const OtherState &Before, const OtherState &After) {
  bool Fixed = true;
  for (UINTN Index = 0; Index < kFixedRangeMsrs; Index++) {
    Fixed = Fixed && Before.Fixed[Index] == After.Fixed[Index];
  }
  // The default type register, the fixed ranges and CR0 share one verdict, so a change in any of
  // them counts as a single failure.
  Check(Before.DefType == After.DefType && Fixed && Before.Cr0 == After.Cr0,
        Line(Scenario)
            .add(": IA32_MTRR_DEF_TYPE ")
            .hex(After.DefType)
            .add(", the fixed-range MTRRs and CR0 ")
            .hex(After.Cr0)
            .add(" unchanged"));
  if (Before.DefType != After.DefType || Before.Cr0 != After.Cr0) {
    Note(Line("before: IA32_MTRR_DEF_TYPE ").hex(Before.DefType).add(", CR0 ").hex(Before.Cr0));
  }
}
