// The boot services, runtime services and protocols the firmware test
// application calls, laid out as the UEFI and PI specifications lay them out
// for x86-64. Only the members it calls are typed; the others are kept as
// pointer-sized slots so that every offset stays right.
#ifndef TESTS_FIRMWARE_UEFI_SERVICES_H_
#define TESTS_FIRMWARE_UEFI_SERVICES_H_

#include "firmware/FirmwareTables.h"

// Types and constants with which an x86-64 UEFI application calls the firmware through tables of
// function pointers; the one executable code here is a pair of device path helpers. A caller goes
// from the system table to the boot services, hands a protocol GUID to LocateProtocol or
// HandleProtocol, and gets the interface back through a VOID pointer, so the compiler cannot check
// that GUID and structure belong together. The static_asserts pin the offsets of the members in
// use, so an edit that shifts one stops the build instead of sending a call through the wrong
// slot. PCI, ACPI and PE data are described by masks and byte offsets, for reading out of raw
// memory.
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef VOID *EFI_EVENT;
// Code to run on another processor. It returns nothing, so results have to travel through
// ProcedureArgument. EFIAPI matters on every pointer type here: UEFI on x86-64 passes the first
// argument in RCX, while a System V compiler would use RDI.
typedef VOID(EFIAPI *EFI_AP_PROCEDURE)(VOID *ProcedureArgument);

// Errors have the top bit set and warnings do not, so a warning differs from EFI_SUCCESS without
// being an error. The code below that bit is written in hexadecimal: EFI_TIMEOUT's 0x12 is error
// 18.
constexpr EFI_STATUS EFI_LOAD_ERROR = 0x8000000000000001ULL;
constexpr EFI_STATUS EFI_UNSUPPORTED = 0x8000000000000003ULL;
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = 0x8000000000000004ULL;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = 0x8000000000000005ULL;
constexpr EFI_STATUS EFI_NOT_READY = 0x8000000000000006ULL;
constexpr EFI_STATUS EFI_DEVICE_ERROR = 0x8000000000000007ULL;
constexpr EFI_STATUS EFI_WRITE_PROTECTED = 0x8000000000000008ULL;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = 0x8000000000000009ULL;
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = 0x800000000000000AULL;
constexpr EFI_STATUS EFI_VOLUME_FULL = 0x800000000000000BULL;
constexpr EFI_STATUS EFI_ACCESS_DENIED = 0x800000000000000FULL;
constexpr EFI_STATUS EFI_TIMEOUT = 0x8000000000000012ULL;
constexpr EFI_STATUS EFI_ALREADY_STARTED = 0x8000000000000014ULL;
constexpr EFI_STATUS EFI_ABORTED = 0x8000000000000015ULL;
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = 0x800000000000001AULL;

// The header that starts every node of a device path. Nodes follow one another without padding and
// may start at an odd address, so the length is two bytes, not a UINT16, which would raise the
// structure's alignment to 2.
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};

// {09576E91-6D3F-11D2-8E39-00A0C969723B}
#define EFI_DEVICE_PATH_PROTOCOL_GUID                                              \
  {                                                                                \
    0x09576E91, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

// The nodes a path to a file on a volume ends with.
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;      // followed by the NUL-terminated CHAR16 path name
constexpr UINT8 MEDIA_PIWG_FW_FILE_DP = 0x06;  // a file in a firmware volume, by its FFS name
// The end of a path takes both values: type 0x7F with another subtype can end one instance of a
// multi-instance path, with more nodes after it.
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "device path node header is 4 bytes");

// A node's length, header included (stored little-endian, byte-aligned), and
// the node after it.
inline UINT16 DevicePathNodeLength(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // Low byte first: {0x2C, 0x01} gives 0x2C | 0x100 = 300. The bytes are promoted to int for the
  // shift, hence the cast back.
  return static_cast<UINT16>(Node->Length[0] | (Node->Length[1] << 8));
}
// Does not look for the end of the path: the caller must stop at the end node before calling. It
// also relies on a length of at least 4, since a length of 0 gives back the same node and a walk
// would never advance.
inline const EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  // The step goes through a UINT8 pointer because the length counts bytes; on the node type
  // itself, adding 20 would move 80 bytes.
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const UINT8 *>(Node) +
                                                            DevicePathNodeLength(Node));
}

// Names a file in a firmware volume by GUID instead of by path. Header needs type
// MEDIA_DEVICE_PATH, subtype MEDIA_PIWG_FW_FILE_DP and length 20, stored as {0x14, 0x00}.
struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
// A GUID type with 8-byte alignment would move FvFileName to 8 and grow the node to 24 bytes,
// which firmware would not recognise.
static_assert(offsetof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName) == 4, "FvFileName at 4");
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20, "firmware-file node is 20 bytes");

// Decides what *Memory means on entry to AllocatePages: ignored for AllocateAnyPages, the highest
// acceptable address for AllocateMaxAddress, the exact address for AllocateAddress. The UINT32
// base fixes the width of the argument.
enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress };
constexpr UINT32 EfiBootServicesData = 4;  // EFI_MEMORY_TYPE
// The order gives the values the firmware expects. ByProtocol, 2, is the search that uses the
// Protocol GUID; AllHandles ignores it.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };

// Completes the type that firmware/ only refers to by pointer.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *RaiseTPL;
  VOID *RestoreTPL;
  // Pages counts 4 KiB units, so 3 asks for 12288 bytes. Memory is read as well as written, so set
  // it first unless Type is AllocateAnyPages.
  EFI_STATUS(EFIAPI *AllocatePages)
  (EFI_ALLOCATE_TYPE Type, UINT32 MemoryType, UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
  VOID *FreePages;
  VOID *GetMemoryMap;
  VOID *AllocatePool;
  // Releases pool memory, including buffers the firmware allocated for the caller, such as the
  // array from LocateHandleBuffer. Memory from AllocatePages does not go through here.
  EFI_STATUS(EFIAPI *FreePool)(VOID *Buffer);
  VOID *CreateEvent;
  VOID *SetTimer;
  VOID *WaitForEvent;
  VOID *SignalEvent;
  VOID *CloseEvent;
  VOID *CheckEvent;
  VOID *InstallProtocolInterface;
  VOID *ReinstallProtocolInterface;
  VOID *UninstallProtocolInterface;
  // Fetches the interface of one given handle, where LocateProtocol takes the first match in the
  // system. The interface stays the firmware's and must not be freed.
  EFI_STATUS(EFIAPI *HandleProtocol)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  // Still a slot of the table: without it LocateHandle would move from 176 to 168.
  VOID *Reserved;
  VOID *RegisterProtocolNotify;
  // Fills an array the caller supplies. BufferSize is in bytes both ways, so three handles take
  // 24; when it is too small the call returns EFI_BUFFER_TOO_SMALL and stores the size needed.
  EFI_STATUS(EFIAPI *LocateHandle)
  (EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  VOID *LocateDevicePath;
  // A GUID already in the configuration table has its pointer replaced, and a null Table removes
  // the entry.
  EFI_STATUS(EFIAPI *InstallConfigurationTable)(const EFI_GUID *Guid, VOID *Table);
  // With a null SourceBuffer the image is read through DevicePath; otherwise it is taken from
  // SourceSize bytes of memory. EFI_SECURITY_VIOLATION differs from other failures: the image is
  // loaded and has a handle, but may not be started, so it still needs UnloadImage.
  EFI_STATUS(EFIAPI *LoadImage)
  (BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
   UINTN SourceSize, EFI_HANDLE *ImageHandle);
  // Returns when the image's entry point returns or the image calls Exit, and passes on the
  // image's own status. An error may thus come from the image and not from the firmware.
  EFI_STATUS(EFIAPI *StartImage)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  VOID *Exit;
  // An image that was started can be unloaded just when it registered an Unload handler; one that
  // was loaded but never started needs none.
  EFI_STATUS(EFIAPI *UnloadImage)(EFI_HANDLE ImageHandle);
  VOID *ExitBootServices;
  VOID *GetNextMonotonicCount;
  // Busy-waits in microseconds, so one second is 1000000; SetWatchdogTimer below counts in
  // seconds.
  EFI_STATUS(EFIAPI *Stall)(UINTN Microseconds);
  // A Timeout of 0 turns the watchdog off. Otherwise the platform is reset when the time runs out,
  // which would cut a long run short.
  EFI_STATUS(EFIAPI *SetWatchdogTimer)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);
  VOID *ConnectController;
  VOID *DisconnectController;
  VOID *OpenProtocol;
  VOID *CloseProtocol;
  VOID *OpenProtocolInformation;
  VOID *ProtocolsPerHandle;
  // Unlike LocateHandle, this allocates the array itself and counts handles, not bytes. The caller
  // releases it with FreePool.
  EFI_STATUS(EFIAPI *LocateHandleBuffer)
  (EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS(EFIAPI *LocateProtocol)(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
};

// The header takes 24 bytes and each slot 8, so slot n, counted from 0, lies at 24 + 8n:
// AllocatePages is slot 2, 24 + 16 = 40.
static_assert(offsetof(EFI_BOOT_SERVICES, AllocatePages) == 40, "AllocatePages at 40");
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 72, "FreePool at 72");
static_assert(offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 152, "HandleProtocol at 152");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandle) == 176, "LocateHandle at 176");
static_assert(offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable) == 192, "InstallConfigurationTable at 192");
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 200, "LoadImage at 200");
static_assert(offsetof(EFI_BOOT_SERVICES, StartImage) == 208, "StartImage at 208");
static_assert(offsetof(EFI_BOOT_SERVICES, UnloadImage) == 224, "UnloadImage at 224");
static_assert(offsetof(EFI_BOOT_SERVICES, Stall) == 248, "Stall at 248");
static_assert(offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer) == 256, "SetWatchdogTimer at 256");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == 312, "LocateHandleBuffer at 312");
// Slot 37: 24 + 296 = 320. The specification's table goes on from here, so use this structure
// through the firmware's pointer and do not copy or size a table by it.
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 320, "LocateProtocol at 320");

enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *GetTime;
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  // Name and GUID together identify a variable. DataSize is the buffer's size on entry and the
  // data's size on return, and EFI_BUFFER_TOO_SMALL reports the size needed.
  EFI_STATUS(EFIAPI *GetVariable)
  (const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  VOID *GetNextVariableName;
  VOID *SetVariable;
  VOID *GetNextHighMonotonicCount;
  // Does not return when the reset works, so nothing after the call can be relied on to run.
  VOID(EFIAPI *ResetSystem)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);
};

static_assert(offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 72, "GetVariable at 72");
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 104, "ResetSystem at 104");

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  VOID *Reset;
  // String must end with a NUL, and a new line needs both CR and LF, since LF alone leaves the
  // column where it is.
  EFI_STATUS(EFIAPI *OutputString)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String);
};

static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 8, "OutputString at 8");
// EFI_SYSTEM_TABLE comes in through the include; the check sits here because the console is
// reached through that pointer.
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 64, "ConOut at 64");

// A printable key has ScanCode 0 and its character in UnicodeChar; arrow and function keys have
// UnicodeChar 0, so test both fields.
struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  VOID *Reset;
  // Does not wait for a key, so waiting means calling it repeatedly, for instance with Stall in
  // between.
  EFI_STATUS(EFIAPI *ReadKeyStroke)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);  // EFI_NOT_READY: none
};

static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == 8, "ReadKeyStroke at 8");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 48, "ConIn at 48");

// {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}: the variables the UEFI specification defines, SecureBoot among them.
#define EFI_GLOBAL_VARIABLE_GUID                                                   \
  {                                                                                \
    0x8BE4DF61, 0x93CA, 0x11D2, { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C } \
  }

// {5B1B31A1-9562-11D2-8E3F-00A0C969723B}
#define EFI_LOADED_IMAGE_PROTOCOL_GUID                                             \
  {                                                                                \
    0x5B1B31A1, 0x9562, 0x11D2, { 0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

// Describes one loaded image: where it came from (DeviceHandle and FilePath), its options, and the
// memory it occupies, from ImageBase up to ImageBase + ImageSize. The compiler pads the UINT32
// Revision to 8 bytes, as the specification's layout expects.
struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  EFI_HANDLE DeviceHandle;
  EFI_DEVICE_PATH_PROTOCOL *FilePath;
  VOID *Reserved;
  // In bytes, not characters. LoadOptions is plain binary data, so this size, and not a
  // terminator, bounds any read.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  UINT32 ImageCodeType;
  UINT32 ImageDataType;
  VOID *Unload;
};

static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == 24, "DeviceHandle at 24");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, FilePath) == 32, "FilePath at 32");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == 48, "LoadOptionsSize at 48");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == 56, "LoadOptions at 56");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageBase) == 64, "ImageBase at 64");
static_assert(offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == 72, "ImageSize at 72");

// {964E5B22-6459-11D2-8E39-00A0C969723B}
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID                                       \
  {                                                                                \
    0x964E5B22, 0x6459, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } \
  }

constexpr UINT64 EFI_FILE_MODE_READ = 1;
constexpr UINT64 EFI_FILE_MODE_WRITE = 2;
// Valid only together with the other two modes, as 0x8000000000000003; writing likewise needs read
// mode as well.
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000ULL;

// One open file or directory. Open resolves FileName relative to This, so the first one comes from
// OpenVolume, and each handle obtained needs its own Close or Delete.
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_STATUS(EFIAPI *Open)
  (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
  EFI_STATUS(EFIAPI *Close)(EFI_FILE_PROTOCOL *This);
  EFI_STATUS(EFIAPI *Delete)(EFI_FILE_PROTOCOL *This);  // closes the handle too
  // BufferSize is the room on entry and the bytes read on return. The end of a file is EFI_SUCCESS
  // with a size of 0, so a reading loop must test the size as well as the status.
  EFI_STATUS(EFIAPI *Read)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *Write)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
  VOID *GetPosition;
  VOID *SetPosition;
  VOID *GetInfo;
  VOID *SetInfo;
  // Pushes written data out to the device, which matters when a reset may follow before the file
  // is closed.
  EFI_STATUS(EFIAPI *Flush)(EFI_FILE_PROTOCOL *This);
};

static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8, "Open at 8");
static_assert(offsetof(EFI_FILE_PROTOCOL, Close) == 16, "Close at 16");
static_assert(offsetof(EFI_FILE_PROTOCOL, Delete) == 24, "Delete at 24");
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 32, "Read at 32");
static_assert(offsetof(EFI_FILE_PROTOCOL, Write) == 40, "Write at 40");
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 80, "Flush at 80");

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  // Root is a directory handle that the caller closes like any other file.
  EFI_STATUS(EFIAPI *OpenVolume)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
};

static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8, "OpenVolume at 8");

// {3FDDA605-A76E-4F46-AD29-12F4531B3D08}
#define EFI_MP_SERVICES_PROTOCOL_GUID                                              \
  {                                                                                \
    0x3FDDA605, 0xA76E, 0x4F46, { 0xAD, 0x29, 0x12, 0xF4, 0x53, 0x1B, 0x3D, 0x08 } \
  }

// Declared ahead because the two function types below take a pointer to it and are in turn members
// of it.
struct EFI_MP_SERVICES_PROTOCOL;
// With a null WaitEvent the call blocks until the processors finish or time out; a timeout of 0
// means no limit. SingleThread runs them one after another. The calling processor does not run
// Procedure, so it has to do its own share separately.
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_STARTUP_ALL_APS)(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure,
                                                            BOOLEAN SingleThread, EFI_EVENT WaitEvent,
                                                            UINTN TimeoutInMicroSeconds, VOID *ProcedureArgument,
                                                            UINTN **FailedCpuList);
// ProcessorNumber is the protocol's own index, from 0 to NumberOfProcessors - 1, not an APIC ID,
// and may not be the boot processor's.
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_STARTUP_THIS_AP)(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure,
                                                            UINTN ProcessorNumber, EFI_EVENT WaitEvent,
                                                            UINTN TimeoutInMicroseconds, VOID *ProcedureArgument,
                                                            BOOLEAN *Finished);

struct EFI_MP_SERVICES_PROTOCOL {
  // Both counts include the boot processor, so a total of 4 means three application processors.
  EFI_STATUS(EFIAPI *GetNumberOfProcessors)
  (EFI_MP_SERVICES_PROTOCOL *This, UINTN *NumberOfProcessors, UINTN *NumberOfEnabledProcessors);
  VOID *GetProcessorInfo;
  EFI_MP_SERVICES_STARTUP_ALL_APS StartupAllAPs;
  EFI_MP_SERVICES_STARTUP_THIS_AP StartupThisAP;
  VOID *SwitchBSP;
  VOID *EnableDisableAP;
  // May be called from a procedure on an application processor, whereas the startup calls belong
  // to the boot processor.
  EFI_STATUS(EFIAPI *WhoAmI)(EFI_MP_SERVICES_PROTOCOL *This, UINTN *ProcessorNumber);
};

static_assert(offsetof(EFI_MP_SERVICES_PROTOCOL, StartupAllAPs) == 16, "StartupAllAPs at 16");
static_assert(offsetof(EFI_MP_SERVICES_PROTOCOL, StartupThisAP) == 24, "StartupThisAP at 24");
static_assert(offsetof(EFI_MP_SERVICES_PROTOCOL, WhoAmI) == 48, "WhoAmI at 48");

// {9042A9DE-23DC-4A38-96FB-7ADED080516A}
#define EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID                                          \
  {                                                                                \
    0x9042A9DE, 0x23DC, 0x4A38, { 0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A } \
  }

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  UINT32 MaxMode;
  UINT32 Mode;
  VOID *Info;
  UINTN SizeOfInfo;
  // The physical address of the linear frame buffer. Two UINT32 fields, a pointer and a UINTN come
  // before it: 8 + 8 + 8 = 24.
  UINT64 FrameBufferBase;
  UINTN FrameBufferSize;
};

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  VOID *QueryMode;
  VOID *SetMode;
  VOID *Blt;
  // A pointer to data, not a function: the current mode is read from it without a call.
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};

static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferBase) == 24, "FrameBufferBase at 24");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE, FrameBufferSize) == 32, "FrameBufferSize at 32");
static_assert(offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode) == 24, "Mode at 24");

// {4CF5B200-68B8-4CA5-9EEC-B23E3F50029A}
#define EFI_PCI_IO_PROTOCOL_GUID                                                   \
  {                                                                                \
    0x4CF5B200, 0x68B8, 0x4CA5, { 0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A } \
  }

// The value is the power of two of the access size: EfiPciIoWidthUint32 is 2, and 1 << 2 = 4
// bytes.
enum EFI_PCI_IO_PROTOCOL_WIDTH : UINT32 { EfiPciIoWidthUint8, EfiPciIoWidthUint16, EfiPciIoWidthUint32 };

struct EFI_PCI_IO_PROTOCOL;
// Offset is in bytes but Count is in units of Width, so six 32-bit reads from 0x10 fill 24 bytes,
// one dword for each BAR.
typedef EFI_STATUS(EFIAPI *EFI_PCI_IO_PROTOCOL_CONFIG)(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width,
                                                       UINT32 Offset, UINTN Count, VOID *Buffer);

struct EFI_PCI_IO_PROTOCOL {
  VOID *PollMem;
  VOID *PollIo;
  // Mem and Io each hold a read and a write pointer, two slots apiece. That puts PciRead at 16 +
  // 16 + 16 = 48.
  VOID *Mem[2];
  VOID *Io[2];
  EFI_PCI_IO_PROTOCOL_CONFIG PciRead;
  VOID *PciWrite;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  EFI_STATUS(EFIAPI *GetLocation)
  (EFI_PCI_IO_PROTOCOL *This, UINTN *SegmentNumber, UINTN *BusNumber, UINTN *DeviceNumber, UINTN *FunctionNumber);
  VOID *Attributes;
  // Resources: ACPI resource descriptors in pool memory, which the caller frees.
  EFI_STATUS(EFIAPI *GetBarAttributes)
  (EFI_PCI_IO_PROTOCOL *This, UINT8 BarIndex, UINT64 *Supports, VOID **Resources);
};

static_assert(offsetof(EFI_PCI_IO_PROTOCOL, PciRead) == 48, "Pci.Read at 48");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetLocation) == 112, "GetLocation at 112");
static_assert(offsetof(EFI_PCI_IO_PROTOCOL, GetBarAttributes) == 128, "GetBarAttributes at 128");

// PCI configuration space: the BARs of a type 0 header, and the fields of a
// memory BAR (PCI Local Bus specification).
constexpr UINT32 PCI_BASE_ADDRESS_0_OFFSET = 0x10;
constexpr UINT32 PCI_HEADER_TYPE_OFFSET = 0x0E;
// Bit 7 marks a multi-function device and must be masked off first: 0x80 & 0x7F = 0 is still a
// type 0 header.
constexpr UINT8 PCI_HEADER_TYPE_LAYOUT_MASK = 0x7F;  // 0: a device, 1: a PCI-to-PCI bridge
// BAR n lies at 0x10 + 4n, the last at 0x24. A bridge header has just two BARs, so check the
// layout before reading six, and a 64-bit BAR uses up the next one for its upper half.
constexpr UINT8 PCI_MAX_BAR = 6;
constexpr UINT32 PCI_BAR_IO_SPACE = 1U << 0;
constexpr UINT32 PCI_BAR_TYPE_MASK = 3U << 1;
// Compare after masking. A BAR whose low four bits are 0xC has bit 0 clear, so it is memory; 0xC &
// 6 = 4 makes it 64-bit, and bit 3 makes it prefetchable.
constexpr UINT32 PCI_BAR_TYPE_64BIT = 2U << 1;
constexpr UINT32 PCI_BAR_PREFETCHABLE = 1U << 3;

// The ACPI QWORD address space descriptor GetBarAttributes describes a BAR
// with, packed, and the end tag after it.
constexpr UINT8 ACPI_QWORD_ADDRESS_SPACE_DESCRIPTOR = 0x8A;
constexpr UINT8 ACPI_ADDRESS_SPACE_TYPE_MEM = 0x00;
constexpr UINTN ACPI_QWORD_RES_TYPE_OFFSET = 3;
// The 8-byte fields at 6, 14 and 38 are not aligned, as the descriptor is packed. For a memory
// BAR, granularity is 32 or 64, the width of its addresses.
constexpr UINTN ACPI_QWORD_GRANULARITY_OFFSET = 6;
constexpr UINTN ACPI_QWORD_RANGE_MIN_OFFSET = 14;
// The length field ends at 38 + 8 = 46, where the next descriptor or the end tag begins.
constexpr UINTN ACPI_QWORD_LENGTH_OFFSET = 38;

// {05AD34BA-6F02-4214-952E-4DA0398E2BB9}: the PI DXE services table in the configuration table.
#define DXE_SERVICES_TABLE_GUID                                                    \
  {                                                                                \
    0x05AD34BA, 0x6F02, 0x4214, { 0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9 } \
  }
constexpr UINT64 DXE_SERVICES_SIGNATURE = 0x565245535F455844ULL;  // "DXE_SERV"

// The PI specification's DXE services: the global coherency domain services,
// then the dispatcher's, then ProcessFirmwareVolume. Dispatch returns
// EFI_NOT_FOUND when it started no driver.
struct DXE_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *AddMemorySpace;
  VOID *AllocateMemorySpace;
  VOID *FreeMemorySpace;
  VOID *RemoveMemorySpace;
  VOID *GetMemorySpaceDescriptor;
  VOID *SetMemorySpaceAttributes;
  VOID *GetMemorySpaceMap;
  VOID *AddIoSpace;
  VOID *AllocateIoSpace;
  VOID *FreeIoSpace;
  VOID *RemoveIoSpace;
  VOID *GetIoSpaceDescriptor;
  VOID *GetIoSpaceMap;
  // Runs the drivers that are ready to start. Those of a volume just added are found here, so
  // ProcessFirmwareVolume comes first.
  EFI_STATUS(EFIAPI *Dispatch)(VOID);
  VOID *Schedule;
  VOID *Trust;
  // Takes a firmware volume image in memory, Size bytes long, and produces a handle for it; it
  // starts no driver itself.
  EFI_STATUS(EFIAPI *ProcessFirmwareVolume)
  (const VOID *FirmwareVolumeHeader, UINTN Size, EFI_HANDLE *FirmwareVolumeHandle);
  VOID *SetMemorySpaceCapabilities;
};

static_assert(offsetof(DXE_SERVICES, AddMemorySpace) == 24, "AddMemorySpace at 24");
static_assert(offsetof(DXE_SERVICES, Dispatch) == 128, "Dispatch at 128");
static_assert(offsetof(DXE_SERVICES, ProcessFirmwareVolume) == 152, "ProcessFirmwareVolume at 152");
static_assert(sizeof(DXE_SERVICES) == 168, "DXE_SERVICES ends with SetMemorySpaceCapabilities");

// The PE32+ fields the application reads to find a loaded image's entry point.
constexpr UINTN PE_DOS_LFANEW_OFFSET = 0x3C;
constexpr UINT32 PE_SIGNATURE = 0x00004550;       // "PE\0\0"
// Counted from the PE signature, whose offset is stored at 0x3C: with 0x80 there, the field is at
// 0x80 + 40 = 0xA8. It holds a 32-bit offset from the image base, so ImageBase must be added to
// get the entry point.
constexpr UINTN PE_ENTRY_POINT_OFFSET = 24 + 16;  // signature and file header, then AddressOfEntryPoint

// The signature of an image's entry point, for calling an address worked out from the PE header.
// Such a call bypasses StartImage, so the caller supplies the handle and system table itself.
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_ENTRY_POINT)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

#endif  // TESTS_FIRMWARE_UEFI_SERVICES_H_
