// mtrr-settings: writes the settings records the VariableMtrrDriver programs
// from, shows what a record does to a processor, and checks it. This file
// only wires the command line to tools/commands/Commands.h.
// Exit status: 0 success, 1 check findings, 2 bad input or usage.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/commands/Commands.h"
#include "tools/files/GuidText.h"
#include "tools/files/WholeFile.h"
#include "tools/record/Record.h"

namespace {

// A whole number from low to high; the message says what it is for.
CLI::Validator Number(unsigned low, unsigned high, const std::string &what) {
  // A CLI11 validator returns an empty string to accept and a message to refuse. The lambda
  // captures by value because it runs at parse time, long after low, high and the what reference
  // of this call are gone. Both ends are accepted: Number(1, 999, ...) takes 1 and 999 and refuses
  // 0 and 1000.
  return CLI::Validator(
      [=](std::string &value) -> std::string {
        // Text of at most nine digits is at most 999999999, so the std::stoul calls below neither
        // throw nor overflow. A sign, a space, a 0x prefix or an empty value fails here and gets
        // the message, not an exception.
        const bool digits = !value.empty() && value.size() <= 9 &&
                            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        // The digits test must stay first: the short circuit keeps std::stoul away from text it
        // would throw on.
        if (digits && std::stoul(value) >= low && std::stoul(value) <= high) {
          return "";
        }
        return "expected " + what + ", a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
               ", found '" + value + "'";
      },
      std::to_string(low) + "-" + std::to_string(high), "");
}

CLI::Validator TypeName() {
  // The third argument of the validator is the set of words help shows for the option; the test
  // itself is ParseTypeName, so the two have to be kept in step by hand.
  return CLI::Validator(
      [](std::string &value) -> std::string {
        // The test asks whether the optional holds a value, not what the value is: UC is memory
        // type 0 and must still pass.
        return mtrr::ParseTypeName(value) ? "" : mtrr::ExpectedType() + ", found '" + value + "'";
      },
      "UC|WC|WT|WP|WB", "");
}

// How many single-character edits turn a into b.
size_t Distance(const std::string &a, const std::string &b) {
  // Edit distance with one row instead of a full table: after round i, row[j] is the number of
  // edits from the first i characters of a to the first j of b. The extra element stands for the
  // empty prefix.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) {
    // Round 0: from nothing to the first j characters of b takes j insertions.
    row[j] = j;
  }
  for (size_t i = 1; i <= a.size(); i++) {
    // diagonal carries the previous round's value for j - 1, which the loop overwrites before it
    // is needed; here that is row[0], about to become i, the cost of deleting i characters.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      // Saved before the next line replaces it, since it is the diagonal for the next j.
      const size_t up = row[j];
      // The three choices are deleting a[i - 1], inserting b[j - 1], and keeping or substituting
      // the character. "chek" to "check" costs 1, one insertion; "plna" to "plan" costs 2, since a
      // swap counts as two substitutions.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  // With b empty the inner loop never runs and row[0] ends as a.size(); with a empty the outer
  // loop never runs and the result is b.size().
  return row[b.size()];
}

// The options the subcommands share, each declared here once.
CLI::Option *AddOutput(CLI::App *sub, std::string &output, const std::string &what) {
  // CLI11 keeps a reference to output and fills it during the parse, so the string must outlive
  // this call. The callers pass a field of a command object that their Runner keeps alive.
  return sub->add_option("-o,--output", output, "where to write " + what + " (default: standard output)");
}

// target is written from the option's callback, so it stays empty when the option is absent and
// the command can tell "not given" from a number. The callback holds a reference to target, which
// therefore has to live until the parse is over.
CLI::Option *AddPhysBits(CLI::App *sub, std::optional<unsigned> &target, const std::string &help) {
  return sub
      ->add_option_function<unsigned>(
          "--phys-bits", [&target](const unsigned &value) { target = value; }, help)
      ->check(Number(mtrr::kMinPhysBits, mtrr::kMaxPhysBits, "a physical address width in bits"));
}

// 0 is a legal count and differs from leaving the option out, which keeps target empty. The upper
// end of 255 fits the eight bits of VCNT; plan passes a lower one with its own wording, because
// there the number is a budget and not a processor's count.
CLI::Option *AddVcnt(CLI::App *sub, std::optional<unsigned> &target, const std::string &help, unsigned most = 255,
                     const std::string &what = "a count of variable ranges (IA32_MTRRCAP.VCNT)") {
  return sub
      ->add_option_function<unsigned>(
          "--vcnt", [&target](const unsigned &value) { target = value; }, help)
      ->check(Number(0, most, what));
}

// Boots count from 1, so 0 is refused here and an empty target is what selects the last boot.
CLI::Option *AddBoot(CLI::App *sub, std::optional<unsigned> &target) {
  return sub
      ->add_option_function<unsigned>(
          "--boot", [&target](const unsigned &value) { target = value; },
          "a boot log holding several boots: read boot N, from 1 in log order (default: the last)")
      ->check(Number(1, 999, "a boot's number"));
}

// set takes the word; a subcommand with words of its own gives its own check.
CLI::Option *AddDefaultType(CLI::App *sub, const std::string &help, const std::function<void(const std::string &)> &set,
                            const CLI::Validator &check = TypeName()) {
  // CLI11 runs the check before the callback, so set sees a word the check has accepted. Anyone
  // passing a wider check must also pass a set that understands the extra words, as plan does with
  // "best".
  return sub->add_option_function<std::string>("--default-type", set, help)->check(check);
}

CLI::Option *AddDefaultType(CLI::App *sub, std::optional<uint8_t> &target, const std::string &help) {
  // The usual case: the word is stored as its parsed type. The default check uses the same
  // ParseTypeName, so target does not end up empty when the option is given.
  return AddDefaultType(sub, help, [&target](const std::string &word) { target = mtrr::ParseTypeName(word); });
}

// Shared by decode, check and import, so a change here has to be true for all three; plan and
// compare have texts of their own.
const char kDefaultTypeHelp[] =
    "the processor's default memory type (IA32_MTRR_DEF_TYPE); must agree with the file's (a default-type line, a "
    "boot log's 'MTRR default type:'); UC, assumed, when neither says";
// Shared by the subcommands that take a record in any form: decode, check and compare. compare
// also puts words in front of it for OBSERVED.
const char kForms[] =
    "a record: the text form, a payload, a settings HOB, a HOB list, a Linux boot log or /proc/mtrr; - for standard "
    "input";

using Runner = std::function<int(std::ostream &, std::ostream &)>;

// The pattern the other Add functions follow: the options write into a shared command object
// during the parse, and the returned Runner reads it afterwards. The Runner owns a copy of the
// pointer, which keeps the fields the options refer to alive after this function returns.
Runner AddEncode(CLI::App &app) {
  auto command = std::make_shared<mtrr::EncodeCommand>();
  CLI::App *sub = app.add_subcommand("encode", "Writes the record a text-form FILE describes");
  sub->add_option("FILE", command->file, "the record in text form; - for standard input")->required();
  AddOutput(sub, command->output, "it");
  AddPhysBits(sub, command->physBits, "the processor's physical address width (CPUID 0x80000008 EAX[7:0])");
  // The option is kept in a variable so that --c can name it below: the two choose different
  // output forms, and CLI11 refuses a command line with both.
  CLI::Option *hobFlag = sub->add_flag("--hob", command->hob, "write the whole GUID extension HOB (352 bytes)");
  sub->add_flag("--force", command->force, "write a record that check rejects");
  sub->add_flag("--c", command->cInitializer, "write a C initializer for a VARIABLE_MTRR_SETTINGS")->excludes(hobFlag);
  sub->footer(
      "Writes the 328-byte payload unless --hob or --c. Needs the physical address width, from --phys-bits or\n"
      "a 'phys-bits N' line. A record that check rejects is not written (exit 1, its errors shown) unless\n"
      "--force.\n\n"
      "Example:\n"
      "  mtrr-settings encode --phys-bits 40 -o board.bin board.mtrr");
  // The pointer is captured by value; capturing by reference would leave the Runner with a
  // dangling local.
  return [command](std::ostream &out, std::ostream &err) { return mtrr::RunEncode(*command, out, err); };
}

Runner AddDecode(CLI::App &app) {
  auto command = std::make_shared<mtrr::DecodeCommand>();
  CLI::App *sub = app.add_subcommand("decode", "Shows the ranges of a record and the memory map they make");
  sub->add_option("FILE", command->file, kForms)->required();
  // Order matters only for help, which lists options as they are added; the parse takes them in
  // whatever order the user writes.
  AddVcnt(sub, command->vcnt, "show what a processor with N variable ranges gets");
  AddDefaultType(sub, command->defaultType, kDefaultTypeHelp);
  AddPhysBits(sub, command->physBits,
              "the processor's physical address width: a binary record's or a dump's masks are read at it as they "
              "are (default: the width they show)");
  AddBoot(sub, command->boot);
  sub->add_flag("--json", command->json, "print JSON for scripts");
  sub->footer(
      "Examples:\n"
      "  mtrr-settings decode --vcnt 8 --default-type UC build/host/examples/desktop.hob\n"
      "  dmesg | mtrr-settings decode -");
  return [command](std::ostream &out, std::ostream &err) { return mtrr::RunDecode(*command, out, err); };
}

Runner AddCheck(CLI::App &app) {
  auto command = std::make_shared<mtrr::CheckCommand>();
  CLI::App *sub = app.add_subcommand("check", "Exits 0 when a record is sound, 1 with one line per finding");
  sub->add_option("FILE", command->file, kForms)->required();
  // Without the option physBits stays empty, and the checks fall back to the width the record's
  // own masks show, as the footer says.
  AddPhysBits(sub, command->physBits, "flag address bits at or above this width, and masks that stop below it");
  AddVcnt(sub, command->vcnt, "flag valid ranges a processor with N variable ranges never receives");
  AddDefaultType(sub, command->defaultType, kDefaultTypeHelp);
  AddBoot(sub, command->boot);
  sub->add_flag("--strict", command->strict, "warnings fail too");
  sub->footer(
      "Errors: reserved memory types or bits, non-contiguous masks, bits above --phys-bits (without it, above\n"
      "the width the masks show), bases not aligned to their size, overlaps whose memory type is undefined,\n"
      "ranges past --vcnt, bases the payload carries without their masks. Warnings: the APIC window\n"
      "0xFEC00000-0xFEFFFFFF cacheable under the default type, ranges of one type overlapping, disabled\n"
      "ranges with a non-zero base, a non-zero HeaderWord. Overlaps the processor's rules resolve (UC over\n"
      "anything, WT over WB) are how holes are cut, and no finding.\n\n"
      "Examples:\n"
      "  mtrr-settings check --phys-bits 40 --vcnt 8 build/host/examples/desktop.bin\n"
      "  mtrr-settings check --phys-bits 39 /proc/mtrr");
  return [command](std::ostream &out, std::ostream &err) { return mtrr::RunCheck(*command, out, err); };
}

Runner AddImport(CLI::App &app) {
  auto command = std::make_shared<mtrr::ImportCommand>();
  CLI::App *sub = app.add_subcommand("import", "Writes the text form of what a Linux machine printed about its MTRRs");
  sub->add_option("FILE", command->file,
                  "a boot log (dmesg) with the kernel's MTRR block, or /proc/mtrr; - for standard input")
      ->required();
  AddOutput(sub, command->output, "it");
  AddPhysBits(sub, command->physBits,
              "the width to write masks for (default: the boot log's masks; /proc/mtrr needs it or a pasted "
              "'address sizes' line); each range keeps its base and size");
  AddDefaultType(sub, command->defaultType, kDefaultTypeHelp);
  AddBoot(sub, command->boot);
  sub->footer(
      "Reads the block after 'MTRR variable ranges enabled:' (with its boot's 'MTRR default type:' line) in a\n"
      "boot log, whatever precedes each line, of its last boot unless --boot N; or the 'regNN: base=...' lines\n"
      "of /proc/mtrr wherever they are in the text, with the default type of a 'MTRR default type:' line\n"
      "and the width of /proc/cpuinfo's 'address sizes' line among them. Registers keep their numbers;\n"
      "disabled ones are 'disabled' lines. decode, check and plan read both forms directly.\n\n"
      "Examples:\n"
      "  (grep -m1 'address sizes' /proc/cpuinfo; cat /proc/mtrr) | mtrr-settings import -\n"
      "  mtrr-settings import --phys-bits 39 -o laptop.mtrr /proc/mtrr\n"
      "  dmesg | mtrr-settings import -   (kernels that print the MTRR block above debug level)");
  return [command](std::ostream &out, std::ostream &err) { return mtrr::RunImport(*command, out, err); };
}

// Two uses share this subcommand: --prepare DIR before a boot, CONSOLE after it. Neither is marked
// required, since each is wrong in the other's case; the Runner sorts that out once the parse is
// done.
Runner AddVerify(CLI::App &app) {
  auto command = std::make_shared<mtrr::VerifyCommand>();
  CLI::App *sub = app.add_subcommand("verify", "Judges a boot of the driver on a record (make run)");
  sub->add_option("RECORD", command->file, "the record booted, in any form decode reads; - for standard input")
      ->required();
  sub->add_option("CONSOLE", command->console, "the test application's console ('run: ' lines); - for standard input");
  sub->add_option(
      "--prepare", command->prepareDir,
      "write DIR/settings.bin (the payload to boot), DIR/phys-bits and DIR/default-type (the type for the run) "
      "instead, and stop");
  // One callback serves both spellings of the option, so they set the same field. It holds the
  // shared pointer itself and not a reference to this function's local. The old spelling is put in
  // the empty group, which hides it from help.
  const auto assume = [command](const unsigned &value) { command->assumedPhysBits = value; };
  const CLI::Validator width = Number(mtrr::kMinPhysBits, mtrr::kMaxPhysBits, "a physical address width in bits");
  sub->add_option_function<unsigned>("--phys-bits", assume,
                                     "the width for a record that states none (a text form without phys-bits); the "
                                     "processor's own comes from the console")
      ->check(width);
  // The old spelling, still taken.
  sub->add_option_function<unsigned>("--assume-phys-bits", assume, "")->check(width)->group("");
  sub->footer(
      "With CONSOLE: the processor's figures (width, VCNT, IA32_MTRR_DEF_TYPE), check for that processor,\n"
      "the ranges before and after, the effective memory map after the driver, the APIC window, and a\n"
      "verdict. Exit status: 0 as the record says and sound for this processor, 1 otherwise (a record\n"
      "that would fault on a real processor included), 2 bad input.\n\n"
      "Example:\n"
      "  mtrr-settings verify --prepare build/run examples/desktop.mtrr\n"
      "  mtrr-settings verify examples/desktop.mtrr build/run/console.txt");
  return [command](std::ostream &out, std::ostream &err) {
    // True when both are empty or both are given, so exactly one of the two gets past. "verify
    // RECORD" alone and "verify RECORD CONSOLE --prepare DIR" both stop here; the exception
    // reaches main, which prints it and exits 2.
    if (command->console.empty() == command->prepareDir.empty()) {
      throw mtrr::InputError("verify: give CONSOLE to judge a boot, or --prepare DIR before it");
    }
    return mtrr::RunVerify(*command, out, err);
  };
}

Runner AddPlan(CLI::App &app) {
  auto command = std::make_shared<mtrr::PlanCommand>();
  CLI::App *sub = app.add_subcommand("plan", "Writes the record with the fewest ranges that gives the memory map MAP");
  sub->add_option("MAP", command->file,
                  "the memory map wanted ('START SIZE TYPE' lines), or a record whose effective map is planned again: "
                  "a payload, a settings HOB, a HOB list, a Linux boot log, /proc/mtrr, or the text form (see --record "
                  "and --map); - for standard input")
      ->required();
  AddOutput(sub, command->output, "the record");
  AddPhysBits(sub, command->physBits,
              "the processor's physical address width (a dump's ranges keep their bases and sizes at it)");
  AddDefaultType(
      sub,
      "the processor's default memory type (IA32_MTRR_DEF_TYPE); must agree with the map's or record's; UC, "
      "assumed, when neither says; best: the type that takes the fewest ranges (addresses no region covers keep "
      "the map's default type)",
      [command](const std::string &word) {
        // "best" is no memory type, so it goes into a flag of its own and defaultType is left
        // empty: "best" gives true and no type, "WB" gives false and WB. Both fields are set each
        // time, so they cannot contradict each other.
        command->bestDefaultType = word == "best";
        command->defaultType = command->bestDefaultType ? std::nullopt : mtrr::ParseTypeName(word);
      },
      CLI::Validator(
          [](std::string &value) -> std::string {
            // Must accept the same words as the callback above. A word let through here that
            // ParseTypeName does not know would leave defaultType empty, as if the option had not
            // been given.
            return value == "best" || mtrr::ParseTypeName(value)
                       ? ""
                       : mtrr::ExpectedType() + " or best, found '" + value + "'";
          },
          "UC|WC|WT|WP|WB|best", ""));
  // The limit is kSlots because a record has no room for more ranges: a larger budget could
  // produce a plan that cannot be written down.
  AddVcnt(sub, command->vcnt,
          "the budget of ranges (default and most: 20; unlike the other subcommands' --vcnt, 0 to 255, it stops at "
          "the 20 ranges a record holds)",
          mtrr::kSlots, "a budget of ranges (a record holds 20)");
  AddBoot(sub, command->boot);
  sub->add_flag("--fit", command->fit,
                "over the budget, give up caching (make UC) on the fewest bytes the map wants cacheable");
  // Kept for the excludes below: a text is read either as a record or as a map, which resolve
  // overlaps by different rules, so asking for both is a usage error.
  CLI::Option *recordFlag =
      sub->add_flag("--record", command->record,
                    "MAP is a record in text form: plan its effective map (payloads, HOBs, HOB lists, boot logs and "
                    "/proc/mtrr always are records)");
  sub->add_flag("--map", command->map, "MAP in text form is a map (a later line wins where lines overlap)")
      ->excludes(recordFlag);
  sub->footer(
      "MAP: '#' comments, 'phys-bits N' and 'default-type T' lines (or the options), then regions\n"
      "START SIZE TYPE with START and SIZE whole 4K pages; a later region wins where regions overlap, and\n"
      "addresses no region covers take the default type. The record's effective memory map is MAP at every\n"
      "address. MAP may also be a record (a payload, a HOB, a HOB list, a Linux boot log, /proc/mtrr, or the\n"
      "text form with --record): its effective map, with its default type, is planned again. A text with\n"
      "'disabled' lines is a record; one whose overlapping lines give another map under the processor's rule\n"
      "(UC wins, WT over WB) than under the map's is refused until --record or --map says which it is.\n"
      "Exit status: 0 written, 1 the map needs more ranges than --vcnt, 2 bad input.\n\n"
      "Examples:\n"
      "  mtrr-settings plan --vcnt 8 -o desktop.mtrr examples/desktop.map\n"
      "  dmesg | mtrr-settings plan -");
  return [command](std::ostream &out, std::ostream &err) { return mtrr::RunPlan(*command, out, err); };
}

Runner AddCompare(CLI::App &app) {
  auto command = std::make_shared<mtrr::CompareCommand>();
  CLI::App *sub = app.add_subcommand(
      "compare", "Exits 0 when OBSERVED programs the ranges RECORD does, 1 with the ranges that differ");
  sub->add_option("RECORD", command->record, kForms)->required();
  // Wrapped in std::string because two character arrays cannot be joined with +.
  sub->add_option("OBSERVED", command->observed, std::string("what a processor holds, ") + kForms)->required();
  AddPhysBits(sub, command->physBits,
              "the processor's physical address width (/proc/mtrr needs it; RECORD keeps its own)");
  AddVcnt(sub, command->vcnt, "compare the ranges a processor with N variable ranges receives");
  sub->add_option("--as", command->observedName, "what to call OBSERVED in the output (default: its name)");
  sub->add_flag("--map", command->map,
                "exit 0 when both give the same memory type at every address, 1 with the intervals that differ");
  // One type for both files, although each may state its own; the option has to agree with what a
  // file says and fills in for a file that says nothing.
  AddDefaultType(sub, command->defaultType,
                 "--map: the processor's default memory type; must agree with each file's; for a file that names none "
                 "(default: the other file's, else UC, assumed)");
  sub->footer(
      "Without --map, ranges are compared as the processor applies them: base address, size and memory type of\n"
      "each valid range, named as Linux names them; a range disabled on both sides is not shown. With --map,\n"
      "the effective memory maps are compared address by address.\n\n"
      "Example:\n"
      "  mtrr-settings compare --vcnt 8 --phys-bits 40 --as Linux examples/desktop.mtrr proc-mtrr.txt");
  return [command](std::ostream &out, std::ostream &err) { return mtrr::RunCompare(*command, out, err); };
}

// The command line: one function above per subcommand.
struct CommandLine {
  CLI::App app{
      "Encodes, decodes, checks and plans the variable-range MTRR settings record that the VariableMtrrDriver finds in "
      "a GUID extension HOB {" +
          tools::GuidText(EFI_GUID VARIABLE_MTRR_SETTINGS_GUID) + "} and writes to IA32_MTRR_PHYSBASEn/PHYSMASKn.",
      "mtrr-settings"};
  // Each subcommand with the Runner its Add function returned. The Runners also hold the command
  // objects the options write to, so the vector has to be complete before the parse and kept until
  // after it.
  std::vector<std::pair<CLI::App *, Runner>> subcommands;

  CommandLine();
  int Run(std::ostream &out, std::ostream &err);
  // A first argument that is no option and no subcommand: named, with the ones there are.
  std::string UnknownSubcommand(int argc, char **argv) const;
};

CommandLine::CommandLine() {
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("mtrr-settings ") + MTRR_SETTINGS_VERSION);
  app.footer(
      "Text form: one range per line, in range order: BASE SIZE TYPE [disabled], TYPE one of UC WC WT WP WB,\n"
      "numbers decimal or 0x hex with an optional K/M/G/T suffix (KB, KiB and the like too), '#' starts a\n"
      "comment, and optional 'phys-bits N' and 'default-type T' lines before the ranges.\n\n"
      "Examples:\n"
      "  mtrr-settings encode --hob -o desktop.hob examples/desktop.mtrr\n"
      "  mtrr-settings decode --vcnt 8 desktop.hob\n"
      "  mtrr-settings check --phys-bits 40 desktop.hob\n"
      "  mtrr-settings plan examples/desktop.map\n\n"
      "Exit status: 0 success, 1 check found problems or plan's map needs more ranges than its budget,\n"
      "2 bad input or usage.\n\n"
      "Inputs up to " +
      std::to_string(mtrr::kMaxInputSize >> 20) +
      " MiB (a boot log, a /proc/mtrr paste, a console);\nthe text form and a map up to " +
      std::to_string(mtrr::kMaxTextSize >> 20) + " MiB.");
  for (Runner (*add)(CLI::App &) : {AddEncode, AddDecode, AddCheck, AddImport, AddVerify, AddPlan, AddCompare}) {
    Runner run = add(app);
    subcommands.emplace_back(app.get_subcommands([](const CLI::App *) { return true; }).back(), std::move(run));
  }
}

int CommandLine::Run(std::ostream &out, std::ostream &err) {
  for (const auto &[sub, run] : subcommands) {
    // parsed() means something only after app.parse, so Run must come after it.
    if (sub->parsed()) {
      return run(out, err);
    }
  }
  return mtrr::kExitBadInput;  // require_subcommand(1) lets no other case through
}

std::string CommandLine::UnknownSubcommand(int argc, char **argv) const {
  // No argument, or one that starts with a dash, is left to the parser, which handles --help,
  // --version and misspelt options.
  if (argc < 2 || argv[1][0] == '-') {
    return "";
  }
  const std::string given = argv[1];
  std::string names;
  std::string nearest;
  // The comparison below is strict, so a distance of 0 to 2 passes and 3 does not. "chek" is 1
  // away from check and is suggested; "foo" is further than 2 from each name and gets only the
  // list.
  size_t best = 3;  // suggest only what is a couple of edits away
  for (const CLI::App *sub : app.get_subcommands([](const CLI::App *) { return true; })) {
    const std::string &name = sub->get_name();
    if (name == given) {
      // A known name ends the search at once; the names gathered so far are dropped and the parser
      // takes over.
      return "";
    }
    names += (names.empty() ? "" : ", ") + name;
    // Strictly nearer, so on a tie the subcommand registered first stays the suggestion.
    if (Distance(given, name) < best) {
      best = Distance(given, name);
      nearest = name;
    }
  }
  return "no subcommand '" + given + "'" + (nearest.empty() ? "" : " (did you mean " + nearest + "?)") +
         "; the subcommands are " + names;
}

// The status of the command line, and whether it printed its own error line.
int RunCommandLine(int argc, char **argv, bool &failed) {
  std::optional<CommandLine> commandLine;
  try {
    commandLine.emplace();
    if (const std::string unknown = commandLine->UnknownSubcommand(argc, argv); !unknown.empty()) {
      std::cerr << "mtrr-settings: " << unknown << " (--help lists them)\n";
      failed = true;
      return mtrr::kExitBadInput;
    }
    commandLine->app.parse(argc, argv);
    return commandLine->Run(std::cout, std::cerr);
  } catch (const CLI::ParseError &e) {
    // Only parse throws it, so the command line is there to print help or the version.
    if (e.get_exit_code() == 0) {
      return commandLine->app.exit(e) == 0 ? mtrr::kExitOk : mtrr::kExitBadInput;
    }
    // A mistake: one line, as every other error.
    std::cerr << "mtrr-settings: " << e.what() << " (--help shows the usage)\n";
    failed = true;
    return mtrr::kExitBadInput;
  } catch (const std::exception &e) {
    // InputError's text is complete: "file:line: message (hint)".
    // Several bad lines come as several lines of text, each told apart.
    const std::string_view text = e.what();
    for (size_t at = 0; at <= text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      std::cerr << "mtrr-settings: " << std::string_view(text.data() + at, end - at) << "\n";
      at = end + 1;
    }
    failed = true;
    return mtrr::kExitBadInput;
  }
}

}  // namespace

int main(int argc, char **argv) {
  bool failed = false;
  const int status = RunCommandLine(argc, argv, failed);
  // What went to standard output (a table, JSON, help) must have reached it;
  // a failure already told in its line needs no second one.
  if (const std::optional<std::string> failure = tools::FlushStandardOutput(); failure && !failed) {
    std::cerr << "mtrr-settings: " << *failure << "\n";
    return mtrr::kExitBadInput;
  }
  return status;
}
