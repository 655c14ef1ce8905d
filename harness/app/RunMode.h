// `make run`'s mode: one dispatch of the driver on the payload in
// \mtrr-run\settings.bin, with the processor's state before and after as
// "run: " lines (tools/record/ConsoleLines.h) that harness/scripts/run.sh reads.
#ifndef TESTS_FIRMWARE_APP_RUN_MODE_H_
#define TESTS_FIRMWARE_APP_RUN_MODE_H_

#include "firmware/UefiTypes.h"
#include "harness/uefi/Console.h"
#include "tools/record/ConsoleLines.h"

struct VariableMtrrs;

// Reads \mtrr-run\settings.bin; false when there is none (the scenarios run).
[[nodiscard]] bool RunModeRequested(VOID);
// Needs InitializeProcessorState and SelectDriverImage.
VOID RunSettingsFile(VOID);

// "run: KEY " with its fields to follow, and "run: KEY" alone
// (tools/record/ConsoleLines.h names the keys).
inline Line RunLine(const char *Key) { return Line(RunConsole::kPrefix).add(Key).add(" "); }
inline Line RunWord(const char *Key) { return Line(RunConsole::kPrefix).add(Key); }

// "run: When I BASE MASK", one line per variable range of State.
VOID PrintRunRanges(const char *When, const VariableMtrrs &State);

#endif  // TESTS_FIRMWARE_APP_RUN_MODE_H_
