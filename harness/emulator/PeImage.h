// Loads a PE32+ x86-64 EFI boot-service driver into this process the way
// firmware loads one, so that tests can call its entry point.
#ifndef TESTS_SUPPORT_LINUX_PE_IMAGE_H_
#define TESTS_SUPPORT_LINUX_PE_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware/FirmwareTables.h"
#include "firmware/PeImage.h"

// File offsets of the header fields the loader checks, for tests that
// alter them.
struct PeFieldOffsets {
  size_t machine = 0;
  size_t characteristics = 0;  // COFF file header
  size_t magic = 0;
  size_t entryPoint = 0;
  size_t sizeOfImage = 0;
  size_t subsystem = 0;
  size_t importDirectory = 0;      // RVA, then size
  size_t relocationDirectory = 0;  // RVA, then size
};

class PeImage {
 public:
  using EntryPoint = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

  static constexpr uint16_t kMachineX64 = EFI_IMAGE_MACHINE_X64;
  static constexpr uint16_t kRelocsStripped = EFI_IMAGE_FILE_RELOCS_STRIPPED;
  static constexpr uint16_t kSubsystemBootServiceDriver = EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;

  // Checks the DOS and PE32+ headers (x86-64, subsystem 11, no import
  // directory, sections inside the file and the image), maps SizeOfImage
  // bytes at an address other than the preferred base, copies the headers and
  // sections, applies the base relocations and gives each section its own
  // page protection. The preferred base is kept inaccessible meanwhile, so an
  // absolute address left unrelocated faults. Null, with *error saying why,
  // when the image cannot be loaded.
  static std::unique_ptr<PeImage> Load(const std::vector<uint8_t> &file, std::string *error);
  static std::unique_ptr<PeImage> LoadFile(const std::string &path, std::string *error);

  // The file's bytes; empty when it cannot be read.
  static std::vector<uint8_t> ReadFile(const std::string &path);
  // False when the file is too short to hold the headers.
  static bool FieldOffsets(const std::vector<uint8_t> &file, PeFieldOffsets *offsets);

  PeImage(const PeImage &) = delete;
  PeImage &operator=(const PeImage &) = delete;
  ~PeImage();

  uint64_t base() const { return reinterpret_cast<uint64_t>(base_); }
  uint64_t preferredBase() const { return preferredBase_; }
  size_t size() const { return size_; }
  EntryPoint entryPoint() const { return entryPoint_; }
  // DIR64 fixups applied.
  size_t relocationsApplied() const { return relocationsApplied_; }

 private:
  PeImage() = default;

  uint8_t *base_ = nullptr;
  size_t size_ = 0;
  uint64_t preferredBase_ = 0;
  void *guard_ = nullptr;  // PROT_NONE over the preferred base, when we hold it
  EntryPoint entryPoint_ = nullptr;
  size_t relocationsApplied_ = 0;
};

#endif  // TESTS_SUPPORT_LINUX_PE_IMAGE_H_
