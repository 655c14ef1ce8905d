// The checks and their reporting: one "PASS" or "FAIL" line per check, "- "
// for information, a "scenario X: ..." line as each scenario starts, and the
// closing "N passed, N failed".
#ifndef TESTS_FIRMWARE_APP_CHECKS_H_
#define TESTS_FIRMWARE_APP_CHECKS_H_

#include "harness/app/ProcessorState.h"
#include "harness/uefi/Console.h"

VOID BeginScenario(const char *Scenario, const char *What);
VOID Check(bool Ok, const Line &What);
VOID Note(const Line &What);
VOID PrintSummary(VOID);
[[nodiscard]] UINTN ChecksFailed(VOID);

// Ranges below Changed must equal Expected, the rest Unchanged. One check;
// the first difference is spelled out.
VOID CheckRanges(const char *Scenario, const char *What, const VariableMtrrs &Actual, const VariableMtrrs &Expected,
                 UINT32 Changed, const VariableMtrrs &Unchanged);
VOID CheckOtherState(const char *Scenario, const OtherState &Before, const OtherState &After);

#endif  // TESTS_FIRMWARE_APP_CHECKS_H_
