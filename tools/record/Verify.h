// `make run`'s judgement: what the firmware test application reports after
// booting the driver on a record (its "run: " console lines), read back and
// compared with what the record asks of that processor.
#ifndef TOOLS_RECORD_VERIFY_H_
#define TOOLS_RECORD_VERIFY_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/record/Record.h"

namespace mtrr {

// The variable MTRRs of one processor as the console lists them.
struct Registers {
  std::array<uint64_t, kSlots> base{};
  std::array<uint64_t, kSlots> mask{};
  uint32_t listed = 0;  // a bit for each range the console lists
};

struct OtherProcessor {
  unsigned number = 0;
  std::string status;  // empty when its ranges were read
  Registers after;
  std::string beforeStatus;         // empty when its ranges were read before the driver
  std::optional<Registers> before;  // from 'ap-before' lines, when the console has them
};

// Console lines (the application's format):
//   run: physical-address-width N   run: mtrrcap V   run: def-type V
//   run: def-type-for-run V (what the application set for the run)
//   run: payload N                  run: status NAME
//   run: before I BASE MASK         run: after I BASE MASK
//   run: ap P I BASE MASK           run: ap P status NAME (after the driver)
//   run: ap-before P I BASE MASK    run: ap-before P status NAME
//   run: warning: TEXT              run: finished
struct RunReport {
  unsigned physBits = 0;
  uint64_t mtrrcap = 0;
  uint64_t defType = 0;                // IA32_MTRR_DEF_TYPE as the firmware left it
  std::optional<uint64_t> runDefType;  // as the application set it for the run
  uint64_t payloadSize = 0;
  std::string status;
  Registers before;
  Registers after;
  std::vector<OtherProcessor> others;
  std::vector<std::string> warnings;
  bool finished = false;
  // "run: driver dispatched from flash": the firmware's dispatcher started
  // the driver, and before and after are both the MTRRs as the firmware left them.
  bool firmwareDispatched = false;

  unsigned vcnt() const { return static_cast<unsigned>(mtrrcap & MTRRCAP_VCNT_MASK); }
  // IA32_MTRR_DEF_TYPE while the driver ran.
  uint64_t effectiveDefType() const { return runDefType.value_or(defType); }
  uint8_t defaultType() const { return static_cast<uint8_t>(effectiveDefType() & MTRR_DEF_TYPE_TYPE_MASK); }
  bool mtrrsEnabled() const { return (effectiveDefType() & MTRR_DEF_TYPE_ENABLE) != 0; }
};

// Untrusted. Other lines (the firmware's own output) are skipped; a "run: "
// line that is not one of the above, or a report without the processor's
// figures, is an InputError naming the line.
RunReport ParseRunReport(std::string_view console, const std::string &file);

struct Verdict {
  std::string text;  // the tables, the map, the call-outs, and the closing "Verdict: " line
  bool ok = false;   // the driver did as the record says, and the record is sound for this processor
};

// What the boot shows: the record (loaded from recordFile) against report.
Verdict VerifyRun(const LoadedRecord &loaded, const std::string &recordFile, const RunReport &report);

}  // namespace mtrr

#endif  // TOOLS_RECORD_VERIFY_H_
