/*
 * Converts a settings record to and from its binary forms and reads the raw bytes of any input. On
 * input, ReadInputFile collects the bytes and refuses known foreign formats, then ReadBinary finds
 * the payload, checks its size and decodes the registers. On output, PayloadBytes is the base that
 * HobBytes wraps in a header, while CInitializer prints the same values as source text. Bounds are
 * checked before the low-level readers run, since those check nothing themselves. Bad input ends
 * in Fail with the file's name.
 */
#include "tools/forms/BinaryForm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "firmware/FirmwareTables.h"
#include "tools/files/GuidText.h"
#include "tools/record/Ranges.h"

namespace mtrr {

namespace {

const EFI_GUID kSettingsGuid = VARIABLE_MTRR_SETTINGS_GUID;

// The first three fields go out low byte first and the last eight bytes as they stand, which is a
// GUID's layout in memory on a little-endian machine. A Data1 of 0x8C8CE578 becomes 78 E5 8C 8C.
std::array<uint8_t, 16> GuidBytes(const EFI_GUID &guid) {
  std::array<uint8_t, 16> bytes{};
  for (size_t i = 0; i < 4; i++) {
    bytes[i] = static_cast<uint8_t>(guid.Data1 >> (8 * i));
  }
  for (size_t i = 0; i < 2; i++) {
    bytes[4 + i] = static_cast<uint8_t>(guid.Data2 >> (8 * i));
    bytes[6 + i] = static_cast<uint8_t>(guid.Data3 >> (8 * i));
  }
  for (size_t i = 0; i < 8; i++) {
    bytes[8 + i] = guid.Data4[i];
  }
  return bytes;
}

// Registry form of the 16 GUID bytes at data.
// The GUID whose bytes are at data, in braces.
std::string GuidText(const uint8_t *data) {
  EFI_GUID guid;
  // Copied rather than cast, because data may point to any offset in a file and need not be
  // aligned for the struct.
  std::memcpy(&guid, data, sizeof(guid));
  return "{" + tools::GuidText(guid) + "}";
}

// Starts from the highest byte and shifts the others in below it: the bytes 60 01 give 0x01, then
// 0x0160, which is 352. The caller makes sure that width bytes are there, and width is at most 8.
uint64_t GetLe(const uint8_t *data, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; i--) {
    value = value << 8 | data[i];
  }
  return value;
}

// The reverse of GetLe: 352 with width 2 appends 60 01. Bits above the width are dropped.
void PutLe(std::vector<uint8_t> &out, uint64_t value, int width) {
  for (int i = 0; i < width; i++) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

}  // namespace

// The header word, then the bases, then the masks, each 8 bytes: 8 + 20 * 8 + 20 * 8 = 328.
std::vector<uint8_t> PayloadBytes(const Record &record) {
  std::vector<uint8_t> out;
  out.reserve(kPayloadSize);
  PutLe(out, record.headerWord, 8);
  for (const uint64_t base : record.base) {
    PutLe(out, base, 8);
  }
  // A record read from a short payload has fewer masks than slots; the missing ones are written as
  // zero, so the output is full size whatever was read.
  for (unsigned i = 0; i < kSlots; i++) {
    PutLe(out, i < record.maskSlots ? record.mask[i] : 0, 8);
  }
  return out;
}

// The header is type (2), length (2), Reserved (4) and name (16), 24 bytes in all. HobLength
// counts the header too, so it is 24 + 328 = 352.
std::vector<uint8_t> HobBytes(const Record &record) {
  std::vector<uint8_t> out;
  out.reserve(kHobSize);
  PutLe(out, EFI_HOB_TYPE_GUID_EXTENSION, 2);
  PutLe(out, kHobSize, 2);
  PutLe(out, 0, 4);
  const std::array<uint8_t, 16> name = GuidBytes(kSettingsGuid);
  out.insert(out.end(), name.begin(), name.end());
  const std::vector<uint8_t> payload = PayloadBytes(record);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::string CInitializer(const Record &record, const std::string &comment) {
  std::string safe = comment;
  for (size_t at = safe.find("*/"); at != std::string::npos; at = safe.find("*/", at)) {
    safe.replace(at, 2, "* /");
  }
  std::ostringstream out;
  out << "/* " << safe << " */\n{\n    " << Hex(record.headerWord, 16) << "ULL, /* HeaderWord */\n";
  out << "    {\n        /* PhysBase */\n";
  for (unsigned i = 0; i < kSlots; i++) {
    // The width affects only the description in the comment; the register values are printed as
    // the record holds them.
    const RangeInfo info = DescribeRange(record, i, kMaxPhysBits);
    out << "        " << Hex(record.base[i], 16) << "ULL, /* " << i << ": ";
    // Only a pair that is wholly zero is called unused. A range with a base or mask but no valid
    // bit is still described, with ", disabled" after it.
    if (record.base[i] == 0 && record.mask[i] == 0) {
      out << "unused";
    } else {
      out << Hex(info.address) << " " << SizeText(info) << " " << TypeName(info.type)
          << (info.valid ? "" : ", disabled");
    }
    out << " */\n";
  }
  out << "    },\n    {\n        /* PhysMask */\n";
  for (unsigned i = 0; i < kSlots; i++) {
    // Masks past maskSlots print as zero, as PayloadBytes writes them.
    out << "        " << Hex(i < record.maskSlots ? record.mask[i] : 0, 16) << "ULL,\n";
  }
  out << "    },\n}\n";
  return out.str();
}

// Classifies by the header alone and reports no error; fewer than 8 bytes cannot hold a header and
// give None.
HobStart HobAtStart(const std::vector<uint8_t> &bytes) {
  if (bytes.size() < 8) {
    return HobStart::None;
  }
  const uint64_t type = GetLe(bytes.data(), 2);
  const uint64_t length = GetLe(bytes.data() + 2, 2);
  if (type == EFI_HOB_TYPE_HANDOFF && length >= sizeof(EFI_HOB_HANDOFF_INFO_TABLE) && GetLe(bytes.data() + 4, 4) == 0) {
    return HobStart::HobList;
  }
  const std::array<uint8_t, 16> name = GuidBytes(kSettingsGuid);
  // The name ends at byte 24, so the size is tested before the comparison reads that far.
  const bool settings = bytes.size() >= kHobHeaderSize && std::equal(name.begin(), name.end(), bytes.begin() + 8);
  // Either sign is enough: a HOB of another name counts if its length fits the bytes exactly, and
  // a settings HOB counts even if its length is wrong, as in a truncated file.
  return type == EFI_HOB_TYPE_GUID_EXTENSION && (length == bytes.size() || settings) ? HobStart::GuidHob
                                                                                     : HobStart::None;
}

namespace {

// The size test comes first and covers the whole 24-byte header, so the reads after it stay inside
// bytes. HobLength is not looked at here; the callers judge it.
bool IsSettingsHob(const std::vector<uint8_t> &bytes, size_t at) {
  const std::array<uint8_t, 16> name = GuidBytes(kSettingsGuid);
  return at + kHobHeaderSize <= bytes.size() && GetLe(bytes.data() + at, 2) == EFI_HOB_TYPE_GUID_EXTENSION &&
         std::equal(name.begin(), name.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at) + 8);
}

// A dump of a HOB list (it starts with the hand-off HOB): the offset of the
// first settings HOB in it, as the driver finds it.
size_t FindSettingsHob(const std::vector<uint8_t> &bytes, const std::string &file) {
  const size_t size = bytes.size();
  size_t at = 0;
  std::optional<size_t> found;
  // Ends at a settings HOB, at the end marker, or where no whole header is left, so a dump cut off
  // after its last HOB is still searched.
  while (!found && at + 8 <= size && GetLe(bytes.data() + at, 2) != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    const size_t length = GetLe(bytes.data() + at + 2, 2);
    // A length of 0 would keep the walk at the same offset for good, and one past the end would
    // leave the file. After a 56-byte hand-off HOB the next header is read at offset 56.
    if (length < 8 || at + length > size) {
      Fail(file, "a HOB list whose HOB at offset " + std::to_string(at) + " has HobLength " + std::to_string(length) +
                     (length < 8 ? ", shorter than its header" : ", past the end of the file"));
    }
    if (IsSettingsHob(bytes, at)) {
      found = at;
    } else {
      at += length;
    }
  }
  if (!found) {
    const std::array<uint8_t, 16> name = GuidBytes(kSettingsGuid);
    Fail(file, "a HOB list of " + std::to_string(size) + " bytes without a settings HOB " + GuidText(name.data()),
         "the driver would find none and change nothing");
  }
  return *found;
}

// Where the payload is in the file's bytes: after the settings HOB's header
// in a HOB list or a HOB alone, else the whole file. Sets the source (and
// the HOB's offset) in loaded.
struct PayloadPlace {
  size_t offset = 0;
  size_t size = 0;
};
PayloadPlace LocatePayload(const std::vector<uint8_t> &bytes, const std::string &file, LoadedRecord &loaded) {
  // The default is a bare payload, the whole file; the branches below change it only when a HOB is
  // recognised.
  PayloadPlace place{0, bytes.size()};
  const size_t size = bytes.size();
  const uint64_t firstType = size >= 8 ? GetLe(bytes.data(), 2) : 0;
  if (HobAtStart(bytes) == HobStart::HobList) {
    const size_t found = FindSettingsHob(bytes, file);
    const size_t hobLength = GetLe(bytes.data() + found + 2, 2);
    // The walk lets lengths from 8 through, and the name is matched whatever the length says, so 8
    // to 23 can arrive here. Without this check the subtraction below would wrap around to a huge
    // size.
    if (hobLength < kHobHeaderSize) {
      Fail(file, "settings HOB at offset " + std::to_string(found) + " with HobLength " + std::to_string(hobLength) +
                     ", shorter than its 24-byte header");
    }
    loaded.source = Source::HobList;
    loaded.hobOffset = found;
    place = {found + kHobHeaderSize, hobLength - kHobHeaderSize};
  } else if (size >= kHobHeaderSize && firstType == EFI_HOB_TYPE_GUID_EXTENSION) {
    const size_t hobLength = GetLe(bytes.data() + 2, 2);
    if (IsSettingsHob(bytes, 0)) {
      if (hobLength < kHobHeaderSize) {
        Fail(file, "settings HOB with HobLength " + std::to_string(hobLength) + ", shorter than its 24-byte header");
      }
      // A HOB alone must fill the file: a 352-byte file whose HobLength says 300 is refused rather
      // than cut or padded.
      if (hobLength != size) {
        Fail(file, "settings HOB with HobLength " + std::to_string(hobLength) + " in a file of " +
                       std::to_string(size) + " bytes; expected the HOB alone");
      }
      loaded.source = Source::Hob;
      place = {kHobHeaderSize, size - kHobHeaderSize};
    } else if (hobLength == size) {
      // Reached only if the length also matches the file. Otherwise the first two bytes are taken
      // for part of a payload's HeaderWord that happens to equal the HOB type, and the file stays
      // a payload.
      const std::array<uint8_t, 16> name = GuidBytes(kSettingsGuid);
      Fail(file, "a GUID extension HOB named " + GuidText(bytes.data() + 8) + ", not the settings HOB " +
                     GuidText(name.data()));
    }
  }
  return place;
}

// The registers of a payload of size bytes, its masks as far as it has them.
Record PayloadRecord(const uint8_t *payload, size_t size) {
  Record record;
  record.headerWord = GetLe(payload, 8);
  // The size must be at least kMinPayloadSize, or the subtraction wraps around; ReadBinary checks
  // that first. 168 bytes give 0 masks, 200 give (200 - 168) / 8 = 4, and 328 give 20. A trailing
  // part of a mask is not counted.
  record.maskSlots = static_cast<unsigned>(std::min<size_t>(kSlots, (size - kMinPayloadSize) / 8));
  for (unsigned i = 0; i < kSlots; i++) {
    record.base[i] = GetLe(payload + VARIABLE_MTRR_SETTINGS_BASE_OFFSET + size_t{8} * i, 8);
    if (i < record.maskSlots) {
      record.mask[i] = GetLe(payload + VARIABLE_MTRR_SETTINGS_MASK_OFFSET + size_t{8} * i, 8);
    }
  }
  return record;
}

}  // namespace

// The order matters: LocatePayload settles where the payload is and how long, the limits are
// tested on that length, and only then does PayloadRecord read, which relies on them.
LoadedRecord ReadBinary(const std::vector<uint8_t> &bytes, const std::string &file) {
  if (bytes.empty()) {
    Fail(file,
         "empty file; expected a record: the text form ('BASE SIZE TYPE' lines), a Linux boot log, /proc/mtrr, a "
         "settings payload, a settings GUID HOB or a HOB list");
  }
  LoadedRecord loaded;
  const PayloadPlace place = LocatePayload(bytes, file, loaded);
  const size_t size = place.size;
  // Lets the size message speak of the payload inside a HOB, whose size differs from the file's.
  const std::string what = loaded.source != Source::Payload ? "the HOB carries a payload of " : "";
  if (size < kMinPayloadSize) {
    Fail(file, what + std::to_string(size) + " bytes; a settings payload is at least 168 bytes (328 in full)");
  }
  if (size > kMaxHobPayloadSize) {
    Fail(file,
         std::to_string(size) + " bytes, more than a HOB can carry; expected a 328-byte payload or a 352-byte HOB");
  }
  loaded.payloadSize = size;
  loaded.record = PayloadRecord(bytes.data() + place.offset, size);
  return loaded;
}

// bytes must be the same ones that loaded was read from, since its offset and size are applied to
// them unchecked.
std::vector<uint8_t> DriverPayload(const std::vector<uint8_t> &bytes, const LoadedRecord &loaded) {
  switch (loaded.source) {
    case Source::Payload:
      return bytes;
    case Source::Hob:
    case Source::HobList: {
      // LocatePayload sets hobOffset only for a list; for a HOB alone its initial value has to
      // stand for the start of the file.
      const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(loaded.hobOffset + kHobHeaderSize);
      return {start, start + static_cast<std::ptrdiff_t>(loaded.payloadSize)};
    }
    default:
      // The text sources have no payload bytes of their own, so they get the full 328.
      return PayloadBytes(loaded.record);
  }
}

namespace {

// Files that are plainly no record, by the signature their formats start
// with. A payload's HeaderWord is not read, but none holds these.
struct Signature {
  // The offset is counted from the start of the file.
  size_t offset;
  std::string_view bytes;
  const char *what;
  const char *hint;
};
constexpr const char *kCompressed = "decompress it first";
constexpr const char *kArchive = "unpack it first";
// The lengths are written out because a signature may contain a zero byte, at which a plain C
// string would end. Some literals are split in two because a hex escape takes in every hex digit
// that follows: the E of "ELF" would otherwise join the \x7F before it.
constexpr Signature kSignatures[] = {
    {0, std::string_view("MZ", 2), "an executable image (PE/COFF, 'MZ')", ""},
    {0,
     std::string_view("\x7F"
                      "ELF",
                      4),
     "an executable or object file (ELF)", ""},
    {0, std::string_view("PK\x03\x04", 4), "a zip archive", kArchive},
    {0, std::string_view("PK\x05\x06", 4), "a zip archive", kArchive},
    {0, std::string_view("\x1F\x8B", 2), "a gzip-compressed file", kCompressed},
    {0,
     std::string_view("\xFD"
                      "7zXZ\0",
                      6),
     "an xz-compressed file", kCompressed},
    {0, std::string_view("BZh", 3), "a bzip2-compressed file", kCompressed},
    {0, std::string_view("\x28\xB5\x2F\xFD", 4), "a zstd-compressed file", kCompressed},
    {0, std::string_view("\x04\x22\x4D\x18", 4), "an lz4-compressed file", kCompressed},
    {0, std::string_view("7z\xBC\xAF\x27\x1C", 6), "a 7z archive", kArchive},
    {0, std::string_view("Rar!\x1A\x07", 6), "a RAR archive", kArchive},
    {0, std::string_view("!<arch>\n", 8), "an ar archive (a static library or a .deb)", kArchive},
};

// A tar header (POSIX.1-1988 "ustar\0", GNU tar's "ustar  "), by its magic
// at 257 and its checksum at 148: the octal sum of the header's 512 bytes
// with the checksum's own 8 counted as blanks. A text that holds "ustar"
// there is no archive.
constexpr size_t kTarHeaderSize = 512;
constexpr size_t kTarMagic = 257;
constexpr size_t kTarChecksum = 148;
constexpr size_t kTarChecksumSize = 8;
// The first magic needs its length given so that its zero byte counts.
constexpr std::string_view kTarMagics[] = {std::string_view("ustar\0", 6), "ustar  "};

bool IsTarHeader(const std::vector<uint8_t> &bytes) {
  if (bytes.size() < kTarHeaderSize) {
    return false;
  }
  const bool magic = std::any_of(std::begin(kTarMagics), std::end(kTarMagics), [&](std::string_view want) {
    return std::equal(want.begin(), want.end(), bytes.begin() + kTarMagic,
                      [](char c, uint8_t byte) { return static_cast<uint8_t>(c) == byte; });
  });
  if (!magic) {
    return false;
  }
  const size_t end = kTarChecksum + kTarChecksumSize;
  size_t at = kTarChecksum;
  // Some writers pad the number with leading blanks instead of zeros.
  while (at < end && bytes[at] == ' ') {
    at++;
  }
  uint64_t stored = 0;
  const size_t digits = at;
  // Octal digits: "000644" gives 6 * 64 + 4 * 8 + 4 = 420. The field has at most 8 digits, so the
  // value cannot overflow.
  for (; at < end && bytes[at] >= '0' && bytes[at] <= '7'; at++) {
    stored = stored * 8 + (bytes[at] - '0');
  }
  // There must be at least one digit, and only zero bytes or blanks may follow; anything else is
  // taken for text.
  if (at == digits || !std::all_of(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + end,
                                   [](uint8_t byte) { return byte == 0 || byte == ' '; })) {
    return false;
  }
  uint64_t sum = 0;
  for (size_t i = 0; i < kTarHeaderSize; i++) {
    // The sum cannot include the stored checksum itself, so its 8 bytes count as 8 * 32 = 256.
    sum += i >= kTarChecksum && i < end ? ' ' : bytes[i];
  }
  return sum == stored;
}

// Read before any check: the longest signature, a tar header.
constexpr size_t kSignatureEnd = kTarHeaderSize;

// Returns only if nothing matches. The size test before each comparison lets a file shorter than a
// signature pass.
void RefuseKnownFormat(const std::string &file, const std::vector<uint8_t> &bytes) {
  if (IsTarHeader(bytes)) {
    Fail(file, "a tar archive, not a settings record", kArchive);
  }
  for (const Signature &signature : kSignatures) {
    const bool matches = bytes.size() >= signature.offset + signature.bytes.size() &&
                         std::equal(signature.bytes.begin(), signature.bytes.end(),
                                    bytes.begin() + static_cast<ptrdiff_t>(signature.offset),
                                    [](char want, uint8_t byte) { return static_cast<uint8_t>(want) == byte; });
    if (matches) {
      Fail(file, std::string(signature.what) + ", not a settings record", signature.hint);
    }
  }
}

// Every input's bytes: a known format that is no record is refused as soon
// as its signature is in, before the size limit.
std::vector<uint8_t> ReadAll(std::istream &in, const std::string &file, size_t limit) {
  std::vector<uint8_t> bytes;
  bool checked = false;
  char chunk[4096];
  while (in) {
    in.read(chunk, sizeof chunk);
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    // A file shorter than a tar header never reaches kSignatureEnd, so the end of the input
    // triggers the check as well.
    if (!checked && (bytes.size() >= kSignatureEnd || !in)) {
      RefuseKnownFormat(file, bytes);
      checked = true;
    }
    // Tested after each chunk, so an endless input is stopped with at most one chunk more than
    // limit in memory.
    if (bytes.size() > limit) {
      Fail(file, "more than " + std::to_string(limit) +
                     " bytes, the cap on a boot log or a console; not a settings "
                     "record");
    }
  }
  // Reaching the end also sets the stream's fail state, so only bad tells a read error from a
  // normal end.
  if (in.bad()) {
    Fail(file, std::string("cannot read: ") + std::strerror(errno));
  }
  return bytes;
}

}  // namespace

std::vector<uint8_t> ReadInputFile(const std::string &path, size_t limit) {
  if (path == "-") {
    // Else both read as an empty file.
    struct stat input {};
    if (fstat(STDIN_FILENO, &input) != 0) {
      Fail(path, "cannot read: standard input is closed", "give a file, or pipe one in");
    }
    if (S_ISDIR(input.st_mode)) {
      Fail(path, "cannot read: standard input is a directory", "give a file, or pipe one in");
    }
    return ReadAll(std::cin, "(standard input)", limit);
  }
  std::error_code ignored;
  // With an error code this call does not throw; a missing path is then reported by the open
  // below.
  if (std::filesystem::is_directory(path, ignored)) {
    Fail(path, std::string("cannot read: ") + std::strerror(EISDIR));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Fail(path, std::string("cannot read: ") + std::strerror(errno));
  }
  return ReadAll(in, path, limit);
}

}  // namespace mtrr
