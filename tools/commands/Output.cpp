/*
 * Reads a subcommand's input and writes its result. ReadNoted carries the options into ReadRecord
 * and hands the notes to PrintNote, ReadText stops short of parsing a record, and WriteOutput
 * chooses between the caller's stream and a file.
 */
#include "tools/commands/Output.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "tools/files/WholeFile.h"
#include "tools/forms/BinaryForm.h"
#include "tools/text/Error.h"

namespace mtrr {

void WriteOutput(const std::string &path, const std::string &bytes, bool binary, std::ostream &out) {
  if (path.empty() || path == "-") {
    // The address test limits this to the real std::cout: a string stream passed as out takes
    // binary even when the process has a terminal.
    if (binary && &out == &std::cout && isatty(STDOUT_FILENO)) {
      throw InputError("not writing binary to a terminal; give -o OUT");
    }
    out << bytes << std::flush;
    // The flush above makes a failed write, such as a full disk, show in the stream's state here,
    // before the command reports success.
    if (!out) {
      throw InputError("cannot write to standard output");
    }
    return;
  }
  if (const std::optional<std::string> failure = tools::WriteWholeFile(path, bytes)) {
    Fail(path, *failure);
  }
}

void PrintNote(const Input &input, std::ostream &err) {
  for (const std::string &note : input.notes) {
    err << "mtrr-settings: " << note << "\n";
  }
}

Input ReadNoted(const std::string &file, std::optional<unsigned> physBits, std::optional<uint8_t> defaultType,
                std::optional<unsigned> boot, std::ostream &err) {
  InputOptions options;
  options.physBits = physBits;
  options.defaultType = defaultType;
  options.boot = boot;
  Input input = ReadRecord(ReadInputFile(file), file, options);
  PrintNote(input, err);
  return input;
}

std::vector<uint8_t> ReadText(const std::string &file, const char *what) {
  std::vector<uint8_t> bytes = FromUtf16(ReadInputFile(file));
  // Tested after the conversion, because UTF-16 text is full of zero bytes until then.
  if (!bytes.empty() && IsBinaryRecord(bytes)) {
    Fail(file, std::string("binary data; ") + what);
  }
  return bytes;
}

}  // namespace mtrr
