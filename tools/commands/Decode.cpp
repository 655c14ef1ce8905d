#include "tools/commands/Commands.h"
#include "tools/commands/Output.h"
#include "tools/forms/BinaryForm.h"
#include "tools/record/Report.h"

namespace mtrr {

int RunDecode(const DecodeCommand &command, std::ostream &out, std::ostream &err) {
  InputOptions input;
  input.physBits = command.physBits;
  input.defaultType = command.defaultType;
  input.boot = command.boot;
  const Input read = ReadRecord(ReadInputFile(command.file), command.file, input);
  PrintNote(read, err);
  DecodeOptions options;
  options.vcnt = command.vcnt;
  options.defaultType = *read.loaded.defaultType;
  out << (command.json ? DecodeJson(read.loaded, command.file, options)
                       : DecodeText(read.loaded, command.file, options));
  return kExitOk;
}

}  // namespace mtrr
