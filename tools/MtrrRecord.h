// The variable-range MTRR settings record as the mtrr-settings tool sees it:
// the text form people write, the payload and GUID HOB the driver reads, the
// ranges and effective memory map a processor makes of it, and the checks.
//
// Untrusted input (files, bytes from anywhere) enters only through
// ReadInputFile, ParseText, ReadBinary and LoadRecord. They either return a
// well-formed value or throw InputError with a one-line message that names
// the file, the line where there is one, and what was expected. Every other
// function takes values those produced (or any Record at all) and never
// throws for the record's contents, however odd they are.
#ifndef TOOLS_MTRR_RECORD_H_
#define TOOLS_MTRR_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cpu/ArchitecturalMsr.h"
#include "driver/VariableMtrrSettings.h"

namespace mtrr {

constexpr unsigned kSlots = VARIABLE_MTRR_SETTINGS_SLOTS;
constexpr size_t kPayloadSize = sizeof(VARIABLE_MTRR_SETTINGS);         // 328
constexpr size_t kMinPayloadSize = VARIABLE_MTRR_SETTINGS_MASK_OFFSET;  // 168: every base, no mask
constexpr size_t kHobHeaderSize = 24;                                   // generic header + Name
constexpr size_t kHobSize = kHobHeaderSize + kPayloadSize;              // 352
constexpr size_t kMaxHobPayloadSize = 0xFFFF - kHobHeaderSize;          // HobLength is 16 bits
constexpr size_t kMaxTextSize = 1 << 20;
constexpr unsigned kMinPhysBits = 32;
constexpr unsigned kMaxPhysBits = MTRR_MAX_PHYS_ADDRESS_BITS;

// Bad input: the message is complete ("file:line: what was expected").
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "0x" and the hexadecimal digits, at least digits of them.
std::string Hex(uint64_t v, int digits = 0);

// "UC", "WC", "WT", "WP", "WB", or "reserved(0x02)" for the others.
std::string TypeName(uint8_t type);
bool IsDefinedType(uint8_t type);
// Case-insensitive UC/WC/WT/WP/WB.
std::optional<uint8_t> ParseTypeName(std::string_view name);

// One line of the text form: BASE SIZE TYPE [disabled].
struct RangeLine {
  uint64_t base = 0;
  uint64_t size = 0;
  uint8_t type = 0;
  bool enabled = true;
  unsigned line = 0;
};

struct TextRecord {
  std::string file;
  std::optional<unsigned> physBits;  // from a "phys-bits N" line
  unsigned physBitsLine = 0;
  std::vector<RangeLine> ranges;  // in range order, at most kSlots
};

// The record in register form. Slots at and past maskSlots have no mask in
// the payload, so no processor is ever given them.
struct Record {
  uint64_t headerWord = 0;
  std::array<uint64_t, kSlots> base{};
  std::array<uint64_t, kSlots> mask{};
  unsigned maskSlots = kSlots;

  bool operator==(const Record &other) const {
    return headerWord == other.headerWord && base == other.base && mask == other.mask && maskSlots == other.maskSlots;
  }
};

enum class Source { Text, Payload, Hob };

struct LoadedRecord {
  Record record;
  Source source = Source::Payload;
  size_t payloadSize = kPayloadSize;  // bytes of payload (text: the encoded 328)
  std::optional<unsigned> physBits;   // the width a text record was encoded for
};

// Untrusted. Reads at most limit bytes; a longer file, a missing or
// unreadable one, is an InputError.
std::vector<uint8_t> ReadInputFile(const std::string &path, size_t limit = kMaxTextSize);

// Untrusted. Parses the text form; file names the source in messages.
TextRecord ParseText(std::string_view text, const std::string &file);

// The width to encode with: the option and the file's line must agree, and
// one of them must be there.
unsigned ResolvePhysBits(const TextRecord &text, std::optional<unsigned> option);

// Base and mask registers for each line at physBits. A size that is not a
// power of two, a base not aligned to it, a range below 4 KiB or past the
// top of the address space is an InputError naming the line (and, where it
// helps, the aligned ranges that would cover the same addresses).
Record Encode(const TextRecord &text, unsigned physBits);

// The aligned power-of-two blocks that cover [base, base + size) exactly.
struct Block {
  uint64_t base;
  uint64_t size;
};
std::vector<Block> AlignedBlocks(uint64_t base, uint64_t size);

// Output forms: the 328-byte payload, the 352-byte GUID extension HOB, and a
// C initializer for a VARIABLE_MTRR_SETTINGS (comment goes on its first line).
std::vector<uint8_t> PayloadBytes(const Record &record);
std::vector<uint8_t> HobBytes(const Record &record);
std::string CInitializer(const Record &record, const std::string &comment);

// Untrusted. A payload or a whole settings HOB, told apart by the HOB header
// and its name; a HOB of another name, a truncated HOB, a payload shorter
// than 168 bytes or longer than a HOB can carry is an InputError.
LoadedRecord ReadBinary(const std::vector<uint8_t> &bytes, const std::string &file);

// Untrusted. Any of the three forms: bytes with a NUL in them are binary,
// anything else is the text form (encoded at physBits or its own line).
LoadedRecord LoadRecord(const std::vector<uint8_t> &bytes, const std::string &file, std::optional<unsigned> physBits);

// The number of ranges a processor with vcnt variable ranges is given:
// min(vcnt, 20, maskSlots), as the driver computes it.
unsigned ReceivedRanges(const Record &record, unsigned vcnt);
// Slots the record holds for any processor: min(20, maskSlots).
unsigned RecordRanges(const Record &record);

// The width the masks were made for: one past the highest mask bit of the
// valid ranges among the first count (36 when there is none).
unsigned InferPhysBits(const Record &record, unsigned count);

// One range as registers and as addresses.
struct RangeInfo {
  unsigned index = 0;
  uint64_t base = 0;  // register values
  uint64_t mask = 0;
  uint64_t address = 0;  // base address bits
  uint8_t type = 0;
  bool valid = false;
  bool contiguous = false;       // one run of mask bits from its lowest set bit up to its highest
  std::optional<uint64_t> size;  // 2^(lowest mask bit) when contiguous; 2^physBits for an empty mask
};
RangeInfo DescribeRange(const Record &record, unsigned index, unsigned physBits);

// The processor's rules for overlapping ranges: one type stays itself, UC
// wins, WT wins over WB; nullopt when the result is undefined.
std::optional<uint8_t> ResolveTypes(const std::vector<uint8_t> &types);

// An interval of the address space and what the valid ranges among the
// first count make of it.
struct MapInterval {
  uint64_t start = 0;
  uint64_t end = 0;             // last byte, inclusive
  std::optional<uint8_t> type;  // nullopt: the rules leave it undefined
  uint32_t ranges = 0;          // bit i set: range i covers the interval
};
struct MemoryMap {
  std::vector<MapInterval> intervals;
  bool complete = true;  // false when masks cut the space into too many pieces to list
};
constexpr size_t kMaxMapIntervals = 4096;
MemoryMap EffectiveMap(const Record &record, unsigned count, unsigned physBits, uint8_t defaultType,
                       size_t maxIntervals = kMaxMapIntervals);

struct Finding {
  enum class Severity { Error, Warning };
  Severity severity = Severity::Error;
  std::optional<unsigned> range;  // the range it is about, if one
  std::string message;
};
struct CheckOptions {
  std::optional<unsigned> physBits;
  std::optional<unsigned> vcnt;
  size_t maxMapIntervals = kMaxMapIntervals;  // overlaps are looked for in this many pieces at most
};
std::vector<Finding> Check(const Record &record, const CheckOptions &options);

// What decode prints: the table of ranges, what a processor with vcnt ranges
// gets, and the effective memory map, as text for people or JSON for scripts.
struct DecodeOptions {
  std::optional<unsigned> vcnt;
  std::optional<unsigned> physBits;  // else the text record's, else inferred from the masks
  uint8_t defaultType = 0;           // UC
  size_t maxMapIntervals = kMaxMapIntervals;
};
std::string DecodeText(const LoadedRecord &loaded, const std::string &file, const DecodeOptions &options);
std::string DecodeJson(const LoadedRecord &loaded, const std::string &file, const DecodeOptions &options);

// "4K", "256M", "3G", "1T"; a size that is no whole number of KiB in hex.
std::string FormatSize(uint64_t size);
// "file: range 3: error: message".
std::string FormatFinding(const std::string &file, const Finding &finding);

}  // namespace mtrr

#endif  // TOOLS_MTRR_RECORD_H_
