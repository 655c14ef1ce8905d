/*
 * Turns a record in the text form into a C initializer, a HOB or the bare payload. The record has
 * to pass Check first unless force is set, and nothing is written before that decision. Findings
 * go to err, so they do not mix with output sent to out.
 */
#include <algorithm>
#include <vector>

#include "tools/commands/Commands.h"
#include "tools/commands/Output.h"
#include "tools/forms/BinaryForm.h"
#include "tools/record/Check.h"

namespace mtrr {

int RunEncode(const EncodeCommand &command, std::ostream &out, std::ostream &err) {
  const std::vector<uint8_t> bytes = ReadText(command.file, "encode reads the text form");
  InputOptions input;
  input.physBits = command.physBits;
  const LoadedRecord loaded = ReadRecord(bytes, command.file, input).loaded;
  // ReadRecord accepts other forms too, so a boot log that reads well still has to be turned away
  // here.
  if (loaded.source != Source::Text) {
    Fail(command.file, FormName(loaded.source) + " is not the text form encode reads",
         "mtrr-settings import writes it from a boot log or /proc/mtrr");
  }
  const unsigned bits = *loaded.physBits;
  const Record &record = loaded.record;
  CheckOptions options;
  options.physBits = bits;
  options.lines = loaded.lines;
  // A type that was only assumed is not passed to Check as if the record had named it.
  if (loaded.defaultTypeFrom == TypeFrom::Input) {
    options.defaultType = loaded.defaultType;
  }
  const std::vector<Finding> findings = Check(record, options);
  const bool rejected = std::any_of(findings.begin(), findings.end(),
                                    [](const Finding &f) { return f.severity == Finding::Severity::Error; });
  for (const Finding &finding : findings) {
    if (finding.severity == Finding::Severity::Error) {
      err << FormatFinding(command.file, finding) << "\n";
    }
  }
  // Warnings do not set rejected. Force skips only this return; the errors are already printed.
  if (rejected && !command.force) {
    err << "mtrr-settings: " << command.file << ": not written: check rejects it (--force writes it anyway)\n";
    return kExitFindings;
  }
  if (command.cInitializer) {
    WriteOutput(command.output,
                CInitializer(record, "VARIABLE_MTRR_SETTINGS from " + command.file + ", " + std::to_string(bits) +
                                         "-bit physical addresses (mtrr-settings encode --c)"),
                false, out);
  } else {
    // Both forms are binary, hence the true below, which makes WriteOutput refuse a terminal; the
    // initializer is text and may go there.
    const std::vector<uint8_t> form = command.hob ? HobBytes(record) : PayloadBytes(record);
    WriteOutput(command.output, std::string(form.begin(), form.end()), true, out);
  }
  return kExitOk;
}

}  // namespace mtrr
