// The simple file system and file protocols (UEFI 2.10, 13.4 and 13.5). Offsets as on x86-64, where the test
// application and the driver run.
#ifndef FIRMWARE_SIMPLE_FILE_SYSTEM_H_
#define FIRMWARE_SIMPLE_FILE_SYSTEM_H_

#include "firmware/UefiTypes.h"

// {964E5B22-6459-11D2-8E39-00A0C969723B}
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID                                       \
  {                                                                                \
    0x964E5B22, 0x6459, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

// Describes how files on a firmware volume are reached. OpenVolume gives the root directory as an
// EFI_FILE_PROTOCOL, Open on that gives further handles of the same type, and each handle is used
// for reads and writes until Close or Delete ends it.
constexpr UINT64 EFI_FILE_MODE_READ = 1;
constexpr UINT64 EFI_FILE_MODE_WRITE = 2;
// Combined with both other modes, never alone: creating a file takes 0x8000000000000003.
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *Open)
  (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *This);
  EFI_STATUS(EFIAPI *Delete)(EFI_FILE_PROTOCOL *This);  // closes the handle too
  // BufferSize goes in as the buffer's capacity in bytes and comes back as the bytes read, so it
  // must be set again before each call. At the end of a file it comes back 0 with a success
  // status.
  EFI_STATUS(EFIAPI *Read)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Write)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
  VOID *GetPosition;
  VOID *SetPosition;
  VOID *GetInfo;
  VOID *SetInfo;
  EFI_STATUS(EFIAPI *Flush)(EFI_FILE_PROTOCOL *This);
};

static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8, "Open at 8");
static_assert(offsetof(EFI_FILE_PROTOCOL, Close) == 16, "Close at 16");
static_assert(offsetof(EFI_FILE_PROTOCOL, Delete) == 24, "Delete at 24");
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 32, "Read at 32");
static_assert(offsetof(EFI_FILE_PROTOCOL, Write) == 40, "Write at 40");
// Revision and nine pointers come first: 8 + 9 * 8 = 80.
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 80, "Flush at 80");

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
};

static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8, "OpenVolume at 8");

#endif  // FIRMWARE_SIMPLE_FILE_SYSTEM_H_
