// decode's report: the table, the notes for a processor's range count, the
// effective memory map, and the same as JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/tools/RecordFixtures.h"

namespace {

using namespace tooltest;

// Builds what a reader would return for this record. The payload size must follow from the mask
// slots, because the report prints it: the smallest payload plus 8 bytes for each mask, so 2 slots
// give 184 bytes, 3 give 192 and all 20 give 328. The width and the default type are not set here,
// so a width in the output comes from the options or from the masks.
mtrr::LoadedRecord Loaded(mtrr::Record record, mtrr::Source source = mtrr::Source::Payload) {
  mtrr::LoadedRecord loaded;
  loaded.payloadSize =
      record.maskSlots == mtrr::kSlots ? mtrr::kPayloadSize : mtrr::kMinPayloadSize + size_t{8} * record.maskSlots;
  loaded.record = record;
  loaded.source = source;
  return loaded;
}

// Cuts the record to its first maskSlots masks. The masks beyond are zeroed as well as left out of
// the count, so those ranges are not valid even to code that ignores maskSlots. Their base values
// stay.
mtrr::Record Short(mtrr::Record record, unsigned maskSlots) {
  for (unsigned i = maskSlots; i < mtrr::kSlots; i++) {
    record.mask[i] = 0;
  }
  record.maskSlots = maskSlots;
  return record;
}

// Range 1 lies inside range 0, so the map has to resolve WB against UC, and range 2 starts at 4G,
// after a gap that takes the default type. Only range 2 is WC, which lets a test recognise it in
// the output by its type.
mtrr::Record ThreeRanges() { return MakeRecord({Range(0, 2 * G, WB), Range(G, 256 * M, UC), Range(4 * G, G, WC)}); }

// One report to check by its parts. Each text is searched for anywhere in the output, so a case
// names just the lines it cares about and other parts of the report can change without breaking
// it.
struct DecodeCase {
  const char *what;
  mtrr::LoadedRecord loaded;
  mtrr::DecodeOptions options;
  std::vector<std::string> present;
  // Texts that must not occur. A row of the table is written with a newline in front of its
  // number, as in "\n    2  ", so that the same digits elsewhere in the report do not match.
  std::vector<std::string> absent;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay in the
// namespace of DecodeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.what; }

class DecodeReport : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeReport, SaysWhatTheProcessorGets) {
  const DecodeCase &c = GetParam();
  // The report is made once and searched many times; a failed search prints all of it, since the
  // missing text alone does not show what was written instead.
  const std::string out = mtrr::DecodeText(c.loaded, "r.bin", c.options);
  for (const std::string &text : c.present) {
    EXPECT_NE(out.find(text), std::string::npos) << "missing: " << text << "\n" << out;
  }
  for (const std::string &text : c.absent) {
    EXPECT_EQ(out.find(text), std::string::npos) << "unexpected: " << text << "\n" << out;
  }
}

// Sets the range count only: the width stays empty, so it is inferred from the masks, and
// addresses that no range covers are UC.
mtrr::DecodeOptions Vcnt(unsigned vcnt) { return {vcnt, std::nullopt, UC}; }

// The expected figures follow from the ranges. UC at 1G for 256M splits the 2G of WB, which leaves
// 0x50000000-0x7fffffff, 768M, to range 0 alone. With a 40-bit width and 2G covered, the rest is
// 1024G - 2G = 1022G; with 36 bits it is 64G - 2G = 62G. A processor gets the smaller of its own
// count and the record's mask slots: 8 ranges and 2 masks give ranges 0-1, and 32 ranges and 20
// masks give ranges 0-19.
INSTANTIATE_TEST_SUITE_P(
    Records, DecodeReport,
    ::
        testing::Values(DecodeCase{"AllRangesWithoutVcnt",
                                   Loaded(ThreeRanges()),
                                   {},
                                   {"r.bin: settings payload, 328 bytes\n",
                                    "    0  0x0000000000000006  0x000000ff80000800    2G  WB    yes\n",
                                    "    1  0x0000000040000000  0x000000fff0000800  256M  UC    yes\n",
                                    "    2  0x0000000100000001  0x000000ffc0000800    1G  WC    yes\n",
                                    "ranges 3-19: unused", "0x0040000000  0x004fffffff   256M  UC    0 1\n",
                                    "0x0050000000  0x007fffffff   768M  WB    0\n",
                                    "0x0100000000  0x013fffffff     1G  WC    2\n",
                                    "40-bit physical addresses (inferred from the masks)"},
                                   {"A processor with", "\n    3  "}},
                        DecodeCase{"VcntDropsAValidRange",
                                   Loaded(ThreeRanges()),
                                   Vcnt(2),
                                   {"A processor with 2 variable ranges gets ranges 0-1 of this record.\n",
                                    "Dropped: range 2 (0x100000000 1G WC) is valid in the record, but this processor "
                                    "never receives "
                                    "it.\n"},
                                   {"\n    2  ", "WC    2"}},
                        DecodeCase{"VcntPastTheValidRanges",
                                   Loaded(ThreeRanges()),
                                   Vcnt(8),
                                   {"gets ranges 0-7 of this record.\n",
                                    "    7  0x0000000000000000  0x0000000000000000     -  UC    no\n"},
                                   {"Dropped", "keep"}},
                        DecodeCase{"VcntAboveTwenty",
                                   Loaded(ThreeRanges()),
                                   Vcnt(32),
                                   {"A processor with 32 variable ranges gets ranges 0-19 of this record; the record "
                                    "holds 20 ranges, "
                                    "so its ranges 20-31 keep what they held.\n"},
                                   {}},
                        DecodeCase{"ShortPayloadLeavesTheRestAlone",
                                   Loaded(Short(ThreeRanges(), 2)),
                                   Vcnt(8),
                                   {"r.bin: settings payload, 184 bytes; masks for ranges 0-1 only\n",
                                    "gets ranges 0-1 of this record; the record has masks for 2 ranges, so its ranges "
                                    "2-7 keep what "
                                    "they held.\n"},
                                   {"\n    2  "}},
                        DecodeCase{
                            "NoWholeMask",
                            Loaded(Short(ThreeRanges(), 0)),
                            Vcnt(8),
                            {"no whole mask, so no processor gets any range from it", "gets no range of this record"},
                            {"\n    0  "}},
                        DecodeCase{"NoValidRangeDroppedSaysSo",
                                   Loaded(ThreeRanges()),
                                   Vcnt(3),
                                   {"Nothing is dropped: ranges 3-19 of the record hold no valid range.\n"},
                                   {"Dropped:"}},
                        DecodeCase{"ConflictIsUndefined",
                                   Loaded(MakeRecord({Range(0, 4 * G, WB), Range(3 * G, 256 * M, WC)})),
                                   {},
                                   {"0x00c0000000  0x00cfffffff   256M  undefined  0 1\n"},
                                   {}},
                        DecodeCase{"DefaultTypeFillsTheGaps",
                                   Loaded(MakeRecord({Range(0, 2 * G, UC)})),
                                   {std::nullopt, std::nullopt, WB},
                                   {"default type WB", "0x0080000000  0xffffffffff  1022G  WB    -\n"},
                                   {}},
                        DecodeCase{"WidthFromTheOption",
                                   Loaded(MakeRecord({Range(0, 2 * G, WB, 36)})),
                                   {std::nullopt, 36u, UC},
                                   {"36-bit physical addresses (from --phys-bits)",
                                    "0x080000000  0xfffffffff   62G  UC    -\n"},
                                   {}},
                        DecodeCase{
                            "HeaderWordShown",
                            [] {
                              // A lambda called on the spot, because the case needs a record with
                              // one more field changed and the list takes expressions only.
                              mtrr::Record record = ThreeRanges();
                              // Any value other than 0 will do here: the case expects the report
                              // to print the word in full, padded to 16 digits.
                              record.headerWord = 0x1234;
                              // The source changes the first line of the report to name the HOB;
                              // the size stays 328 bytes because the record still has all its mask
                              // slots.
                              return Loaded(record, mtrr::Source::Hob);
                            }(),
                            {},
                            {"r.bin: settings GUID HOB, payload 328 bytes\n",
                             "header word 0x0000000000001234 (the driver does not read it)\n"},
                            {}},
                        DecodeCase{"NonContiguousMask",
                                   Loaded(MakeRecord({{0x6, 0xFE80000800}})),
                                   {},
                                   {"    0  0x0000000000000006  0x000000fe80000800  non-contiguous  WB    yes\n"},
                                   {}}),
    [](const auto &info) { return std::string(info.param.what); });

TEST(DecodeJson, CarriesTheTableAndTheMapForScripts) {
  // Three mask slots make a payload of 192 bytes, and the processor below has two ranges, so the
  // three counts in play (20 slots, 3 masks, 2 received) all differ and cannot be mixed up
  // unnoticed.
  const mtrr::LoadedRecord loaded = Loaded(Short(ThreeRanges(), 3));
  // The quotes in the file name must come out escaped, or parse throws and the test fails here.
  const nlohmann::json json = nlohmann::json::parse(mtrr::DecodeJson(loaded, "r \"q\".bin", Vcnt(2)));

  EXPECT_EQ(json["file"], "r \"q\".bin");
  EXPECT_EQ(json["source"], "payload");
  EXPECT_EQ(json["payloadSize"], 192);
  EXPECT_EQ(json["maskSlots"], 3);
  // No width is given in the options, so 40 comes from the masks of the record.
  EXPECT_EQ(json["physBits"], 40);
  EXPECT_EQ(json["vcnt"], 2);
  // The smaller of 3 mask slots and 2 variable ranges.
  EXPECT_EQ(json["received"], 2);
  // Range 2 is valid in the record but beyond the two that the processor receives. A range that is
  // not valid would not count as dropped.
  EXPECT_EQ(json["dropped"], nlohmann::json::array({2}));

  const nlohmann::json &ranges = json["ranges"];
  // Stops the test if the count is wrong, because the lines below index the array. It has one
  // entry for each mask in the payload, the dropped range 2 included.
  ASSERT_EQ(ranges.size(), 3u) << json.dump(2);
  EXPECT_EQ(ranges[1]["base"], "0x40000000");
  // 256M under 40 bits: the address bits from 28 to 39 give 0xfff0000000, and the valid bit adds
  // 0x800.
  EXPECT_EQ(ranges[1]["mask"], "0xfff0000800");
  EXPECT_EQ(ranges[1]["type"], "UC");
  EXPECT_EQ(ranges[1]["valid"], true);

  // The map covers the whole address space, once, in order, from the two
  // ranges this processor gets.
  uint64_t next = 0;
  for (const nlohmann::json &interval : json["map"]) {
    // Addresses are hexadecimal strings in the JSON; base 16 accepts their 0x prefix.
    const uint64_t start = std::stoull(interval["start"].get<std::string>(), nullptr, 16);
    const uint64_t end = std::stoull(interval["end"].get<std::string>(), nullptr, 16);
    // Each interval has to begin where the one before it ended, which rules out both a gap and an
    // overlap.
    EXPECT_EQ(start, next) << json.dump(2);
    // The end is the last address inside the interval, not the first one after it, hence the 1.
    EXPECT_EQ(std::stoull(interval["size"].get<std::string>(), nullptr, 16), end - start + 1);
    for (const nlohmann::json &range : interval["ranges"]) {
      EXPECT_LT(range.get<unsigned>(), 2u) << "range 2 never reaches this processor";
    }
    next = end + 1;
  }
  // The last interval has to end at the top of the 40-bit space. Without this check a map that
  // stops early, or an empty one, would pass the loop.
  EXPECT_EQ(next, 1ULL << 40);
}

// One size rule for a slot whose mask is 0: no size, "-" in the table and
// null in the JSON; a valid mask without address bits covers the whole width.
TEST(DecodeJson, GivesTheTablesSizeForEverySlot) {
  // Four kinds of slot: a valid 1G range, a slot of zeros, a slot with a base and type but no
  // mask, and a valid mask without address bits. The last compares no address bit, so it matches
  // the whole space; with the 40 bits inferred from range 0 that is 0x10000000000, or 1T.
  const mtrr::LoadedRecord loaded = Loaded(MakeRecord({Range(0, G, WB), {0, 0}, {0x1000 | WC, 0}, {UC, kValid}}));
  const std::string table = mtrr::DecodeText(loaded, "r.bin", Vcnt(4));
  // Copied, not bound to a reference to an element: the parsed document is a temporary that is
  // gone at the end of this statement.
  const nlohmann::json ranges = nlohmann::json::parse(mtrr::DecodeJson(loaded, "r.bin", Vcnt(4)))["ranges"];
  // Holds the row of the table and the JSON size for the same slot side by side, so the two
  // outputs cannot drift apart. A size of nullptr becomes a JSON null, which is different from a
  // missing key or a 0.
  const struct {
    unsigned range;
    const char *row;
    nlohmann::json size;
  } cases[] = {
      {0, "    0  0x0000000000000006  0x000000ffc0000800    1G  WB    yes\n", "0x40000000"},
      {1, "    1  0x0000000000000000  0x0000000000000000     -  UC    no\n", nullptr},
      {2, "    2  0x0000000000001001  0x0000000000000000     -  WC    no\n", nullptr},
      {3, "    3  0x0000000000000000  0x0000000000000800    1T  UC    yes\n", "0x10000000000"},
  };
  for (const auto &c : cases) {
    // The row is compared with its spacing and its line end, so a change of column width fails
    // here too.
    EXPECT_NE(table.find(c.row), std::string::npos) << c.row << table;
    EXPECT_EQ(ranges[c.range]["size"], c.size) << ranges[c.range].dump();
  }
}

}  // namespace
