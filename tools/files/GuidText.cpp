/*
 * Prints the integer fields by value, so the text does not depend on the host's byte order.
 */
#include "tools/files/GuidText.h"

#include <cstdio>

namespace tools {

std::string GuidText(const EFI_GUID &guid) {
  // The text is 36 characters plus the terminator.
  char text[40];
  (void)std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1, guid.Data2,
                      guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                      guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

}  // namespace tools
