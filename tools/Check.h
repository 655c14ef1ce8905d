// check's findings: what would fault on WRMSR, what a processor never
// receives, and overlaps whose memory type is undefined or redundant.
#ifndef TOOLS_CHECK_H_
#define TOOLS_CHECK_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/EffectiveMap.h"
#include "tools/Record.h"

namespace mtrr {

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

// "file: range 3: error: message".
std::string FormatFinding(const std::string &file, const Finding &finding);

}  // namespace mtrr

#endif  // TOOLS_CHECK_H_
