#include "harness/emulator/PeImage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/host/Hex.h"

namespace {

// The PE/COFF headers, as laid out in the file.
struct DosHeader {
  uint16_t magic;  // "MZ"
  uint8_t unused[58];
  uint32_t peOffset;  // e_lfanew
};
static_assert(sizeof(DosHeader) == 64 && offsetof(DosHeader, peOffset) == 0x3C, "DOS header");

struct CoffHeader {
  uint16_t machine;
  uint16_t numberOfSections;
  uint32_t timeDateStamp;
  uint32_t pointerToSymbolTable;
  uint32_t numberOfSymbols;
  uint16_t sizeOfOptionalHeader;
  uint16_t characteristics;
};
static_assert(sizeof(CoffHeader) == 20, "COFF file header");

struct DataDirectory {
  uint32_t rva;
  uint32_t size;
};

constexpr size_t kImportDirectory = 1;
constexpr size_t kRelocationDirectory = 5;

struct OptionalHeader64 {
  uint16_t magic;
  uint8_t majorLinkerVersion;
  uint8_t minorLinkerVersion;
  uint32_t sizeOfCode;
  uint32_t sizeOfInitializedData;
  uint32_t sizeOfUninitializedData;
  uint32_t addressOfEntryPoint;
  uint32_t baseOfCode;
  uint64_t imageBase;
  uint32_t sectionAlignment;
  uint32_t fileAlignment;
  uint16_t versions[6];
  uint32_t win32VersionValue;
  uint32_t sizeOfImage;
  uint32_t sizeOfHeaders;
  uint32_t checkSum;
  uint16_t subsystem;
  uint16_t dllCharacteristics;
  uint64_t stackAndHeap[4];
  uint32_t loaderFlags;
  uint32_t numberOfRvaAndSizes;
  DataDirectory directories[16];
};
static_assert(sizeof(OptionalHeader64) == 240, "PE32+ optional header");
static_assert(offsetof(OptionalHeader64, imageBase) == 24, "ImageBase at 24");
static_assert(offsetof(OptionalHeader64, sizeOfImage) == 56, "SizeOfImage at 56");
static_assert(offsetof(OptionalHeader64, subsystem) == 68, "Subsystem at 68");
static_assert(offsetof(OptionalHeader64, numberOfRvaAndSizes) == 108, "NumberOfRvaAndSizes at 108");
static_assert(offsetof(OptionalHeader64, directories) == 112, "data directories at 112");

constexpr uint16_t kPe32PlusMagic = 0x20B;

struct SectionHeader {
  char name[8];
  uint32_t virtualSize;
  uint32_t virtualAddress;
  uint32_t sizeOfRawData;
  uint32_t pointerToRawData;
  uint32_t pointerToRelocations;
  uint32_t pointerToLinenumbers;
  uint16_t numberOfRelocations;
  uint16_t numberOfLinenumbers;
  uint32_t characteristics;
};
static_assert(sizeof(SectionHeader) == 40, "section header");

constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;

struct RelocationBlock {
  uint32_t pageRva;
  uint32_t blockSize;  // header included
};
constexpr unsigned kRelocationAbsolute = 0;
constexpr unsigned kRelocationDir64 = 10;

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

}  // namespace

std::vector<uint8_t> PeImage::ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PeImage::FieldOffsets(const std::vector<uint8_t> &file, PeFieldOffsets *offsets) {
  DosHeader dos{};
  if (!ReadAt(file, 0, &dos) || !Inside(dos.peOffset, 4 + sizeof(CoffHeader) + sizeof(OptionalHeader64), file.size())) {
    return false;
  }
  const size_t coff = dos.peOffset + 4;
  const size_t optional = coff + sizeof(CoffHeader);
  offsets->machine = coff + offsetof(CoffHeader, machine);
  offsets->characteristics = coff + offsetof(CoffHeader, characteristics);
  offsets->magic = optional + offsetof(OptionalHeader64, magic);
  offsets->entryPoint = optional + offsetof(OptionalHeader64, addressOfEntryPoint);
  offsets->sizeOfImage = optional + offsetof(OptionalHeader64, sizeOfImage);
  offsets->subsystem = optional + offsetof(OptionalHeader64, subsystem);
  offsets->importDirectory = optional + offsetof(OptionalHeader64, directories) + kImportDirectory * 8;
  offsets->relocationDirectory = optional + offsetof(OptionalHeader64, directories) + kRelocationDirectory * 8;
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
  DosHeader dos{};
  if (!ReadAt(file, 0, &dos) || dos.magic != 0x5A4D) {
    Fail(error, "no DOS header (MZ)");
    return nullptr;
  }
  uint32_t signature = 0;
  if (!ReadAt(file, dos.peOffset, &signature) || signature != 0x00004550) {
    Fail(error, "no PE signature at e_lfanew " + Hex(dos.peOffset));
    return nullptr;
  }
  CoffHeader coff{};
  OptionalHeader64 optional{};
  const uint64_t optionalAt = uint64_t{dos.peOffset} + 4 + sizeof coff;
  if (!ReadAt(file, dos.peOffset + 4, &coff) || !ReadAt(file, optionalAt, &optional)) {
    Fail(error, "truncated PE headers");
    return nullptr;
  }
  if (coff.machine != kMachineX64) {
    Fail(error, "machine " + Hex(coff.machine) + " is not x86-64 (0x8664)");
    return nullptr;
  }
  if (optional.magic != kPe32PlusMagic) {
    Fail(error, "optional header magic " + Hex(optional.magic) + " is not PE32+ (0x20b)");
    return nullptr;
  }
  if (coff.sizeOfOptionalHeader < sizeof optional || optional.numberOfRvaAndSizes < kRelocationDirectory + 1) {
    Fail(error, "the optional header lacks the data directories up to the base relocations");
    return nullptr;
  }
  if (optional.subsystem != kSubsystemBootServiceDriver) {
    Fail(error, "subsystem " + std::to_string(optional.subsystem) + " is not an EFI boot service driver (11)");
    return nullptr;
  }
  if (optional.directories[kImportDirectory].size != 0) {
    Fail(error, "the image has an import directory: firmware resolves no imports");
    return nullptr;
  }
  const uint64_t size = optional.sizeOfImage;
  if (optional.sectionAlignment < kPage || optional.sectionAlignment % kPage != 0 || size % kPage != 0 || size == 0) {
    Fail(error, "SectionAlignment " + Hex(optional.sectionAlignment) + " or SizeOfImage " + Hex(size) +
                    " is not a whole number of pages");
    return nullptr;
  }
  if (optional.sizeOfHeaders > file.size() || optional.sizeOfHeaders > size) {
    Fail(error, "SizeOfHeaders " + Hex(optional.sizeOfHeaders) + " exceeds the file or the image");
    return nullptr;
  }

  std::vector<SectionHeader> sections(coff.numberOfSections);
  const uint64_t sectionsAt = optionalAt + coff.sizeOfOptionalHeader;
  for (size_t i = 0; i < sections.size(); i++) {
    if (!ReadAt(file, sectionsAt + i * sizeof(SectionHeader), &sections[i])) {
      Fail(error, "truncated section table");
      return nullptr;
    }
    const SectionHeader &s = sections[i];
    const std::string name(s.name, strnlen(s.name, sizeof s.name));
    if (s.virtualAddress % kPage != 0 || s.virtualAddress < optional.sizeOfHeaders ||
        !Inside(s.virtualAddress, std::max(s.virtualSize, s.sizeOfRawData), size)) {
      Fail(error, "section " + name + " at RVA " + Hex(s.virtualAddress) + " does not fit the image");
      return nullptr;
    }
    if (!Inside(s.pointerToRawData, s.sizeOfRawData, file.size())) {
      Fail(error, "section " + name + "'s data at " + Hex(s.pointerToRawData) + " lies beyond the end of the file");
      return nullptr;
    }
  }
  bool entryInCode = false;
  for (const SectionHeader &s : sections) {
    entryInCode |= (s.characteristics & kSectionExecute) != 0 && optional.addressOfEntryPoint >= s.virtualAddress &&
                   optional.addressOfEntryPoint - s.virtualAddress < std::max(s.virtualSize, s.sizeOfRawData);
  }
  if (!entryInCode) {
    Fail(error, "entry point RVA " + Hex(optional.addressOfEntryPoint) + " is not in an executable section");
    return nullptr;
  }

  std::unique_ptr<PeImage> image(new PeImage());
  image->size_ = size;
  image->preferredBase_ = optional.imageBase;
  // Hold the preferred base so the image cannot land there and an address
  // the relocations missed faults. If something else is mapped there already
  // the image cannot land there either.
  void *guard = mmap(reinterpret_cast<void *>(optional.imageBase), size, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (guard != MAP_FAILED && guard != reinterpret_cast<void *>(optional.imageBase)) {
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
  if (image->base() == optional.imageBase) {
    *error = "the image landed on its preferred base";
    return nullptr;
  }

  std::memcpy(image->base_, file.data(), optional.sizeOfHeaders);
  for (const SectionHeader &s : sections) {
    const uint32_t copied = s.virtualSize == 0 ? s.sizeOfRawData : std::min(s.virtualSize, s.sizeOfRawData);
    std::memcpy(image->base_ + s.virtualAddress, file.data() + s.pointerToRawData, copied);
  }

  const uint64_t delta = image->base() - optional.imageBase;
  const DataDirectory relocations = optional.directories[kRelocationDirectory];
  if ((coff.characteristics & kRelocsStripped) != 0) {
    *error = "relocations are stripped (IMAGE_FILE_RELOCS_STRIPPED): the image can run only at its preferred base " +
             Hex(optional.imageBase) + ", and it is loaded at " + Hex(image->base());
    return nullptr;
  }
  if (!Inside(relocations.rva, relocations.size, size)) {
    *error = "the base relocation directory does not fit the image";
    return nullptr;
  }
  for (uint64_t at = relocations.rva; at < uint64_t{relocations.rva} + relocations.size;) {
    RelocationBlock block{};
    std::memcpy(&block, image->base_ + at, std::min<uint64_t>(sizeof block, relocations.rva + relocations.size - at));
    if (block.blockSize < sizeof block || block.blockSize % 2 != 0 ||
        block.blockSize > relocations.rva + relocations.size - at) {
      *error = "malformed base relocation block at RVA " + Hex(at);
      return nullptr;
    }
    for (uint64_t entryAt = at + sizeof block; entryAt < at + block.blockSize; entryAt += 2) {
      uint16_t entry = 0;
      std::memcpy(&entry, image->base_ + entryAt, sizeof entry);
      const unsigned type = entry >> 12;
      const uint64_t target = uint64_t{block.pageRva} + (entry & 0xFFF);
      if (type == kRelocationAbsolute) {
        continue;
      }
      if (type != kRelocationDir64) {
        *error =
            "base relocation of type " + std::to_string(type) + " at RVA " + Hex(target) + " (only DIR64 is x86-64)";
        return nullptr;
      }
      if (!Inside(target, 8, size)) {
        *error = "base relocation at RVA " + Hex(target) + " lies outside the image";
        return nullptr;
      }
      uint64_t value = 0;
      std::memcpy(&value, image->base_ + target, 8);
      value += delta;
      std::memcpy(image->base_ + target, &value, 8);
      image->relocationsApplied_++;
    }
    at += block.blockSize;
  }
  // The headers record where the image now is, as firmware leaves them.
  const uint64_t newBase = image->base();
  std::memcpy(image->base_ + optionalAt + offsetof(OptionalHeader64, imageBase), &newBase, sizeof newBase);

  if (mprotect(image->base_, size, PROT_READ) != 0) {
    *error = "mprotect failed";
    return nullptr;
  }
  for (const SectionHeader &s : sections) {
    const uint64_t length = (std::max(s.virtualSize, s.sizeOfRawData) + kPage - 1) / kPage * kPage;
    const int protection = ((s.characteristics & kSectionRead) != 0 ? PROT_READ : 0) |
                           ((s.characteristics & kSectionWrite) != 0 ? PROT_WRITE : 0) |
                           ((s.characteristics & kSectionExecute) != 0 ? PROT_EXEC : 0);
    if (length != 0 && mprotect(image->base_ + s.virtualAddress, length, protection) != 0) {
      *error = "mprotect of a section failed";
      return nullptr;
    }
  }
  image->entryPoint_ = reinterpret_cast<EntryPoint>(image->base_ + optional.addressOfEntryPoint);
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
