// check's findings: what would fault on WRMSR, what a processor never
// receives, overlaps whose memory type is undefined or redundant, and an
// APIC window left cacheable.
#ifndef TOOLS_RECORD_CHECK_H_
#define TOOLS_RECORD_CHECK_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/record/EffectiveMap.h"
#include "tools/record/Record.h"

namespace mtrr {

struct Finding {
  enum class Severity { Error, Warning };
  Severity severity = Severity::Error;
  std::optional<unsigned> range;  // the range it is about, if one
  std::string message;
  bool faults = false;  // writing the register raises #GP on a real processor
};
struct CheckOptions {
  std::optional<unsigned> physBits;
  std::optional<unsigned> vcnt;
  size_t maxMapIntervals = kMaxMapIntervals;  // overlaps are looked for in this many pieces at most
  std::optional<uint8_t> defaultType;         // IA32_MTRR_DEF_TYPE's type; UC when not known
  std::array<unsigned, kSlots> lines{};       // each range's line in its file, 0 for none, for the messages
};

// The local APIC and I/O APIC registers, which must stay uncached.
constexpr uint64_t kApicWindowStart = 0xFEC00000;
constexpr uint64_t kApicWindowEnd = 0xFEFFFFFF;

// What a map makes of the APIC window: empty when it is all UC, else one
// "TYPE at START-END" part for each piece that is not.
std::string ApicWindowCached(const MemoryMap &map);
std::vector<Finding> Check(const Record &record, const CheckOptions &options);

// "file: range 3: error: message".
std::string FormatFinding(const std::string &file, const Finding &finding);

}  // namespace mtrr

#endif  // TOOLS_RECORD_CHECK_H_
