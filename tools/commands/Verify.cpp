/*
 * Serves a run's check in two separate calls, chosen by prepareDir. With it set, the record's
 * payload, width and default type go into that directory and no console is read; without it, the
 * console text is parsed into a report and compared with the record, and a mismatch returns
 * kExitFindings.
 */
#include "tools/record/Verify.h"

#include <string_view>
#include <vector>

#include "tools/commands/Commands.h"
#include "tools/forms/BinaryForm.h"
#include "tools/forms/Input.h"

namespace mtrr {

namespace {

// The view borrows the vector's storage, so bytes must outlive it and keep its size.
std::string_view AsText(const std::vector<uint8_t> &bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

}  // namespace

int RunVerify(const VerifyCommand &command, std::ostream &out, std::ostream &err) {
  const std::vector<uint8_t> bytes = ReadInputFile(command.file);
  InputOptions options;
  // Serves only a record that states no width; a stated one is kept.
  options.assumedPhysBits = command.assumedPhysBits;
  const Input input = ReadRecord(bytes, command.file, options);
  if (!input.bootNote.empty()) {
    err << "mtrr-settings: " << input.bootNote << "\n";
  }
  const LoadedRecord &loaded = input.loaded;
  if (!command.prepareDir.empty()) {
    const std::vector<uint8_t> payload = DriverPayload(bytes, loaded);
    WriteOutput(command.prepareDir + "/settings.bin", std::string(payload.begin(), payload.end()), true, out);
    // A record without a width gets no phys-bits file, so whoever reads the directory must allow
    // for that.
    if (loaded.physBits) {
      WriteOutput(command.prepareDir + "/phys-bits", std::to_string(*loaded.physBits) + "\n", false, out);
    }
    // The default type the record was made for, UC when it names none: the
    // application sets it for the run, as the stage publishing it would.
    WriteOutput(command.prepareDir + "/default-type", std::to_string(*loaded.defaultType) + "\n", false, out);
    return kExitOk;
  }
  const std::vector<uint8_t> console = ReadInputFile(command.console);
  const RunReport report = ParseRunReport(AsText(console), command.console);
  const Verdict verdict = VerifyRun(loaded, command.file, report);
  out << verdict.text;
  return verdict.ok ? kExitOk : kExitFindings;
}

}  // namespace mtrr
