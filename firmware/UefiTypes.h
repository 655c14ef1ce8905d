// Common data types of UEFI 2.10, 2.3.1, for x86-64 and IA-32: UINTN and
// EFI_STATUS are the width of a pointer.
#ifndef FIRMWARE_UEFI_TYPES_H_
#define FIRMWARE_UEFI_TYPES_H_

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef uintptr_t UINTN;
typedef intptr_t INTN;
typedef uint8_t BOOLEAN;
typedef uint16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

// Firmware calls images with the Microsoft x64 convention on x86-64 and with
// cdecl on IA-32. The images are built for a Windows target, where that is the
// default; x86-64 host builds need it spelt.
#if defined(__x86_64__) && !defined(_WIN32)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

#ifdef __cplusplus
// The page of AllocatePages and of the memory map.
constexpr UINTN EFI_PAGE_SIZE = 4096;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
// The EFI_MEMORY_TYPE of what AllocatePages hands out for the boot alone: the
// operating system takes it back.
constexpr UINT32 EfiBootServicesData = 4;

// Error codes have the top bit of the width set.
constexpr EFI_STATUS EFI_ERROR_BIT = static_cast<EFI_STATUS>(1) << (sizeof(EFI_STATUS) * 8 - 1);
constexpr EFI_STATUS EFI_SUCCESS = 0;
// The codes used, from UEFI 2.10, appendix D.
constexpr EFI_STATUS EFI_LOAD_ERROR = EFI_ERROR_BIT | 1;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EFI_ERROR_BIT | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED = EFI_ERROR_BIT | 3;
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = EFI_ERROR_BIT | 4;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EFI_ERROR_BIT | 5;
constexpr EFI_STATUS EFI_NOT_READY = EFI_ERROR_BIT | 6;
constexpr EFI_STATUS EFI_DEVICE_ERROR = EFI_ERROR_BIT | 7;
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EFI_ERROR_BIT | 8;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9;
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EFI_ERROR_BIT | 10;
constexpr EFI_STATUS EFI_VOLUME_FULL = EFI_ERROR_BIT | 11;
constexpr EFI_STATUS EFI_NOT_FOUND = EFI_ERROR_BIT | 14;
constexpr EFI_STATUS EFI_ACCESS_DENIED = EFI_ERROR_BIT | 15;
constexpr EFI_STATUS EFI_TIMEOUT = EFI_ERROR_BIT | 18;
constexpr EFI_STATUS EFI_ALREADY_STARTED = EFI_ERROR_BIT | 20;
constexpr EFI_STATUS EFI_ABORTED = EFI_ERROR_BIT | 21;
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EFI_ERROR_BIT | 26;

// A status is an error exactly when its top bit is set.
constexpr bool EFI_ERROR(EFI_STATUS Status) { return static_cast<INTN>(Status) < 0; }

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
static_assert(sizeof(UINTN) == sizeof(VOID *), "UINTN is the width of a pointer");
#if defined(__x86_64__)
static_assert(EFI_INVALID_PARAMETER == 0x8000000000000002ULL, "x86-64 status codes are 64 bits");
#endif
#endif

#endif  // FIRMWARE_UEFI_TYPES_H_
