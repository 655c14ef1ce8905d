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
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "tools/files/WholeFile.h"
#include "tools/image/FirmwareImage.h"

namespace {

// At most limit bytes of path; more is refused, as a directory is.
std::vector<uint8_t> ReadFile(const std::string &path, size_t limit, const char *what) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    throw image::ImageError(path + ": a directory, not " + what);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw image::ImageError(path + ": cannot read it");
  }
  std::vector<uint8_t> bytes;
  char chunk[65536];
  while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    if (bytes.size() > limit) {
      throw image::ImageError(path + ": more than " + std::to_string(limit >> 20) + " MiB, larger than " + what +
                              " can be");
    }
  }
  if (in.bad()) {
    throw image::ImageError(path + ": cannot read it");
  }
  return bytes;
}

void WriteWhole(const std::string &path, const std::vector<uint8_t> &bytes) {
  if (const std::optional<std::string> failure =
          tools::WriteWholeFile(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()))) {
    throw image::ImageError(path + ": " + *failure);
  }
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
  std::string imagePath;
  std::string outPath;
  std::vector<std::string> files;
  bool replace = false;
  CLI::App *list = app.add_subcommand("list", "The volumes, compressed sections and files of IMAGE");
  list->add_option("image", imagePath, "The firmware image")->required();
  CLI::App *insert = app.add_subcommand("insert", "Puts FFS files into IMAGE, written to OUT");
  insert->add_option("image", imagePath, "The firmware image")->required();
  insert->add_option("-o,--output", outPath, "Where to write the new image")->required();
  insert->add_flag("--replace", replace, "Replace a file whose GUID the volume holds already");
  insert->add_option("files", files, "FFS files");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    return app.exit(error) == 0 ? 0 : 2;  // --help is no error
  }
  try {
    const std::vector<uint8_t> image = ReadFile(imagePath, image::kMaxImageSize, "a firmware image");
    if (list->parsed()) {
      std::string text;
      try {
        text = image::ListText(image::ReadImage(image));
      } catch (const image::ImageError &error) {
        throw image::ImageError(imagePath + ": " + error.what());
      }
      std::cout << text;
      if (const std::optional<std::string> failure = tools::FlushStandardOutput()) {
        throw image::ImageError(*failure);
      }
      return 0;
    }
    std::vector<std::vector<uint8_t>> contents;
    contents.reserve(files.size());
    for (const std::string &file : files) {
      contents.push_back(ReadFile(file, image::kMaxImageSize, "an FFS file"));
    }
    image::InsertReport report;
    std::vector<uint8_t> out;
    try {
      out = image::InsertFiles(image, contents, replace, &report);
    } catch (const image::ImageError &error) {
      // Name the input a file-numbered complaint is about.
      const std::string text = error.what();
      for (size_t i = 0; i < files.size(); i++) {
        const std::string tag = "file " + std::to_string(i + 1) + ":";
        if (text.rfind(tag, 0) == 0) {
          throw image::ImageError(files[i] + text.substr(tag.size() - 1));
        }
      }
      throw image::ImageError(imagePath + ": " + text);
    }
    WriteWhole(outPath, out);
    for (const std::string &line : report.lines) {
      std::cout << line << "\n";
    }
    if (const std::optional<std::string> failure = tools::FlushStandardOutput()) {
      throw image::ImageError(*failure);
    }
  } catch (const std::exception &error) {
    std::cerr << "firmware-image: " << error.what() << "\n";
    return 2;
  }
  return 0;
} catch (const std::exception &error) {  // the command line's own setup
  std::cerr << "firmware-image: " << error.what() << "\n";
  return 2;
}
