// The one hex formatter of the tests (the record tool's own is mtrr::Hex).
#ifndef TESTS_SUPPORT_HOST_HEX_H_
#define TESTS_SUPPORT_HOST_HEX_H_

#include <cstdint>
#include <cstdio>
#include <string>

// "0x" and the lowercase hexadecimal digits of value, at least digits of them.
inline std::string Hex(uint64_t value, int digits = 0) {
  char text[20];
  (void)std::snprintf(text, sizeof text, "0x%0*llx", digits < 16 ? digits : 16, static_cast<unsigned long long>(value));
  return text;
}

#endif  // TESTS_SUPPORT_HOST_HEX_H_
