// Common data types of UEFI 2.10, 2.3.1, for x86-64.
#ifndef FIRMWARE_UEFI_TYPES_H_
#define FIRMWARE_UEFI_TYPES_H_

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef uint64_t UINTN;
typedef int64_t INTN;
typedef uint8_t BOOLEAN;
typedef uint16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

// Firmware calls images with the Microsoft x64 convention. The image is built
// for a Windows target, where that is the default; host builds need it spelt.
#if defined(__x86_64__) && !defined(_WIN32)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

#ifdef __cplusplus
constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = 0x8000000000000002ULL;
constexpr EFI_STATUS EFI_NOT_FOUND = 0x800000000000000EULL;

// A status is an error exactly when its top bit is set.
constexpr bool EFI_ERROR(EFI_STATUS Status) { return static_cast<INTN>(Status) < 0; }

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
static_assert(sizeof(UINTN) == 8 && sizeof(VOID *) == 8, "x86-64 only");
#endif

#endif  // FIRMWARE_UEFI_TYPES_H_
