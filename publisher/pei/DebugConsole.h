// Lines on the debug console, I/O port 0x402 (QEMU's -debugcon), for the
// PEIM. Without VARIABLE_MTRR_PEI_DEBUG_CONSOLE every call does nothing.
// Decimal without division: IA-32 has no 64-bit divide instruction to call.
#ifndef PUBLISHER_PEI_DEBUG_CONSOLE_H_
#define PUBLISHER_PEI_DEBUG_CONSOLE_H_

#include "firmware/UefiTypes.h"

constexpr UINT16 kDebugConsolePort = 0x402;
// What starts a line on firmware data that does not read, after the module's name.
constexpr char kDebugWarning[] = "warning: ";

// The forms the lines use, NUL-terminated in Text: "0x" and hex digits
// without leading zeros, decimal, and two lowercase hex digits a byte in
// memory order (Text holds 2 * Size + 1). Each returns Text.
constexpr UINTN kDebugNumberLength = 21;  // 20 decimal digits, or "0x" and 16, and the NUL
const char *FormatHex(UINT64 Value, char *Text);
const char *FormatDec(UINT64 Value, char *Text);
const char *FormatHexBytes(const VOID *Bytes, UINTN Size, char *Text);

VOID DebugText(const char *Text);
VOID DebugHex(UINT64 Value);  // 0x-prefixed, no leading zeros
VOID DebugDec(UINT64 Value);
VOID DebugHexBytes(const VOID *Bytes, UINTN Size);  // two lowercase digits a byte, in memory order
VOID DebugEndLine(VOID);

#endif  // PUBLISHER_PEI_DEBUG_CONSOLE_H_
