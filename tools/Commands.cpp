/*
 * Carries out the encode, decode and check subcommands. Each runner reads its input file, turns it
 * into a record, writes its result to the stream it was given and returns an exit code. Nothing
 * here catches InputError, so a failed read, parse or write leaves through the caller. Only encode
 * goes through WriteOutput, which chooses between that stream and a file.
 */
#include "tools/Commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "tools/BinaryForm.h"
#include "tools/Check.h"
#include "tools/Ranges.h"
#include "tools/Report.h"
#include "tools/TextForm.h"

namespace mtrr {

// An empty path or "-" means out. The terminal test applies only when out really is std::cout, so
// a string stream passed by a caller takes binary bytes.
void WriteOutput(const std::string &path, const std::string &bytes, bool binary, std::ostream &out) {
  if (path.empty() || path == "-") {
    if (binary && &out == &std::cout && isatty(STDOUT_FILENO)) {
      throw InputError("not writing binary to a terminal; give -o OUT");
    }
    // The flush comes before the test, so a failed write shows in the stream state here.
    out << bytes << std::flush;
    if (!out) {
      throw InputError("cannot write to standard output");
    }
    return;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  // Closing pushes out buffered bytes; a full disk may show only now, so the state is tested
  // afterwards.
  file.close();
  if (!file) {
    // The reason is copied first because remove can overwrite errno.
    const std::string reason = std::strerror(errno);
    (void)std::remove(path.c_str());
    Fail(path, "cannot write: " + reason);
  }
}

int RunEncode(const EncodeCommand &command, std::ostream &out, std::ostream & /*err*/) {
  const std::vector<uint8_t> bytes = ReadInputFile(command.file);
  // A zero byte cannot occur in the text form, so one marks the input as binary.
  if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) {
    Fail(command.file, "binary data; encode reads the text form");
  }
  const TextRecord text =
      ParseText(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), command.file);
  const unsigned bits = ResolvePhysBits(text, command.physBits);
  const Record record = Encode(text, bits);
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

int RunDecode(const DecodeCommand &command, std::ostream &out, std::ostream & /*err*/) {
  const LoadedRecord loaded = LoadRecord(ReadInputFile(command.file), command.file, command.physBits);
  DecodeOptions options;
  options.vcnt = command.vcnt;
  options.physBits = command.physBits;
  // The command line wins, then the type the input states, then uncacheable.
  options.defaultType = command.defaultType.value_or(loaded.defaultType.value_or(MTRR_CACHE_UNCACHEABLE));
  out << (command.json ? DecodeJson(loaded, command.file, options) : DecodeText(loaded, command.file, options));
  return kExitOk;
}

int RunCheck(const CheckCommand &command, std::ostream &out, std::ostream & /*err*/) {
  const LoadedRecord loaded = LoadRecord(ReadInputFile(command.file), command.file, command.physBits);
  CheckOptions options;
  options.physBits = command.physBits ? command.physBits : loaded.physBits;
  options.vcnt = command.vcnt;
  const std::vector<Finding> findings = Check(loaded.record, options);
  size_t errors = 0;
  for (const Finding &finding : findings) {
    out << FormatFinding(command.file, finding) << "\n";
    // The bool adds 0 or 1; with strict, warnings count as errors too.
    errors += finding.severity == Finding::Severity::Error || command.strict;
  }
  if (errors != 0) {
    return kExitFindings;
  }
  unsigned valid = 0;
  // RecordRanges bounds the count to mask slots the record really has.
  for (unsigned i = 0; i < RecordRanges(loaded.record); i++) {
    valid += (loaded.record.mask[i] & MTRR_PHYSMASK_VALID) != 0;
  }
  out << command.file << ": ok, " << valid << " valid range" << (valid == 1 ? "" : "s");
  if (!findings.empty()) {
    out << ", " << findings.size() << " warning" << (findings.size() == 1 ? "" : "s");
  }
  out << "\n";
  return kExitOk;
}

}  // namespace mtrr
