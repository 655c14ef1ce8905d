/*
 * Converts a Linux boot log or /proc/mtrr into the text form, noting where the default type came
 * from. The notes are printed before the output is written, so they appear even if writing fails.
 */
#include <vector>

#include "tools/commands/Commands.h"
#include "tools/commands/Output.h"
#include "tools/forms/Dump.h"

namespace mtrr {

int RunImport(const ImportCommand &command, std::ostream &out, std::ostream &err) {
  const std::vector<uint8_t> bytes = ReadText(command.file, "import reads a Linux boot log or /proc/mtrr");
  InputOptions options;
  options.physBits = command.physBits;
  options.defaultType = command.defaultType;
  options.moveDump = true;
  options.boot = command.boot;
  Input input = ReadDumpInput(bytes, command.file, options);
  ImportedRecord &dump = *input.dump;
  dump.text.defaultType = input.loaded.defaultType;
  // A type shown by the dump itself matches neither branch and leaves the note as ReadDumpInput
  // set it.
  if (input.loaded.defaultTypeFrom == TypeFrom::Option) {
    dump.defaultTypeNote = "from --default-type";
  } else if (input.loaded.defaultTypeFrom == TypeFrom::Assumed) {
    dump.defaultTypeNote = "assumed: " + FormName(input.loaded.source) + " does not show it (--default-type T sets it)";
  }
  PrintNote(input, err);
  WriteOutput(command.output, ImportedText(dump, command.file), false, out);
  return kExitOk;
}

}  // namespace mtrr
