// The PEIM's number forms, worked out without a 64-bit division, against
// the host's own formatting.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "publisher/pei/DebugConsole.h"

namespace {

TEST(DebugConsole, NumbersReadAsTheHostPrintsThem) {
  const UINT64 values[] = {0,
                           1,
                           9,
                           10,
                           15,
                           16,
                           99,
                           100,
                           4095,
                           0x3E8000,
                           1000000000000000000ULL,
                           9999999999999999999ULL,
                           10000000000000000000ULL,
                           UINT64_MAX};
  for (const UINT64 value : values) {
    char expected[32];
    char text[kDebugNumberLength];
    std::snprintf(expected, sizeof expected, "%" PRIu64, value);
    EXPECT_STREQ(FormatDec(value, text), expected);
    std::snprintf(expected, sizeof expected, "0x%" PRIx64, value);
    EXPECT_STREQ(FormatHex(value, text), expected);
  }
}

// The payload line's digits: each byte in memory order, high nibble first.
TEST(DebugConsole, BytesAreTwoLowercaseDigitsInMemoryOrder) {
  const UINT8 bytes[] = {0x00, 0x0F, 0xA0, 0xFF, 0x12, 0x80};
  std::vector<char> text(2 * sizeof bytes + 1, 'X');
  EXPECT_STREQ(FormatHexBytes(bytes, sizeof bytes, text.data()), "000fa0ff1280");
  char empty[1] = {'X'};
  EXPECT_STREQ(FormatHexBytes(bytes, 0, empty), "");
}

}  // namespace
