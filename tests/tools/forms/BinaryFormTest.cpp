// The payload and HOB forms, reading them back, and the examples through the driver.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/VariableMtrrDriver.h"
#include "tests/support/HobListBuilder.h"
#include "tests/support/host/FakeCpu.h"
#include "tests/tools/RecordFixtures.h"

namespace {

using namespace tooltest;

// Distinct values in every slot, so that a wrong offset shows.
mtrr::Record Pattern() {
  // Slot i adds i at bit 32 of the base and at bit 12 of the mask, so slot 1 holds base
  // 0x200000006 and mask 0xFF00001800. The low 12 bits stay the same in every slot: 0x006 in a
  // base, 0x800 in a mask.
  mtrr::Record record;
  record.headerWord = 0x1122334455667788;
  for (unsigned i = 0; i < mtrr::kSlots; i++) {
    record.base[i] = 0x0000000100000006 + (uint64_t{i} << 32);
    record.mask[i] = 0x000000FF00000800 + (uint64_t{i} << 12);
  }
  return record;
}

// Folds the eight bytes from the highest offset down, so the byte at offset ends up lowest
// whatever the host's byte order. The at() call throws on a payload that is too short instead of
// reading past its end.
uint64_t LittleEndianAt(const std::vector<uint8_t> &bytes, size_t offset) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; i--) {
    value = value << 8 | bytes.at(offset + static_cast<size_t>(i));
  }
  return value;
}

// The layout is an 8-byte header word, twenty 8-byte bases from offset 8 and twenty 8-byte masks
// from offset 168, which ends at 168 + 160 = 328. All bases come before the masks; they are not
// stored in pairs.
TEST(BinaryForms, PayloadPutsEachSlotAtItsOffsetLittleEndian) {
  const mtrr::Record record = Pattern();
  const std::vector<uint8_t> payload = mtrr::PayloadBytes(record);
  ASSERT_EQ(payload.size(), 328u);
  EXPECT_EQ(LittleEndianAt(payload, 0), record.headerWord);
  for (unsigned i = 0; i < mtrr::kSlots; i++) {
    EXPECT_EQ(LittleEndianAt(payload, 8 + 8 * i), record.base[i]) << i;
    EXPECT_EQ(LittleEndianAt(payload, 168 + 8 * i), record.mask[i]) << i;
  }
  EXPECT_EQ(payload[8], 0x06);  // the memory type is the first byte of a base
}

// The HOB is a 24-byte header followed by the unchanged payload, 24 + 328 = 352 bytes. The size is
// asserted first because the iterator arithmetic below needs at least 24 bytes.
TEST(BinaryForms, HobIsTheGuidExtensionHobTheDriverLooksFor) {
  const mtrr::Record record = Pattern();
  const std::vector<uint8_t> hob = mtrr::HobBytes(record);
  const std::vector<uint8_t> header = {0x04, 0x00, 0x60, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF9, 0x7A, 0xC5, 0x15,
                                       0xB3, 0x1D, 0xB7, 0x4C, 0x81, 0x2B, 0x71, 0xC2, 0x9B, 0xC3, 0x80, 0x37};
  ASSERT_EQ(hob.size(), 352u);
  EXPECT_EQ(std::vector<uint8_t>(hob.begin(), hob.begin() + 24), header);
  EXPECT_EQ(std::vector<uint8_t>(hob.begin() + 24, hob.end()), mtrr::PayloadBytes(record));

  // The same bytes as the HOB the test layers' builder makes for this payload.
  alignas(8) uint8_t list[512];
  const std::vector<uint8_t> payload = mtrr::PayloadBytes(record);
  HobListBuilder builder(list, sizeof list);
  builder.addGuidHob(kSettingsGuid, payload.data(), static_cast<UINT16>(payload.size())).addEnd();
  ASSERT_FALSE(builder.overflowed());
  // Only the first hob.size() bytes are compared, since the builder's list goes on with its end
  // entry.
  EXPECT_EQ(std::vector<uint8_t>(list, list + hob.size()), hob);
}

class Examples : public ::testing::TestWithParam<std::string> {};

TEST_P(Examples, RoundTripThroughPayloadAndHob) {
  const std::string path = ExamplePath(GetParam());
  const mtrr::TextRecord text = mtrr::ParseText(ReadText(path), path);
  // Each example has to state its own width: the optional is dereferenced on the next line and
  // again for every range.
  ASSERT_TRUE(text.physBits);
  const mtrr::Record record = mtrr::Encode(text, *text.physBits);

  // ReadBinary is told nothing about the form, so the source it reports comes from the bytes
  // alone. The second argument is only a label here.
  const mtrr::LoadedRecord payload = mtrr::ReadBinary(mtrr::PayloadBytes(record), "p");
  EXPECT_EQ(payload.source, mtrr::Source::Payload);
  EXPECT_EQ(payload.record, record);
  const mtrr::LoadedRecord hob = mtrr::ReadBinary(mtrr::HobBytes(record), "h");
  EXPECT_EQ(hob.source, mtrr::Source::Hob);
  EXPECT_EQ(hob.payloadSize, 328u);
  EXPECT_EQ(hob.record, record);

  // The ranges are decoded from the record that went through the HOB, so a mistake in encoding
  // shows even when both binary forms agree with each other.
  for (size_t i = 0; i < text.ranges.size(); i++) {
    const mtrr::RangeInfo info = mtrr::DescribeRange(hob.record, static_cast<unsigned>(i), *text.physBits);
    EXPECT_EQ(info.address, text.ranges[i].base) << "range " << i;
    EXPECT_EQ(info.size, text.ranges[i].size) << "range " << i;
    EXPECT_EQ(info.type, text.ranges[i].type) << "range " << i;
    EXPECT_EQ(info.valid, text.ranges[i].enabled) << "range " << i;
  }
}

// The driver, given the tool's HOB in a HOB list, programs exactly the
// registers the text form describes.
TEST_P(Examples, ProgramTheProcessorThroughTheDriver) {
  const std::string path = ExamplePath(GetParam());
  const mtrr::LoadedRecord loaded = Load(Bytes(ReadText(path)), path, std::nullopt);
  const std::vector<uint8_t> hob = mtrr::HobBytes(loaded.record);

  alignas(8) uint8_t list[1024];
  HobListBuilder builder(list, sizeof list);
  // Two other entries come first, a resource descriptor and a GUID HOB with a different name and
  // no payload, so the driver has to walk past both to reach the settings.
  builder.addHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48).addGuidHob(kHobListGuid, nullptr, 0);
  // Taken before the settings HOB is added, so it is the offset at which that HOB starts.
  const UINTN at = builder.size();
  builder
      .addGuidHob(kSettingsGuid, hob.data() + mtrr::kHobHeaderSize,
                  static_cast<UINT16>(hob.size() - mtrr::kHobHeaderSize))
      .addEnd();
  ASSERT_FALSE(builder.overflowed());
  // Overwrites the builder's entry, header included. Both have the same length, so the end entry
  // after it survives; a longer copy would run over it.
  std::copy(hob.begin(), hob.end(), list + at);  // the tool's own header bytes
  SystemTableFixture fixture;
  ASSERT_TRUE(fixture.addHobList(builder.list()));

  ResetFakeCpu();
  // Set after the reset, so that the reset cannot undo it, and before the driver runs. The low
  // byte of this register is the number of variable ranges: 0x500 | 20 = 0x514.
  TheFakeCpu().msrs[MSR_IA32_MTRRCAP] = 0x500 | mtrr::kSlots;
  EXPECT_EQ(VariableMtrrDriverEntryPoint(nullptr, &fixture.systemTable), EFI_SUCCESS);
  for (unsigned i = 0; i < mtrr::kSlots; i++) {
    EXPECT_EQ(TheFakeCpu().msrs[MsrIa32MtrrPhysBase(i)], loaded.record.base[i]) << "range " << i;
    EXPECT_EQ(TheFakeCpu().msrs[MsrIa32MtrrPhysMask(i)], loaded.record.mask[i]) << "range " << i;
  }
}

// The example's name becomes the test's name, so names must be unique and hold only characters
// that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(All, Examples, ::testing::ValuesIn(ExampleNames()),
                         [](const auto &info) { return info.param; });

// Twenty ranges from 4K up to half the space, each ending at the top of it.
TEST(RoundTrip, TwentyRangesAtTheTopOfEachWidth) {
  for (const unsigned bits : {36u, 46u, 52u}) {
    std::string text = "phys-bits " + std::to_string(bits) + "\n";
    const char *const types[] = {"UC", "WC", "WT", "WP", "WB"};
    for (unsigned i = 0; i < mtrr::kSlots; i++) {
      // The shift grows from 0 to bits - 13 in whole steps. For 36 bits, slot 0 is 4K, slot 10
      // shifts by 10 * 23 / 19 = 12 for 16M, and slot 19 shifts by 23 for 2^35, half the space.
      // Every size is a power of two no larger than half, so the base 2^bits - size is always a
      // multiple of it.
      const uint64_t size = 4 * K << (i * (bits - 13) / (mtrr::kSlots - 1));
      // Types repeat every five slots and every third slot is disabled, so the two cycles mix
      // enabled and disabled ranges across the types.
      text += std::to_string((1ULL << bits) - size) + " " + std::to_string(size) + " " + types[i % 5] +
              (i % 3 == 2 ? " disabled\n" : "\n");
    }
    const mtrr::TextRecord parsed = mtrr::ParseText(text, "t.mtrr");
    const mtrr::LoadedRecord hob = mtrr::ReadBinary(mtrr::HobBytes(mtrr::Encode(parsed, bits)), "h");
    ASSERT_EQ(parsed.ranges.size(), mtrr::kSlots);
    for (unsigned i = 0; i < mtrr::kSlots; i++) {
      const mtrr::RangeInfo info = mtrr::DescribeRange(hob.record, i, bits);
      EXPECT_EQ(info.address, parsed.ranges[i].base) << bits << " bits, range " << i;
      EXPECT_EQ(info.size, parsed.ranges[i].size) << bits << " bits, range " << i;
      EXPECT_EQ(info.type, parsed.ranges[i].type) << bits << " bits, range " << i;
      EXPECT_EQ(info.valid, parsed.ranges[i].enabled) << bits << " bits, range " << i;
      EXPECT_EQ(hob.record.mask[i] >> bits, 0u) << "no mask bit at or above the width";
    }
  }
}

// The expected count is (size - 168) / 8 rounded down and capped at 20: 175 bytes give 0, 176 give
// 1, 327 give 19, and 400 give 20 rather than 29.
struct ShortCase {
  size_t size;
  unsigned maskSlots;
};
// GoogleTest finds this through the argument's namespace and prints the size in place of the
// struct's raw bytes.
void PrintTo(const ShortCase &c, std::ostream *os) { *os << c.size << " bytes"; }

class ShortPayloads : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortPayloads, HoldOnlyTheirWholeMaskSlots) {
  const ShortCase &c = GetParam();
  std::vector<uint8_t> bytes = mtrr::PayloadBytes(Pattern());
  // Cuts the payload, or pads it with 0xEE beyond 328 bytes. The padding must not reach the
  // record, and a mask that was cut partway must read as 0 rather than as its remaining bytes.
  bytes.resize(c.size, 0xEE);
  const mtrr::LoadedRecord loaded = mtrr::ReadBinary(bytes, "p");
  EXPECT_EQ(loaded.payloadSize, c.size);
  EXPECT_EQ(loaded.record.maskSlots, c.maskSlots);
  EXPECT_EQ(loaded.record.headerWord, Pattern().headerWord);
  for (unsigned i = 0; i < mtrr::kSlots; i++) {
    EXPECT_EQ(loaded.record.base[i], Pattern().base[i]);
    EXPECT_EQ(loaded.record.mask[i], i < c.maskSlots ? Pattern().mask[i] : 0) << i;
  }
  // The result is limited both by the count asked for and by the masks that arrived: 208 bytes
  // give 5, 328 bytes give 8.
  EXPECT_EQ(mtrr::ReceivedRanges(loaded.record, 8), std::min(8u, c.maskSlots));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShortPayloads,
                         ::testing::Values(ShortCase{168, 0}, ShortCase{175, 0}, ShortCase{176, 1}, ShortCase{208, 5},
                                           ShortCase{327, 19}, ShortCase{328, 20}, ShortCase{400, 20}),
                         [](const auto &info) { return "Of" + std::to_string(info.param.size) + "Bytes"; });

// Starts from a valid HOB and changes its length field, its name and the file's size
// independently, so a case can make them disagree. The length is stored low byte first: 352 is
// 0x160, written as 0x60, 0x01. A fileSize above 352 appends zeros.
std::vector<uint8_t> Hob(uint16_t length, const EFI_GUID &name, size_t fileSize) {
  std::vector<uint8_t> bytes = mtrr::HobBytes(Pattern());
  bytes[2] = static_cast<uint8_t>(length);
  bytes[3] = static_cast<uint8_t>(length >> 8);
  std::memcpy(bytes.data() + 8, &name, sizeof name);
  bytes.resize(fileSize);
  return bytes;
}

struct BinaryErrorCase {
  const char *what;
  std::vector<uint8_t> bytes;
  std::string message;
};
void PrintTo(const BinaryErrorCase &c, std::ostream *os) { *os << c.what; }

class BinaryErrors : public ::testing::TestWithParam<BinaryErrorCase> {};

TEST_P(BinaryErrors, AreRejectedWithOneMessage) {
  const BinaryErrorCase &c = GetParam();
  // The whole message is compared, so rewording one in the reader means changing its case below.
  EXPECT_EQ(ErrorOf([&] { (void)mtrr::ReadBinary(c.bytes, "b.bin"); }), c.message);
}

// Sizes sit close to the limits where that matters: 167 is one byte under the minimum, and a HOB
// of 124 bytes leaves 124 - 24 = 100 for the payload. LengthBelowHeader also disagrees with its
// file size, so it fixes which complaint wins. Huge exceeds 65535, the most a 16-bit length can
// state.
INSTANTIATE_TEST_SUITE_P(
    Rejected, BinaryErrors,
    ::testing::Values(
        BinaryErrorCase{"Empty",
                        {},
                        "b.bin: empty file; expected a record: the text form ('BASE SIZE TYPE' lines), a Linux boot "
                        "log, /proc/mtrr, a settings payload, a settings GUID HOB or a HOB list"},
        BinaryErrorCase{"Short", std::vector<uint8_t>(167),
                        "b.bin: 167 bytes; a settings payload is at least 168 bytes (328 in full)"},
        BinaryErrorCase{"OtherName", Hob(352, kHobListGuid, 352),
                        "b.bin: a GUID extension HOB named {7739F24C-93D7-11D4-9A3A-0090273FC14D}, not the settings "
                        "HOB {15C57AF9-1DB3-4CB7-812B-71C29BC38037}"},
        BinaryErrorCase{"Truncated", Hob(352, kSettingsGuid, 300),
                        "b.bin: settings HOB with HobLength 352 in a file of 300 bytes; expected the HOB alone"},
        BinaryErrorCase{"Trailing", Hob(352, kSettingsGuid, 360),
                        "b.bin: settings HOB with HobLength 352 in a file of 360 bytes; expected the HOB alone"},
        BinaryErrorCase{"LengthBelowHeader", Hob(16, kSettingsGuid, 352),
                        "b.bin: settings HOB with HobLength 16, shorter than its 24-byte header"},
        BinaryErrorCase{
            "ShortPayload", Hob(124, kSettingsGuid, 124),
            "b.bin: the HOB carries a payload of 100 bytes; a settings payload is at least 168 bytes (328 in "
            "full)"},
        BinaryErrorCase{
            "Huge", std::vector<uint8_t>(70000),
            "b.bin: 70000 bytes, more than a HOB can carry; expected a 328-byte payload or a 352-byte HOB"}),
    [](const auto &info) { return std::string(info.param.what); });

// A HeaderWord that begins like a HOB of another type is still a payload's.
TEST(BinaryForms, APayloadWhoseHeaderWordLooksLikeAHobTypeIsAPayload) {
  // The header word is the payload's first eight bytes, where a HOB keeps its type and length. 0x4
  // is the hardest value, since it gives the same type as a settings HOB.
  for (const uint64_t headerWord : {0x1ULL, 0x4ULL, 0x0000000100380001ULL, 0xFFFFULL}) {
    SCOPED_TRACE(::testing::Message() << std::hex << "HeaderWord 0x" << headerWord);
    mtrr::Record record = Pattern();
    record.headerWord = headerWord;
    const mtrr::LoadedRecord loaded = mtrr::ReadBinary(mtrr::PayloadBytes(record), "p");
    EXPECT_EQ(loaded.source, mtrr::Source::Payload);
    EXPECT_EQ(loaded.record, record);
  }
}

TEST(ReadRecord, TellsTextFromBinary) {
  const std::string text = "phys-bits 40\n0 4G WB\n";
  const mtrr::LoadedRecord fromText = Load(Bytes(text), "t", std::nullopt);
  EXPECT_EQ(fromText.source, mtrr::Source::Text);
  EXPECT_EQ(fromText.physBits, 40u);
  EXPECT_EQ(fromText.record, EncodeText(text));

  const mtrr::LoadedRecord fromPayload = Load(mtrr::PayloadBytes(fromText.record), "p", std::nullopt);
  EXPECT_EQ(fromPayload.source, mtrr::Source::Payload);
  // A payload has no field for the width, so none comes back, although the record was encoded for
  // 40 bits.
  EXPECT_FALSE(fromPayload.physBits);
  EXPECT_EQ(fromPayload.record, fromText.record);

  // rfind with position 0 matches only at the start, so this checks the message's prefix.
  EXPECT_EQ(ErrorOf([] { (void)Load(Bytes("0 4G WB\n"), "t", std::nullopt); }).rfind("t: no physical", 0), 0u);
  // The width passed in serves text that states none. For 4G in 36 bits the mask is 2^36 - 2^32 =
  // 0xF00000000, plus the valid bit 0x800.
  EXPECT_EQ(Load(Bytes("0 4G WB\n"), "t", 36).record.mask[0], 0xF00000800u);
}

TEST(ReadInputFile, ReportsMissingAndOversizedFiles) {
  EXPECT_EQ(ErrorOf([] { (void)mtrr::ReadInputFile("/nonexistent/r.bin"); }),
            "/nonexistent/r.bin: cannot read: No such file or directory");
  // The second argument lowers the cap to 16 bytes, so an ordinary example counts as oversized.
  EXPECT_EQ(ErrorOf([] { (void)mtrr::ReadInputFile(ExamplePath("desktop"), 16); }),
            ExamplePath("desktop") + ": more than 16 bytes, the cap on a boot log or a console; not a settings record");
  EXPECT_EQ(ErrorOf([] { (void)mtrr::ReadInputFile(MTRR_EXAMPLES_DIR); }),
            std::string(MTRR_EXAMPLES_DIR) + ": cannot read: Is a directory");
  EXPECT_EQ(mtrr::ReadInputFile(ExamplePath("desktop")), Bytes(ReadText(ExamplePath("desktop"))));
}

}  // namespace
