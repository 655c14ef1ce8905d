// Lines on the debug console, I/O port 0x402 (QEMU's -debugcon), for the
// PEIM. Without VARIABLE_MTRR_PEI_DEBUG_CONSOLE every call does nothing.
// Decimal without division: IA-32 has no 64-bit divide instruction to call.
#ifndef PUBLISHER_PEI_DEBUG_CONSOLE_H_
#define PUBLISHER_PEI_DEBUG_CONSOLE_H_

#include "firmware/UefiTypes.h"

constexpr UINT16 kDebugConsolePort = 0x402;

VOID DebugText(const char *Text);
VOID DebugHex(UINT64 Value);  // 0x-prefixed, no leading zeros
VOID DebugDec(UINT64 Value);
VOID DebugHexBytes(const VOID *Bytes, UINTN Size);  // two lowercase digits a byte, in memory order
VOID DebugEndLine(VOID);

#endif  // PUBLISHER_PEI_DEBUG_CONSOLE_H_
