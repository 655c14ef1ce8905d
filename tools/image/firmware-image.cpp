// firmware-image: reads a PI firmware image and puts FFS files into it.
//
//   firmware-image list IMAGE
//   firmware-image insert IMAGE -o OUT [--replace] FILE.ffs...
//
// insert puts each file into the volume its type belongs to (PEI modules and
// PEI cores into the volume holding the PEI core, drivers and the rest into
// the one holding the DXE core), recompressing a compressed section that
// holds it. OUT is written whole or not at all, and only once the new image
// reads back with every file of IMAGE in it.
// Exit status: 0 done, 2 bad input or usage.
#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/files/WholeFile.h"
#include "tools/image/FirmwareImage.h"

namespace {

struct Options {
  std::string imagePath;
  std::string outPath;
  std::vector<std::string> files;
  bool replace = false;
  bool list = false;
};

// At most kMaxImageSize bytes of path, what it must be.
std::vector<uint8_t> ReadFile(const std::string &path, const char *what) {
  std::vector<uint8_t> bytes;
  if (const std::optional<std::string> failure = tools::ReadWholeFile(path, image::kMaxImageSize, what, &bytes)) {
    throw image::ImageError(path, path + ": " + *failure);
  }
  return bytes;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  if (const std::optional<std::string> failure =
          tools::WriteWholeFile(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()))) {
    throw image::ImageError(path, path + ": " + *failure);
  }
}

void Flush() {
  if (const std::optional<std::string> failure = tools::FlushStandardOutput()) {
    throw image::ImageError("-", *failure);
  }
}

void Run(const Options &options) {
  const std::vector<uint8_t> image = ReadFile(options.imagePath, "a firmware image");
  if (options.list) {
    std::cout << image::ListText(image::ReadImage(image));
    Flush();
    return;
  }
  std::vector<std::vector<uint8_t>> contents;
  contents.reserve(options.files.size());
  for (const std::string &file : options.files) {
    contents.push_back(ReadFile(file, "an FFS file"));
  }
  image::InsertReport report;
  const std::vector<uint8_t> out = image::InsertFiles(image, contents, options.replace, &report, &options.files);
  WriteFile(options.outPath, out);
  for (const std::string &line : report.lines) {
    std::cout << line << "\n";
  }
  Flush();
}

}  // namespace

int main(int argc, char **argv) try {
  CLI::App app{
      "Lists the volumes and files of a PI firmware image and puts FFS files into it.\n"
      "Bounds, each past what a flash part holds: images and FFS files of 64 MiB at most; 64 MiB "
      "decompressed from one section, 256 MiB in all; an LZMA dictionary no larger than its section's data "
      "needs; volumes and sections nested 64 deep."};
  app.set_version_flag("--version", std::string("firmware-image ") + TOOLS_VERSION);
  app.require_subcommand(1);
  Options options;
  CLI::App *list = app.add_subcommand("list", "The volumes, compressed sections and files of IMAGE");
  list->add_option("image", options.imagePath, "The firmware image")->required();
  CLI::App *insert = app.add_subcommand("insert", "Puts FFS files into IMAGE, written to OUT");
  insert->add_option("image", options.imagePath, "The firmware image")->required();
  insert->add_option("-o,--output", options.outPath, "Where to write the new image")->required();
  insert->add_flag("--replace", options.replace, "Replace a file whose GUID the volume holds already");
  insert->add_option("files", options.files, "FFS files");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    return app.exit(error) == 0 ? 0 : 2;  // --help is no error
  }
  options.list = list->parsed();
  try {
    Run(options);
  } catch (const image::ImageError &error) {
    // An error about the image leaves naming it to here.
    std::cerr << "firmware-image: " << (error.file().empty() ? options.imagePath + ": " : "") << error.what() << "\n";
    return 2;
  }
  return 0;
} catch (const std::exception &error) {  // the command line's own setup, or memory
  std::cerr << "firmware-image: " << error.what() << "\n";
  return 2;
}
