// mtrr-settings: writes the settings records the VariableMtrrDriver programs
// from, shows what a record does to a processor, and checks it. This file
// only wires the command line to tools/Commands.h.
// Exit status: 0 success, 1 check findings, 2 bad input or usage.
#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>

#include "tools/Commands.h"
#include "tools/Record.h"

namespace {

std::optional<unsigned> Given(const CLI::Option *option, unsigned value) {
  return option->count() ? std::optional<unsigned>(value) : std::nullopt;
}

const char *const kTypeNames[] = {"UC", "WC", "WT", "WP", "WB"};

// The command line: each subcommand's options land in its command.
struct CommandLine {
  CLI::App app{
      "Encodes, decodes and checks the variable-range MTRR settings record that the VariableMtrrDriver finds in a "
      "GUID extension HOB {15C57AF9-1DB3-4CB7-812B-71C29BC38037} and writes to IA32_MTRR_PHYSBASEn/PHYSMASKn.",
      "mtrr-settings"};
  mtrr::EncodeCommand encode;
  mtrr::DecodeCommand decode;
  mtrr::CheckCommand check;
  mtrr::PlanCommand plan;
  CLI::App *encodeApp = nullptr;
  CLI::App *decodeApp = nullptr;
  CLI::App *checkApp = nullptr;
  CLI::App *planApp = nullptr;
  unsigned physBits = 0;
  unsigned vcnt = 0;
  std::string defaultType;
  CLI::Option *encodeWidth = nullptr;
  CLI::Option *decodeWidth = nullptr;
  CLI::Option *decodeVcnt = nullptr;
  CLI::Option *decodeType = nullptr;
  CLI::Option *checkWidth = nullptr;
  CLI::Option *checkVcnt = nullptr;
  CLI::Option *planWidth = nullptr;
  CLI::Option *planType = nullptr;
  CLI::Option *planVcnt = nullptr;

  CommandLine();
  int Run(std::ostream &out, std::ostream &err);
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
  const auto widthRange = CLI::Range(mtrr::kMinPhysBits, mtrr::kMaxPhysBits);
  const auto typeNames =
      CLI::IsMember(std::vector<std::string>(std::begin(kTypeNames), std::end(kTypeNames)), CLI::ignore_case);

  encodeApp = app.add_subcommand("encode", "Writes the record a text-form FILE describes");
  encodeApp->add_option("FILE", encode.file, "the record in text form")->required();
  encodeApp->add_option("-o,--output", encode.output, "where to write it (default: standard output)");
  encodeWidth =
      encodeApp
          ->add_option("--phys-bits", physBits, "the processor's physical address width (CPUID 0x80000008 EAX[7:0])")
          ->check(widthRange);
  CLI::Option *hobFlag = encodeApp->add_flag("--hob", encode.hob, "write the whole GUID extension HOB (352 bytes)");
  encodeApp->add_flag("--c", encode.cInitializer, "write a C initializer for a VARIABLE_MTRR_SETTINGS")
      ->excludes(hobFlag);
  encodeApp->footer(
      "Writes the 328-byte payload unless --hob or --c. Needs the physical address width, from --phys-bits or\n"
      "a 'phys-bits N' line.\n\n"
      "Example:\n"
      "  mtrr-settings encode --phys-bits 40 -o board.bin board.mtrr");

  decodeApp = app.add_subcommand("decode", "Shows the ranges of a record and the memory map they make");
  decodeApp->add_option("FILE", decode.file, "a payload, a settings HOB, or the text form")->required();
  decodeVcnt = decodeApp->add_option("--vcnt", vcnt, "show what a processor with N variable ranges gets")
                   ->check(CLI::Range(0, 255));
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
          ->check(CLI::Range(0, 255));
  checkApp->add_flag("--strict", check.strict, "warnings fail too");
  checkApp->footer(
      "Errors: reserved memory types or bits, non-contiguous masks, bits above --phys-bits, bases not aligned\n"
      "to their size, overlaps whose memory type is undefined, ranges past --vcnt. Warnings: overlaps the\n"
      "processor's rules resolve (UC wins, WT over WB), disabled ranges with a non-zero base.\n\n"
      "Example:\n"
      "  mtrr-settings check --phys-bits 40 --vcnt 8 build/host/examples/desktop.bin");

  planApp = app.add_subcommand("plan", "Writes the record with the fewest ranges that gives the memory map MAP");
  planApp->add_option("MAP", plan.file, "the memory map wanted, in text form")->required();
  planApp->add_option("-o,--output", plan.output, "where to write the record (default: standard output)");
  planWidth = planApp->add_option("--phys-bits", physBits, "the processor's physical address width")->check(widthRange);
  planType =
      planApp->add_option("--default-type", defaultType, "the processor's default memory type (IA32_MTRR_DEF_TYPE)")
          ->check(typeNames);
  planVcnt =
      planApp->add_option("--vcnt", vcnt, "the budget of ranges (default and most: 20)")->check(CLI::Range(0, 20));
  planApp->add_flag("--fit", plan.fit,
                    "over the budget, give up caching (make UC) on the fewest bytes the map wants cacheable");
  planApp->footer(
      "MAP: '#' comments, 'phys-bits N' and 'default-type T' lines (or the options), then regions\n"
      "START SIZE TYPE with START and SIZE whole 4K pages; a later region wins where regions overlap, and\n"
      "addresses no region covers take the default type. The record's effective memory map is MAP at every\n"
      "address. Exit status: 0 written, 1 the map needs more ranges than --vcnt, 2 bad input.\n\n"
      "Example:\n"
      "  mtrr-settings plan --vcnt 8 -o desktop.mtrr examples/desktop.map");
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
    plan.defaultType = planType->count() ? mtrr::ParseTypeName(defaultType) : std::nullopt;
    return mtrr::RunPlan(plan, out, err);
  }
  check.physBits = Given(checkWidth, physBits);
  check.vcnt = Given(checkVcnt, vcnt);
  return mtrr::RunCheck(check, out, err);
}

}  // namespace

int main(int argc, char **argv) {
  std::optional<CommandLine> commandLine;
  try {
    commandLine.emplace();
    commandLine->app.parse(argc, argv);
    return commandLine->Run(std::cout, std::cerr);
  } catch (const CLI::ParseError &e) {
    // Only parse throws it, so the command line is there to print help or the mistake.
    return commandLine->app.exit(e) == 0 ? mtrr::kExitOk : mtrr::kExitBadInput;
  } catch (const std::exception &e) {
    // InputError's text is complete: "file:line: message (hint)".
    std::cerr << "mtrr-settings: " << e.what() << "\n";
    return mtrr::kExitBadInput;
  }
}
