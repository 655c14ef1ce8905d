// Line-at-a-time output to the firmware console (which reaches the serial
// port), with the few number formats the checks print.
#ifndef TESTS_FIRMWARE_UEFI_CONSOLE_H_
#define TESTS_FIRMWARE_UEFI_CONSOLE_H_

#include "harness/uefi/UefiServices.h"

class Line {
 public:
  Line() = default;
  explicit Line(const char *text) { add(text); }

  Line &add(const char *text);
  Line &add(const Line &other) { return add(other.text_); }
  Line &hex(UINT64 value);  // 0x-prefixed, no leading zeros
  Line &dec(UINT64 value);
  Line &status(EFI_STATUS status);  // a name for the common codes, else hex

  const char *text() const { return text_; }

 private:
  static constexpr UINTN kCapacity = 240;
  char text_[kCapacity + 1] = {};
  UINTN length_ = 0;
};

// Where output goes; set once by the entry point.
VOID ConsoleInitialize(EFI_SYSTEM_TABLE *SystemTable);
VOID Print(const Line &line);
// Every line printed so far, each ended by CR LF.
const char *ConsoleLog(UINTN *size);

#endif  // TESTS_FIRMWARE_UEFI_CONSOLE_H_
