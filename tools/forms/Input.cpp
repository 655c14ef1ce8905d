#include "tools/forms/Input.h"

#include <algorithm>

#include "tools/forms/BinaryForm.h"
#include "tools/forms/TextForm.h"
#include "tools/record/EffectiveMap.h"
#include "tools/record/Ranges.h"

namespace mtrr {
namespace {

constexpr char kForms[] =
    "the text form ('BASE SIZE TYPE' lines), a Linux boot log ('MTRR variable ranges' lines), /proc/mtrr ('regNN: "
    "base=' lines), a payload, a settings HOB or a HOB list";

[[noreturn]] void NoForm(const std::string &file, const std::string &tried) {
  Fail(file, "not a form mtrr-settings reads; tried " + tried);
}

// The text form's and a map's cap; a dump may be as long as any input.
void CapText(const std::string &text, const std::string &file) {
  if (text.size() > kMaxTextSize) {
    Fail(file, std::to_string(text.size()) +
                   " bytes of text without a boot log's or /proc/mtrr's lines; the text "
                   "form and a map are capped at " +
                   std::to_string(kMaxTextSize) + " bytes");
  }
}

// The default type: the file's, else the option's, else UC and a note
// naming the form ("the payload", "the map") in notes.
std::pair<uint8_t, TypeFrom> DefaultType(std::optional<uint8_t> fileType, const InputOptions &options,
                                         const std::string &file, const std::string &form,
                                         std::vector<std::string> &notes) {
  if (fileType) {
    return {*fileType, TypeFrom::Input};
  }
  if (options.defaultType) {
    return {*options.defaultType, TypeFrom::Option};
  }
  notes.push_back(file + ": no default type in " + form + "; UC assumed (--default-type T sets it)");
  return {MTRR_CACHE_UNCACHEABLE, TypeFrom::Assumed};
}

// A record's default type by that rule; a file's that the option contradicts
// is an error. stated names the file's in the message ("default-type", "the
// boot log's default type").
void ResolveDefaultType(Input &input, std::optional<uint8_t> fileType, unsigned line, const std::string &stated,
                        const std::string &file, const InputOptions &options) {
  LoadedRecord &loaded = input.loaded;
  if (fileType && options.defaultType && *fileType != *options.defaultType) {
    Fail(file, line,
         stated + " " + TypeName(*fileType) + " disagrees with --default-type " + TypeName(*options.defaultType));
  }
  const auto [type, from] = DefaultType(fileType, options, file, FormName(loaded.source), input.notes);
  loaded.defaultType = type;
  loaded.defaultTypeFrom = from;
}

Input ReadBinaryRecord(const std::vector<uint8_t> &bytes, const std::string &file, const InputOptions &options) {
  Input input;
  input.loaded = ReadBinary(bytes, file);
  LoadedRecord &loaded = input.loaded;
  // The masks carry the width they were made for; the option is the
  // processor's, which reads them as they are.
  // physBits stays empty without the option: what the masks show depends
  // on how many of them a processor receives.
  loaded.physBits = options.physBits;
  loaded.physBitsFrom = options.physBits                        ? WidthFrom::Option
                        : MasksShowWidth(loaded.record, kSlots) ? WidthFrom::Masks
                                                                : WidthFrom::Assumed;
  ResolveDefaultType(input, std::nullopt, 0, "", file, options);
  return input;
}

Input ReadDumpRecord(const std::string &text, const std::string &file, const InputOptions &options) {
  Input input;
  ImportedRecord dump = ReadDump(text, file, options.boot);
  LoadedRecord &loaded = input.loaded;
  loaded.source = dump.kind == DumpKind::BootLog ? Source::BootLog : Source::ProcMtrr;
  const bool proc = dump.kind == DumpKind::ProcMtrr;
  if (proc && options.boot) {
    Fail(file, "--boot " + std::to_string(*options.boot) + " reads a boot log; this is /proc/mtrr");
  }
  if (dump.boots > 1) {
    input.bootNote = file + ": the log holds " + std::to_string(dump.boots) + " boots with MTRR lines; boot " +
                     std::to_string(dump.boot) + " read (from line " + std::to_string(dump.bootLine) +
                     (options.boot ? ", as --boot asks)" : ", the last; --boot N reads another)");
    input.notes.push_back(input.bootNote);
  }
  if (proc && dump.text.defaultType) {
    input.notes.push_back(file + ": default type " + TypeName(*dump.text.defaultType) + " from the kernel's line " +
                          std::to_string(dump.text.defaultTypeLine) + " ('MTRR default type:') in the paste");
  }
  if (proc && dump.pastedPhysBits) {
    if (options.physBits && *options.physBits != *dump.pastedPhysBits) {
      Fail(file, dump.pastedPhysBitsLine,
           "address sizes of " + std::to_string(*dump.pastedPhysBits) + " bits physical disagrees with --phys-bits " +
               std::to_string(*options.physBits));
    }
    input.notes.push_back(file + ": physical address width " + std::to_string(*dump.pastedPhysBits) + " from line " +
                          std::to_string(dump.pastedPhysBitsLine) + " ('address sizes') in the paste");
  }
  const std::optional<unsigned> pasted = proc ? dump.pastedPhysBits : std::nullopt;
  const std::optional<unsigned> width = options.physBits ? options.physBits
                                        : pasted         ? pasted
                                        : proc           ? options.assumedPhysBits
                                                         : std::nullopt;
  if (proc || (options.moveDump && width)) {
    EncodeDump(dump, width.value_or(0));
  }
  loaded.record = dump.record;
  for (size_t i = 0; i < dump.text.ranges.size() && i < kSlots; i++) {
    loaded.lines[i] = dump.text.ranges[i].line;
  }
  loaded.physBits = width ? *width : dump.physBits;
  loaded.physBitsFrom = options.physBits ? WidthFrom::Option
                        : pasted         ? WidthFrom::Text
                        : width          ? WidthFrom::Assumed
                                         : WidthFrom::Masks;
  if (dump.kind == DumpKind::BootLog) {
    loaded.shownPhysBits = dump.shownPhysBits;
  }
  if (dump.kind == DumpKind::BootLog && dump.physBits != dump.shownPhysBits) {
    loaded.movedFrom = dump.shownPhysBits;
  }
  ResolveDefaultType(input, dump.text.defaultType, dump.text.defaultTypeLine,
                     proc ? "the paste's 'MTRR default type:'" : "the boot log's default type", file, options);
  input.dump = std::move(dump);
  return input;
}

Input ReadTextRecord(const std::string &text, const std::string &file, const InputOptions &options) {
  CapText(text, file);
  if (!LooksLikeText(text)) {
    NoForm(file, kForms);
  }
  // Every bad line in one run: those that do not read, then those that
  // make no range, in line order.
  ErrorList errors;
  const TextRecord parsed = ParseText(text, file, errors);
  Input input;
  LoadedRecord &loaded = input.loaded;
  const std::optional<unsigned> option =
      options.physBits || parsed.physBits ? options.physBits : options.assumedPhysBits;
  unsigned bits = 0;
  if (!errors.Try([&] { bits = ResolvePhysBits(parsed, option); })) {
    errors.Throw();
  }
  loaded.record = Encode(parsed, bits, errors);
  errors.Throw();
  for (size_t i = 0; i < parsed.ranges.size() && i < kSlots; i++) {
    loaded.lines[i] = parsed.ranges[i].line;
  }
  loaded.source = Source::Text;
  loaded.payloadSize = kPayloadSize;
  loaded.physBits = bits;
  loaded.physBitsFrom = parsed.physBits ? WidthFrom::Text : options.physBits ? WidthFrom::Option : WidthFrom::Assumed;
  ResolveDefaultType(input, parsed.defaultType, parsed.defaultTypeLine, "default-type", file, options);
  return input;
}

// A file's bytes as the door takes them: UTF-16 text as one byte a
// character, and which form they are.
enum class Form { Binary, Dump, Text };
struct Classified {
  std::vector<uint8_t> bytes;
  std::string text;  // empty for a binary form
  Form form = Form::Text;
};
Classified Classify(const std::vector<uint8_t> &original);

// The reader of the file's form.
Input ReadClassified(const Classified &file, const std::string &name, const InputOptions &options) {
  switch (file.form) {
    case Form::Dump:
      return ReadDumpRecord(file.text, name, options);
    case Form::Binary:
      return ReadBinaryRecord(file.bytes, name, options);
    case Form::Text:
      break;
  }
  return ReadTextRecord(file.text, name, options);
}

}  // namespace

std::string InputText(const std::vector<uint8_t> &bytes) {
  std::string text(bytes.begin(), bytes.end());
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text.erase(0, 3);
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
      out += '\n';  // a lone CR ends a line; of CR LF the LF does
    }
  }
  return out;
}

namespace {

// A control character a text holds: tab, line and page ends, escape (a
// terminal's colours).
bool IsTextControl(unsigned c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1B; }

bool IsTextUnit(unsigned unit) {
  return (unit >= 0x20 && unit != 0x7F && (unit < 0x80 || unit >= 0xA0)) || IsTextControl(unit);
}

// UTF-16 without a byte-order mark, little-endian when little: every unit a
// text's character, most of them ASCII. A UTF-8 text read so pairs its
// letters into units far above ASCII.
bool IsBareUtf16(const std::vector<uint8_t> &bytes, bool little) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) {
    return false;
  }
  size_t ascii = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const auto unit = static_cast<unsigned>(little ? bytes[i] | bytes[i + 1] << 8 : bytes[i] << 8 | bytes[i + 1]);
    if (!IsTextUnit(unit)) {
      return false;
    }
    ascii += unit < 0x80 ? 1 : 0;
  }
  return ascii * 2 > bytes.size() / 2;
}

}  // namespace

std::vector<uint8_t> FromUtf16(const std::vector<uint8_t> &bytes) {
  const bool little = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE;
  const bool big = bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF;
  const bool bareLittle = !little && !big && IsBareUtf16(bytes, true);
  const bool bareBig = !little && !big && !bareLittle && IsBareUtf16(bytes, false);
  if ((!little && !big && !bareLittle && !bareBig) || bytes.size() % 2 != 0) {
    return bytes;
  }
  std::vector<uint8_t> text;
  text.reserve(bytes.size() / 2);
  for (size_t i = little || big ? 2 : 0; i < bytes.size(); i += 2) {
    const unsigned first = bytes[i];
    const unsigned second = bytes[i + 1];
    const unsigned unit = little || bareLittle ? first | second << 8 : first << 8 | second;
    if (unit == 0) {
      return bytes;
    }
    text.push_back(unit < 0x80 ? static_cast<uint8_t>(unit) : '?');
  }
  return text;
}

bool IsBinaryRecord(const std::vector<uint8_t> &bytes) {
  if (HobAtStart(bytes) != HobStart::None) {
    return true;
  }
  size_t nuls = 0;
  for (const uint8_t byte : bytes) {
    if (byte == 0) {
      nuls++;
    } else if (byte < 0x20 && !IsTextControl(byte)) {
      return true;
    }
  }
  return nuls * 2 >= bytes.size();
}

namespace {

Classified Classify(const std::vector<uint8_t> &original) {
  Classified file;
  file.bytes = FromUtf16(original);
  if (file.bytes.empty() || IsBinaryRecord(file.bytes)) {
    file.form = Form::Binary;
    return file;
  }
  file.text = InputText(file.bytes);
  file.form = DetectDump(file.text) != DumpKind::None ? Form::Dump : Form::Text;
  return file;
}

// --boot, given for a record that is no boot log.
void RefuseBoot(const Input &input, const std::string &file, const InputOptions &options) {
  if (options.boot && input.loaded.source != Source::BootLog && input.loaded.source != Source::ProcMtrr) {
    Fail(file,
         "--boot " + std::to_string(*options.boot) + " reads a boot log; this is " + FormName(input.loaded.source));
  }
}

}  // namespace

Input ReadRecord(const std::vector<uint8_t> &bytes, const std::string &file, const InputOptions &options) {
  Input input = ReadClassified(Classify(bytes), file, options);
  RefuseBoot(input, file, options);
  return input;
}

Input ReadDumpInput(const std::vector<uint8_t> &bytes, const std::string &file, const InputOptions &options) {
  // A binary record is no dump, and read as text it shows none.
  const std::string text = InputText(FromUtf16(bytes));
  if (DetectDump(text) == DumpKind::None) {
    FailNoDump(file);
  }
  return ReadDumpRecord(text, file, options);
}

namespace {

// The first line with a 'disabled' register (0: none), which no map has.
unsigned DisabledLine(const std::string &text) {
  for (const TextLine &line : TextLines(text)) {
    const std::vector<std::string_view> &tokens = line.tokens;
    if ((tokens.size() == 1 || tokens.size() == 4) && tokens.back() == "disabled") {
      return line.number;
    }
  }
  return 0;
}

// The map the text's lines give read as a record's ranges under the
// processor's rules; nullopt when they are no record (a region that is no
// one MTRR range, more than 20 lines) or the rules leave a type undefined.
std::optional<MemoryMap> RecordReading(const std::string &text, const std::string &file, const RequestedMap &map) {
  try {
    const TextRecord parsed = ParseText(text, file);
    const MemoryMap effective = EffectiveMap(Encode(parsed, map.physBits), kSlots, map.physBits, map.defaultType);
    const bool defined = std::all_of(effective.intervals.begin(), effective.intervals.end(),
                                     [](const MapInterval &interval) { return interval.type.has_value(); });
    return effective.complete && defined ? std::optional(effective) : std::nullopt;
  } catch (const InputError &) {
    return std::nullopt;
  }
}

// Both readings cover the whole space in address order: the first address
// where their types differ, with each type.
struct Difference {
  uint64_t at;
  uint8_t mapType;
  uint8_t recordType;
};
std::optional<Difference> FirstDifference(const RequestedMap &map, const MemoryMap &record) {
  size_t i = 0;
  size_t j = 0;
  while (i < map.spans.size() && j < record.intervals.size()) {
    const Span &span = map.spans[i];
    const MapInterval &interval = record.intervals[j];
    if (span.type != *interval.type) {
      return Difference{std::max(span.start, interval.start), span.type, *interval.type};
    }
    if (span.end <= interval.end) {
      i++;
    }
    if (interval.end <= span.end) {
      j++;
    }
  }
  return std::nullopt;
}

}  // namespace

PlanInput ReadPlanInput(const std::vector<uint8_t> &original, const std::string &file, const InputOptions &options,
                        TextReading reading) {
  const Classified classified = Classify(original);
  if (classified.bytes.empty()) {
    Fail(file, std::string("empty file; expected a memory map ('START SIZE TYPE' lines) or a record: ") + kForms);
  }
  PlanInput plan;
  const std::string &text = classified.text;
  const unsigned disabled = classified.form == Form::Text ? DisabledLine(text) : 0;
  if (classified.form != Form::Text || reading == TextReading::Record ||
      (reading == TextReading::Ask && disabled != 0)) {
    plan.record = ReadClassified(classified, file, options);
    RefuseBoot(*plan.record, file, options);
    plan.notes = plan.record->notes;
    if (reading == TextReading::Ask && disabled != 0) {
      plan.notes.insert(plan.notes.begin(), file + ":" + std::to_string(disabled) +
                                                ": a 'disabled' register, which no map has: read as a record and "
                                                "its effective map planned (--record)");
    }
    return plan;
  }
  CapText(text, file);
  if (!LooksLikeText(text)) {
    NoForm(file, std::string("a memory map ('START SIZE TYPE' lines), ") + kForms);
  }
  const MapText map = ParseMap(text, file);
  // The option goes to ResolveMap as given, which says where it and the
  // map's line disagree.
  const uint8_t defaultType = DefaultType(map.defaultType, options, file, "the map", plan.notes).first;
  plan.map = ResolveMap(map, options.physBits, options.defaultType ? options.defaultType : defaultType);
  if (reading == TextReading::Ask) {
    const std::optional<MemoryMap> record = RecordReading(text, file, *plan.map);
    if (const std::optional<Difference> d = record ? FirstDifference(*plan.map, *record) : std::nullopt) {
      Fail(file, "reads two ways: at " + Hex(d->at) + " a map (a later line wins) gives " + TypeName(d->mapType) +
                     ", a record (UC wins, WT over WB) gives " + TypeName(d->recordType) + "; plan --record " + file +
                     " plans it as a record, plan --map " + file + " as a map");
    }
  }
  return plan;
}

}  // namespace mtrr
