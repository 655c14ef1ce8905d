/*
 * Formats numbers and bytes into buffers the callers own and sends them character by character
 * through DebugChar, the one place that touches the I/O port. The Debug functions pair a small
 * stack buffer with the matching Format function, so nothing is allocated and no state is kept
 * between calls.
 */
#include "publisher/pei/DebugConsole.h"

#include "cpu/Cpu.h"

namespace {

const char mDigits[] = "0123456789abcdef";

// 10^0 to 10^19, the digits of any 64-bit value, worked out by the compiler.
constexpr UINTN kDecimalDigits = 20;
struct PowersOfTen {
  UINT64 Value[kDecimalDigits];
  constexpr PowersOfTen() : Value() {
    UINT64 Power = 1;
    for (UINTN Index = 0; Index < kDecimalDigits; Index++) {
      Value[Index] = Power;
      // The multiplication after the last entry wraps, harmlessly for an unsigned type, and its
      // result is never stored.
      Power *= 10;
    }
  }
};
constexpr PowersOfTen kPowersOfTen;

VOID DebugChar(char Character) {
#if VARIABLE_MTRR_PEI_DEBUG_CONSOLE
  CpuWriteIoPort8(kDebugConsolePort, static_cast<UINT8>(Character));
#else
  (void)Character;
#endif
}

}  // namespace

VOID DebugText(const char *Text) {
  for (; *Text != '\0'; Text++) {
    DebugChar(*Text);
  }
}

const char *FormatHex(UINT64 Value, char *Text) {
  UINTN Length = 0;
  Text[Length++] = '0';
  Text[Length++] = 'x';
  bool Started = false;
  for (int Shift = 60; Shift >= 0; Shift -= 4) {
    const UINT8 Digit = static_cast<UINT8>((Value >> Shift) & 0xF);
    // Shift 0 forces a digit, so zero prints as 0x0.
    Started = Started || Digit != 0 || Shift == 0;
    if (Started) {
      Text[Length++] = mDigits[Digit];
    }
  }
  Text[Length] = '\0';
  return Text;
}

const char *FormatDec(UINT64 Value, char *Text) {
  UINTN Length = 0;
  bool Started = false;
  for (UINTN Index = kDecimalDigits; Index > 0; Index--) {
    const UINT64 Power = kPowersOfTen.Value[Index - 1];
    UINT8 Digit = 0;
    // For 402, 100 is subtracted four times, leaving 2; the tens give 0, printed because Started
    // is set, and the ones give 2.
    while (Value >= Power) {  // at most nine subtractions a digit
      Value -= Power;
      Digit++;
    }
    Started = Started || Digit != 0 || Index == 1;
    if (Started) {
      Text[Length++] = mDigits[Digit];
    }
  }
  Text[Length] = '\0';
  return Text;
}

const char *FormatHexBytes(const VOID *Bytes, UINTN Size, char *Text) {
  const auto *Byte = static_cast<const UINT8 *>(Bytes);
  for (UINTN Index = 0; Index < Size; Index++) {
    Text[2 * Index] = mDigits[Byte[Index] >> 4];
    Text[2 * Index + 1] = mDigits[Byte[Index] & 0xF];
  }
  Text[2 * Size] = '\0';
  return Text;
}

VOID DebugHex(UINT64 Value) {
  char Text[kDebugNumberLength];
  DebugText(FormatHex(Value, Text));
}

VOID DebugDec(UINT64 Value) {
  char Text[kDebugNumberLength];
  DebugText(FormatDec(Value, Text));
}

VOID DebugHexBytes(const VOID *Bytes, UINTN Size) {
  const auto *Byte = static_cast<const UINT8 *>(Bytes);
  for (UINTN Index = 0; Index < Size; Index++) {
    // Going byte by byte keeps the buffer at two digits and the NUL, whatever Size is.
    char Text[3];
    DebugText(FormatHexBytes(Byte + Index, 1, Text));
  }
}

VOID DebugEndLine(VOID) { DebugChar('\n'); }
