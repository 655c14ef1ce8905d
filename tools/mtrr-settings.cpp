// mtrr-settings: writes the settings records the VariableMtrrDriver programs
// from, shows what a record does to a processor, and checks it. This file
// only wires the command line to tools/Commands.h.
// Exit status: 0 success, 1 check findings, 2 bad input or usage.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/Commands.h"
#include "tools/Compare.h"
#include "tools/Record.h"

namespace {

std::optional<unsigned> Given(const CLI::Option *option, unsigned value) {
  return option->count() ? std::optional<unsigned>(value) : std::nullopt;
}

const char *const kTypeNames[] = {"UC", "WC", "WT", "WP", "WB"};

// A whole number from low to high; the message says what it is for.
CLI::Validator Number(unsigned low, unsigned high, const std::string &what) {
  return CLI::Validator(
      [=](std::string &value) -> std::string {
        const bool digits = !value.empty() && value.size() <= 9 &&
                            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits && std::stoul(value) >= low && std::stoul(value) <= high) {
          return "";
        }
        return "expected " + what + ", a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
               ", found '" + value + "'";
      },
      std::to_string(low) + "-" + std::to_string(high), "");
}

CLI::Validator TypeName() {
  return CLI::Validator(
      [](std::string &value) -> std::string {
        return mtrr::ParseTypeName(value) ? "" : "expected a memory type (UC, WC, WT, WP or WB), found '" + value + "'";
      },
      "UC|WC|WT|WP|WB", "");
}

// How many single-character edits turn a into b.
size_t Distance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) {
    row[j] = j;
  }
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The command line: each subcommand's options land in its command.
struct CommandLine {
  CLI::App app{
      "Encodes, decodes, checks and plans the variable-range MTRR settings record that the VariableMtrrDriver finds in "
      "a "
      "GUID extension HOB {15C57AF9-1DB3-4CB7-812B-71C29BC38037} and writes to IA32_MTRR_PHYSBASEn/PHYSMASKn.",
      "mtrr-settings"};
  mtrr::EncodeCommand encode;
  mtrr::DecodeCommand decode;
  mtrr::CheckCommand check;
  mtrr::PlanCommand plan;
  mtrr::ImportCommand import;
  mtrr::VerifyCommand verify;
  mtrr::CompareCommand compare;
  CLI::App *encodeApp = nullptr;
  CLI::App *importApp = nullptr;
  CLI::App *verifyApp = nullptr;
  CLI::App *decodeApp = nullptr;
  CLI::App *checkApp = nullptr;
  CLI::App *planApp = nullptr;
  CLI::App *compareApp = nullptr;
  unsigned physBits = 0;
  unsigned vcnt = 0;
  std::string defaultType;
  CLI::Option *encodeWidth = nullptr;
  CLI::Option *decodeWidth = nullptr;
  CLI::Option *decodeVcnt = nullptr;
  CLI::Option *decodeType = nullptr;
  CLI::Option *checkWidth = nullptr;
  CLI::Option *checkVcnt = nullptr;
  CLI::Option *checkType = nullptr;
  CLI::Option *importWidth = nullptr;
  CLI::Option *verifyWidth = nullptr;
  CLI::Option *planWidth = nullptr;
  CLI::Option *planType = nullptr;
  CLI::Option *planVcnt = nullptr;
  CLI::Option *compareWidth = nullptr;
  CLI::Option *compareVcnt = nullptr;

  CommandLine();
  int Run(std::ostream &out, std::ostream &err);
  // A first argument that is no option and no subcommand: named, with the ones there are.
  std::string UnknownSubcommand(int argc, char **argv) const;
};

CommandLine::CommandLine() {
  app.require_subcommand(1);
  app.footer(
      "Text form: one range per line, in range order: BASE SIZE TYPE [disabled], TYPE one of UC WC WT WP WB,\n"
      "numbers decimal or 0x hex with an optional K/M/G/T suffix, '#' starts a comment, and optional\n"
      "'phys-bits N' and 'default-type T' lines before the ranges.\n\n"
      "Examples:\n"
      "  mtrr-settings encode --hob -o desktop.hob examples/desktop.mtrr\n"
      "  mtrr-settings decode --vcnt 8 desktop.hob\n"
      "  mtrr-settings check --phys-bits 40 desktop.hob\n"
      "  mtrr-settings plan examples/desktop.map\n\n"
      "Exit status: 0 success, 1 check found problems or plan's map needs more ranges than its budget,\n"
      "2 bad input or usage.");
  const auto widthRange = Number(mtrr::kMinPhysBits, mtrr::kMaxPhysBits, "a physical address width in bits");
  const auto typeNames = TypeName();
  const auto vcntRange = Number(0, 255, "a count of variable ranges (IA32_MTRRCAP.VCNT)");

  encodeApp = app.add_subcommand("encode", "Writes the record a text-form FILE describes");
  encodeApp->add_option("FILE", encode.file, "the record in text form")->required();
  encodeApp->add_option("-o,--output", encode.output, "where to write it (default: standard output)");
  encodeWidth =
      encodeApp
          ->add_option("--phys-bits", physBits, "the processor's physical address width (CPUID 0x80000008 EAX[7:0])")
          ->check(widthRange);
  CLI::Option *hobFlag = encodeApp->add_flag("--hob", encode.hob, "write the whole GUID extension HOB (352 bytes)");
  encodeApp->add_flag("--force", encode.force, "write a record that check rejects");
  encodeApp->add_flag("--c", encode.cInitializer, "write a C initializer for a VARIABLE_MTRR_SETTINGS")
      ->excludes(hobFlag);
  encodeApp->footer(
      "Writes the 328-byte payload unless --hob or --c. Needs the physical address width, from --phys-bits or\n"
      "a 'phys-bits N' line. A record that check rejects is not written (exit 1, its errors shown) unless\n"
      "--force.\n\n"
      "Example:\n"
      "  mtrr-settings encode --phys-bits 40 -o board.bin board.mtrr");

  decodeApp = app.add_subcommand("decode", "Shows the ranges of a record and the memory map they make");
  decodeApp->add_option("FILE", decode.file, "a payload, a settings HOB, or the text form")->required();
  decodeVcnt =
      decodeApp->add_option("--vcnt", vcnt, "show what a processor with N variable ranges gets")->check(vcntRange);
  decodeType = decodeApp
                   ->add_option("--default-type", defaultType,
                                "memory type of addresses no range covers (default: the text form's default-type "
                                "line, else UC)")
                   ->check(typeNames);
  decodeWidth =
      decodeApp->add_option("--phys-bits", physBits, "physical address width (default: inferred from the masks)")
          ->check(widthRange);
  decodeApp->add_flag("--json", decode.json, "print JSON for scripts");
  decodeApp->footer(
      "Example:\n"
      "  mtrr-settings decode --vcnt 8 --default-type UC build/host/examples/desktop.hob");

  checkApp = app.add_subcommand("check", "Exits 0 when a record is sound, 1 with one line per finding");
  checkApp->add_option("FILE", check.file, "a payload, a settings HOB, or the text form")->required();
  checkWidth =
      checkApp->add_option("--phys-bits", physBits, "flag address bits at or above this width")->check(widthRange);
  checkVcnt =
      checkApp->add_option("--vcnt", vcnt, "flag valid ranges a processor with N variable ranges never receives")
          ->check(vcntRange);
  checkType = checkApp
                  ->add_option("--default-type", defaultType,
                               "the processor's default memory type (default: the text form's default-type line, "
                               "else UC, assumed)")
                  ->check(typeNames);
  checkApp->add_flag("--strict", check.strict, "warnings fail too");
  checkApp->footer(
      "Errors: reserved memory types or bits, non-contiguous masks, bits above --phys-bits (without it, above\n"
      "the width the masks show), bases not aligned to their size, overlaps whose memory type is undefined,\n"
      "ranges past --vcnt, bases the payload carries without their masks. Warnings: the APIC window\n"
      "0xFEC00000-0xFEFFFFFF cacheable under the default type, ranges of one type overlapping, disabled\n"
      "ranges with a non-zero base, a non-zero HeaderWord. Overlaps the processor's rules resolve (UC over\n"
      "anything, WT over WB) are how holes are cut, and no finding.\n\n"
      "Example:\n"
      "  mtrr-settings check --phys-bits 40 --vcnt 8 build/host/examples/desktop.bin");

  importApp = app.add_subcommand("import", "Writes the text form of what a Linux machine printed about its MTRRs");
  importApp
      ->add_option("FILE", import.file,
                   "a boot log (dmesg) with the kernel's MTRR block, or /proc/mtrr; - for "
                   "standard input")
      ->required();
  importApp->add_option("-o,--output", import.output, "where to write it (default: standard output)");
  importWidth = importApp
                    ->add_option("--phys-bits", physBits,
                                 "the physical address width (default: the boot log's masks; /proc/mtrr needs it)")
                    ->check(widthRange);
  importApp->footer(
      "Reads the block after 'MTRR variable ranges enabled:' (with its 'MTRR default type:' line) in a\n"
      "boot log, whatever precedes each line, or the 'regNN: base=...' lines of /proc/mtrr. Registers keep\n"
      "their numbers; disabled ones are 'disabled' lines. decode, check and plan read both forms directly.\n\n"
      "Examples:\n"
      "  dmesg | mtrr-settings import -\n"
      "  mtrr-settings import --phys-bits 39 -o laptop.mtrr /proc/mtrr");

  verifyApp = app.add_subcommand("verify", "Judges a boot of the driver on a record (make run)");
  verifyApp->add_option("RECORD", verify.file, "the record booted, in any form decode reads")->required();
  verifyApp->add_option("CONSOLE", verify.console, "the test application's console ('run: ' lines)");
  verifyApp->add_option("--prepare", verify.prepareDir,
                        "write DIR/settings.bin (the payload to boot) and DIR/phys-bits instead, and stop");
  verifyWidth = verifyApp
                    ->add_option("--assume-phys-bits", physBits,
                                 "the width for a record that states none (a text form without phys-bits)")
                    ->check(widthRange);
  verifyApp->footer(
      "With CONSOLE: the processor's figures (width, VCNT, IA32_MTRR_DEF_TYPE), check for that processor,\n"
      "the ranges before and after, the effective memory map after the driver, the APIC window, and a\n"
      "verdict. Exit status: 0 as the record says and sound for this processor, 1 otherwise (a record\n"
      "that would fault on a real processor included), 2 bad input.\n\n"
      "Example:\n"
      "  mtrr-settings verify --prepare build/run examples/desktop.mtrr\n"
      "  mtrr-settings verify examples/desktop.mtrr build/run/console.txt");

  planApp = app.add_subcommand("plan", "Writes the record with the fewest ranges that gives the memory map MAP");
  planApp->add_option("MAP", plan.file, "the memory map wanted, in text form")->required();
  planApp->add_option("-o,--output", plan.output, "where to write the record (default: standard output)");
  planWidth = planApp->add_option("--phys-bits", physBits, "the processor's physical address width")->check(widthRange);
  planType =
      planApp
          ->add_option("--default-type", defaultType,
                       "the processor's default memory type (IA32_MTRR_DEF_TYPE), or best: the type with the fewest "
                       "ranges")
          ->check(CLI::Validator(
              [](std::string &value) -> std::string {
                return value == "best" || mtrr::ParseTypeName(value)
                           ? ""
                           : "expected a memory type (UC, WC, WT, WP or WB) or best, found '" + value + "'";
              },
              "UC|WC|WT|WP|WB|best", ""));
  planVcnt = planApp->add_option("--vcnt", vcnt, "the budget of ranges (default and most: 20)")
                 ->check(Number(0, 20, "a budget of ranges"));
  planApp->add_flag("--fit", plan.fit,
                    "over the budget, give up caching (make UC) on the fewest bytes the map wants cacheable");
  planApp->add_flag("--record", plan.record,
                    "MAP is a record in text form: plan its effective map (payloads, HOBs, HOB lists, boot logs and "
                    "/proc/mtrr always are records)");
  planApp->footer(
      "MAP: '#' comments, 'phys-bits N' and 'default-type T' lines (or the options), then regions\n"
      "START SIZE TYPE with START and SIZE whole 4K pages; a later region wins where regions overlap, and\n"
      "addresses no region covers take the default type. The record's effective memory map is MAP at every\n"
      "address. MAP may also be a record (a payload, a HOB, a HOB list, a Linux boot log, /proc/mtrr, or the\n"
      "text form with --record): its effective map, with its default type, is planned again.\n"
      "Exit status: 0 written, 1 the map needs more ranges than --vcnt, 2 bad input.\n\n"
      "Examples:\n"
      "  mtrr-settings plan --vcnt 8 -o desktop.mtrr examples/desktop.map\n"
      "  dmesg | mtrr-settings plan -");

  compareApp = app.add_subcommand(
      "compare", "Exits 0 when OBSERVED programs the ranges RECORD does, 1 with the ranges that differ");
  compareApp->add_option("RECORD", compare.record, "the record: a payload, a settings HOB, or the text form")
      ->required();
  compareApp
      ->add_option("OBSERVED", compare.observed,
                   "what a processor holds: a record in any form decode reads, /proc/mtrr included")
      ->required();
  compareWidth = compareApp
                     ->add_option("--phys-bits", physBits,
                                  "the processor's physical address width (/proc/mtrr needs it; RECORD keeps its own)")
                     ->check(widthRange);
  compareVcnt = compareApp->add_option("--vcnt", vcnt, "compare the ranges a processor with N variable ranges receives")
                    ->check(CLI::Range(0, 255));
  compareApp->add_option("--as", compare.observedName, "what to call OBSERVED in the output (default: its name)");
  compareApp->footer(
      "Ranges are compared as the processor applies them: base address, size and memory type of each valid\n"
      "range, named as Linux names them; a range disabled on both sides is not shown.\n\n"
      "Example:\n"
      "  mtrr-settings compare --vcnt 8 --phys-bits 40 --as Linux examples/desktop.mtrr proc-mtrr.txt");
}

int CommandLine::Run(std::ostream &out, std::ostream &err) {
  if (encodeApp->parsed()) {
    encode.physBits = Given(encodeWidth, physBits);
    return mtrr::RunEncode(encode, out, err);
  }
  if (decodeApp->parsed()) {
    decode.physBits = Given(decodeWidth, physBits);
    decode.vcnt = Given(decodeVcnt, vcnt);
    decode.defaultType = decodeType->count() ? mtrr::ParseTypeName(defaultType) : std::nullopt;
    return mtrr::RunDecode(decode, out, err);
  }
  if (planApp->parsed()) {
    plan.physBits = Given(planWidth, physBits);
    plan.vcnt = Given(planVcnt, vcnt);
    plan.bestDefaultType = planType->count() && defaultType == "best";
    plan.defaultType = planType->count() && !plan.bestDefaultType ? mtrr::ParseTypeName(defaultType) : std::nullopt;
    return mtrr::RunPlan(plan, out, err);
  }
  if (importApp->parsed()) {
    import.physBits = Given(importWidth, physBits);
    return mtrr::RunImport(import, out, err);
  }
  if (verifyApp->parsed()) {
    verify.assumedPhysBits = Given(verifyWidth, physBits);
    if (verify.console.empty() == verify.prepareDir.empty()) {
      throw mtrr::InputError("verify: give CONSOLE to judge a boot, or --prepare DIR before it");
    }
    return mtrr::RunVerify(verify, out, err);
  }
  if (compareApp->parsed()) {
    compare.physBits = Given(compareWidth, physBits);
    compare.vcnt = Given(compareVcnt, vcnt);
    return mtrr::RunCompare(compare, out, err);
  }
  check.physBits = Given(checkWidth, physBits);
  check.vcnt = Given(checkVcnt, vcnt);
  check.defaultType = checkType->count() ? mtrr::ParseTypeName(defaultType) : std::nullopt;
  return mtrr::RunCheck(check, out, err);
}

std::string CommandLine::UnknownSubcommand(int argc, char **argv) const {
  if (argc < 2 || argv[1][0] == '-') {
    return "";
  }
  const std::string given = argv[1];
  std::string names;
  std::string nearest;
  size_t best = 3;  // suggest only what is a couple of edits away
  for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; })) {
    const std::string &name = sub->get_name();
    if (name == given) {
      return "";
    }
    names += (names.empty() ? "" : ", ") + name;
    if (Distance(given, name) < best) {
      best = Distance(given, name);
      nearest = name;
    }
  }
  return "no subcommand '" + given + "'" + (nearest.empty() ? "" : " (did you mean " + nearest + "?)") +
         "; the subcommands are " + names;
}

}  // namespace

int main(int argc, char **argv) {
  std::optional<CommandLine> commandLine;
  try {
    commandLine.emplace();
    if (const std::string unknown = commandLine->UnknownSubcommand(argc, argv); !unknown.empty()) {
      std::cerr << "mtrr-settings: " << unknown << "\nRun with --help for more information.\n";
      return mtrr::kExitBadInput;
    }
    commandLine->app.parse(argc, argv);
    return commandLine->Run(std::cout, std::cerr);
  } catch (const CLI::ParseError &e) {
    // Only parse throws it, so the command line is there to print help or the mistake.
    return commandLine->app.exit(e) == 0 ? mtrr::kExitOk : mtrr::kExitBadInput;
  } catch (const std::exception &e) {
    // InputError's text is complete: "file:line: message (hint)".
    // Several bad lines come as several lines of text, each told apart.
    const std::string_view text = e.what();
    for (size_t at = 0; at <= text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      std::cerr << "mtrr-settings: " << std::string_view(text.data() + at, end - at) << "\n";
      at = end + 1;
    }
    return mtrr::kExitBadInput;
  }
}
