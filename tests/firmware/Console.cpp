/*
 * Builds short text lines in a fixed buffer and writes them to the UEFI console, with no heap.
 * Each append returns the same line, so calls chain, and the number formats end in add(), which
 * cuts text off at the capacity and keeps it terminated. Print widens a finished line to 16-bit
 * characters and ends it with CR LF. ConsoleInitialize has to run first; until then Print drops
 * its lines.
 */
#include "tests/firmware/Console.h"

static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *mConOut = nullptr;

Line &Line::add(const char *text) {
  while (*text != '\0' && length_ < kCapacity) {
    text_[length_++] = *text++;
  }
  text_[length_] = '\0';
  return *this;
}

Line &Line::hex(UINT64 value) {
  // Room for "0x", 16 digits and the terminator. Digits are written backwards from the end; the do
  // loop makes zero come out as "0x0".
  char digits[19] = {};
  UINTN at = sizeof(digits) - 1;
  do {
    digits[--at] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  digits[--at] = 'x';
  digits[--at] = '0';
  return add(&digits[at]);
}

Line &Line::dec(UINT64 value) {
  // The largest 64-bit value has 20 decimal digits, plus the terminator.
  char digits[21] = {};
  UINTN at = sizeof(digits) - 1;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return add(&digits[at]);
}

Line &Line::status(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS:
      return add("EFI_SUCCESS");
    case EFI_INVALID_PARAMETER:
      return add("EFI_INVALID_PARAMETER");
    case EFI_UNSUPPORTED:
      return add("EFI_UNSUPPORTED");
    case EFI_NOT_FOUND:
      return add("EFI_NOT_FOUND");
    default:
      return hex(status);
  }
}

VOID ConsoleInitialize(EFI_SYSTEM_TABLE *SystemTable) {
  mConOut = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(SystemTable->ConOut);
}

VOID Print(const Line &line) {
  if (mConOut == nullptr) {
    return;
  }
  CHAR16 wide[2 * 241 + 3];
  UINTN length = 0;
  for (const char *c = line.text(); *c != '\0'; c++) {
    // Going through UINT8 keeps a char above 0x7F from being sign-extended to 0xFFxx.
    wide[length++] = static_cast<CHAR16>(static_cast<UINT8>(*c));
  }
  wide[length++] = u'\r';
  wide[length++] = u'\n';
  wide[length] = 0;
  (void)mConOut->OutputString(mConOut, wide);
}
