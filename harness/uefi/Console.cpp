/*
 * Builds text in fixed buffers without allocating, then sends each finished line to an in-memory
 * log and to the firmware's text output. The number and status formatters all finish through
 * Line::add, so its length limit covers them too. Lines printed before ConsoleInitialize reach the
 * log alone.
 */
#include "harness/uefi/Console.h"

static EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *mConOut = nullptr;
// Everything printed, for the results file; what does not fit is dropped.
static char mLog[64 * 1024];
static UINTN mLogLength = 0;

Line &Line::add(const char *text) {
  // Text past kCapacity is cut silently; the array's extra byte keeps room for the terminator.
  while (*text != '\0' && length_ < kCapacity) {
    text_[length_++] = *text++;
  }
  text_[length_] = '\0';
  return *this;
}

Line &Line::hex(UINT64 value) {
  // Sixteen digits, the 0x prefix and the terminator need 19 bytes. Filled from the end: 31 stores
  // F, 1, x, 0 and reads 0x1F.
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
  // The largest UINT64 has 20 digits, plus the terminator.
  char digits[21] = {};
  UINTN at = sizeof(digits) - 1;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return add(&digits[at]);
}

Line &Line::status(EFI_STATUS status) {
  struct Name {
    EFI_STATUS status;
    const char *name;
  };
  static constexpr Name kNames[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
      {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
      {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
      {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
      {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
      {EFI_VOLUME_FULL, "EFI_VOLUME_FULL"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
      {EFI_TIMEOUT, "EFI_TIMEOUT"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_ABORTED, "EFI_ABORTED"},
      {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
  };
  for (const Name &each : kNames) {
    if (each.status == status) {
      return add(each.name);
    }
  }
  return hex(status);
}

VOID ConsoleInitialize(EFI_SYSTEM_TABLE *SystemTable) {
  mConOut = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(SystemTable->ConOut);
}

VOID Print(const Line &line) {
  // Stops two bytes short of the end, so a line cut here still gets its CR LF.
  for (const char *c = line.text(); *c != '\0' && mLogLength + 2 < sizeof(mLog); c++) {
    mLog[mLogLength++] = *c;
  }
  if (mLogLength + 2 <= sizeof(mLog)) {
    mLog[mLogLength++] = '\r';
    mLog[mLogLength++] = '\n';
  }
  if (mConOut == nullptr) {
    return;
  }
  CHAR16 wide[2 * 241 + 3];
  UINTN length = 0;
  for (const char *c = line.text(); *c != '\0'; c++) {
    // Going through UINT8 keeps a negative char from sign-extending into a different CHAR16.
    wide[length++] = static_cast<CHAR16>(static_cast<UINT8>(*c));
  }
  wide[length++] = u'\r';
  wide[length++] = u'\n';
  wide[length] = 0;
  (void)mConOut->OutputString(mConOut, wide);
}

const char *ConsoleLog(UINTN *size) {
  *size = mLogLength;
  // A full log has no terminating NUL, so callers must go by size.
  return mLog;
}
