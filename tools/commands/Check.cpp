/*
 * Runs the checker over one loaded record and turns its findings into output lines and an exit
 * status. Notes about the input go to err; the findings and the closing ok line go to out. The ok
 * line is printed only when nothing counted as an error.
 */
#include "tools/record/Check.h"

#include <vector>

#include "tools/commands/Commands.h"
#include "tools/commands/Output.h"
#include "tools/forms/BinaryForm.h"
#include "tools/record/Ranges.h"

namespace mtrr {

int RunCheck(const CheckCommand &command, std::ostream &out, std::ostream &err) {
  const Input read = ReadNoted(command.file, command.physBits, command.defaultType, command.boot, err);
  const LoadedRecord &loaded = read.loaded;
  CheckOptions options;
  // A binary record has no width unless the processor's is given; check
  // then looks at each mask against the widest.
  options.physBits = loaded.physBits;
  options.vcnt = command.vcnt;
  options.lines = loaded.lines;
  // Check is handed a default type only if the file or the option gave one, not one that was
  // merely assumed.
  if (loaded.defaultTypeFrom != TypeFrom::Assumed) {
    options.defaultType = loaded.defaultType;
  }
  const std::vector<Finding> findings = Check(loaded.record, options);
  size_t errors = 0;
  for (const Finding &finding : findings) {
    out << FormatFinding(command.file, finding) << "\n";
    // The condition adds 0 or 1. Under strict a lone warning counts too, so it gives
    // kExitFindings.
    errors += finding.severity == Finding::Severity::Error || command.strict;
  }
  if (errors != 0) {
    return kExitFindings;
  }
  unsigned valid = 0;
  for (unsigned i = 0; i < RecordRanges(loaded.record); i++) {
    valid += MtrrMaskValid(loaded.record.mask[i]) ? 1 : 0;
  }
  out << command.file << ": ok, " << Counted(valid, "valid range");
  if (!findings.empty()) {
    out << ", " << Counted(findings.size(), "warning");
  }
  out << "\n";
  return kExitOk;
}

}  // namespace mtrr
