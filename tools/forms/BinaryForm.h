// The forms the driver reads: the 328-byte payload and the 352-byte GUID
// extension HOB, a C initializer for the producer's source, their reader,
// and the reading of any file's bytes.
#ifndef TOOLS_FORMS_BINARY_FORM_H_
#define TOOLS_FORMS_BINARY_FORM_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/record/Record.h"

namespace mtrr {

// Output forms: the 328-byte payload, the 352-byte GUID extension HOB, and a
// C initializer for a VARIABLE_MTRR_SETTINGS (comment goes on its first line).
std::vector<uint8_t> PayloadBytes(const Record &record);
std::vector<uint8_t> HobBytes(const Record &record);
std::string CInitializer(const Record &record, const std::string &comment);

// Untrusted. Reads at most limit bytes (the cap on a boot log or a console;
// forms/Input.h holds each form to its own), from standard input when path
// is "-"; a longer file, a missing or unreadable one, a standard input that
// is closed or a directory, and one that is plainly no record (an executable
// image, an archive or a compressed file, by its signature) is an InputError.
std::vector<uint8_t> ReadInputFile(const std::string &path, size_t limit = kMaxInputSize);

// What bytes start with by a HOB's header: a HOB list (the hand-off HOB's
// type and length, and its zero Reserved field: a payload whose HeaderWord
// is 1, a version number say, has neither), or a GUID extension HOB that
// fills the bytes or bears the settings GUID.
enum class HobStart { None, HobList, GuidHob };
HobStart HobAtStart(const std::vector<uint8_t> &bytes);

// Untrusted. A payload or a whole settings HOB, told apart by the HOB header
// and its name; a HOB of another name, a truncated HOB, a payload shorter
// than 168 bytes or longer than a HOB can carry is an InputError.
LoadedRecord ReadBinary(const std::vector<uint8_t> &bytes, const std::string &file);

// The payload the driver gets from the file read as loaded (tools/forms/Input.h): a
// binary record's own bytes (a short payload stays short), anything else
// encoded.
std::vector<uint8_t> DriverPayload(const std::vector<uint8_t> &bytes, const LoadedRecord &loaded);

}  // namespace mtrr

#endif  // TOOLS_FORMS_BINARY_FORM_H_
