// The variable-range MTRR settings record as the mtrr-settings tool sees it:
// its layout (from the driver's header, the one definition), the record in
// register form, and the names and numbers every part of the tool prints.
//
// Untrusted input (files, bytes from anywhere) enters only through the
// functions whose comment starts "Untrusted". They either return a
// well-formed value or throw InputError (tools/text/Error.h) naming the file, the
// line where there is one, and what was expected. Every other
// function takes values those produced (or any Record at all) and never
// throws for the record's contents, however odd they are.
#ifndef TOOLS_RECORD_RECORD_H_
#define TOOLS_RECORD_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cpu/ArchitecturalMsr.h"
#include "cpu/Cpuid.h"
#include "cpu/MtrrMemoryType.h"
#include "driver/VariableMtrrSettings.h"
#include "firmware/FirmwareTables.h"
#include "tools/text/Error.h"

namespace mtrr {

constexpr unsigned kSlots = VARIABLE_MTRR_SETTINGS_SLOTS;
constexpr size_t kPayloadSize = sizeof(VARIABLE_MTRR_SETTINGS);         // 328
constexpr size_t kMinPayloadSize = VARIABLE_MTRR_SETTINGS_MASK_OFFSET;  // 168: every base, no mask
constexpr size_t kHobHeaderSize = sizeof(EFI_HOB_GUID_TYPE);            // generic header + Name: 24
constexpr size_t kHobSize = kHobHeaderSize + kPayloadSize;              // 352
constexpr size_t kMaxHobPayloadSize = MAX_HOB_LENGTH - kHobHeaderSize;
// What the tool reads: a boot log, a /proc/mtrr paste or a console up to
// kMaxInputSize (a long journal), the text form and a map up to kMaxTextSize.
constexpr size_t kMaxInputSize = size_t{64} << 20;
constexpr size_t kMaxTextSize = size_t{1} << 20;
constexpr unsigned kMinPhysBits = MTRR_MIN_PHYS_ADDRESS_BITS;
constexpr unsigned kMaxPhysBits = MTRR_MAX_PHYS_ADDRESS_BITS;
constexpr uint64_t kPage = 4096;
constexpr unsigned kDefaultPhysBits = CPUID_DEFAULT_PHYS_ADDRESS_BITS;

static_assert(kPayloadSize == VARIABLE_MTRR_SETTINGS_MASK_OFFSET + 8 * kSlots, "masks end the record");
static_assert(VARIABLE_MTRR_SETTINGS_BASE_OFFSET + 8 * kSlots == kMinPayloadSize, "bases end where masks start");
static_assert(kHobSize <= MAX_HOB_LENGTH, "a settings HOB fits HobLength");
static_assert(kSlots <= 32, "a range set fits a 32-bit mask");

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

enum class Source { Text, Payload, Hob, HobList, BootLog, ProcMtrr };

// A payload, a settings HOB or a HOB list: register values as the driver reads them.
inline bool IsBinaryForm(Source source) {
  return source == Source::Payload || source == Source::Hob || source == Source::HobList;
}

// The form as messages name it: "the text form", "the payload", "the
// settings HOB", "the HOB list", "the boot log", "/proc/mtrr".
std::string FormName(Source source);

// Where a record's width and default type came from (tools/forms/Input.h's rule).
enum class WidthFrom { Text, Masks, Option, Assumed };
enum class TypeFrom { Input, Option, Assumed };

struct LoadedRecord {
  Record record;
  Source source = Source::Payload;
  size_t payloadSize = kPayloadSize;   // bytes of payload (text: the encoded 328)
  std::optional<unsigned> physBits;    // the width a text record (or a dump) was encoded for
  std::optional<uint8_t> defaultType;  // a text record's default-type line
  size_t hobOffset = 0;                // HobList: where the settings HOB starts
  WidthFrom physBitsFrom = WidthFrom::Text;
  TypeFrom defaultTypeFrom = TypeFrom::Input;
  std::optional<unsigned> shownPhysBits;  // a boot log: the width its masks show
  std::optional<unsigned> movedFrom;      // a dump given masks for another width: the width its masks showed
  std::array<unsigned, kSlots> lines{};   // each range's line in a text file (0: none), for messages
};

inline uint64_t Bit(unsigned n) { return uint64_t{1} << n; }
inline uint64_t WidthMask(unsigned physBits) { return Bit(physBits) - 1; }
inline unsigned LowestBit(uint64_t v) { return static_cast<unsigned>(__builtin_ctzll(v)); }
inline unsigned HighestBit(uint64_t v) { return 63 - static_cast<unsigned>(__builtin_clzll(v)); }
inline bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// "0x" and the hexadecimal digits, at least digits of them.
std::string Hex(uint64_t v, int digits = 0);

// "UC", "WC", "WT", "WP", "WB" (cpu/MtrrMemoryType.h's short names), or
// "reserved(0x02)" for the others.
std::string TypeName(uint8_t type);

// A memory map's type: TypeName, or "undefined" where the processor's rules
// give none (nullopt).
std::string TypeOrUndefined(const std::optional<uint8_t> &type);
// Case-insensitive UC/WC/WT/WP/WB.
std::optional<uint8_t> ParseTypeName(std::string_view name);
// Linux's name of a type ("uncachable", "write-back"), exactly; "?" for a
// reserved one.
std::string LinuxTypeName(uint8_t type);
// The type Linux's name gives, written exactly so.
std::optional<uint8_t> ParseLinuxTypeName(std::string_view name);

// What a message says a type may be: what, then the names in brackets:
// "a memory type (UC, WC, WT, WP or WB)".
std::string TypeChoice(const std::string &what);
std::string LinuxTypeChoice(const std::string &what);
// "expected a memory type (UC, WC, WT, WP or WB)".
std::string ExpectedType();

// "range 3", "ranges 0-7".
std::string RangeSpan(unsigned first, unsigned last);

// "4K", "256M", "3G", "1T", "991G 768M": exact, largest unit first; a size
// that is no whole number of KiB in hex.
std::string FormatSize(uint64_t size);

// "1 range", "4 ranges": a count and its noun, singular for one.
std::string Counted(size_t count, const std::string &noun);

}  // namespace mtrr

#endif  // TOOLS_RECORD_RECORD_H_
