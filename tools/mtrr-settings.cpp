// mtrr-settings: writes the settings records the VariableMtrrDriver programs
// from, shows what a record does to a processor, and checks it.
// Exit status: 0 success, 1 check findings, 2 bad input or usage.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "cpu/ArchitecturalMsr.h"
#include "tools/CompareCommand.h"
#include "tools/MtrrRecord.h"

namespace {

constexpr int kFindings = 1;
constexpr int kBadInput = 2;

void Write(const std::string &output, const std::string &bytes, bool binary) {
  if (output.empty() || output == "-") {
    if (binary && isatty(STDOUT_FILENO)) {
      throw mtrr::InputError("not writing binary to a terminal; give -o OUT");
    }
    std::cout << bytes << std::flush;
    if (!std::cout) {
      throw mtrr::InputError("cannot write to standard output");
    }
    return;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) {
    const std::string reason = std::strerror(errno);
    (void)std::remove(output.c_str());
    throw mtrr::InputError(output + ": cannot write: " + reason);
  }
}

std::string AsString(const std::vector<uint8_t> &bytes) { return {bytes.begin(), bytes.end()}; }

std::optional<unsigned> Given(const CLI::Option *option, unsigned value) {
  return option->count() ? std::optional<unsigned>(value) : std::nullopt;
}

int Run(int argc, char **argv) {
  CLI::App app{
      "Encodes, decodes and checks the variable-range MTRR settings record that the VariableMtrrDriver finds in a "
      "GUID extension HOB {15C57AF9-1DB3-4CB7-812B-71C29BC38037} and writes to IA32_MTRR_PHYSBASEn/PHYSMASKn.",
      "mtrr-settings"};
  app.require_subcommand(1);
  app.footer(
      "Text form: one range per line, in range order: BASE SIZE TYPE [disabled], TYPE one of UC WC WT WP WB,\n"
      "numbers decimal or 0x hex with an optional K/M/G/T suffix, '#' starts a comment, and an optional\n"
      "'phys-bits N' line before the ranges.\n\n"
      "Examples:\n"
      "  mtrr-settings encode --hob -o desktop.hob examples/desktop.mtrr\n"
      "  mtrr-settings decode --vcnt 8 desktop.hob\n"
      "  mtrr-settings check --phys-bits 40 desktop.hob\n\n"
      "Exit status: 0 success, 1 check found problems, 2 bad input or usage.");

  std::string file;
  std::string output;
  unsigned physBits = 0;
  unsigned vcnt = 0;
  std::string defaultType = "UC";
  bool hob = false;
  bool cInitializer = false;
  bool json = false;
  bool strict = false;
  const auto widthRange = CLI::Range(mtrr::kMinPhysBits, mtrr::kMaxPhysBits);

  CLI::App *encode = app.add_subcommand("encode", "Writes the record a text-form FILE describes");
  encode->add_option("FILE", file, "the record in text form")->required();
  encode->add_option("-o,--output", output, "where to write it (default: standard output)");
  CLI::Option *encodeWidth =
      encode->add_option("--phys-bits", physBits, "the processor's physical address width (CPUID 0x80000008 EAX[7:0])")
          ->check(widthRange);
  CLI::Option *hobFlag = encode->add_flag("--hob", hob, "write the whole GUID extension HOB (352 bytes)");
  encode->add_flag("--c", cInitializer, "write a C initializer for a VARIABLE_MTRR_SETTINGS")->excludes(hobFlag);
  encode->footer(
      "Writes the 328-byte payload unless --hob or --c. Needs the physical address width, from --phys-bits or\n"
      "a 'phys-bits N' line.\n\n"
      "Example:\n"
      "  mtrr-settings encode --phys-bits 40 -o board.bin board.mtrr");

  CLI::App *decode = app.add_subcommand("decode", "Shows the ranges of a record and the memory map they make");
  decode->add_option("FILE", file, "a payload, a settings HOB, or the text form")->required();
  CLI::Option *decodeVcnt = decode->add_option("--vcnt", vcnt, "show what a processor with N variable ranges gets")
                                ->check(CLI::Range(0, 255));
  decode->add_option("--default-type", defaultType, "memory type of addresses no range covers (default UC)")
      ->check(CLI::IsMember({"UC", "WC", "WT", "WP", "WB"}, CLI::ignore_case));
  CLI::Option *decodeWidth =
      decode->add_option("--phys-bits", physBits, "physical address width (default: inferred from the masks)")
          ->check(widthRange);
  decode->add_flag("--json", json, "print JSON for scripts");
  decode->footer(
      "Example:\n"
      "  mtrr-settings decode --vcnt 8 --default-type UC build/host/examples/desktop.hob");

  CLI::App *check = app.add_subcommand("check", "Exits 0 when a record is sound, 1 with one line per finding");
  check->add_option("FILE", file, "a payload, a settings HOB, or the text form")->required();
  CLI::Option *checkWidth =
      check->add_option("--phys-bits", physBits, "flag address bits at or above this width")->check(widthRange);
  CLI::Option *checkVcnt =
      check->add_option("--vcnt", vcnt, "flag valid ranges a processor with N variable ranges never receives")
          ->check(CLI::Range(0, 255));
  check->add_flag("--strict", strict, "warnings fail too");
  check->footer(
      "Errors: reserved memory types or bits, non-contiguous masks, bits above --phys-bits, bases not aligned\n"
      "to their size, overlaps whose memory type is undefined, ranges past --vcnt. Warnings: overlaps the\n"
      "processor's rules resolve (UC wins, WT over WB), disabled ranges with a non-zero base.\n\n"
      "Example:\n"
      "  mtrr-settings check --phys-bits 40 --vcnt 8 build/host/examples/desktop.bin");

  CompareCommand compare;
  AddCompareCommand(app, compare);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    return app.exit(e) == 0 ? 0 : kBadInput;
  }

  try {
    if (compare.command->parsed()) {
      return RunCompare(compare, std::cout);
    }
    if (encode->parsed()) {
      const std::vector<uint8_t> bytes = mtrr::ReadInputFile(file);
      if (std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) {
        throw mtrr::InputError(file + ": binary data; encode reads the text form");
      }
      const mtrr::TextRecord text =
          mtrr::ParseText(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), file);
      const unsigned bits = mtrr::ResolvePhysBits(text, Given(encodeWidth, physBits));
      const mtrr::Record record = mtrr::Encode(text, bits);
      if (cInitializer) {
        Write(output,
              mtrr::CInitializer(record, "VARIABLE_MTRR_SETTINGS from " + file + ", " + std::to_string(bits) +
                                             "-bit physical addresses (mtrr-settings encode --c)"),
              false);
      } else {
        Write(output, AsString(hob ? mtrr::HobBytes(record) : mtrr::PayloadBytes(record)), true);
      }
      return 0;
    }

    const std::optional<unsigned> width = Given(decode->parsed() ? decodeWidth : checkWidth, physBits);
    const mtrr::LoadedRecord loaded = mtrr::LoadRecord(mtrr::ReadInputFile(file), file, width);

    if (decode->parsed()) {
      mtrr::DecodeOptions options;
      options.vcnt = Given(decodeVcnt, vcnt);
      options.physBits = width;
      options.defaultType = mtrr::ParseTypeName(defaultType).value_or(0);
      std::cout << (json ? mtrr::DecodeJson(loaded, file, options) : mtrr::DecodeText(loaded, file, options));
      return 0;
    }

    mtrr::CheckOptions options;
    options.physBits = width ? width : loaded.physBits;
    options.vcnt = Given(checkVcnt, vcnt);
    const std::vector<mtrr::Finding> findings = mtrr::Check(loaded.record, options);
    size_t errors = 0;
    for (const mtrr::Finding &finding : findings) {
      std::cout << mtrr::FormatFinding(file, finding) << "\n";
      errors += finding.severity == mtrr::Finding::Severity::Error || strict;
    }
    if (errors != 0) {
      return kFindings;
    }
    unsigned valid = 0;
    for (unsigned i = 0; i < mtrr::RecordRanges(loaded.record); i++) {
      valid += (loaded.record.mask[i] & MTRR_PHYSMASK_VALID) != 0;
    }
    std::cout << file << ": ok, " << valid << " valid range" << (valid == 1 ? "" : "s");
    if (!findings.empty()) {
      std::cout << ", " << findings.size() << " warning" << (findings.size() == 1 ? "" : "s");
    }
    std::cout << "\n";
    return 0;
  } catch (const mtrr::InputError &e) {
    std::cerr << "mtrr-settings: " << e.what() << "\n";
    return kBadInput;
  }
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception &e) {
    std::cerr << "mtrr-settings: " << e.what() << "\n";
    return kBadInput;
  }
}
