/*
 * Checks how overlapping MTRR memory types combine, which type values are defined and named, and
 * how a base and mask pair is split into fields. Two small helpers turn the library's success flag
 * and output parameter into an optional, so the tables can state "no defined result" as an empty
 * value. Nothing here touches a processor or keeps state between tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <optional>

#include "cpu/MtrrMemoryType.h"
#include "tests/support/TestFixtures.h"

namespace {

using namespace testtypes;

std::optional<uint8_t> Combined(uint8_t a, uint8_t b) {
  // 0xEE is not a memory type, so a call that reports success without storing a result fails the
  // comparison.
  uint8_t out = 0xEE;
  if (!CombineMtrrTypes(a, b, &out)) {
    return std::nullopt;
  }
  return out;
}

// Every pair of defined types against the SDM's precedence list, both ways round.
TEST(MtrrMemoryType, OverlapRuleForEveryPair) {
  struct Case {
    uint8_t a, b;
    std::optional<uint8_t> result;
  };
  // An empty result stands for a pair with no defined combination. Only one order of each pair is
  // listed; the loop tries both.
  const Case cases[] = {
      {UC, UC, UC}, {UC, WC, UC}, {UC, WT, UC}, {UC, WP, UC}, {UC, WB, UC},  //
      {WC, WC, WC}, {WC, WT, {}}, {WC, WP, {}}, {WC, WB, {}},                //
      {WT, WT, WT}, {WT, WP, {}}, {WT, WB, WT},                              //
      {WP, WP, WP}, {WP, WB, {}},                                            //
      {WB, WB, WB},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Combined(c.a, c.b), c.result) << int(c.a) << " with " << int(c.b);
    EXPECT_EQ(Combined(c.b, c.a), c.result) << int(c.b) << " with " << int(c.a);
  }
}

std::optional<uint8_t> CombinedList(std::initializer_list<uint8_t> types) {
  uint8_t out = 0xEE;
  if (!CombineMtrrTypeList(types.begin(), types.size(), &out)) {
    return std::nullopt;
  }
  return out;
}

// Sets of ranges: UC wherever it is among them, an undefined pair stays
// undefined whatever follows but UC, and no range gives no type.
TEST(MtrrMemoryType, OverlapRuleForASet) {
  struct Case {
    std::initializer_list<uint8_t> types;
    std::optional<uint8_t> result;
  };
  // The value 2 is not a defined type, yet alone it comes back as it is, and UC still wins over
  // it. In {WB, WT, WC}, WB with WT gives WT, and WT with WC is then undefined.
  const Case cases[] = {
      {{WB}, WB},         {{2}, 2},           {{WB, WB, WB}, WB}, {{WB, WT, WB}, WT},     {{WT, WB, WT}, WT},
      {{WC, WB}, {}},     {{WC, WB, WT}, {}}, {{WC, WB, UC}, UC}, {{UC, WC, WB}, UC},     {{WP, 2, UC}, UC},
      {{WB, WT, WC}, {}}, {{}, {}},           {{WT, WT}, WT},     {{WB, WT, WP, UC}, UC},
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
    EXPECT_EQ(CombinedList(cases[k].types), cases[k].result) << "case " << k;
  }
}

TEST(MtrrMemoryType, NamesForDefinedTypesOnly) {
  // Goes through the whole byte range, so the reserved values 2 and 3 and everything above WB must
  // give a null pointer.
  for (unsigned type = 0; type < 256; ++type) {
    const MTRR_MEMORY_TYPE_NAMES *names = MtrrMemoryTypeNames(static_cast<uint8_t>(type));
    const bool defined = type == UC || type == WC || type == WT || type == WP || type == WB;
    ASSERT_EQ(names != nullptr, defined) << type;
    EXPECT_EQ(IsDefinedMtrrType(static_cast<uint8_t>(type)), defined) << type;
  }
  EXPECT_STREQ(MtrrMemoryTypeNames(UC)->LinuxName, "uncachable");
  EXPECT_STREQ(MtrrMemoryTypeNames(WP)->ShortName, "WP");
  EXPECT_STREQ(MtrrMemoryTypeNames(WP)->LinuxName, "write-protect");
}

TEST(MtrrMemoryType, FieldsOfABaseAndMaskPair) {
  EXPECT_EQ(MtrrBaseType(0xC0000000ULL | WB), WB);
  EXPECT_TRUE(MtrrMaskValid(0xFC0000800ULL));
  EXPECT_FALSE(MtrrMaskValid(0xFC0000000ULL));
  // Bits from the width up and bits 11:0 are not address bits.
  EXPECT_EQ(MtrrAddressBits(0xFFFFFFFFFFFFFFFFULL, 36), 0xFFFFFF000ULL);
  EXPECT_EQ(MtrrAddressBits(0xFFFFFFFFFFFFFFFFULL, 52), MTRR_PHYS_ADDRESS_MASK);
  // The low twelve bits, 0x806, hold the type and flag fields and are dropped.
  EXPECT_EQ(MtrrAddressBits(0x00000000C0000806ULL, 32), 0xC0000000ULL);
}

}  // namespace
