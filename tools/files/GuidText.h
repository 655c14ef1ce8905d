// A GUID as the host tools print it: the registry form of UEFI 2.10,
// appendix A, without braces ("15C57AF9-1DB3-4CB7-812B-71C29BC38037").
#ifndef TOOLS_FILES_GUID_TEXT_H_
#define TOOLS_FILES_GUID_TEXT_H_

#include <string>

#include "firmware/UefiTypes.h"

namespace tools {

std::string GuidText(const EFI_GUID &guid);

}  // namespace tools

#endif  // TOOLS_FILES_GUID_TEXT_H_
