// What machines print about their variable MTRRs, read back as a record:
// the block a Linux kernel writes to its boot log and the lines of
// /proc/mtrr. Registers keep their numbers; one the dump shows disabled, or
// does not show, is a 'disabled' line (base and mask 0).
//
//   MTRR default type: uncachable
//   MTRR variable ranges enabled:
//     0 base 0000000000 mask 7F80000000 write-back
//     3 disabled
//
//   reg01: base=0x0c0000000 ( 3072MB), size= 1024MB, count=1: uncachable
#ifndef TOOLS_FORMS_DUMP_H_
#define TOOLS_FORMS_DUMP_H_

#include <optional>
#include <string>
#include <string_view>

#include "tools/forms/TextForm.h"
#include "tools/record/Record.h"

namespace mtrr {

enum class DumpKind { None, BootLog, ProcMtrr };

// Which of the two a text is, by its lines: /proc/mtrr lines start with
// "regNN:" (the lines around them may be anything, a boot log's included),
// else a boot log has the kernel's "MTRR default type:" or "MTRR variable
// ranges" line. None for anything else.
DumpKind DetectDump(std::string_view text);

struct ImportedRecord {
  DumpKind kind = DumpKind::None;
  TextRecord text;                         // the ranges in register order, and the lines the dump gives
  unsigned shownPhysBits = 0;              // the width a boot log's masks show; 0 for /proc/mtrr
  unsigned physBits = 0;                   // what record is encoded for; 0: not yet
  Record record;                           // text encoded at physBits
  std::string defaultTypeNote;             // a comment for a default type the dump does not show
  std::optional<unsigned> pastedPhysBits;  // /proc/mtrr: the width of an 'address sizes' line in the paste
  unsigned pastedPhysBitsLine = 0;
  unsigned boots = 0;     // a boot log: its boots with an MTRR block
  unsigned boot = 0;      // the one read, from 1 in log order
  unsigned bootLine = 0;  // the line it starts on
};

// Untrusted. Reads a boot log's block of variable MTRRs, of its last boot or
// of boot (from 1, in log order, counting the boots with a block); the
// lines around it may be anything, and the default type is that boot's own
// "MTRR default type:" line. Or /proc/mtrr's lines, with the default type
// of a "MTRR default type:" line in the same paste (the last) and the width
// of /proc/cpuinfo's "address sizes : N bits physical" lines (which must
// agree) in it; whichever
// DetectDump says. A boot log is encoded at the width its masks show,
// /proc/mtrr (which shows none) not at all. Each bad line is reported with
// its line number.
ImportedRecord ReadDump(std::string_view text, const std::string &file, std::optional<unsigned> boot = std::nullopt);

// What ReadDump says of a text that is neither.
[[noreturn]] void FailNoDump(const std::string &file);

// Untrusted. Gives the dump's ranges masks for physBits, keeping each
// range's base and size (a dump moved to another width); 0 is the boot
// log's own width, and /proc/mtrr needs one.
void EncodeDump(ImportedRecord &imported, unsigned physBits);

// The text form of an imported record, with a comment naming its source.
std::string ImportedText(const ImportedRecord &imported, const std::string &file);

}  // namespace mtrr

#endif  // TOOLS_FORMS_DUMP_H_
