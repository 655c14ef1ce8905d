// Fuzzes the record tool's readers: the text form, payloads and HOBs. Every
// input must be read or rejected with an InputError whose message is one line
// naming the file; nothing else may escape and no sanitizer may fire. What is
// read is decoded, checked and written back out, and what encode accepts must
// decode (through its payload and its JSON report) to the ranges it was given.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/fuzz/ByteReader.h"
#include "tests/fuzz/ToolFuzzInput.h"
#include "tests/support/host/Hex.h"
#include "tools/forms/BinaryForm.h"
#include "tools/forms/Input.h"
#include "tools/forms/TextForm.h"
#include "tools/record/Check.h"
#include "tools/record/EffectiveMap.h"
#include "tools/record/Ranges.h"
#include "tools/record/Report.h"

namespace {

constexpr size_t kMapIntervals = 64;

[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "tool fuzzer: %s\n", what.c_str());
  std::abort();
}

void Check(bool ok, const std::string &what) {
  if (!ok) {
    Fail(what);
  }
}

// One printable line for each bad line of the input (up to 20, and one
// that counts the rest), each naming the file.
void CheckRejection(const mtrr::InputError &error, const std::string &file) {
  const std::string message = error.what();
  size_t lines = 0;
  for (size_t at = 0; at <= message.size(); lines++) {
    const size_t end = std::min(message.find('\n', at), message.size());
    const std::string line = message.substr(at, end - at);
    Check(line.size() > file.size() + 2 && line.compare(0, file.size() + 1, file + ":") == 0,
          "rejection does not name the file: " + message);
    for (const char c : line) {
      Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "rejection is not printable lines: " + message);
    }
    at = end + 1;
  }
  Check(lines <= mtrr::ErrorList::kMaxReported + 1, "rejection has more than 21 lines: " + message);
}

nlohmann::json ParseReport(const std::string &report) {
  try {
    return nlohmann::json::parse(report);
  } catch (const nlohmann::json::exception &error) {
    Fail(std::string("decode --json wrote invalid JSON (") + error.what() + "):\n" + report);
  }
}

// The tool must read back whatever it writes.
mtrr::LoadedRecord ReadOwn(const std::vector<uint8_t> &bytes, const std::string &file) {
  try {
    return mtrr::ReadBinary(bytes, file);
  } catch (const mtrr::InputError &error) {
    Fail(std::string("the tool rejects what it wrote: ") + error.what());
  }
}

// The payload and the HOB written from a record read back as that record,
// with masks for every slot (the payload written always has all 20).
void CheckWriteBack(const mtrr::Record &record, const std::string &file) {
  mtrr::Record expected = record;
  expected.maskSlots = mtrr::kSlots;
  for (unsigned i = record.maskSlots; i < mtrr::kSlots; i++) {
    expected.mask[i] = 0;
  }
  const mtrr::LoadedRecord payload = ReadOwn(mtrr::PayloadBytes(record), file);
  Check(payload.source == mtrr::Source::Payload && payload.payloadSize == mtrr::kPayloadSize,
        "written payload read back as something else");
  Check(payload.record == expected, "written payload reads back as another record");
  const mtrr::LoadedRecord hob = ReadOwn(mtrr::HobBytes(record), file);
  Check(hob.source == mtrr::Source::Hob && hob.record == expected, "written HOB reads back as another record");
}

// Decode, check and the C form, with the options the command line allows.
void Exercise(const mtrr::LoadedRecord &loaded, const std::string &file, std::optional<unsigned> width,
              std::optional<unsigned> vcnt, uint8_t defaultType) {
  // A short map: a long one is the same walk, only more of it, and would
  // spend most of the run formatting and parsing thousands of rows.
  const mtrr::DecodeOptions decode{vcnt, width, defaultType, kMapIntervals};
  (void)mtrr::DecodeText(loaded, file, decode);
  const nlohmann::json report = ParseReport(mtrr::DecodeJson(loaded, file, decode));
  Check(report.at("file") == file, "report names another file");
  Check(report.at("ranges").size() == mtrr::RecordRanges(loaded.record), "report lists another number of ranges");
  Check(
      report.at("received") == (vcnt ? mtrr::ReceivedRanges(loaded.record, *vcnt) : mtrr::RecordRanges(loaded.record)),
      "report's received count");
  mtrr::CheckOptions checkOptions;
  checkOptions.physBits = width ? width : loaded.physBits;
  checkOptions.vcnt = vcnt;
  checkOptions.maxMapIntervals = kMapIntervals;
  (void)mtrr::Check(loaded.record, checkOptions);
  (void)mtrr::CInitializer(loaded.record, file);
  CheckWriteBack(loaded.record, file);
}

// What encode made of the text, decoded from its payload, is the text's ranges.
void CheckEncoded(const mtrr::TextRecord &text, unsigned physBits, const mtrr::Record &record,
                  const std::string &file) {
  const mtrr::LoadedRecord loaded = ReadOwn(mtrr::PayloadBytes(record), file);
  const nlohmann::json ranges =
      ParseReport(mtrr::DecodeJson(loaded, file, mtrr::DecodeOptions{std::nullopt, physBits, 0, kMapIntervals}))
          .at("ranges");
  Check(ranges.size() == mtrr::kSlots, "an encoded record decodes to fewer than 20 slots");
  for (unsigned i = 0; i < mtrr::kSlots; i++) {
    const nlohmann::json &range = ranges.at(i);
    const std::string where = "encoded range " + std::to_string(i) + ": " + range.dump();
    if (i >= text.ranges.size()) {
      Check(range.at("base") == "0x0" && range.at("mask") == "0x0", "unused slot is not empty: " + where);
      continue;
    }
    const mtrr::RangeLine &line = text.ranges[i];
    if (line.unused) {
      // A 'disabled' line: base and mask 0, a slot with no size, as the table shows it.
      Check(range.at("base") == "0x0" && range.at("mask") == "0x0" && range.at("size").is_null(),
            "disabled line is not an empty slot: " + where);
      continue;
    }
    Check(range.at("address") == Hex(line.base), "base differs: " + where);
    Check(range.at("size") == Hex(line.size), "size differs: " + where);
    Check(range.at("typeValue") == line.type, "type differs: " + where);
    Check(range.at("valid") == line.enabled, "valid flag differs: " + where);
    Check(range.at("contiguous") == true, "mask not contiguous: " + where);
  }
}

// What plan reads: a map that covers the whole space in order, or a record.
// A text taken as a map unasked reads no other way: where its lines are a
// record's, the processor's rules give that map too.
void CheckPlanInput(const std::vector<uint8_t> &bytes, const std::string &file, const mtrr::InputOptions &options) {
  const mtrr::PlanInput input = mtrr::ReadPlanInput(bytes, file, options);
  Check(input.map.has_value() != input.record.has_value(), "plan input is neither or both a map and a record");
  if (!input.map) {
    return;
  }
  const mtrr::RequestedMap &map = *input.map;
  uint64_t next = 0;
  for (const mtrr::Span &span : map.spans) {
    Check(span.start == next && span.end >= span.start, "map spans leave a gap or overlap");
    next = span.end + 1;
  }
  Check(next == mtrr::Bit(map.physBits), "map spans do not reach the top");
  std::optional<mtrr::MemoryMap> record;
  try {
    const mtrr::TextRecord parsed = mtrr::ParseText(mtrr::InputText(mtrr::FromUtf16(bytes)), file);
    record = mtrr::EffectiveMap(mtrr::Encode(parsed, map.physBits), mtrr::kSlots, map.physBits, map.defaultType);
  } catch (const mtrr::InputError &) {
    return;  // no record's lines
  }
  for (const mtrr::MapInterval &interval : record->intervals) {
    if (!interval.type || !record->complete) {
      return;  // the processor leaves it undefined, or too many pieces: no record's map
    }
  }
  for (const mtrr::MapInterval &interval : record->intervals) {
    for (const mtrr::Span &span : map.spans) {
      const bool overlap = span.start <= interval.end && interval.start <= span.end;
      Check(!overlap || span.type == *interval.type,
            "a text planned as a map gives another map as a record at " + Hex(std::max(span.start, interval.start)));
    }
  }
}

}  // namespace

// Input: see ToolFuzzInput.h.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tool_fuzz;
  ByteReader in(data, size);
  const uint8_t mode = in.u8() % kModes;
  const uint8_t widthByte = in.u8();
  const uint8_t vcntByte = in.u8();
  const uint8_t typeByte = in.u8();
  std::string file;
  for (size_t length = in.u8() % (kMaxNameLength + 1); length > 0; length--) {
    file += static_cast<char>(kFirstNameChar + in.u8() % kNameChars);
  }
  std::vector<uint8_t> bytes = in.rest();

  // encode's --phys-bits reaches the library unchecked; decode's and check's
  // are 32 to 52, VCNT 0 to 255 and the default type a defined one.
  const std::optional<unsigned> rawWidth = widthByte ? std::optional<unsigned>(widthByte) : std::nullopt;
  const std::optional<unsigned> width =
      widthByte ? std::optional<unsigned>(mtrr::kMinPhysBits + widthByte % 21) : std::nullopt;
  const std::optional<unsigned> vcnt = vcntByte & 1 ? std::optional<unsigned>(vcntByte >> 1) : std::nullopt;
  const uint8_t defaultType = kDefaultTypes[typeByte % kDefaultTypeCount];

  try {
    switch (mode) {
      case kText: {
        const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        const mtrr::TextRecord parsed = mtrr::ParseText(text, file);
        Check((!parsed.ranges.empty() || parsed.defaultType) && parsed.ranges.size() <= mtrr::kSlots,
              "parsed text has no or too many ranges");
        const unsigned bits = mtrr::ResolvePhysBits(parsed, rawWidth);
        Check(bits >= mtrr::kMinPhysBits && bits <= mtrr::kMaxPhysBits, "resolved an unsupported width");
        const mtrr::Record record = mtrr::Encode(parsed, bits);
        CheckEncoded(parsed, bits, record, file);
        mtrr::LoadedRecord loaded;
        loaded.record = record;
        loaded.source = mtrr::Source::Text;
        loaded.physBits = bits;
        loaded.defaultType = parsed.defaultType;
        Exercise(loaded, file, width, vcnt, defaultType);
        break;
      }
      case kBinary:
        Exercise(mtrr::ReadBinary(bytes, file), file, width, vcnt, defaultType);
        break;
      case kLoad: {
        mtrr::InputOptions options;
        options.physBits = rawWidth;
        Exercise(mtrr::ReadRecord(bytes, file, options).loaded, file, width, vcnt, defaultType);
        break;
      }
      case kPlanInput: {
        mtrr::InputOptions options;
        options.physBits = width;
        options.defaultType = defaultType;
        options.moveDump = true;
        options.boot = vcnt ? std::optional<unsigned>(*vcnt) : std::nullopt;
        CheckPlanInput(bytes, file, options);
        break;
      }
      case kWrappedInHob: {
        // A settings HOB around the bytes, HobLength from the first two.
        const uint16_t length = bytes.size() >= 2 ? static_cast<uint16_t>(bytes[0] | bytes[1] << 8) : 0;
        std::vector<uint8_t> hob = mtrr::HobBytes(mtrr::Record{});
        hob.resize(mtrr::kHobHeaderSize);
        hob[2] = static_cast<uint8_t>(length);
        hob[3] = static_cast<uint8_t>(length >> 8);
        hob.insert(hob.end(), bytes.begin() + (bytes.size() >= 2 ? 2 : 0), bytes.end());
        Exercise(mtrr::ReadBinary(hob, file), file, width, vcnt, defaultType);
        break;
      }
    }
  } catch (const mtrr::InputError &error) {
    CheckRejection(error, file);
  } catch (const std::exception &error) {
    Fail(std::string("an exception other than InputError escaped: ") + error.what());
  }
  return 0;
}
