// Writes the fuzzers' seed corpora: OUT/driver/NAME, OUT/tool/NAME,
// OUT/plan/NAME, OUT/planner/NAME, OUT/publisher/NAME and OUT/image/NAME,
// one small input for each kind of firmware data the driver meets, for each
// form of record the tool reads and for each kind of map plan reads, calls
// of the planner library, the publisher's firmware data and small firmware
// images. The records and HOBs come from the record tool's library and the
// shared HOB-list builder; the input forms are in DriverFuzzInput.h,
// ToolFuzzInput.h, PlanFuzzInput.h, PlannerFuzzInput.h, PublisherFuzzInput.h
// and ImageFuzzInput.h.
//
// Usage: fuzz_seeds OUT EXAMPLES_DIR
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/fuzz/DriverFuzzInput.h"
#include "tests/fuzz/ImageFuzzInput.h"
#include "tests/fuzz/PlanFuzzInput.h"
#include "tests/fuzz/PlannerFuzzInput.h"
#include "tests/fuzz/PublisherFuzzInput.h"
#include "tests/fuzz/ToolFuzzInput.h"
#include "tests/support/HobListBuilder.h"
#include "tools/forms/BinaryForm.h"
#include "tools/forms/TextForm.h"
#include "tools/record/Ranges.h"
#include "tools/record/Record.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Appends the low bytes of value, lowest first, and drops the rest: 0x1234 in 2 bytes gives 34 12.
// bytes may be at most 8, as a larger shift of a 64-bit value is undefined.
void PutLe(Bytes &out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; i++) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

// Takes the left side by value, so neither operand changes and a chain of sums can pass its
// temporary along.
Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Driver fuzzer HOBs and lists.
Bytes Other(uint8_t typeByte = 2, uint8_t units = 5) { return {driver_fuzz::kOther, typeByte, units}; }

// The slot count picks the form: below 256 it takes one byte, otherwise kWide is set and it takes
// two. 300 slots give op byte 5 and count bytes 2C 01. The field order must stay that of ReadList
// in the driver fuzzer. Different fill seeds give different payloads, which shows which of two
// settings HOBs was used.
Bytes Guid(int name, unsigned slots, uint64_t fillSeed = 0x1234) {
  Bytes out{static_cast<uint8_t>(slots < 256 ? driver_fuzz::kGuid : driver_fuzz::kGuid | driver_fuzz::kWide),
            static_cast<uint8_t>(name)};
  PutLe(out, slots, slots < 256 ? 1 : 2);
  PutLe(out, fillSeed, 8);
  return out;
}

// units count past the 8-byte header, so 8190 makes a HOB of 8 * 8191 = 65528 bytes (0xFFF8), the
// largest the fuzzer builds.
Bytes Big(uint16_t units) {
  Bytes out{driver_fuzz::kOther | driver_fuzz::kWide, 2};
  PutLe(out, units, 2);
  return out;
}

// Needed only to place HOBs after the end of a list; ReadList adds the end HOB itself when the
// input has none.
const Bytes kEndHob = {driver_fuzz::kEnd};

// The reader takes the count modulo 49 for the first list and modulo 17 for the second, so more
// than 48 or 16 HOBs would not be read back as written. An empty list is a single zero byte and
// becomes an end HOB alone.
Bytes List(const std::vector<Bytes> &hobs) {
  Bytes out{static_cast<uint8_t>(hobs.size())};
  for (const Bytes &hob : hobs) {
    out = out + hob;
  }
  return out;
}

struct DriverSeed {
  unsigned vcnt;
  // Both lists are already encoded by List, count byte included, whereas config holds bare entry
  // kinds and gets its count in Encode.
  Bytes first;
  Bytes second;
  Bytes config;
  int searched = driver_fuzz::kSettingsName;
  uint8_t hobType = 2;
  // Bit call % 8 tells the fuzzer to pass no DataSize on that call. 0x55 leaves it out on calls 0,
  // 2, 4 and 6 and asks for it on the odd ones; 0xAA does the reverse.
  uint8_t sizeMask = 0x55;
};

// Writes the fields in the order in which LLVMFuzzerTestOneInput reads them. There is no tag or
// separator, so a field added or moved here shifts the meaning of all bytes after it.
Bytes Encode(const DriverSeed &seed) {
  Bytes out;
  // The range count is the low byte, which the constant leaves zero: 8 ranges give 0xD08. vcnt
  // must stay below 256 or it would change the flag bits.
  PutLe(out, 0x0000000000000D00ULL | seed.vcnt, 8);  // FIX, WC and SMRR, as processors report
  out.push_back(static_cast<uint8_t>(seed.searched));
  out.push_back(seed.hobType);
  out.push_back(seed.sizeMask);
  out = out + seed.first + seed.second;
  out.push_back(static_cast<uint8_t>(seed.config.size()));
  return out + seed.config;
}

std::map<std::string, Bytes> DriverSeeds() {
  using namespace driver_fuzz;
  constexpr unsigned kFull = sizeof(VARIABLE_MTRR_SETTINGS) / 8;  // slots of a whole record
  // The settings GUID with only its last byte changed, so a comparison that stops early would take
  // it for a match.
  constexpr int kNearMiss15 = kNearMiss + 15;
  const Bytes none = List({});
  // Each entry aims at one rule of the entry point or the walks. In short-record, 25 slots are 200
  // bytes, which leaves (200 - 168) / 8 = 4 mask slots, so 4 ranges are programmed although the
  // processor has 10. In empty-record the first settings HOB still wins over the whole one after
  // it, and no range is written. In second-list-first the earlier configuration entry decides, not
  // the list's place in the input.
  const std::map<std::string, DriverSeed> seeds = {
      {"no-hob-list", {8, List({Guid(kSettingsName, kFull)}), none, {kOtherTable, kOtherTable + 1}}},
      {"no-settings-hob",
       {8, List({Other(), Guid(kNearMiss15, kFull), Guid(kHobListName, 2), Other(3, 9)}), none, {kFirstList}}},
      {"full-record", {8, List({Other(), Guid(kSettingsName, kFull), Other()}), none, {kFirstList}}},
      {"two-settings-hobs",
       {10,
        List({Guid(kSettingsName, kFull, 1), Other(), Guid(kSettingsName, kFull, 2)}),
        List({Guid(kSettingsName, kFull, 3)}),
        {kOtherTable, kFirstList, kSecondList}}},
      {"second-list-first",
       {4,
        List({Guid(kSettingsName, kFull, 1)}),
        List({Other(), Guid(kSettingsName, kFull, 2)}),
        {kSecondList, kFirstList}}},
      {"short-record", {10, List({Guid(kSettingsName, 25)}), none, {kFirstList}}},
      {"empty-record", {10, List({Guid(kSettingsName, 0), Guid(kSettingsName, kFull)}), none, {kFirstList}}},
      {"settings-past-the-end", {8, List({Other(), kEndHob, Guid(kSettingsName, kFull)}), none, {kFirstList}}},
      {"largest-hob-first", {8, List({Big(8190), Guid(kSettingsName, kFull)}), none, {kFirstList}}},
      {"no-ranges", {0, List({Guid(kSettingsName, kFull)}), none, {kFirstList}}},
      {"search-near-miss",
       {2,
        List({Guid(kNearMiss15, 3), Guid(kSettingsName, kFull), Guid(kNearMiss15, 0)}),
        none,
        {kFirstList},
        kNearMiss15,
        2,
        0xAA}},
  };
  std::map<std::string, Bytes> out;
  // The keys become file names in the corpus directory, so they must be valid as such.
  for (const auto &[name, seed] : seeds) {
    out[name] = Encode(seed);
  }
  return out;
}

// Tool fuzzer inputs.
struct ToolHeader {
  uint8_t width = 0;
  // A negative value is written as byte 0; 0 and up go through VcntByte, which lets a count of 0
  // be asked for as well.
  int vcnt = -1;            // none
  uint8_t defaultType = 0;  // index into kDefaultTypes
  std::string file = "board.mtrr";
};

// The header is five bytes: mode, width, range count, default type and name length. The name
// follows, then data up to the end of the input, with no length of its own. A name must stay under
// 256 characters.
Bytes ToolSeed(tool_fuzz::Mode mode, const Bytes &data, const ToolHeader &header = {}) {
  Bytes out{mode, header.width, header.vcnt < 0 ? uint8_t{0} : tool_fuzz::VcntByte(header.vcnt), header.defaultType,
            static_cast<uint8_t>(header.file.size())};
  for (const char c : header.file) {
    // Characters are stored as their distance from kFirstNameChar, so a name may not hold one that
    // sorts before it.
    out.push_back(static_cast<uint8_t>(c - tool_fuzz::kFirstNameChar));
  }
  return out + data;
}

Bytes Text(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A board's record at 36 bits, through the tool's own encoder.
mtrr::Record BoardRecord() {
  // The WT range covers the last 16 MiB of the 1 GiB WB range (0x3F000000 is 1008 MiB), so the
  // record holds an overlap as well as a disabled range.
  const std::string text =
      "phys-bits 36\n"
      "0x0          1G   WB\n"
      "0x3F000000   16M  WT\n"
      "0xFF000000   16M  WP disabled\n";
  const mtrr::TextRecord parsed = mtrr::ParseText(text, "board.mtrr");
  // No width is passed besides the text, so the record's 36 bits come from its phys-bits line.
  return mtrr::Encode(parsed, mtrr::ResolvePhysBits(parsed, std::nullopt));
}

// Cuts the end off or pads with zeros. With bases from offset 8 and masks from 168, a payload cut
// to 200 bytes keeps 4 masks, and one cut to 100 ends among the bases.
Bytes Resized(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// The GUID HOB named name around payload, through the shared builder;
// hobLength, when not 0, overrides its HobLength.
Bytes Hob(const Bytes &payload, const EFI_GUID &name = kSettingsGuid, uint16_t hobLength = 0) {
  // Whole 64-bit words keep the HOB aligned to 8 bytes, and the extra word makes up for the
  // division rounding down. A 100-byte payload needs 124 bytes: 124 / 8 + 1 = 16 words, or 128
  // bytes.
  std::vector<UINT64> storage(1 + (sizeof(EFI_HOB_GUID_TYPE) + payload.size()) / 8);
  HobListBuilder builder(storage.data(), storage.size() * sizeof(UINT64));
  builder.addGuidHob(name, payload.data(), static_cast<UINT16>(payload.size()));
  // Stop here rather than write a seed with an incomplete HOB in it.
  if (builder.overflowed()) {
    (void)std::fprintf(stderr, "fuzz_seeds: HOB buffer too small\n");
    std::exit(1);
  }
  auto *header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(storage.data());
  if (hobLength != 0) {
    // Only the field changes, not the number of bytes returned. A 328-byte payload makes a
    // 352-byte HOB, so a HobLength of 400 claims bytes that are not there.
    header->HobLength = hobLength;
  }
  const auto *bytes = reinterpret_cast<const uint8_t *>(storage.data());
  // Ends at the builder's size, not the storage's, so a spare word does not trail the HOB.
  return Bytes(bytes, bytes + builder.size());
}

// A HOB list as a dump of one holds it: a hand-off HOB, the settings HOB,
// the end of the list.
Bytes HobList(const Bytes &payload) {
  // The header is set through its low bytes alone: type at offset 0, length 56 at offset 2. The
  // other fields of the hand-off HOB stay zero.
  Bytes handoff(56, 0);
  handoff[0] = static_cast<uint8_t>(EFI_HOB_TYPE_HANDOFF);
  handoff[2] = 56;
  Bytes end;
  PutLe(end, EFI_HOB_TYPE_END_OF_HOB_LIST, 2);
  // Six bytes cover two fields: the 16-bit length 8 and the 32-bit reserved field, which is zero.
  PutLe(end, 8, 6);
  return handoff + Hob(payload) + end;
}

// The length is independent of the payload's real size so that a seed can contradict it; 16 is
// less than even the 24-byte GUID HOB header.
Bytes Wrapped(uint16_t hobLength, const Bytes &payload) {
  Bytes out;
  PutLe(out, hobLength, 2);
  return out + payload;
}

std::map<std::string, Bytes> ToolSeeds(const fs::path &examples) {
  using namespace tool_fuzz;
  const Bytes payload = mtrr::PayloadBytes(BoardRecord());
  // The braces after the data fill ToolHeader by position: {4, -1, 4} is width byte 4, no range
  // count, default type index 4. Reordering its fields would change these seeds, and mostly
  // without a compile error.
  std::map<std::string, Bytes> seeds = {
      {"bad-size", ToolSeed(kText, Text("phys-bits 36\n0x1000 12K WB\n"))},
      {"bad-type", ToolSeed(kText, Text("0x0 4K XX\n"), {36})},
      {"no-width", ToolSeed(kText, Text("0x0 1G WB\n"))},
      {"width-disagrees", ToolSeed(kText, Text("phys-bits 40\n0x0 1G WB\n"), {36})},
      {"disabled-range", ToolSeed(kText, Text("0x0 1G WB disabled\n0x40000000 1G UC # comment\n"), {39})},
      {"payload", ToolSeed(kBinary, payload, {0, 8})},
      {"short-payload", ToolSeed(kBinary, Resized(payload, 200), {0, 8})},
      {"long-payload", ToolSeed(kBinary, Resized(payload, 400))},
      {"tiny-payload", ToolSeed(kBinary, Resized(payload, 100))},
      {"hob", ToolSeed(kBinary, Hob(payload), {4, -1, 4})},
      {"hob-other-name", ToolSeed(kBinary, Hob(payload, EFI_GUID{}))},
      {"hob-truncated", ToolSeed(kBinary, Hob(payload, kSettingsGuid, 400))},
      {"load-hob", ToolSeed(kLoad, Hob(payload), {0, 2})},
      {"wrapped", ToolSeed(kWrappedInHob, Wrapped(mtrr::kHobSize, payload))},
      {"wrapped-short-length", ToolSeed(kWrappedInHob, Wrapped(16, payload))},
      {"many-bad-lines", ToolSeed(kText, Text("phys-bits 36\n0 4G XX\n1 4K WB\n0x1000 3K WB\nfoo\n"))},
      {"boot-log", ToolSeed(kLoad, Text("[    0.000498] MTRR default type: uncachable\n"
                                        "[    0.000503] MTRR variable ranges enabled:\n"
                                        "[    0.000504]   0 base 0000000000 mask 7F80000000 write-back\n"
                                        "[    0.000505]   1 base 0080000000 mask 7FC0000000 uncachable\n"
                                        "[    0.000506]   2 disabled\n"))},
      {"proc-mtrr", ToolSeed(kLoad,
                             Text("reg00: base=0x000000000 (    0MB), size= 2048MB, count=1: write-back\n"
                                  "reg02: base=0x0f8000000 ( 3968MB), size=  128KB, count=1: write-combining\n"),
                             {40})},
      {"hob-list", ToolSeed(kBinary, HobList(payload))},
      {"plan-two-readings", ToolSeed(kPlanInput, Text("phys-bits 40\ndefault-type UC\n0xC0000000 1G UC\n0 4G WB\n"))},
      {"plan-one-reading", ToolSeed(kPlanInput, Text("phys-bits 40\n0 4G WB\n0xC0000000 1G UC\n0 4064M WB\n"))},
      {"plan-disabled", ToolSeed(kPlanInput, Text("phys-bits 40\n0 4G WB\ndisabled\n0xC0000000 1G UC\n"))},
      {"plan-two-boots", ToolSeed(kPlanInput,
                                  Text("-- Boot 1 --\nMTRR default type: uncachable\nMTRR variable ranges enabled:\n"
                                       "  0 base 0000000000 mask FF80000000 write-back\n-- Boot 2 --\n"
                                       "MTRR variable ranges enabled:\n  0 base 00C0000000 mask FFC0000000 uncachable\n"
                                       "reg00: base=0x000000000 (    0MB), size= 2048MB, count=1: write-back\n"),
                                  {0, 1})},
  };
  // The iterator gives files in no fixed order; the map sorts them by name, so the result does not
  // depend on it.
  for (const fs::directory_entry &entry : fs::directory_iterator(examples)) {
    if (entry.path().extension() != ".mtrr") {
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    // Braces keep this from being parsed as a function declaration. The binary stream keeps line
    // ends as they are in the file.
    const Bytes text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = entry.path().stem().string();
    // Each example goes in twice, once through the text mode with 8 ranges and once through the
    // load mode with no range count and another default type.
    seeds["example-" + name] = ToolSeed(kText, text, {0, 8});
    seeds["load-" + name] = ToolSeed(kLoad, text, {0, -1, 1});
  }
  return seeds;
}

// Plan fuzzer inputs: maps in the text form, and maps of regions.
Bytes PlanText(const std::string &text, uint8_t budget = 20, uint8_t width = 0, uint8_t typeOption = 0) {
  // The byte order differs from the parameter order: the budget comes last in the header.
  // PlanText(text, 20, 40, t) writes kText, 40, t, 20 and then the text.
  return Bytes{plan_fuzz::kText, width, typeOption, budget} + Text(text);
}

struct PlanRegion {
  unsigned blockBits;  // the start is index * 2^blockBits
  uint16_t index;
  uint16_t pages;  // less one
  unsigned type;   // index into kTypes
};

// Widths are stored less 32, so 39 becomes 7 and anything below 32 cannot be expressed. No region
// count is written; each region takes seven bytes. {12, 7, 2, UC} starts at 7 * 4 KiB = 0x7000 and
// is 3 pages, 0x3000 bytes, long.
Bytes PlanRegions(unsigned width, unsigned defaultType, uint8_t budget, const std::vector<PlanRegion> &regions) {
  Bytes out{plan_fuzz::kRegions, static_cast<uint8_t>(width - 32), static_cast<uint8_t>(defaultType), budget};
  for (const PlanRegion &region : regions) {
    out.push_back(static_cast<uint8_t>(region.blockBits - 12));
    PutLe(out, region.index, 2);
    PutLe(out, region.pages, 2);
    out.push_back(0);  // the size in pages
    out.push_back(static_cast<uint8_t>(region.type));
  }
  return out;
}

std::map<std::string, Bytes> PlanSeeds(const fs::path &examples) {
  // These differ from the processor's memory type codes that PlannerSeeds uses: WB is 4 here and 6
  // there.
  constexpr unsigned UC = 0, WC = 1, WT = 2, WB = 4;  // indexes into kTypes
  const std::string head = "phys-bits 36\ndefault-type UC\n";
  // The bad maps break one rule each: 0x1800 is not on a 4 KiB boundary, 6K is not a whole number
  // of pages, and 60G + 8G passes the 64 GiB top of a 36-bit space. The server map leaves holes at
  // 2 to 4 GiB and in the 4 GiB above 1 TiB, with a budget of only 2.
  std::map<std::string, Bytes> seeds = {
      {"low-ram", PlanText(head + "0 4064M WB\n")},
      {"four-k-hole", PlanText(head + "0 2G WB\n0x40000000 4K UC\n", 1)},
      {"frame-buffer-in-wb", PlanText(head + "0 4G WB\n0xC0000000 256M WC\n", 4)},
      {"flash-below-4g", PlanText(head + "0 3584M WB\n0xFF000000 16M WP\n")},
      {"wt-over-wb", PlanText(head + "0 4G WB\n0x3F000000 16M WT\n")},
      {"server", PlanText("phys-bits 46\ndefault-type UC\n0 2G WB\n4G 1020G WB\n0x10100000000 1020G WB\n", 2)},
      {"options", PlanText("0xC0000000 1G UC\n", 20, 40, plan_fuzz::TypeOption(WB))},
      {"empty", PlanText("", 20, 52, plan_fuzz::TypeOption(WB))},
      {"bad-start", PlanText(head + "0x1800 4K WB\n")},
      {"bad-size", PlanText(head + "0 6K WB\n")},
      {"past-top", PlanText(head + "60G 8G WB\n")},
      {"no-default-type", PlanText("phys-bits 36\n0 4G WB\n")},
      {"disagrees", PlanText(head, 20, 40)},
      {"regions-desktop", PlanRegions(39, UC, 8, {{32, 0, 4063, WB}, {32, 1, 0, WB}, {28, 16, 0, WC}})},
      {"regions-fit", PlanRegions(52, WB, 3, {{30, 3, 0, UC}, {12, 7, 2, UC}, {40, 5, 9, WC}, {20, 77, 1, WT}})},
  };
  for (const fs::directory_entry &entry : fs::directory_iterator(examples)) {
    if (entry.path().extension() == ".map") {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      // Example maps get a budget of 3 in place of the default 20, with width and type left to the
      // text.
      seeds["example-" + entry.path().stem().string()] = PlanText(text, 3);
    }
  }
  return seeds;
}

// Planner library fuzzer inputs: calls with regions of blocks or raw values.
struct PlannerBlock {
  unsigned blockBits;  // the start is index * 2^blockBits
  uint16_t index;
  uint16_t pages;      // less one
  unsigned scaleBits;  // the size is (pages + 1) * 2^scaleBits
  uint8_t type;
};

// The widths and bit counts are stored less 12, the bits of a page, so none may be below 12; the
// one-page seed uses that minimum. {28, 1024, 255, 20, WC} starts at 1024 * 256 MiB = 256 GiB and
// is 256 MiB long.
Bytes PlannerCall(unsigned width, uint8_t defaultType, uint8_t budget, uint8_t flags,
                  const std::vector<PlannerBlock> &regions) {
  Bytes out{static_cast<uint8_t>(width - 12), defaultType, budget, flags};
  for (const PlannerBlock &region : regions) {
    out.push_back(static_cast<uint8_t>(region.blockBits - 12));
    PutLe(out, region.index, 2);
    PutLe(out, region.pages, 2);
    out.push_back(static_cast<uint8_t>(region.scaleBits - 12));
    out.push_back(region.type);
  }
  return out;
}

// kRaw stands where a block region has its block bits. Full 64-bit values allow what the block
// form cannot express, such as a base off a page boundary or a length that wraps.
Bytes Raw(uint64_t base, uint64_t length, uint8_t type) {
  Bytes out{planner_fuzz::kRaw};
  PutLe(out, base, 8);
  PutLe(out, length, 8);
  out.push_back(type);
  return out;
}

std::map<std::string, Bytes> PlannerSeeds() {
  using planner_fuzz::kFit;
  using planner_fuzz::kUnaligned;
  // The processor's own memory type codes, not indexes.
  constexpr uint8_t UC = 0, WC = 1, WT = 4, WP = 5, WB = 6;
  // 64 regions whose 128 edges sit 4 KiB past the starts of 128 blocks of
  // equal size: every level holds as many split blocks as it can.
  auto worst = [](unsigned width, uint8_t budget, uint8_t flags) {
    Bytes out = PlannerCall(width, UC, budget, flags, {});
    for (uint64_t i = 0; i < 64; i++) {
      // At width 52 the regions start 2^46 bytes apart and are 2^45 long, so equal gaps separate
      // them. The last one ends below 2^52 even with the 4 KiB shift.
      out = out + Raw((i << (width - 6)) + 0x1000, uint64_t{1} << (width - 7), i % 2 ? WB : WC);
    }
    return out;
  };
  // Seeds beyond the limits sit next to ones just inside them. A budget of 21 is one over, and 2
  // and 7 are not MTRR memory types. raw-wraps adds 2^64 - 4096 to 2^35, which overflows, while
  // raw-top covers the last page and ends exactly at 2^36.
  return {
      {"desktop", PlannerCall(39, UC, 20, 0, {{32, 0, 4063, 20, WB}, {32, 1, 12319, 20, WB}, {28, 1024, 255, 20, WC}})},
      {"desktop-fit",
       PlannerCall(39, UC, 3, kFit, {{32, 0, 4063, 20, WB}, {32, 1, 12319, 20, WB}, {28, 1024, 255, 20, WC}})},
      {"enclosing", PlannerCall(36, UC, 20, 0, {{24, 1, 15, 20, WC}, {32, 0, 0, 32, WB}})},
      {"holes-fit",
       PlannerCall(52, WB, 1, kFit | kUnaligned, {{30, 3, 0, 30, UC}, {12, 7, 2, 12, UC}, {40, 5, 9, 20, WT}})},
      {"narrow", PlannerCall(15, WP, 2, kFit, {{12, 1, 2, 12, WB}, {12, 5, 0, 12, UC}, {13, 3, 0, 12, WT}})},
      {"one-page", PlannerCall(12, UC, 0, kFit, {{12, 0, 0, 12, WB}})},
      {"worst-52", worst(52, 20, kUnaligned)},
      {"worst-52-fit", worst(52, 20, kFit)},
      {"worst-39-fit", worst(39, 8, kFit | kUnaligned)},
      {"bad-type", PlannerCall(36, UC, 20, 0, {{12, 0, 0, 12, 2}})},
      {"bad-default", PlannerCall(36, 7, 20, 0, {})},
      {"bad-budget", PlannerCall(36, UC, 21, 0, {})},
      {"raw-unaligned", PlannerCall(36, UC, 20, 0, {}) + Raw(0x1800, 0x1000, WB)},
      {"raw-wraps", PlannerCall(36, UC, 20, 0, {}) + Raw(1ULL << 35, ~0ULL << 12, WB)},
      {"raw-top", PlannerCall(36, WB, 20, 0, {}) + Raw((1ULL << 36) - 0x1000, 0x1000, UC)},
  };
}

// Publisher fuzzer inputs: a processor, its MTRRs, a board map, HOBs.
struct PublisherMtrr {
  // Both are register values: the base carries the memory type in its low byte and the mask
  // carries the valid bit, so 0x6 | 4 GiB is a WB range at 4 GiB.
  uint64_t base;
  uint64_t mask;
};

Bytes PublisherInput(unsigned width, uint8_t flags, uint8_t defType, const std::vector<PublisherMtrr> &mtrrs,
                     const Bytes &hobs, const Bytes &board = {}, int16_t endDelta = 0) {
  Bytes out{static_cast<uint8_t>(width - 32), flags, defType, static_cast<uint8_t>(mtrrs.size())};
  for (const PublisherMtrr &mtrr : mtrrs) {
    PutLe(out, mtrr.base, 8);
    PutLe(out, mtrr.mask, 8);
  }
  if (flags & publisher_fuzz::kEndDelta) {
    PutLe(out, static_cast<uint16_t>(endDelta), 2);
  }
  if (flags & publisher_fuzz::kBoard) {
    // The board's length goes first because the HOBs follow with no marker between them. It has 16
    // bits, so a board must stay under 64 KiB.
    PutLe(out, board.size(), 2);
    out = out + board;
  }
  return out + hobs;
}

Bytes Resource(uint32_t type, uint64_t start, uint64_t length, bool writeBack = false) {
  Bytes out{static_cast<uint8_t>(type), static_cast<uint8_t>(writeBack ? publisher_fuzz::kWriteBackCacheable : 0)};
  PutLe(out, start, 8);
  PutLe(out, length, 8);
  return out;
}

// Writes a type and a length but no body, so that a seed can give any length, even 0, which is
// less than a HOB header.
Bytes RawHob(uint16_t type, uint16_t length) {
  Bytes out{publisher_fuzz::kRawHob};
  PutLe(out, type, 2);
  PutLe(out, length, 2);
  return out;
}

Bytes BoardMap(const std::vector<std::vector<uint64_t>> &regions) {
  Bytes out;
  PutLe(out, 0x4D424D56, 4);  // "VMBM"
  PutLe(out, regions.size(), 4);
  PutLe(out, 40, 4);
  PutLe(out, 0, 4);
  // Each region must have at least three values. They take 8, 8 and 4 bytes plus 4 of zero, 24 in
  // all, so a map of two regions is 16 + 48 = 64 bytes.
  for (const std::vector<uint64_t> &region : regions) {
    PutLe(out, region[0], 8);
    PutLe(out, region[1], 8);
    PutLe(out, region[2], 4);
    PutLe(out, 0, 4);
  }
  return out;
}

std::map<std::string, Bytes> PublisherSeeds() {
  using publisher_fuzz::kBoard;
  using publisher_fuzz::kEnabled;
  using publisher_fuzz::kEndDelta;
  using publisher_fuzz::kFixed;
  constexpr uint64_t kGiB = 1ULL << 30;
  constexpr uint64_t kValid = 0x800;
  // size must be a power of two. For 2 GiB at 40 bits the mask is 0xFF80000000, and with the valid
  // bit 0xFF80000800.
  const auto maskOf = [](unsigned width, uint64_t size) { return (~(size - 1) & ((1ULL << width) - 1)) | kValid; };
  // OVMF's at PEI: WB default, fixed ranges on, [2G, 4G) UC; RAM below 2G and above 4G.
  const std::vector<PublisherMtrr> ovmf{{2 * kGiB, maskOf(40, 2 * kGiB)}};
  // Shared by several seeds. A HOB that describes no resource sits between the resources, so a
  // reader has to step over it.
  const Bytes ovmfList = Resource(0, 0, 2 * kGiB, true) + Resource(0, 4 * kGiB, 2 * kGiB, true) +
                         Resource(1, 0xFEC00000, 0x1000) + Resource(5, 0xE0000000, 0x10000000) +
                         RawHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48) + Resource(2, 0, 0x10000);
  // The default-type value combines kEnabled with a type code: mtrrs-off passes 6 without it, and
  // uc-default passes it with type 0. In half-page two resources meet at 0x80000800, in the middle
  // of a page. In ram-after-mmio the RAM listed second contains the page listed first.
  return {
      {"ovmf", PublisherInput(40, kFixed, kEnabled | 6, ovmf, ovmfList)},
      {"ovmf-board", PublisherInput(40, kFixed | kBoard, kEnabled | 6, ovmf, ovmfList,
                                    BoardMap({{32 * kGiB, 32 * kGiB, 0}, {0xC0000000, 0x1000000, 1}}))},
      {"ram-after-mmio", PublisherInput(39, 0, kEnabled | 6, {},
                                        Resource(1, 0xFEC00000, 0x1000) + Resource(0, 0xFE000000, 0x2000000, true))},
      {"zero-length-in-window",
       PublisherInput(40, 0, kEnabled | 6, ovmf, Resource(1, 3 * kGiB, kGiB) + Resource(0, 0xC0001234, 0, true))},
      {"cut-short", PublisherInput(40, kFixed, kEnabled | 6, ovmf, RawHob(EFI_HOB_TYPE_CPU, 0) + ovmfList)},
      {"past-the-end", PublisherInput(40, 0, kEnabled | 6, ovmf, ovmfList, {}, -2)},
      {"wraps", PublisherInput(36, 0, kEnabled, {}, Resource(0, 0x100000000, ~0ULL - 0x1000, true))},
      {"half-page", PublisherInput(36, 0, kEnabled | 6, ovmf,
                                   Resource(0, 0x80000000, 0x800, true) + Resource(1, 0x80000800, 0x800))},
      {"mtrrs-off", PublisherInput(52, kFixed, 6, {{0, maskOf(52, 4 * kGiB)}}, ovmfList)},
      {"uc-default",
       PublisherInput(46, 0, kEnabled, {{0, maskOf(46, 4 * kGiB)}, {0x6 | 4 * kGiB, maskOf(46, kGiB)}}, ovmfList)},
  };
}

// Replaces dir's contents with seeds.
void WriteCorpus(const fs::path &dir, const std::map<std::string, Bytes> &seeds) {
  // Clearing first keeps seeds that were renamed or dropped from lingering. It deletes everything
  // under dir, inputs saved there by a fuzzer run included.
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto &[name, bytes] : seeds) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // This also catches a file that could not be opened, since writing to such a stream does
    // nothing and leaves it failed.
    if (!out) {
      (void)std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", (dir / name).c_str());
      std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    (void)std::fprintf(stderr, "usage: fuzz_seeds OUT EXAMPLES_DIR\n");
    // Status 2 means wrong usage; failures while building or writing seeds give 1.
    return 2;
  }
  try {
    WriteCorpus(fs::path(argv[1]) / "driver", DriverSeeds());
    // The seeds are built before WriteCorpus starts, so a missing examples directory throws while
    // the old tool corpus is still in place. The driver corpus has been replaced by then.
    WriteCorpus(fs::path(argv[1]) / "tool", ToolSeeds(argv[2]));
    WriteCorpus(fs::path(argv[1]) / "plan", PlanSeeds(argv[2]));
    WriteCorpus(fs::path(argv[1]) / "planner", PlannerSeeds());
    WriteCorpus(fs::path(argv[1]) / "publisher", PublisherSeeds());
    WriteCorpus(fs::path(argv[1]) / "image", image_fuzz::Seeds());
  } catch (const std::exception &error) {
    (void)std::fprintf(stderr, "fuzz_seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
