// A GUID as the host tools print it: the registry form of UEFI 2.10,
// appendix A, in capitals and without braces
// ("8C8CE578-8A3D-4F1C-9935-896185C32DD3").
#ifndef TOOLS_FILES_GUID_TEXT_H_
#define TOOLS_FILES_GUID_TEXT_H_

#include <string>

#include "firmware/UefiTypes.h"

namespace tools {

std::string GuidText(const EFI_GUID &guid);

}  // namespace tools

#endif  // TOOLS_FILES_GUID_TEXT_H_
