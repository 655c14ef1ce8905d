#include "harness/emulator/PeImage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "firmware/PeImage.h"
#include "tests/support/host/Hex.h"

namespace {

constexpr size_t kPage = 4096;

// A copy of the struct at offset, or false when the file is too short.
template <typename T>
bool ReadAt(const std::vector<uint8_t> &file, uint64_t offset, T *out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) {
    return false;
  }
  std::memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

bool Fail(std::string *error, const std::string &why) {
  *error = why;
  return false;
}

// [start, start + length) lies within [0, limit).
bool Inside(uint64_t start, uint64_t length, uint64_t limit) { return start <= limit && length <= limit - start; }

// The headers the loader reads, and where the optional header is.
struct PeHeaders {
  EFI_IMAGE_FILE_HEADER coff{};
  EFI_IMAGE_OPTIONAL_HEADER64 optional{};
  uint64_t optionalAt = 0;
  std::vector<EFI_IMAGE_SECTION_HEADER> sections;
};

// The DOS, COFF and optional headers of an x86-64 boot-service driver
// without imports, its sizes whole pages; false with *error otherwise.
bool ReadHeaders(const std::vector<uint8_t> &file, PeHeaders *pe, std::string *error) {
  EFI_IMAGE_DOS_HEADER dos{};
  if (!ReadAt(file, 0, &dos) || dos.e_magic != EFI_IMAGE_DOS_SIGNATURE) {
    Fail(error, "no DOS header (MZ)");
    return false;
  }
  uint32_t signature = 0;
  if (!ReadAt(file, dos.e_lfanew, &signature) || signature != EFI_IMAGE_NT_SIGNATURE) {
    Fail(error, "no PE signature at e_lfanew " + Hex(dos.e_lfanew));
    return false;
  }
  EFI_IMAGE_FILE_HEADER &coff = pe->coff;
  EFI_IMAGE_OPTIONAL_HEADER64 &optional = pe->optional;
  pe->optionalAt = uint64_t{dos.e_lfanew} + sizeof(UINT32) + sizeof coff;
  const uint64_t optionalAt = pe->optionalAt;
  if (!ReadAt(file, dos.e_lfanew + sizeof(UINT32), &coff) || !ReadAt(file, optionalAt, &optional)) {
    Fail(error, "truncated PE headers");
    return false;
  }
  if (coff.Machine != PeImage::kMachineX64) {
    Fail(error, "machine " + Hex(coff.Machine) + " is not x86-64 (0x8664)");
    return false;
  }
  if (optional.Magic != EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    Fail(error, "optional header magic " + Hex(optional.Magic) + " is not PE32+ (0x20b)");
    return false;
  }
  if (coff.SizeOfOptionalHeader < sizeof optional ||
      optional.NumberOfRvaAndSizes < EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC + 1) {
    Fail(error, "the optional header lacks the data directories up to the base relocations");
    return false;
  }
  if (optional.Subsystem != PeImage::kSubsystemBootServiceDriver) {
    Fail(error, "subsystem " + std::to_string(optional.Subsystem) + " is not an EFI boot service driver (11)");
    return false;
  }
  if (optional.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_IMPORT].Size != 0) {
    Fail(error, "the image has an import directory: firmware resolves no imports");
    return false;
  }
  const uint64_t size = optional.SizeOfImage;
  if (optional.SectionAlignment < kPage || optional.SectionAlignment % kPage != 0 || size % kPage != 0 || size == 0) {
    Fail(error, "SectionAlignment " + Hex(optional.SectionAlignment) + " or SizeOfImage " + Hex(size) +
                    " is not a whole number of pages");
    return false;
  }
  if (optional.SizeOfHeaders > file.size() || optional.SizeOfHeaders > size) {
    Fail(error, "SizeOfHeaders " + Hex(optional.SizeOfHeaders) + " exceeds the file or the image");
    return false;
  }
  return true;
}

// The section table, each section within the image and the file, and the
// entry point in an executable one.
bool ReadSections(const std::vector<uint8_t> &file, PeHeaders *pe, std::string *error) {
  const EFI_IMAGE_FILE_HEADER &coff = pe->coff;
  const EFI_IMAGE_OPTIONAL_HEADER64 &optional = pe->optional;
  const uint64_t size = optional.SizeOfImage;
  std::vector<EFI_IMAGE_SECTION_HEADER> &sections = pe->sections;
  sections.resize(coff.NumberOfSections);
  const uint64_t sectionsAt = pe->optionalAt + coff.SizeOfOptionalHeader;
  for (size_t i = 0; i < sections.size(); i++) {
    if (!ReadAt(file, sectionsAt + i * sizeof(EFI_IMAGE_SECTION_HEADER), &sections[i])) {
      Fail(error, "truncated section table");
      return false;
    }
    const EFI_IMAGE_SECTION_HEADER &s = sections[i];
    const std::string name(reinterpret_cast<const char *>(s.Name),
                           strnlen(reinterpret_cast<const char *>(s.Name), sizeof s.Name));
    if (s.VirtualAddress % kPage != 0 || s.VirtualAddress < optional.SizeOfHeaders ||
        !Inside(s.VirtualAddress, std::max(s.VirtualSize, s.SizeOfRawData), size)) {
      Fail(error, "section " + name + " at RVA " + Hex(s.VirtualAddress) + " does not fit the image");
      return false;
    }
    if (!Inside(s.PointerToRawData, s.SizeOfRawData, file.size())) {
      Fail(error, "section " + name + "'s data at " + Hex(s.PointerToRawData) + " lies beyond the end of the file");
      return false;
    }
  }
  bool entryInCode = false;
  for (const EFI_IMAGE_SECTION_HEADER &s : sections) {
    entryInCode |= (s.Characteristics & EFI_IMAGE_SCN_MEM_EXECUTE) != 0 &&
                   optional.AddressOfEntryPoint >= s.VirtualAddress &&
                   optional.AddressOfEntryPoint - s.VirtualAddress < std::max(s.VirtualSize, s.SizeOfRawData);
  }
  if (!entryInCode) {
    Fail(error, "entry point RVA " + Hex(optional.AddressOfEntryPoint) + " is not in an executable section");
    return false;
  }
  return true;
}

// The base relocations applied to the image copied to base, moved by delta
// from its preferred base; *applied counts them.
bool Relocate(uint8_t *base, const PeHeaders &pe, uint64_t delta, size_t *applied, std::string *error) {
  const EFI_IMAGE_FILE_HEADER &coff = pe.coff;
  const EFI_IMAGE_OPTIONAL_HEADER64 &optional = pe.optional;
  const uint64_t size = optional.SizeOfImage;
  const EFI_IMAGE_DATA_DIRECTORY relocations = optional.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  if ((coff.Characteristics & PeImage::kRelocsStripped) != 0) {
    *error = "relocations are stripped (IMAGE_FILE_RELOCS_STRIPPED): the image can run only at its preferred base " +
             Hex(optional.ImageBase) + ", and it is loaded at " + Hex(reinterpret_cast<uint64_t>(base));
    return false;
  }
  if (!Inside(relocations.VirtualAddress, relocations.Size, size)) {
    *error = "the base relocation directory does not fit the image";
    return false;
  }
  for (uint64_t at = relocations.VirtualAddress; at < uint64_t{relocations.VirtualAddress} + relocations.Size;) {
    EFI_IMAGE_BASE_RELOCATION block{};
    std::memcpy(&block, base + at,
                std::min<uint64_t>(sizeof block, relocations.VirtualAddress + relocations.Size - at));
    if (block.SizeOfBlock < sizeof block || block.SizeOfBlock % 2 != 0 ||
        block.SizeOfBlock > relocations.VirtualAddress + relocations.Size - at) {
      *error = "malformed base relocation block at RVA " + Hex(at);
      return false;
    }
    for (uint64_t entryAt = at + sizeof block; entryAt < at + block.SizeOfBlock; entryAt += 2) {
      uint16_t entry = 0;
      std::memcpy(&entry, base + entryAt, sizeof entry);
      const unsigned type = entry >> 12;
      const uint64_t target = uint64_t{block.VirtualAddress} + (entry & 0xFFF);
      if (type == EFI_IMAGE_REL_BASED_ABSOLUTE) {
        continue;
      }
      if (type != EFI_IMAGE_REL_BASED_DIR64) {
        *error =
            "base relocation of type " + std::to_string(type) + " at RVA " + Hex(target) + " (only DIR64 is x86-64)";
        return false;
      }
      if (!Inside(target, 8, size)) {
        *error = "base relocation at RVA " + Hex(target) + " lies outside the image";
        return false;
      }
      uint64_t value = 0;
      std::memcpy(&value, base + target, 8);
      value += delta;
      std::memcpy(base + target, &value, 8);
      (*applied)++;
    }
    at += block.SizeOfBlock;
  }
  return true;
}

// The headers read-only, each section as its characteristics say.
bool Protect(uint8_t *base, const PeHeaders &pe, std::string *error) {
  const uint64_t size = pe.optional.SizeOfImage;
  if (mprotect(base, size, PROT_READ) != 0) {
    *error = "mprotect failed";
    return false;
  }
  for (const EFI_IMAGE_SECTION_HEADER &s : pe.sections) {
    const uint64_t length = (std::max(s.VirtualSize, s.SizeOfRawData) + kPage - 1) / kPage * kPage;
    const int protection = ((s.Characteristics & EFI_IMAGE_SCN_MEM_READ) != 0 ? PROT_READ : 0) |
                           ((s.Characteristics & EFI_IMAGE_SCN_MEM_WRITE) != 0 ? PROT_WRITE : 0) |
                           ((s.Characteristics & EFI_IMAGE_SCN_MEM_EXECUTE) != 0 ? PROT_EXEC : 0);
    if (length != 0 && mprotect(base + s.VirtualAddress, length, protection) != 0) {
      *error = "mprotect of a section failed";
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<uint8_t> PeImage::ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PeImage::FieldOffsets(const std::vector<uint8_t> &file, PeFieldOffsets *offsets) {
  EFI_IMAGE_DOS_HEADER dos{};
  if (!ReadAt(file, 0, &dos) ||
      !Inside(dos.e_lfanew, sizeof(UINT32) + sizeof(EFI_IMAGE_FILE_HEADER) + sizeof(EFI_IMAGE_OPTIONAL_HEADER64),
              file.size())) {
    return false;
  }
  const size_t coff = dos.e_lfanew + sizeof(UINT32);
  const size_t optional = coff + sizeof(EFI_IMAGE_FILE_HEADER);
  offsets->machine = coff + offsetof(EFI_IMAGE_FILE_HEADER, Machine);
  offsets->characteristics = coff + offsetof(EFI_IMAGE_FILE_HEADER, Characteristics);
  offsets->magic = optional + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Magic);
  offsets->entryPoint = optional + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, AddressOfEntryPoint);
  offsets->sizeOfImage = optional + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage);
  offsets->subsystem = optional + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem);
  offsets->importDirectory = optional + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) +
                             EFI_IMAGE_DIRECTORY_ENTRY_IMPORT * sizeof(EFI_IMAGE_DATA_DIRECTORY);
  offsets->relocationDirectory = optional + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) +
                                 EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC * sizeof(EFI_IMAGE_DATA_DIRECTORY);
  return true;
}

std::unique_ptr<PeImage> PeImage::LoadFile(const std::string &path, std::string *error) {
  const std::vector<uint8_t> file = ReadFile(path);
  if (file.empty()) {
    *error = "cannot read " + path;
    return nullptr;
  }
  return Load(file, error);
}

std::unique_ptr<PeImage> PeImage::Load(const std::vector<uint8_t> &file, std::string *error) {
  PeHeaders pe;
  if (!ReadHeaders(file, &pe, error) || !ReadSections(file, &pe, error)) {
    return nullptr;
  }
  const EFI_IMAGE_OPTIONAL_HEADER64 &optional = pe.optional;
  const uint64_t size = optional.SizeOfImage;
  std::unique_ptr<PeImage> image(new PeImage());
  image->size_ = size;
  image->preferredBase_ = optional.ImageBase;
  // Hold the preferred base so the image cannot land there and an address
  // the relocations missed faults. If something else is mapped there already
  // the image cannot land there either.
  void *guard = mmap(reinterpret_cast<void *>(optional.ImageBase), size, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (guard != MAP_FAILED && guard != reinterpret_cast<void *>(optional.ImageBase)) {
    munmap(guard, size);  // a kernel that took the address as a hint only
    guard = MAP_FAILED;
  }
  image->guard_ = guard == MAP_FAILED ? nullptr : guard;
  void *base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    *error = "cannot map " + Hex(size) + " bytes";
    return nullptr;
  }
  image->base_ = static_cast<uint8_t *>(base);
  if (image->base() == optional.ImageBase) {
    *error = "the image landed on its preferred base";
    return nullptr;
  }

  std::memcpy(image->base_, file.data(), optional.SizeOfHeaders);
  for (const EFI_IMAGE_SECTION_HEADER &s : pe.sections) {
    const uint32_t copied = s.VirtualSize == 0 ? s.SizeOfRawData : std::min(s.VirtualSize, s.SizeOfRawData);
    std::memcpy(image->base_ + s.VirtualAddress, file.data() + s.PointerToRawData, copied);
  }

  const uint64_t delta = image->base() - optional.ImageBase;
  if (!Relocate(image->base_, pe, delta, &image->relocationsApplied_, error)) {
    return nullptr;
  }
  // The headers record where the image now is, as firmware leaves them.
  const uint64_t newBase = image->base();
  std::memcpy(image->base_ + pe.optionalAt + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase), &newBase,
              sizeof newBase);
  if (!Protect(image->base_, pe, error)) {
    return nullptr;
  }
  image->entryPoint_ = reinterpret_cast<EntryPoint>(image->base_ + optional.AddressOfEntryPoint);
  return image;
}

PeImage::~PeImage() {
  if (base_ != nullptr) {
    munmap(base_, size_);
  }
  if (guard_ != nullptr) {
    munmap(guard_, size_);
  }
}
