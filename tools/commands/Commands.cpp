/*
 * Carries out the encode, import, decode, check and verify subcommands, along with the helpers
 * they share for reading text, printing notes and writing output. Each subcommand loads its file
 * into a record, then converts, prints or judges it. Input that cannot be used ends in Fail or an
 * InputError, while a record or run that is read but rejected gives kExitFindings. Notes and
 * refusals go to err, which keeps them out of the result on out.
 */
#include "tools/commands/Commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "tools/forms/BinaryForm.h"
#include "tools/record/Check.h"
#include "tools/forms/Dump.h"
#include "tools/forms/Input.h"
#include "tools/record/Ranges.h"
#include "tools/record/Report.h"
#include "tools/forms/TextForm.h"
#include "tools/record/Verify.h"

namespace mtrr {

void WriteOutput(const std::string &path, const std::string &bytes, bool binary, std::ostream &out) {
  if (path.empty() || path == "-") {
    // Comparing addresses limits the terminal test to std::cout itself; binary sent to another
    // stream passes even when standard output is a terminal.
    if (binary && &out == &std::cout && isatty(STDOUT_FILENO)) {
      throw InputError("not writing binary to a terminal; give -o OUT");
    }
    // The flush makes a failed write show in the stream state now, while it can still be reported,
    // and not at program exit.
    out << bytes << std::flush;
    if (!out) {
      throw InputError("cannot write to standard output");
    }
    return;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  // Closing writes out what is still buffered and sets the fail state if that goes wrong, so the
  // single test below covers opening, writing and closing.
  file.close();
  if (!file) {
    // The reason is saved before std::remove runs, because that call may change errno.
    const std::string reason = std::strerror(errno);
    (void)std::remove(path.c_str());
    Fail(path, "cannot write: " + reason);
  }
}

namespace {

constexpr size_t kMaxConsoleSize = 16 << 20;

// The view borrows the vector's storage, so the vector must outlive it unchanged. RunVerify keeps
// its console bytes in a local until it returns.
std::string_view AsText(const std::vector<uint8_t> &bytes) {
  return {reinterpret_cast<const char *>(bytes.data()), bytes.size()};
}

void PrintNote(const Input &input, std::ostream &err) {
  for (const std::string &note : input.notes) {
    err << "mtrr-settings: " << note << "\n";
  }
}

std::vector<uint8_t> ReadText(const std::string &file, const char *what) {
  // The conversion has to come before the search for zeros: plain ASCII text in UTF-16 has a zero
  // byte in every character and would be refused as binary.
  std::vector<uint8_t> bytes = FromUtf16(ReadInputFile(file));
  if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) {
    Fail(file, std::string("binary data; ") + what);
  }
  return bytes;
}

}  // namespace

int RunEncode(const EncodeCommand &command, std::ostream &out, std::ostream &err) {
  const std::vector<uint8_t> bytes = ReadText(command.file, "encode reads the text form");
  InputOptions input;
  input.physBits = command.physBits;
  const LoadedRecord loaded = ReadRecord(bytes, command.file, input).loaded;
  if (loaded.source != Source::Text) {
    Fail(command.file, FormName(loaded.source) + " is not the text form encode reads",
         "mtrr-settings import writes it from a boot log or /proc/mtrr");
  }
  // Dereferenced without a test, so this relies on a record read from the text form having a
  // width.
  const unsigned bits = *loaded.physBits;
  const Record &record = loaded.record;
  CheckOptions options;
  options.physBits = bits;
  options.lines = loaded.lines;
  // Stricter than in RunCheck: only a type the file itself states is passed on to Check.
  if (loaded.defaultTypeFrom == TypeFrom::Input) {
    options.defaultType = loaded.defaultType;
  }
  const std::vector<Finding> findings = Check(record, options);
  const bool rejected = std::any_of(findings.begin(), findings.end(),
                                    [](const Finding &f) { return f.severity == Finding::Severity::Error; });
  // Only errors are shown here; warnings are dropped and do not hold back the output.
  for (const Finding &finding : findings) {
    if (finding.severity == Finding::Severity::Error) {
      err << FormatFinding(command.file, finding) << "\n";
    }
  }
  // With force the errors have still been printed above, but the record is written and the status
  // is kExitOk.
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
    const std::vector<uint8_t> form = command.hob ? HobBytes(record) : PayloadBytes(record);
    WriteOutput(command.output, std::string(form.begin(), form.end()), true, out);
  }
  return kExitOk;
}

int RunImport(const ImportCommand &command, std::ostream &out, std::ostream &err) {
  const std::vector<uint8_t> bytes = ReadText(command.file, "import reads a Linux boot log or /proc/mtrr");
  InputOptions options;
  options.physBits = command.physBits;
  options.defaultType = command.defaultType;
  options.moveDump = true;
  options.boot = command.boot;
  Input input = ReadDumpInput(bytes, command.file, options);
  // A reference into input, not a copy, which is why input is not const: the type and note set
  // below are what ImportedText receives.
  ImportedRecord &dump = *input.dump;
  dump.text.defaultType = input.loaded.defaultType;
  // When the type came from the file itself neither branch runs, and the note stays as the reader
  // left it.
  if (input.loaded.defaultTypeFrom == TypeFrom::Option) {
    dump.defaultTypeNote = "from --default-type";
  } else if (input.loaded.defaultTypeFrom == TypeFrom::Assumed) {
    dump.defaultTypeNote = "assumed: " + FormName(input.loaded.source) + " does not show it (--default-type T sets it)";
  }
  PrintNote(input, err);
  WriteOutput(command.output, ImportedText(dump, command.file), false, out);
  return kExitOk;
}

int RunDecode(const DecodeCommand &command, std::ostream &out, std::ostream &err) {
  InputOptions input;
  input.physBits = command.physBits;
  input.defaultType = command.defaultType;
  input.boot = command.boot;
  const Input read = ReadRecord(ReadInputFile(command.file), command.file, input);
  PrintNote(read, err);
  DecodeOptions options;
  options.vcnt = command.vcnt;
  // Needs the reader to have filled in a default type, even if only an assumed one; an empty
  // optional must not be dereferenced.
  options.defaultType = *read.loaded.defaultType;
  out << (command.json ? DecodeJson(read.loaded, command.file, options)
                       : DecodeText(read.loaded, command.file, options));
  return kExitOk;
}

int RunCheck(const CheckCommand &command, std::ostream &out, std::ostream &err) {
  InputOptions input;
  input.physBits = command.physBits;
  input.defaultType = command.defaultType;
  input.boot = command.boot;
  const Input read = ReadRecord(ReadInputFile(command.file), command.file, input);
  const LoadedRecord &loaded = read.loaded;
  PrintNote(read, err);
  CheckOptions options;
  // A binary record has no width unless the processor's is given; check
  // then looks at each mask against the widest.
  options.physBits = loaded.physBits;
  options.vcnt = command.vcnt;
  options.lines = loaded.lines;
  if (loaded.defaultTypeFrom != TypeFrom::Assumed) {
    options.defaultType = loaded.defaultType;
  }
  const std::vector<Finding> findings = Check(loaded.record, options);
  size_t errors = 0;
  for (const Finding &finding : findings) {
    out << FormatFinding(command.file, finding) << "\n";
    // With strict set, errors ends up equal to the number of findings, so the ok line below can
    // mention warnings only in a run without strict.
    errors += finding.severity == Finding::Severity::Error || command.strict;
  }
  if (errors != 0) {
    return kExitFindings;
  }
  unsigned valid = 0;
  for (unsigned i = 0; i < RecordRanges(loaded.record); i++) {
    valid += (loaded.record.mask[i] & MTRR_PHYSMASK_VALID) != 0;
  }
  out << command.file << ": ok, " << Counted(valid, "valid range");
  if (!findings.empty()) {
    out << ", " << Counted(findings.size(), "warning");
  }
  out << "\n";
  return kExitOk;
}

// Works in one of two modes. With prepareDir set it writes the files for a run and returns without
// opening the console; otherwise it parses the console log and lets VerifyRun's verdict choose the
// status.
int RunVerify(const VerifyCommand &command, std::ostream &out, std::ostream &err) {
  const std::vector<uint8_t> bytes = ReadInputFile(command.file);
  std::string bootNote;
  const LoadedRecord loaded = LoadRecord(bytes, command.file, std::nullopt, command.assumedPhysBits, &bootNote);
  if (!bootNote.empty()) {
    err << "mtrr-settings: " << bootNote << "\n";
  }
  if (!command.prepareDir.empty()) {
    const std::vector<uint8_t> payload = DriverPayload(bytes, loaded);
    WriteOutput(command.prepareDir + "/settings.bin", std::string(payload.begin(), payload.end()), true, out);
    // A record without a width gets no phys-bits file from this call, so whatever reads the
    // directory must allow for its absence.
    if (loaded.physBits) {
      WriteOutput(command.prepareDir + "/phys-bits", std::to_string(*loaded.physBits) + "\n", false, out);
    }
    // The default type the record was made for, UC when it names none: the
    // application sets it for the run, as the stage publishing it would.
    const uint8_t defaultType = loaded.defaultType.value_or(MTRR_CACHE_UNCACHEABLE);
    // The type is promoted to int, so the file holds decimal digits and not a raw byte:
    // write-back, type 6, is written as "6" and a newline.
    WriteOutput(command.prepareDir + "/default-type", std::to_string(defaultType) + "\n", false, out);
    return kExitOk;
  }
  const std::vector<uint8_t> console = ReadInputFile(command.console, kMaxConsoleSize);
  const RunReport report = ParseRunReport(AsText(console), command.console);
  const Verdict verdict = VerifyRun(loaded, command.file, report);
  out << verdict.text;
  return verdict.ok ? kExitOk : kExitFindings;
}

}  // namespace mtrr
