// make-ffs: writes the driver image as an FFS file and as a firmware volume
// holding that file, for a firmware build or a dispatcher to take in.
//
//   make-ffs IMAGE [--ffs OUT.ffs] [--fv OUT.fv] [--break volume-header-checksum|file-checksum]
//
// --break writes a volume the firmware must refuse (for the dispatch test).
// Exit status: 0 written, 2 bad input or usage.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "driver/VariableMtrrDriver.h"
#include "tools/ffs/FfsWriter.h"

namespace {

constexpr EFI_GUID kDriverFileName = VARIABLE_MTRR_DRIVER_FILE_GUID;
constexpr const char *kDriverUiName = "VariableMtrrDriver";

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error(path + ": cannot read it");
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    throw std::runtime_error(path + ": cannot write it");
  }
}

}  // namespace

int main(int argc, char **argv) {
  try {
    CLI::App app{"Writes the driver image as an FFS file (EFI_FV_FILETYPE_DRIVER) and a firmware volume holding it."};
    std::string image;
    std::string ffsPath;
    std::string fvPath;
    std::string breakName;
    const std::map<std::string, fv::Break> breaks = {{"volume-header-checksum", fv::Break::kVolumeHeaderChecksum},
                                                     {"file-checksum", fv::Break::kFileChecksum}};
    app.add_option("image", image, "The driver's PE32+ image")->required();
    app.add_option("--ffs", ffsPath, "Where to write the FFS file");
    app.add_option("--fv", fvPath, "Where to write the firmware volume");
    app.add_option("--break", breakName, "Write the volume with this checksum wrong")->check(CLI::IsMember(breaks));
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
      return app.exit(error) == 0 ? 0 : 2;  // --help is no error
    }

    const fv::Break broken = breakName.empty() ? fv::Break::kNone : breaks.at(breakName);
    if (ffsPath.empty() && fvPath.empty()) {
      throw std::runtime_error("nothing to write: give --ffs, --fv or both");
    }
    if (broken != fv::Break::kNone && fvPath.empty()) {
      throw std::runtime_error("--break applies to the volume: give --fv");
    }
    const std::vector<uint8_t> file = fv::DriverFile(kDriverFileName, ReadFile(image), kDriverUiName);
    if (!ffsPath.empty()) {
      WriteFile(ffsPath, file);
    }
    if (!fvPath.empty()) {
      std::vector<uint8_t> volume = fv::FirmwareVolume(file);
      fv::BreakChecksum(volume, broken);
      WriteFile(fvPath, volume);
    }
  } catch (const std::exception &error) {
    std::cerr << "make-ffs: " << error.what() << "\n";
    return 2;
  }
  return 0;
}
