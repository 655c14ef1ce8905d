// make-ffs: writes the driver image as an FFS file and as a firmware volume
// holding that file, for a firmware build or a dispatcher to take in; with
// --peim, the publisher PEIM's image as its FFS file, the board's map (a map
// text, as `mtrr-settings plan` reads) in its RAW section.
//
//   make-ffs IMAGE [--ffs OUT.ffs] [--fv OUT.fv]
//   make-ffs --peim IMAGE --board MAP --ffs OUT.ffs
//   make-ffs IMAGE --after-pci-enumeration --ffs OUT.ffs
//
// --after-pci-enumeration writes the driver's file for a firmware image: it
// depends on EFI_PCI_ENUMERATION_COMPLETE_PROTOCOL, so that it programs the
// MTRRs after the PCI host bridge has added its windows to them.
// Exit status: 0 written, 2 bad input or usage.
#include <CLI/CLI.hpp>
#include <iostream>
#include <stdexcept>

#include "driver/VariableMtrrDriver.h"
#include "firmware/PciEnumerationCompleteProtocol.h"
#include "firmware/PeImage.h"
#include "firmware/PeiPermanentMemoryPpi.h"
#include "publisher/BoardMap.h"
#include "publisher/pei/VariableMtrrPublisherPei.h"
#include "tools/ffs/FfsWriter.h"
#include "tools/files/WholeFile.h"
#include "tools/forms/MapForm.h"
#include "tools/image/FirmwareImage.h"
#include "tools/image/PeRebase.h"
#include "tools/record/Plan.h"

namespace {

constexpr EFI_GUID kDriverFileName = VARIABLE_MTRR_DRIVER_FILE_GUID;
constexpr const char *kDriverUiName = "VariableMtrrDriver";
constexpr EFI_GUID kPeimFileName = VARIABLE_MTRR_PUBLISHER_PEI_FILE_GUID;
constexpr const char *kPeimUiName = "VariableMtrrPublisherPei";
constexpr EFI_GUID kPermanentMemoryPpi = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;
constexpr EFI_GUID kPciEnumerationComplete = EFI_PCI_ENUMERATION_COMPLETE_GUID;

// make-ffs's one error: bad input or usage, said on one line, the file it
// is about first when there is one.
class FfsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// At most 64 MiB of path (more than any image or map), what it must be.
std::vector<uint8_t> ReadFile(const std::string &path, const char *what) {
  std::vector<uint8_t> bytes;
  if (const std::optional<std::string> failure = tools::ReadWholeFile(path, image::kMaxImageSize, what, &bytes)) {
    throw FfsError(path + ": " + *failure);
  }
  return bytes;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  if (const std::optional<std::string> failure =
          tools::WriteWholeFile(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()))) {
    throw FfsError(path + ": " + *failure);
  }
}

std::string MachineName(uint16_t machine) {
  return machine == EFI_IMAGE_MACHINE_IA32 ? "IA-32" : machine == EFI_IMAGE_MACHINE_X64 ? "x86-64" : "another machine";
}

// path's bytes and their PE headers; need: what the image must be, said
// after the fault.
std::vector<uint8_t> ReadPeImage(const std::string &path, const std::string &need, image::PeHeaders *pe) {
  std::vector<uint8_t> bytes = ReadFile(path, "a PE image");
  std::string why;
  if (bytes.empty()) {
    throw FfsError(path + ": an empty file; " + need);
  }
  if (!image::ReadPeHeaders(bytes.data(), bytes.size(), pe, &why)) {
    throw FfsError(path + ": not a PE image (" + why + "); " + need);
  }
  return bytes;
}

// "a PE32 image for IA-32"
std::string PeKind(const image::PeHeaders &pe) {
  return std::string("a ") + (pe.pe32Plus ? "PE32+" : "PE32") + " image for " + MachineName(pe.machine);
}

// The driver's image as the DXE dispatcher loads it: a PE32+ image for
// x86-64 of subsystem EFI boot-service driver, with its base relocations
// kept (it is loaded wherever memory is free). Our own driver's relocation
// directory is empty: its code needs none, and it is not marked stripped.
std::vector<uint8_t> ReadDriverImage(const std::string &path) {
  const std::string need = "the driver must be a PE32+ x86-64 EFI boot-service driver image with base relocations";
  image::PeHeaders pe;
  std::vector<uint8_t> bytes = ReadPeImage(path, need, &pe);
  if (!pe.pe32Plus || pe.machine != EFI_IMAGE_MACHINE_X64) {
    throw FfsError(path + ": " + PeKind(pe) + "; " + need);
  }
  if (pe.subsystem != EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER) {
    throw FfsError(path + ": its subsystem is " + std::to_string(pe.subsystem) +
                   ", not an EFI boot-service driver's (11); " + need);
  }
  if (pe.characteristics & EFI_IMAGE_FILE_RELOCS_STRIPPED) {
    throw FfsError(path + ": its base relocations are stripped (it loads only at its ImageBase); " + need);
  }
  return bytes;
}

// A PEIM's image: PE32 or PE32+, for IA-32 or x86-64 (the PEI phase runs
// either). *what: its kind, for the output.
std::vector<uint8_t> ReadPeimImage(const std::string &path, std::string *what) {
  const std::string need = "a PEIM must be a PE32 or PE32+ image for IA-32 or x86-64";
  image::PeHeaders pe;
  std::vector<uint8_t> bytes = ReadPeImage(path, need, &pe);
  *what = PeKind(pe);
  if (pe.machine != EFI_IMAGE_MACHINE_IA32 && pe.machine != EFI_IMAGE_MACHINE_X64) {
    throw FfsError(path + ": " + *what + "; " + need);
  }
  return bytes;
}

// What the writer makes of the image at path; its refusal (an image too
// large for a 24-bit size) as make-ffs's error, naming the image.
template <typename Write>
std::vector<uint8_t> Packaged(const std::string &path, Write write) {
  try {
    return write();
  } catch (const std::invalid_argument &error) {
    throw FfsError(path + ": " + error.what());
  }
}

template <typename T>
void Append(std::vector<uint8_t> &out, const T &value) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(&value);
  out.insert(out.end(), bytes, bytes + sizeof(value));
}

// The board's map, read as `mtrr-settings plan` reads a map, in the layout
// publisher/BoardMap.h gives the PEIM. It needs its phys-bits line: the
// windows depend on the width. It holds at that width and those of its
// holds-for-phys-bits line, and leaves its reserve-ranges free (without the
// line, the measured default).
std::vector<uint8_t> EncodeBoardMap(const std::string &path) {
  const std::vector<uint8_t> bytes = ReadFile(path, "a map text");
  mtrr::MapText map;
  try {
    map = mtrr::ParseMap(std::string(bytes.begin(), bytes.end()), path);
  } catch (const mtrr::InputError &error) {
    throw FfsError(error.what());  // it names the file and line
  }
  if (!map.physBits) {
    throw FfsError(path + ": the board's map needs a phys-bits line (its windows depend on the width)");
  }
  if (map.regions.size() > VARIABLE_MTRR_BOARD_MAP_MAX_REGIONS) {
    throw FfsError(path + ": " + std::to_string(map.regions.size()) + " regions, more than the " +
                   std::to_string(VARIABLE_MTRR_BOARD_MAP_MAX_REGIONS) + " a board's map holds");
  }
  UINT32 widths = BoardMapWidthBit(*map.physBits);
  for (const unsigned bits : map.holdsFor) {
    widths |= BoardMapWidthBit(bits);
  }
  std::vector<uint8_t> out;
  Append(out, VARIABLE_MTRR_BOARD_MAP_HEADER{
                  VARIABLE_MTRR_BOARD_MAP_SIGNATURE, static_cast<UINT32>(map.regions.size()), *map.physBits, widths,
                  map.reserveRanges.value_or(VARIABLE_MTRR_BOARD_MAP_DEFAULT_RESERVE_RANGES), 0});
  for (const mtrr::Region &region : map.regions) {
    Append(out, VARIABLE_MTRR_BOARD_REGION{region.start, region.size, region.type, 0});
  }
  return out;
}

struct Options {
  std::string image;
  std::string ffsPath;
  std::string fvPath;
  bool peim = false;
  std::string boardPath;
  bool afterPci = false;
};

// --peim: the PEIM's FFS file, the board's map in it.
void WritePeim(const Options &options) {
  if (options.ffsPath.empty() || !options.fvPath.empty() || options.boardPath.empty() || options.afterPci) {
    throw FfsError("--peim writes one FFS file: give --board MAP and --ffs, and no --fv");
  }
  std::string what;
  const std::vector<uint8_t> pe32 = ReadPeimImage(options.image, &what);
  const std::vector<uint8_t> board = EncodeBoardMap(options.boardPath);
  WriteFile(options.ffsPath, Packaged(options.image, [&] {
              return fv::PeimFile(kPeimFileName, pe32, kPeimUiName, kPermanentMemoryPpi, board);
            }));
  std::cout << options.ffsPath << ": the PEIM, " << what << "\n";
  if (const std::optional<std::string> failure = tools::FlushStandardOutput()) {
    throw FfsError(*failure);
  }
}

// The driver's FFS file, its volume, or both.
void WriteDriver(const Options &options) {
  if (!options.boardPath.empty()) {
    throw FfsError("--board goes with --peim");
  }
  if (options.ffsPath.empty() && options.fvPath.empty()) {
    throw FfsError("nothing to write: give --ffs, --fv or both");
  }
  if (options.afterPci && (options.ffsPath.empty() || !options.fvPath.empty())) {
    throw FfsError("--after-pci-enumeration writes the driver's FFS file: give --ffs, and no --fv");
  }
  const std::vector<uint8_t> pe32 = ReadDriverImage(options.image);
  const std::vector<uint8_t> file = Packaged(options.image, [&] {
    return options.afterPci ? fv::DriverFileAfter(kDriverFileName, pe32, kDriverUiName, kPciEnumerationComplete)
                            : fv::DriverFile(kDriverFileName, pe32, kDriverUiName);
  });
  if (!options.ffsPath.empty()) {
    WriteFile(options.ffsPath, file);
  }
  if (!options.fvPath.empty()) {
    WriteFile(options.fvPath, fv::FirmwareVolume(file));
  }
}

}  // namespace

int main(int argc, char **argv) {
  try {
    CLI::App app{"Writes the driver image as an FFS file (EFI_FV_FILETYPE_DRIVER) and a firmware volume holding it."};
    app.set_version_flag("--version", std::string("make-ffs ") + TOOLS_VERSION);
    Options options;
    app.add_option("image", options.image, "The driver's PE32+ image")->required();
    app.add_option("--ffs", options.ffsPath, "Where to write the FFS file");
    app.add_option("--fv", options.fvPath, "Where to write the firmware volume");
    app.add_flag("--peim", options.peim, "IMAGE is the publisher PEIM's: write its FFS file (EFI_FV_FILETYPE_PEIM)");
    app.add_option("--board", options.boardPath, "With --peim, the board's map for the RAW section (a map text)");
    app.add_flag("--after-pci-enumeration", options.afterPci,
                 "Write the driver's file depending on EFI_PCI_ENUMERATION_COMPLETE_PROTOCOL (for a firmware image)");
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
      return app.exit(error) == 0 ? 0 : 2;  // --help is no error
    }
    if (options.peim) {
      WritePeim(options);
    } else {
      WriteDriver(options);
    }
  } catch (const FfsError &error) {
    std::cerr << "make-ffs: " << error.what() << "\n";
    return 2;
  } catch (const std::exception &error) {  // the command line's own setup, or memory
    std::cerr << "make-ffs: " << error.what() << "\n";
    return 2;
  }
  return 0;
}
