/*
 * Prints one record as JSON or as text, after its notes have gone to err.
 */
#include "tools/commands/Commands.h"
#include "tools/commands/Output.h"
#include "tools/forms/BinaryForm.h"
#include "tools/record/Report.h"

namespace mtrr {

int RunDecode(const DecodeCommand &command, std::ostream &out, std::ostream &err) {
  const Input read = ReadNoted(command.file, command.physBits, command.defaultType, command.boot, err);
  DecodeOptions options;
  options.vcnt = command.vcnt;
  // The reader must have set a default type, stated or assumed, since the optional is dereferenced
  // without a test.
  options.defaultType = *read.loaded.defaultType;
  out << (command.json ? DecodeJson(read.loaded, command.file, options)
                       : DecodeText(read.loaded, command.file, options));
  return kExitOk;
}

}  // namespace mtrr
