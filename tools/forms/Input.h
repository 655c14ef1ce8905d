// The one door for the files mtrr-settings reads: which form a file is, the
// one reader of that form, and the one rule for the width and the default
// type every subcommand follows. Taken from the file when it says, from the
// option otherwise; an option that disagrees with the file is an error;
// when neither says, the default type is UC, assumed, and a note says so.
#ifndef TOOLS_FORMS_INPUT_H_
#define TOOLS_FORMS_INPUT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/forms/Dump.h"
#include "tools/forms/MapForm.h"
#include "tools/record/Plan.h"
#include "tools/record/Record.h"

namespace mtrr {

// The options the subcommands share.
struct InputOptions {
  std::optional<unsigned> physBits;         // --phys-bits
  std::optional<uint8_t> defaultType;       // --default-type
  std::optional<unsigned> assumedPhysBits;  // for a record that states no width (verify, compare's record)
  // import and plan: a dump's ranges get masks for --phys-bits (moved to
  // that width); otherwise its exact values are read at it, as a payload's.
  bool moveDump = false;
  std::optional<unsigned> boot;  // --boot: a boot log's boot to read (else its last)
};

// A text file as its readers take it: without a UTF-8 byte-order mark,
// CR LF and lone CR line ends as LF.
std::string InputText(const std::vector<uint8_t> &bytes);

// Text saved as UTF-16 (two bytes a character, as Windows editors and
// PowerShell write it: after a byte-order mark, or without one when every
// character is one a text holds and most are ASCII) as one byte a
// character, '?' for one outside ASCII; any other bytes as they are. No
// binary record passes for it: each value's top bits are zero, a NUL
// character, and a HOB starts with a control character.
std::vector<uint8_t> FromUtf16(const std::vector<uint8_t> &bytes);

// Whether bytes (after FromUtf16) are a binary record by their structure: a
// HOB list's hand-off HOB (its type, length and zero Reserved field), a GUID
// extension HOB that fills the file or bears the settings GUID, or else
// bytes that are no text, read as a payload by its size. Text is bytes
// without a control character besides tab, line and page ends and escape,
// with fewer NULs than other bytes: a NUL or two in a log or a record's text
// leaves it text, and every real payload is mostly NULs or has a control
// byte (a memory type, a mask's valid bit).
bool IsBinaryRecord(const std::vector<uint8_t> &bytes);

struct Input {
  LoadedRecord loaded;                 // defaultType always set, physBits unless a binary record's masks tell it
  std::vector<std::string> notes;      // lines for standard error on what was assumed or chosen
  std::string bootNote;                // among them: which of a log's boots was read; empty for one boot
  std::optional<ImportedRecord> dump;  // a boot log or /proc/mtrr as read
};

// Untrusted. Any record file: bytes IsBinaryRecord takes (or none) are a
// payload, a settings HOB or a HOB list; text is a Linux boot log,
// /proc/mtrr or the text form. A file that is none of them is one
// InputError naming the forms tried.
Input ReadRecord(const std::vector<uint8_t> &bytes, const std::string &file, const InputOptions &options);

// Untrusted. What import reads: a boot log or /proc/mtrr, nothing else.
Input ReadDumpInput(const std::vector<uint8_t> &bytes, const std::string &file, const InputOptions &options);

// Untrusted. What plan reads: a memory map, or a record (binary, a dump, or
// text read as one) whose effective map is planned again. The map is
// resolved at the options' width and default type. A text is the same lines
// in both forms: asked how to read it (plan --record, --map), it is read so;
// else a text with 'disabled' lines is a record (a note says so), and one
// whose lines give one map under the map's rule (a later line wins) and
// another under the processor's (UC wins, WT over WB) is an InputError
// naming the first address where they differ; one that gives the same map
// either way is the map.
enum class TextReading { Ask, Record, Map };
struct PlanInput {
  std::optional<RequestedMap> map;  // a map file's
  std::optional<Input> record;      // else the record's
  std::vector<std::string> notes;
};
PlanInput ReadPlanInput(const std::vector<uint8_t> &bytes, const std::string &file, const InputOptions &options,
                        TextReading reading = TextReading::Ask);

}  // namespace mtrr

#endif  // TOOLS_FORMS_INPUT_H_
