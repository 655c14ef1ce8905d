// The UEFI and PI tables and protocols the firmware test application calls,
// each declared in its own file under firmware/.
#ifndef TESTS_FIRMWARE_UEFI_UEFI_SERVICES_H_
#define TESTS_FIRMWARE_UEFI_UEFI_SERVICES_H_

#include "firmware/DevicePath.h"
#include "firmware/DxeServices.h"
#include "firmware/FirmwareTables.h"
#include "firmware/GraphicsOutput.h"
#include "firmware/LoadedImage.h"
#include "firmware/MpServices.h"
#include "firmware/PciIo.h"
#include "firmware/PeImage.h"
#include "firmware/SimpleFileSystem.h"
#include "firmware/SimpleTextIo.h"
#include "firmware/UefiBootServices.h"
#include "firmware/UefiRuntimeServices.h"

#endif  // TESTS_FIRMWARE_UEFI_UEFI_SERVICES_H_
