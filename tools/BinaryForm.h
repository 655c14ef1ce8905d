// The forms the driver reads: the 328-byte payload and the 352-byte GUID
// extension HOB, a C initializer for the producer's source, and the reading
// of any record file.
#ifndef TOOLS_BINARY_FORM_H_
#define TOOLS_BINARY_FORM_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/Record.h"

namespace mtrr {

// Output forms: the 328-byte payload, the 352-byte GUID extension HOB, and a
// C initializer for a VARIABLE_MTRR_SETTINGS (comment goes on its first line).
std::vector<uint8_t> PayloadBytes(const Record &record);
std::vector<uint8_t> HobBytes(const Record &record);
std::string CInitializer(const Record &record, const std::string &comment);

// Untrusted. Reads at most limit bytes, from standard input when path is "-"; a longer file, a missing or
// unreadable one, is an InputError.
std::vector<uint8_t> ReadInputFile(const std::string &path, size_t limit = kMaxTextSize);

// Untrusted. A payload or a whole settings HOB, told apart by the HOB header
// and its name; a HOB of another name, a truncated HOB, a payload shorter
// than 168 bytes or longer than a HOB can carry is an InputError.
LoadedRecord ReadBinary(const std::vector<uint8_t> &bytes, const std::string &file);

// Untrusted. Any form: bytes with a NUL in them are binary (a payload, a
// settings HOB, a HOB list); text is a Linux boot log's MTRR block or
// /proc/mtrr (tools/Import.h) or else the text form, encoded at physBits or
// its own line. assumedPhysBits is the width for a record that states none
// (a text record without a phys-bits line, /proc/mtrr).
LoadedRecord LoadRecord(const std::vector<uint8_t> &bytes, const std::string &file, std::optional<unsigned> physBits,
                        std::optional<unsigned> assumedPhysBits = std::nullopt);

// The payload the driver gets from the file LoadRecord read as loaded: a
// binary record's own bytes (a short payload stays short), anything else
// encoded.
std::vector<uint8_t> DriverPayload(const std::vector<uint8_t> &bytes, const LoadedRecord &loaded);

}  // namespace mtrr

#endif  // TOOLS_BINARY_FORM_H_
