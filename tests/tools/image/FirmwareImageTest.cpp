// firmware-image on small images of our own making (a PEI and a DXE volume,
// bare or inside an LZMA section of an outer volume): where each file type
// goes, replacing, running out of room, the broken inputs refused with one
// line and no output; PEI images rebased to where they run; and the round
// trip of Debian's OVMF images.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "tools/ffs/FfsWriter.h"
#include "tools/image/FirmwareImage.h"
#include "tools/image/Lzma.h"
#include "tools/image/PeRebase.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr EFI_GUID Guid(uint32_t n) { return {n, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}}; }
constexpr EFI_GUID kPeiVolume = Guid(0xA0);
constexpr EFI_GUID kDxeVolume = Guid(0xA1);
constexpr EFI_GUID kOuterVolume = Guid(0xA2);
constexpr EFI_GUID kPeiCore = Guid(1);
constexpr EFI_GUID kDxeCore = Guid(2);
constexpr EFI_GUID kOldPeim = Guid(3);
constexpr EFI_GUID kNew = Guid(4);
constexpr EFI_GUID kCompressedFile = Guid(5);
constexpr uint64_t kPeiBase = 0x820000;  // where the fixture's PEI volume runs in place

void Put24(uint8_t *at, size_t size) {
  at[0] = static_cast<uint8_t>(size);
  at[1] = static_cast<uint8_t>(size >> 8);
  at[2] = static_cast<uint8_t>(size >> 16);
}

template <typename T>
void PutAt(Bytes &bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

template <typename T>
T GetAt(const Bytes &bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(value));
  return value;
}

Bytes Section(EFI_SECTION_TYPE type, const Bytes &body) {
  Bytes section(4);
  Put24(section.data(), 4 + body.size());
  section[3] = type;
  section.insert(section.end(), body.begin(), body.end());
  return section;
}

Bytes Concat(const std::vector<Bytes> &sections) {
  Bytes out;
  for (const Bytes &section : sections) {
    out.resize((out.size() + 3) / 4 * 4, 0);
    out.insert(out.end(), section.begin(), section.end());
  }
  return out;
}

Bytes Ui(const std::string &name) {
  Bytes body;
  for (const char c : name) {
    body.push_back(static_cast<uint8_t>(c));
    body.push_back(0);
  }
  body.insert(body.end(), {0, 0});
  return Section(EFI_SECTION_USER_INTERFACE, body);
}

// An FFS file of polarity 1, both checksums right.
Bytes File(const EFI_GUID &name, EFI_FV_FILETYPE type, const Bytes &data, uint8_t attributes = FFS_ATTRIB_CHECKSUM) {
  EFI_FFS_FILE_HEADER header{};
  header.Name = name;
  header.Type = type;
  header.Attributes = attributes;
  Put24(header.Size, sizeof(header) + data.size());
  header.IntegrityCheck.Checksum.Header =
      static_cast<uint8_t>(-fv::Sum8(reinterpret_cast<const uint8_t *>(&header), sizeof(header)));
  header.IntegrityCheck.Checksum.File =
      (attributes & FFS_ATTRIB_CHECKSUM) ? static_cast<uint8_t>(-fv::Sum8(data.data(), data.size())) : 0xAA;
  header.State = static_cast<uint8_t>(~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));
  Bytes file(sizeof(header));
  std::memcpy(file.data(), &header, sizeof(header));
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// A volume of `length` bytes named by an extended header, the files one after another.
Bytes Volume(const EFI_GUID &name, size_t length, const std::vector<Bytes> &files) {
  Bytes volume(length, 0xFF);
  EFI_FIRMWARE_VOLUME_HEADER header{};
  header.FileSystemGuid = EFI_FIRMWARE_FILE_SYSTEM2_GUID;
  header.FvLength = length;
  header.Signature = EFI_FVH_SIGNATURE;
  header.Attributes = fv::kVolumeAttributes;
  header.HeaderLength = static_cast<UINT16>(fv::kVolumeHeaderLength);
  header.ExtHeaderOffset = static_cast<UINT16>(fv::kVolumeHeaderLength);
  header.Revision = EFI_FVH_REVISION;
  header.BlockMap[0] = {static_cast<UINT32>(length / 16), 16};
  std::memcpy(volume.data(), &header, sizeof(header));
  std::memset(volume.data() + sizeof(header), 0, sizeof(EFI_FV_BLOCK_MAP_ENTRY));
  const EFI_FIRMWARE_VOLUME_EXT_HEADER ext{name, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER)};
  std::memcpy(volume.data() + fv::kVolumeHeaderLength, &ext, sizeof(ext));
  size_t at = (fv::kVolumeHeaderLength + sizeof(ext) + 7) / 8 * 8;
  for (const Bytes &file : files) {
    std::copy(file.begin(), file.end(), volume.begin() + static_cast<ptrdiff_t>(at));
    at = (at + file.size() + 7) / 8 * 8;
  }
  PutAt<UINT16>(volume, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum),
                static_cast<UINT16>(-fv::Sum16(volume.data(), fv::kVolumeHeaderLength)));
  return volume;
}

// A PE32 (or PE32+) image whose one section holds a pointer to itself at
// RVA 0x180 and the relocation of it; SectionAlignment = FileAlignment = 64.
Bytes PeImage(bool plus, uint64_t imageBase) {
  const size_t optional = 0x40 + 4 + 20;
  const size_t optionalSize = plus ? 240 : 224;
  Bytes image(0x1C0, 0);
  PutAt<uint16_t>(image, 0, 0x5A4D);
  PutAt<uint32_t>(image, 0x3C, 0x40);
  PutAt<uint32_t>(image, 0x40, 0x4550);
  PutAt<uint16_t>(image, 0x44, plus ? 0x8664 : 0x14C);
  PutAt<uint16_t>(image, 0x46, 1);
  PutAt<uint16_t>(image, 0x54, static_cast<uint16_t>(optionalSize));
  PutAt<uint16_t>(image, optional, plus ? 0x20B : 0x10B);
  if (plus) {
    PutAt<uint64_t>(image, optional + 24, imageBase);
  } else {
    PutAt<uint32_t>(image, optional + 28, static_cast<uint32_t>(imageBase));
  }
  PutAt<uint32_t>(image, optional + 32, 0x40);
  PutAt<uint32_t>(image, optional + 36, 0x40);
  PutAt<uint32_t>(image, optional + 56, 0x1C0);
  PutAt<uint32_t>(image, optional + 60, 0x180);
  const size_t directories = optional + (plus ? 112 : 96);
  PutAt<uint32_t>(image, directories - 4, 16);
  PutAt<uint32_t>(image, directories + 5 * 8, 0x1A0);
  PutAt<uint32_t>(image, directories + 5 * 8 + 4, 12);
  const size_t table = optional + optionalSize;
  std::memcpy(image.data() + table, ".data", 5);
  PutAt<uint32_t>(image, table + 8, 0x40);
  PutAt<uint32_t>(image, table + 12, 0x180);
  PutAt<uint32_t>(image, table + 16, 0x40);
  PutAt<uint32_t>(image, table + 20, 0x180);
  if (plus) {
    PutAt<uint64_t>(image, 0x180, imageBase + 0x190);
  } else {
    PutAt<uint32_t>(image, 0x180, static_cast<uint32_t>(imageBase + 0x190));
  }
  PutAt<uint32_t>(image, 0x1A0, 0);
  PutAt<uint32_t>(image, 0x1A4, 12);
  PutAt<uint16_t>(image, 0x1A8, static_cast<uint16_t>((plus ? 10 : 3) << 12 | 0x180));
  return image;
}

// A PEI module whose PE32 body starts 64-aligned when its file is at `offset` in its volume.
Bytes Peim(const EFI_GUID &name, const std::string &ui, uint64_t imageBase) {
  return File(
      name, EFI_FV_FILETYPE_PEIM,
      Concat({Section(EFI_SECTION_RAW, Bytes(32, 0)), Section(EFI_SECTION_PE32, PeImage(false, imageBase)), Ui(ui)}));
}

// The fixture's PEI volume: the PEI core, and a PEIM run in place at kPeiBase + its body's offset.
constexpr size_t kFirstFile = 0x60;  // after the header, block map and extended header
Bytes PeiVolume(size_t length) {
  const Bytes core = File(kPeiCore, EFI_FV_FILETYPE_PEI_CORE, Ui("Core"));
  const size_t peimAt = (kFirstFile + core.size() + 7) / 8 * 8;
  const size_t body = peimAt + 24 + 36 + 4;  // file header, the RAW section, the PE32 section's header
  return Volume(kPeiVolume, length, {core, Peim(kOldPeim, "OldPeim", kPeiBase + body)});
}

Bytes DxeVolume(size_t length) {
  return Volume(kDxeVolume, length, {File(kDxeCore, EFI_FV_FILETYPE_DXE_CORE, Ui("Dxe"))});
}

Bytes Driver(const EFI_GUID &name, size_t padding = 64) {
  return File(name, EFI_FV_FILETYPE_DRIVER, Concat({Section(EFI_SECTION_PE32, Bytes(padding, 0x5A)), Ui("New")}));
}

// GUID-defined sections needing no processing, each holding the next, `levels` deep.
Bytes Nested(size_t levels) {
  Bytes inner = Section(EFI_SECTION_RAW, Bytes(4, 0));
  for (size_t i = 0; i < levels; i++) {
    Bytes section(24, 0);
    section[3] = EFI_SECTION_GUID_DEFINED;
    PutAt<UINT16>(section, 20, 24);
    section.insert(section.end(), inner.begin(), inner.end());
    Put24(section.data(), section.size());
    inner = section;
  }
  return inner;
}

// A driver LZMA cannot shrink.
Bytes NoisyDriver(const EFI_GUID &name, size_t size) {
  Bytes noise(size);
  uint32_t state = 12345;
  for (uint8_t &byte : noise) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return File(name, EFI_FV_FILETYPE_DRIVER, Section(EFI_SECTION_PE32, noise));
}

// Both volumes side by side.
Bytes BareImage() {
  Bytes image = PeiVolume(0x800);
  const Bytes dxe = DxeVolume(0x400);
  image.insert(image.end(), dxe.begin(), dxe.end());
  return image;
}

// An outer volume with one file whose LZMA section holds both volumes.
constexpr size_t kStreamOffset = kFirstFile + 24 + 24;  // the file header, the GUID-defined section's header
// tail: bytes after the file's one section.
Bytes CompressedImage(size_t outerLength = 0x1000, const Bytes &tail = {}) {
  const Bytes inner = Concat({Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, PeiVolume(0x800)),
                              Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, DxeVolume(0x400))});
  Bytes section(24, 0);
  std::memcpy(section.data() + 4, &image::kLzmaSectionGuid, 16);
  PutAt<UINT16>(section, 20, 24);
  PutAt<UINT16>(section, 22, EFI_GUIDED_SECTION_PROCESSING_REQUIRED);
  const Bytes stream = image::LzmaCompress(inner, {0x5D, 1 << 16});
  section.insert(section.end(), stream.begin(), stream.end());
  Put24(section.data(), section.size());
  section[3] = EFI_SECTION_GUID_DEFINED;
  section.insert(section.end(), tail.begin(), tail.end());
  return Volume(kOuterVolume, outerLength, {File(kCompressedFile, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, section)});
}

// The files of the volume named `volume`, as ReadImage sees them.
std::vector<image::FileInfo> FilesOf(const Bytes &bytes, const EFI_GUID &volume) {
  for (const image::VolumeInfo &info : image::ReadImage(bytes).volumes) {
    if (image::SameGuid(info.name, volume)) {
      return info.files;
    }
  }
  ADD_FAILURE() << "no volume " << image::GuidText(volume);
  return {};
}

bool Holds(const std::vector<image::FileInfo> &files, const EFI_GUID &name) {
  for (const image::FileInfo &file : files) {
    if (image::SameGuid(file.name, name)) {
      return true;
    }
  }
  return false;
}

TEST(FirmwareImage, ListsVolumesCompressedSectionsAndFiles) {
  const image::ImageLayout layout = image::ReadImage(CompressedImage());
  ASSERT_EQ(layout.volumes.size(), 3u);
  EXPECT_TRUE(image::SameGuid(layout.volumes[1].name, kPeiVolume));
  EXPECT_TRUE(layout.volumes[1].compressed);
  EXPECT_TRUE(layout.volumes[1].holdsPeiCore);
  EXPECT_TRUE(layout.volumes[2].holdsDxeCore);
  EXPECT_TRUE(layout.volumes[1].runtimeBaseKnown);
  EXPECT_EQ(layout.volumes[1].runtimeBase, kPeiBase);
  ASSERT_EQ(layout.compressed.size(), 1u);
  EXPECT_EQ(layout.compressed[0].uncompressedSize, 4 + 0x800 + 4 + 0x400u);
  const std::string text = image::ListText(layout);
  EXPECT_NE(text.find("file 00000003-1111-2222-3344-5566778899AA peim OldPeim"), std::string::npos) << text;
  EXPECT_NE(text.find("volume 000000A1-1111-2222-3344-5566778899AA at 0x808 (in the compressed data), 0x400 bytes"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("(LZMA, properties 0x5D, dictionary 65536)"), std::string::npos) << text;
}

// Each type into the volume it belongs to, bare or compressed.
TEST(FirmwareImage, PutsEachFileIntoTheVolumeItsTypeBelongsTo) {
  struct Case {
    const char *what;
    Bytes file;
    EFI_GUID home;
    EFI_GUID other;
  };
  const Case cases[] = {
      {"driver", Driver(kNew), kDxeVolume, kPeiVolume},
      {"application", File(kNew, EFI_FV_FILETYPE_APPLICATION, Ui("App")), kDxeVolume, kPeiVolume},
      {"PEIM", Peim(kNew, "NewPeim", 0x10000), kPeiVolume, kDxeVolume},
      {"PEI core", File(kNew, EFI_FV_FILETYPE_PEI_CORE, Ui("Core2")), kPeiVolume, kDxeVolume},
  };
  for (const Case &each : cases) {
    for (const bool compressed : {false, true}) {
      const Bytes before = compressed ? CompressedImage() : BareImage();
      image::InsertReport report;
      const Bytes after = image::InsertFiles(before, {each.file}, false, &report);
      EXPECT_EQ(after.size(), before.size()) << each.what;
      EXPECT_TRUE(Holds(FilesOf(after, each.home), kNew)) << each.what << (compressed ? " compressed" : "");
      EXPECT_FALSE(Holds(FilesOf(after, each.other), kNew)) << each.what;
      EXPECT_EQ(report.lines.size(), compressed ? 2u : 1u) << each.what;
    }
  }
}

TEST(FirmwareImage, InsertsTheFileBytesAndLeavesTheRestAlone) {
  const Bytes before = BareImage();
  const Bytes driver = Driver(kNew);
  const Bytes after = image::InsertFiles(before, {driver}, false, nullptr);
  const size_t dxe = 0x800;
  const std::vector<image::FileInfo> files = FilesOf(after, kDxeVolume);
  ASSERT_EQ(files.size(), 2u);
  const size_t at = dxe + files[1].offset;
  EXPECT_EQ(
      Bytes(after.begin() + static_cast<ptrdiff_t>(at), after.begin() + static_cast<ptrdiff_t>(at + driver.size())),
      driver);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<ptrdiff_t>(at), after.begin()));
  EXPECT_TRUE(std::all_of(after.begin() + static_cast<ptrdiff_t>(at + driver.size()), after.end(),
                          [](uint8_t b) { return b == 0xFF; }));
}

TEST(FirmwareImage, RecompressesWithTheSectionsPropertiesAndTheRealSize) {
  const Bytes after = image::InsertFiles(CompressedImage(), {Driver(kNew)}, false, nullptr);
  const image::LzmaProperties properties = image::ReadLzmaProperties(after.data() + kStreamOffset, 13);
  EXPECT_EQ(properties.properties, 0x5D);
  EXPECT_EQ(properties.dictionarySize, 1u << 16);
  EXPECT_EQ(GetAt<uint64_t>(after, kStreamOffset + image::kLzmaSizeOffset), 4 + 0x800 + 4 + 0x400u)
      << "the size, not the encoder's 'unknown'";
}

TEST(FirmwareImage, ReplaceTurnsTheOldFileIntoPadding) {
  const Bytes once = image::InsertFiles(BareImage(), {Driver(kNew, 64)}, false, nullptr);
  const Bytes twice = image::InsertFiles(once, {Driver(kNew, 128)}, true, nullptr);
  const std::vector<image::FileInfo> files = FilesOf(twice, kDxeVolume);
  ASSERT_EQ(files.size(), 2u) << "the DXE core and one file named kNew";
  EXPECT_TRUE(image::SameGuid(files[1].name, kNew));
  EXPECT_EQ(files[1].size, Driver(kNew, 128).size());
  EXPECT_GT(files[1].offset, FilesOf(once, kDxeVolume)[1].offset) << "after the old one, now a pad file";
}

// The PEIM's image moved to where the volume runs it: ImageBase and the relocated pointer.
TEST(FirmwareImage, RebasesAPeiImageToWhereItRunsInPlace) {
  for (const bool compressed : {false, true}) {
    const Bytes after = image::InsertFiles(compressed ? CompressedImage() : BareImage(),
                                           {Peim(kNew, "NewPeim", 0x10000)}, false, nullptr);
    Bytes pei = after;
    size_t volumeAt = 0;
    if (compressed) {
      pei = image::LzmaDecompress(after.data() + kStreamOffset, after.size() - kStreamOffset);
      volumeAt = 4;
    }
    const std::vector<image::FileInfo> files = FilesOf(after, kPeiVolume);
    ASSERT_EQ(files.size(), 3u);
    const size_t body = files[2].offset + 24 + 36 + 4;
    EXPECT_EQ(body % 64, 0u) << "the image starts at its section alignment";
    image::PeHeaders headers;
    ASSERT_TRUE(image::ReadPeHeaders(pei.data() + volumeAt + body, 0x1C0, &headers));
    EXPECT_EQ(headers.imageBase, kPeiBase + body);
    EXPECT_EQ(GetAt<uint32_t>(pei, volumeAt + body + 0x180), kPeiBase + body + 0x190);
  }
}

// A PE32 body 4 bytes off an 8-byte boundary in its file can never start at
// its 64-byte alignment: the file goes in as it is, its image not rebased.
TEST(FirmwareImage, LeavesAnImageThatCannotRunInPlaceAsItIs) {
  const Bytes peim =
      File(kNew, EFI_FV_FILETYPE_PEIM,
           Concat({Section(EFI_SECTION_RAW, Bytes(28, 0)), Section(EFI_SECTION_PE32, PeImage(false, 0x10000))}));
  image::InsertReport report;
  const Bytes after = image::InsertFiles(BareImage(), {peim}, false, &report);
  const std::vector<image::FileInfo> files = FilesOf(after, kPeiVolume);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(Bytes(after.begin() + static_cast<ptrdiff_t>(files[2].offset),
                  after.begin() + static_cast<ptrdiff_t>(files[2].offset + peim.size())),
            peim);
  ASSERT_EQ(report.lines.size(), 1u);
  EXPECT_NE(report.lines[0].find("image not rebased: it cannot start at its 64-byte alignment"), std::string::npos)
      << report.lines[0];
}

TEST(FirmwareImage, RebasePatchesEachRelocationKind) {
  for (const bool plus : {false, true}) {
    Bytes pe = PeImage(plus, 0x10000);
    EXPECT_EQ(image::RebasePe(pe.data(), pe.size(), 0x830040), 1u);
    image::PeHeaders headers;
    ASSERT_TRUE(image::ReadPeHeaders(pe.data(), pe.size(), &headers));
    EXPECT_EQ(headers.pe32Plus, plus);
    EXPECT_EQ(headers.imageBase, 0x830040u);
    EXPECT_EQ(plus ? GetAt<uint64_t>(pe, 0x180) : GetAt<uint32_t>(pe, 0x180), 0x830040u + 0x190);
  }
}

int RunTool(const std::string &arguments, std::string *out, std::string *err) {
  const std::string base = ::testing::TempDir() + "firmware-image-" + std::to_string(getpid());
  const std::string command =
      std::string("'") + FIRMWARE_IMAGE_TOOL + "' " + arguments + " >'" + base + ".out' 2>'" + base + ".err'";
  const int raw = std::system(command.c_str());  // NOLINT(cert-env33-c)
  for (const auto &[path, text] : {std::pair{base + ".out", out}, std::pair{base + ".err", err}}) {
    std::ifstream in(path, std::ios::binary);
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    (void)std::remove(path.c_str());
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string Write(const std::string &name, const Bytes &bytes) {
  const std::string path = ::testing::TempDir() + "firmware-image-" + std::to_string(getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

Bytes Broken(Bytes bytes, size_t offset) {
  bytes[offset] ^= 0x01;
  return bytes;
}

// Bad input: exit 2, one line naming the fault, and no OUT.
TEST(FirmwareImageTool, RefusesBadInputWithOneLineAndNoOutput) {
  struct Case {
    const char *what;
    Bytes image;
    std::vector<Bytes> files;
    std::string says;
  };
  Bytes randomish(0x2000);
  for (size_t i = 0; i < randomish.size(); i++) {
    randomish[i] = static_cast<uint8_t>(i * 13 + i / 7);
  }
  const Bytes dxeOnly = DxeVolume(0x400);
  const size_t peimFileAt = FilesOf(BareImage(), kPeiVolume)[1].offset;
  const Case cases[] = {
      {"not an image", randomish, {Driver(kNew)}, "not a firmware image: no firmware volume in it"},
      {"no PEI volume", dxeOnly, {Peim(kNew, "P", 0)}, "no volume holds a PEI core"},
      {"no volume for SEC", BareImage(), {File(kNew, EFI_FV_FILETYPE_SECURITY_CORE, Ui("Sec"))}, "no volume for"},
      {"no room",
       BareImage(),
       {Driver(kNew, 0x400)},
       "not enough room in volume 000000A1-1111-2222-3344-5566778899AA for file 00000004-1111-2222-3344-5566778899AA: "
       "176 bytes missing"},
      {"GUID in another volume", BareImage(), {Driver(kOldPeim)}, "is already in volume 000000A0"},
      {"GUID in its volume", BareImage(), {Driver(kDxeCore)}, "is already in volume 000000A1"},
      {"PEIM GUID there", BareImage(), {Peim(kOldPeim, "P", 0)}, "(--replace replaces it)"},
      {"volume checksum",
       Broken(BareImage(), offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum)),
       {Driver(kNew)},
       "the volume header checksum is broken"},
      {"file data checksum", Broken(BareImage(), peimFileAt + 200), {Driver(kNew)}, "the data checksum is broken"},
      {"file header checksum", Broken(BareImage(), peimFileAt + 16), {Driver(kNew)}, "the header checksum is broken"},
      {"input file checksum", BareImage(), {Broken(Driver(kNew), 30)}, "the data checksum is broken"},
      {"input file size",
       BareImage(),
       {[] {
         Bytes f = Driver(kNew);
         f.push_back(0);
         return f;
       }()},
       "the file header gives"},
      {"given twice", BareImage(), {Driver(kNew), Driver(kNew)}, "is given twice"},
      {"compressed blob no longer fits",
       CompressedImage(0x400),
       {NoisyDriver(kNew, 0x300)},
       "the compressed blob no longer fits"},
      {"nested too deep",
       Volume(kDxeVolume, 0x1000, {File(kDxeCore, EFI_FV_FILETYPE_DXE_CORE, Nested(70))}),
       {Driver(kNew)},
       "nested more than 64 deep"},
  };
  const std::string outPath = ::testing::TempDir() + "firmware-image-" + std::to_string(getpid()) + "-out.fd";
  for (const Case &each : cases) {
    const std::string imagePath = Write("in.fd", each.image);
    std::string arguments = "insert " + imagePath + " -o " + outPath;
    std::vector<std::string> named = {imagePath};
    for (size_t i = 0; i < each.files.size(); i++) {
      named.push_back(Write("f" + std::to_string(i) + ".ffs", each.files[i]));
      arguments += " " + named.back();
    }
    std::string out;
    std::string err;
    EXPECT_EQ(RunTool(arguments, &out, &err), 2) << each.what << ": " << err;
    EXPECT_EQ(err.rfind("firmware-image: ", 0), 0u) << each.what << ": " << err;
    EXPECT_NE(err.find(each.says), std::string::npos) << each.what << ": " << err;
    EXPECT_TRUE(
        std::any_of(named.begin(), named.end(),
                    [&](const std::string &path) { return err.rfind("firmware-image: " + path + ": ", 0) == 0; }))
        << each.what << ": names neither the image nor the file: " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << each.what << ": " << err;
    EXPECT_FALSE(std::ifstream(outPath)) << each.what << ": OUT written";
  }
}

TEST(FirmwareImageTool, ListAndInsertOnTheCommandLine) {
  const std::string in = Write("in.fd", CompressedImage());
  const std::string driver = Write("driver.ffs", Driver(kNew));
  const std::string outPath = ::testing::TempDir() + "firmware-image-" + std::to_string(getpid()) + "-out.fd";
  std::string out;
  std::string err;
  ASSERT_EQ(RunTool("insert " + in + " -o " + outPath + " " + driver, &out, &err), 0) << err;
  EXPECT_NE(out.find("inserted 00000004-1111-2222-3344-5566778899AA (New), driver, into volume 000000A1"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("compressed section EE4E5898-3914-4259-9D6E-DC7BD79403CF: "), std::string::npos) << out;
  ASSERT_EQ(RunTool("list " + outPath, &out, &err), 0) << err;
  EXPECT_NE(out.find("file 00000004-1111-2222-3344-5566778899AA driver New"), std::string::npos) << out;
  (void)std::remove(outPath.c_str());
}

// Debian's OVMF images: the PEI and DXE volumes found inside the compressed
// section, nothing inserted gives the input back byte for byte, and a driver
// inserted is read back from the DXE volume.
TEST(FirmwareImage, DebianOvmfRoundTrip) {
  for (const char *name : {"OVMF_CODE_4M.fd", "OVMF_CODE_4M.secboot.fd", "OVMF_CODE.fd"}) {
    std::ifstream in(std::string(OVMF_DIR) + "/" + name, std::ios::binary);
    ASSERT_TRUE(in) << name << " is missing; run 'make deps' (Debian's ovmf)";
    const Bytes original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const image::ImageLayout layout = image::ReadImage(original);
    size_t pei = 0;
    size_t dxe = 0;
    for (const image::VolumeInfo &volume : layout.volumes) {
      pei += volume.holdsPeiCore && volume.compressed && volume.runtimeBaseKnown ? 1 : 0;
      dxe += volume.holdsDxeCore && volume.compressed ? 1 : 0;
    }
    EXPECT_EQ(pei, 1u) << name;
    EXPECT_EQ(dxe, 1u) << name;
    EXPECT_EQ(image::InsertFiles(original, {}, false, nullptr), original) << name;
    const Bytes with = image::InsertFiles(original, {Driver(kNew)}, false, nullptr);
    EXPECT_EQ(with.size(), original.size()) << name;
    bool found = false;
    for (const image::VolumeInfo &volume : image::ReadImage(with).volumes) {
      found = found || (volume.holdsDxeCore && Holds(volume.files, kNew));
    }
    EXPECT_TRUE(found) << name;
  }
}

// A section with the extended header: Size 0xFFFFFF and the size after it.
Bytes Section2(EFI_SECTION_TYPE type, const Bytes &body) {
  Bytes section(8);
  Put24(section.data(), 0xFFFFFF);
  section[3] = type;
  PutAt<uint32_t>(section, 4, static_cast<uint32_t>(8 + body.size()));
  section.insert(section.end(), body.begin(), body.end());
  return section;
}

constexpr EFI_GUID kFollower = Guid(6);

// The data checksum of the file at `at` (FFS_ATTRIB_CHECKSUM set) made right after a change.
void Reseal(Bytes &bytes, size_t at) {
  const size_t size = bytes[at + 20] | bytes[at + 21] << 8 | bytes[at + 22] << 16;
  bytes[at + 17] = static_cast<uint8_t>(-fv::Sum8(bytes.data() + at + 24, size - 24));
}

// A file with the large-file attribute (EFI_FFS_FILE_HEADER2), no data checksum.
Bytes LargeFile(const EFI_GUID &name, EFI_FV_FILETYPE type, const Bytes &data) {
  EFI_FFS_FILE_HEADER2 header{};
  header.Name = name;
  header.Type = type;
  header.Attributes = FFS_ATTRIB_LARGE_FILE;
  header.ExtendedSize = sizeof(header) + data.size();
  Bytes file(sizeof(header));
  std::memcpy(file.data(), &header, sizeof(header));
  file[16] = static_cast<uint8_t>(-fv::Sum8(file.data(), file.size()));
  file[17] = FFS_FIXED_CHECKSUM;
  file[offsetof(EFI_FFS_FILE_HEADER, State)] =
      static_cast<uint8_t>(~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID));
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// An outer volume whose first file holds the DXE volume in an FV_IMAGE
// section, not compressed, and a file after it.
// A RAW follower is not read for sections: only its bytes show it kept.
Bytes VolumeImageFileThenAnother(bool extendedSection = false,
                                 EFI_FV_FILETYPE followerType = EFI_FV_FILETYPE_FREEFORM) {
  const Bytes dxe = DxeVolume(0x400);
  return Volume(kOuterVolume, 0x1000,
                {File(kCompressedFile, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                      extendedSection ? Section2(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, dxe)
                                      : Section(EFI_SECTION_FIRMWARE_VOLUME_IMAGE, dxe)),
                 File(kFollower, followerType, Concat({Section(EFI_SECTION_RAW, Bytes(40, 0x11)), Ui("Follower")}))});
}

// The erase fault: a volume-image file that keeps its size is changed where
// it lies, and the files after it stay, byte for byte.
TEST(FirmwareImage, KeepsTheFilesAfterAVolumeImageFileThatKeepsItsSize) {
  for (const bool extended : {false, true}) {
    for (const EFI_FV_FILETYPE follower : {EFI_FV_FILETYPE_FREEFORM, EFI_FV_FILETYPE_RAW}) {
      const Bytes before = VolumeImageFileThenAnother(extended, follower);
      const Bytes after = image::InsertFiles(before, {Driver(kNew)}, false, nullptr);
      EXPECT_TRUE(Holds(FilesOf(after, kDxeVolume), kNew)) << extended;
      const std::vector<image::FileInfo> outer = FilesOf(after, kOuterVolume);
      ASSERT_EQ(outer.size(), 2u) << extended;
      EXPECT_TRUE(image::SameGuid(outer[1].name, kFollower));
      const auto at = static_cast<ptrdiff_t>(outer[1].offset);
      EXPECT_TRUE(std::equal(before.begin() + at, before.begin() + at + static_cast<ptrdiff_t>(outer[1].size),
                             after.begin() + at))
          << extended;
    }
  }
}

// Data laid again around a grown section keeps what follows its last section.
TEST(FirmwareImage, KeepsTheBytesAfterTheLastSection) {
  const Bytes tail = {0xA5, 0xA5, 0xA5};
  const Bytes before = CompressedImage(0x1000, tail);
  const Bytes after = image::InsertFiles(before, {Driver(kNew)}, false, nullptr);
  const image::FileInfo file = FilesOf(after, kOuterVolume)[0];
  EXPECT_GT(file.size, FilesOf(before, kOuterVolume)[0].size) << "the LZMA section grew";
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), after.begin() + static_cast<ptrdiff_t>(kFirstFile + file.size - 3)));
}

// The fixture of the erase fault, for firmware-image on the command line.
TEST(FirmwareImageTool, KeepsTheFilesAfterAVolumeImageFile) {
  const std::string in = Write("erase.fd", VolumeImageFileThenAnother());
  const std::string driver = Write("erase-driver.ffs", Driver(kNew));
  const std::string outPath = ::testing::TempDir() + "firmware-image-" + std::to_string(getpid()) + "-erase-out.fd";
  std::string out;
  std::string err;
  ASSERT_EQ(RunTool("insert " + in + " -o " + outPath + " " + driver, &out, &err), 0) << err;
  ASSERT_EQ(RunTool("list " + outPath, &out, &err), 0) << err;
  EXPECT_NE(out.find("file 00000006-1111-2222-3344-5566778899AA freeform Follower"), std::string::npos) << out;
  EXPECT_NE(out.find("file 00000004-1111-2222-3344-5566778899AA driver New"), std::string::npos) << out;
  (void)std::remove(outPath.c_str());
}

// What the new image is checked for before it is given out.
TEST(FirmwareImage, ChecksThatTheNewImageLosesNothing) {
  const Bytes before = BareImage();
  const size_t peim = FilesOf(before, kPeiVolume)[1].offset;
  Bytes changedFile = before;
  changedFile[peim + 24 + 8] ^= 0x40;  // in the RAW section; the data checksum made right again
  changedFile[peim + 17] =
      static_cast<uint8_t>(changedFile[peim + 17] + (before[peim + 24 + 8] - changedFile[peim + 24 + 8]));
  Bytes trailing = before;
  trailing.insert(trailing.end(), {0x5A, 0x5A, 0x5A, 0x5A});
  Bytes trailingChanged = trailing;
  trailingChanged.back() = 0;
  Bytes unreadable = before;
  unreadable[peim + 16] ^= 1;
  EXPECT_NO_THROW(image::CheckNothingLost(before, before, {}));
  EXPECT_NO_THROW(image::InsertFiles(trailing, {Driver(kNew)}, false, nullptr)) << "bytes after the last volume kept";
  EXPECT_EQ(image::InsertFiles(trailing, {Driver(kNew)}, false, nullptr).back(), 0x5A);
  struct Case {
    const char *what;
    const Bytes &before;
    const Bytes &after;
    std::vector<EFI_GUID> replaced;
    const char *says;  // nullptr: nothing lost
  };
  const Case cases[] = {
      {"a file changed",
       before,
       changedFile,
       {},
       "would lose file 00000003-1111-2222-3344-5566778899AA of volume 000000A0"},
      {"a file replaced", before, changedFile, {kOldPeim}, nullptr},
      {"a byte after the last volume", trailing, trailingChanged, {}, "bytes outside the volumes"},
      {"an image that does not read", before, unreadable, {}, "the new image does not read back"},
  };
  for (const Case &each : cases) {
    if (each.says == nullptr) {
      EXPECT_NO_THROW(image::CheckNothingLost(each.before, each.after, each.replaced)) << each.what;
      continue;
    }
    try {
      image::CheckNothingLost(each.before, each.after, each.replaced);
      ADD_FAILURE() << each.what << ": not refused";
    } catch (const image::ImageError &error) {
      EXPECT_NE(std::string(error.what()).find(each.says), std::string::npos) << each.what << ": " << error.what();
    }
  }
}

// The PEI volume with one PEIM claiming another base than the first's.
Bytes DisagreeingPeiVolume() {
  const Bytes core = File(kPeiCore, EFI_FV_FILETYPE_PEI_CORE, Ui("Core"));
  const size_t peimAt = (kFirstFile + core.size() + 7) / 8 * 8;
  const size_t body = peimAt + 24 + 36 + 4;
  const Bytes first = Peim(kOldPeim, "OldPeim", kPeiBase + body);
  const size_t secondBody = (peimAt + first.size() + 7) / 8 * 8 + 24 + 36 + 4;
  return Volume(kPeiVolume, 0x800, {core, first, Peim(Guid(7), "Other", kPeiBase + 0x1000 + secondBody)});
}

// The image tool's boundaries, each case next to the fault it catches:
// refused with the words given, or put in (says empty).
TEST(FirmwareImage, Boundaries) {
  struct Case {
    const char *what;
    Bytes image;
    std::vector<Bytes> files;
    bool replace;
    std::string says;
  };
  const Bytes bare = BareImage();
  const Bytes dxeRoomy = DxeVolume(0x400);
  // A RAW-section driver of 28 + n bytes at 0x88 of the 0x400-byte DXE volume: n = 860 fills it.
  const auto sized = [](size_t n) {
    return File(kNew, EFI_FV_FILETYPE_DRIVER, Section(EFI_SECTION_RAW, Bytes(n, 0x11)));
  };
  Bytes noAaFile = File(kNew, EFI_FV_FILETYPE_DRIVER, Section(EFI_SECTION_RAW, Bytes(8, 0)), 0);
  noAaFile[17] = 0xAB;  // outside the header checksum
  const Bytes compressed = CompressedImage();
  Bytes oneShort = compressed;
  oneShort[kStreamOffset + image::kLzmaSizeOffset]--;
  Reseal(oneShort, kFirstFile);
  Bytes dataOffsetPast = compressed;
  PutAt<UINT16>(dataOffsetPast, kFirstFile + 24 + 20, 0x7FFF);
  Reseal(dataOffsetPast, kFirstFile);
  Bytes cut = bare;
  cut.resize(0x700);
  // The compressed file, then another: the compressed one grows.
  const Bytes followed = [&] {
    Bytes volume = compressed;
    const size_t next = (kFirstFile + FilesOf(compressed, kOuterVolume)[0].size + 7) / 8 * 8;
    const Bytes other = File(kFollower, EFI_FV_FILETYPE_FREEFORM, Ui("Follower"));
    std::copy(other.begin(), other.end(), volume.begin() + static_cast<ptrdiff_t>(next));
    return volume;
  }();
  // The outer volume cut to end where the grown compressed file ends, and one byte short of that.
  const size_t grown =
      kFirstFile + FilesOf(image::InsertFiles(compressed, {Driver(kNew)}, false, nullptr), kOuterVolume)[0].size;
  const Bytes exact = CompressedImage(grown);
  const Bytes oneByteShort = CompressedImage(grown - 1);
  const Case cases[] = {
      {"no FFS_ATTRIB_CHECKSUM and not 0xAA", bare, {noAaFile}, false, "not 0xAA without a checksum"},
      {"no FFS_ATTRIB_CHECKSUM and 0xAA",
       bare,
       {File(kNew, EFI_FV_FILETYPE_DRIVER, Section(EFI_SECTION_RAW, Bytes(8, 0)), 0)},
       false,
       ""},
      {"an FV_IMAGE with the extended section header", VolumeImageFileThenAnother(true), {Driver(kNew)}, false, ""},
      {"an image cut inside a volume",
       cut,
       {Driver(kNew)},
       false,
       "the volume at 0x0 is cut short: its header gives 0x800 bytes, 0x700 are there"},
      {"a compressed file that changes size, followed",
       followed,
       {Driver(kNew)},
       false,
       "changes size (315 bytes before,"},
      {"the blob filling its volume exactly", exact, {Driver(kNew)}, false, ""},
      {"the blob one byte past its volume",
       oneByteShort,
       {Driver(kNew)},
       false,
       "the compressed blob no longer fits volume 000000A2-1111-2222-3344-5566778899AA: 1 bytes missing"},
      {"a DataOffset past its section", dataOffsetPast, {Driver(kNew)}, false, "DataOffset 32767 lies outside its"},
      {"a file that fits exactly", bare, {sized(860)}, false, ""},
      {"a file 1 byte too big", bare, {sized(861)}, false, ": 1 bytes missing"},
      {"a file 8 bytes too big", bare, {sized(868)}, false, ": 8 bytes missing"},
      {"a file 24 bytes too big", bare, {sized(884)}, false, ": 24 bytes missing"},
      {"--replace naming a file of the other volume",
       bare,
       {Driver(kOldPeim)},
       true,
       "is already in volume 000000A0-1111-2222-3344-5566778899AA, not the one its type goes into"},
      {"an LZMA header size one short", oneShort, {Driver(kNew)}, false, "the LZMA section does not decompress"},
      {"a PEIM for x86-64 into a volume of IA-32 PEIMs",
       bare,
       {File(kNew, EFI_FV_FILETYPE_PEIM,
             Concat({Section(EFI_SECTION_RAW, Bytes(32, 0)), Section(EFI_SECTION_PE32, PeImage(true, 0x10000))}))},
       false,
       "its image is for x86-64, and volume 000000A0-1111-2222-3344-5566778899AA runs IA-32 images"},
      {"a large file into an FFS2 volume",
       bare,
       {LargeFile(kNew, EFI_FV_FILETYPE_DRIVER, Section(EFI_SECTION_RAW, Bytes(8, 0)))},
       false,
       "has the large-file attribute, which the file system of volume 000000A1"},
  };
  for (const Case &each : cases) {
    try {
      const Bytes after = image::InsertFiles(each.image, each.files, each.replace, nullptr);
      EXPECT_EQ(each.says, "") << each.what << ": not refused";
      EXPECT_TRUE(Holds(FilesOf(after, kDxeVolume), kNew)) << each.what;
    } catch (const image::ImageError &error) {
      EXPECT_NE(each.says, "") << each.what << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(each.says), std::string::npos) << each.what << ": " << error.what();
    }
  }
}

// A RAW file's data is not sections: read as bytes, never as a PE32 image.
TEST(FirmwareImage, ReadsARawFileAsData) {
  const Bytes image =
      Volume(kDxeVolume, 0x400,
             {File(kDxeCore, EFI_FV_FILETYPE_DXE_CORE, Ui("Dxe")), File(Guid(9), EFI_FV_FILETYPE_RAW, Bytes(8, 0))});
  EXPECT_EQ(image::ReadImage(image).volumes[0].files.size(), 2u);
  EXPECT_TRUE(Holds(FilesOf(image::InsertFiles(image, {Driver(kNew)}, false, nullptr), kDxeVolume), kNew));
}

TEST(FirmwareImage, TwoDriversInOneCallGoInOneAfterTheOther) {
  const Bytes after = image::InsertFiles(BareImage(), {Driver(kNew), Driver(Guid(8))}, false, nullptr);
  const std::vector<image::FileInfo> files = FilesOf(after, kDxeVolume);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_TRUE(image::SameGuid(files[1].name, kNew));
  EXPECT_TRUE(image::SameGuid(files[2].name, Guid(8)));
  EXPECT_GE(files[2].offset, files[1].offset + files[1].size);
}

// A file of exactly the largest 24-bit size goes in and reads back with it.
TEST(FirmwareImage, TakesAFileOfTheLargest24BitSize) {
  const Bytes big = File(kNew, EFI_FV_FILETYPE_DRIVER, Section(EFI_SECTION_RAW, Bytes(0xFFFFFF - 28, 0x11)));
  ASSERT_EQ(big.size(), 0xFFFFFFu);
  const Bytes image = Volume(kDxeVolume, 0x1001000, {File(kDxeCore, EFI_FV_FILETYPE_DXE_CORE, Ui("Dxe"))});
  const std::vector<image::FileInfo> files = FilesOf(image::InsertFiles(image, {big}, false, nullptr), kDxeVolume);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].size, 0xFFFFFFu);
}

// Two PEIMs that disagree on where the volume runs: no base is known, and a
// PEIM inserted goes in as it is.
TEST(FirmwareImage, TwoPeimsDisagreeingOnTheBaseRebaseNothing) {
  Bytes image = DisagreeingPeiVolume();
  const Bytes dxe = DxeVolume(0x400);
  image.insert(image.end(), dxe.begin(), dxe.end());
  EXPECT_FALSE(image::ReadImage(image).volumes[0].runtimeBaseKnown);
  image::InsertReport report;
  const Bytes peim = Peim(kNew, "NewPeim", 0x10000);
  const Bytes after = image::InsertFiles(image, {peim}, false, &report);
  ASSERT_EQ(report.lines.size(), 1u);
  EXPECT_EQ(report.lines[0].find("rebased"), std::string::npos) << report.lines[0];
  const image::FileInfo placed = FilesOf(after, kPeiVolume).back();
  EXPECT_TRUE(std::equal(peim.begin() + 24, peim.end(), after.begin() + static_cast<ptrdiff_t>(placed.offset + 24)));
}

// The machine of Debian's PEI volumes, judged from their PEIMs: IA-32 in the
// 4M image, x86-64 in the 2M one; a PEIM for the other is refused.
TEST(FirmwareImage, JudgesThePeiMachineOfDebiansImages) {
  for (const auto &[name, plus, runs] :
       {std::tuple{"OVMF_CODE_4M.fd", true, "IA-32"}, std::tuple{"OVMF_CODE.fd", false, "x86-64"}}) {
    std::ifstream in(std::string(OVMF_DIR) + "/" + name, std::ios::binary);
    ASSERT_TRUE(in) << name << " is missing; run 'make deps' (Debian's ovmf)";
    const Bytes original{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const Bytes peim =
        File(kNew, EFI_FV_FILETYPE_PEIM,
             Concat({Section(EFI_SECTION_RAW, Bytes(32, 0)), Section(EFI_SECTION_PE32, PeImage(plus, 0))}));
    try {
      (void)image::InsertFiles(original, {peim}, false, nullptr);
      ADD_FAILURE() << name << ": not refused";
    } catch (const image::ImageError &error) {
      EXPECT_NE(std::string(error.what()).find(std::string("runs ") + runs + " images"), std::string::npos)
          << name << ": " << error.what();
    }
  }
}

// A PE image of 5 data directories has no relocation directory (the sixth):
// nothing is patched but ImageBase.
TEST(FirmwareImage, RebaseOfAnImageWithoutARelocationDirectory) {
  for (const bool plus : {false, true}) {
    Bytes pe = PeImage(plus, 0x10000);
    PutAt<uint32_t>(pe, 0x40 + 4 + 20 + (plus ? 108 : 92), 5);
    EXPECT_EQ(image::RebasePe(pe.data(), pe.size(), 0x830040), 0u) << plus;
    EXPECT_EQ(plus ? GetAt<uint64_t>(pe, 0x180) : GetAt<uint32_t>(pe, 0x180), 0x10000u + 0x190) << plus;
  }
}

// Volumes whose bytes would mislead an insert: refused where they are read.
TEST(FirmwareImage, RefusesVolumesAnInsertWouldBreak) {
  Bytes overlapping = DxeVolume(0x400);
  PutAt<UINT16>(overlapping, offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength), 0x70);
  PutAt<UINT16>(overlapping, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum), 0);
  PutAt<UINT16>(overlapping, offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum),
                static_cast<UINT16>(-fv::Sum16(overlapping.data(), 0x70)));
  Bytes unerased = DxeVolume(0x400);
  unerased[0xA0] = 0x00;  // where the driver goes, past the first all-0xFF header at 0x88
  const Bytes largeInFfs2 =
      Volume(kDxeVolume, 0x400,
             {File(kDxeCore, EFI_FV_FILETYPE_DXE_CORE, Ui("Dxe")),
              LargeFile(Guid(9), EFI_FV_FILETYPE_FREEFORM, Section(EFI_SECTION_RAW, Bytes(8, 0)))});
  Bytes pei = PeiVolume(0x800);
  Bytes growInto = CompressedImage();
  growInto[kFirstFile + 315 + 1] = 0x00;  // where the compressed file grows to
  const struct {
    const char *what;
    Bytes image;
    const char *says;
  } cases[] = {
      {"a header running into its extended header", overlapping,
       "the volume header's 112 bytes run into its extended header at 0x48"},
      {"free space not erased", unerased, "the free space at 0xA0 is not erased (0x0)"},
      {"a large file in an FFS2 volume", largeInFfs2, "has the large-file attribute, which the volume's file system"},
      {"a compressed file growing over bytes not erased", growInto, "the free space at 0x19C is not erased"},
  };
  for (const auto &each : cases) {
    try {
      (void)image::InsertFiles(each.image, {Driver(kNew)}, false, nullptr);
      ADD_FAILURE() << each.what << ": not refused";
    } catch (const image::ImageError &error) {
      EXPECT_NE(std::string(error.what()).find(each.says), std::string::npos) << each.what << ": " << error.what();
    }
  }
}

// Memory bounded by what the data needs, whatever a header claims.
TEST(FirmwareImage, BoundsWhatTheLzmaHeaderClaims) {
  Bytes huge = CompressedImage();
  PutAt<uint32_t>(huge, kStreamOffset + 1, 0xF0000000u);  // a 3.75 GiB dictionary
  Reseal(huge, kFirstFile);
  const image::ImageLayout layout = image::ReadImage(huge);
  ASSERT_EQ(layout.compressed.size(), 1u);
  EXPECT_EQ(layout.compressed[0].properties.dictionarySize, 0xF0000000u);
  EXPECT_TRUE(Holds(FilesOf(image::InsertFiles(huge, {Driver(kNew)}, false, nullptr), kDxeVolume), kNew));
  Bytes big = CompressedImage();
  PutAt<uint64_t>(big, kStreamOffset + image::kLzmaSizeOffset, (uint64_t{64} << 20) + 1);
  Reseal(big, kFirstFile);
  try {
    (void)image::ReadImage(big);
    ADD_FAILURE() << "a 64 MiB + 1 section not refused";
  } catch (const image::ImageError &error) {
    EXPECT_NE(std::string(error.what())
                  .find("the section at 0x78: the LZMA section does not decompress: the LZMA "
                        "header gives 67108865 bytes, more than the 64 MiB a section may hold"),
              std::string::npos)
        << error.what();
  }
}

// list shows the pad file a --replace leaves, and each volume's free bytes.
TEST(FirmwareImageTool, ListShowsPadFilesAndFreeBytesAndTheVersion) {
  const Bytes once = image::InsertFiles(BareImage(), {Driver(kNew, 64)}, false, nullptr);
  const std::string in = Write("replaced.fd", image::InsertFiles(once, {Driver(kNew, 128)}, true, nullptr));
  std::string out;
  std::string err;
  ASSERT_EQ(RunTool("list " + in, &out, &err), 0) << err;
  EXPECT_NE(out.find("  file 00000000-0000-0000-0000-000000000000 pad - " + std::to_string(Driver(kNew, 64).size()) +
                     " bytes\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("volume 000000A1-1111-2222-3344-5566778899AA at 0x800, 0x400 bytes, "), std::string::npos) << out;
  ASSERT_EQ(RunTool("--version", &out, &err), 0) << err;
  EXPECT_EQ(out, std::string("firmware-image ") + TOOLS_VERSION + "\n");
  const std::string errPath = in + ".err";
  const int full = std::system(  // NOLINT(cert-env33-c)
      (std::string("'") + FIRMWARE_IMAGE_TOOL + "' list " + in + " >/dev/full 2>" + errPath).c_str());
  EXPECT_EQ(WIFEXITED(full) ? WEXITSTATUS(full) : -1, 2);
  std::ifstream errIn(errPath);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(errIn), std::istreambuf_iterator<char>()),
            "firmware-image: cannot write to standard output\n");
  (void)std::remove(errPath.c_str());
}

// The tool's own refusals of what it is handed: one line, naming the path.
TEST(FirmwareImageTool, SaysWhatIsWrongWithWhatItIsHanded) {
  const std::string image = Write("good.fd", BareImage());
  const std::string text =
      Write("text.ffs", Bytes{'a', ' ', 'F', 'F', 'S', ' ', 'f', 'i', 'l', 'e', ' ', 'n', 'o', 't', ' ',
                              'a', 't', ' ', 'a', 'l', 'l', ',', ' ', 'a', ' ', 't', 'e', 'x', 't', '\n'});
  const std::string empty = Write("empty.ffs", {});
  const Bytes bare = BareImage();
  const std::string cut = Write("cut.fd", Bytes(bare.begin(), bare.begin() + 0x700));
  const std::string outPath = ::testing::TempDir() + "firmware-image-" + std::to_string(getpid()) + "-said.fd";
  const struct {
    std::string arguments;
    std::string says;
  } cases[] = {
      {"list " + ::testing::TempDir(), ": a directory, not a firmware image"},
      {"list " + cut, cut + ": the volume at 0x0 is cut short: its header gives 0x800 bytes, 0x700 are there"},
      {"insert " + image + " -o " + outPath + " " + text, text + ": not an FFS file"},
      {"insert " + image + " -o " + outPath + " " + empty, empty + ": not an FFS file: it is empty"},
      {"insert " + image + " -o /dev/null " + Write("d.ffs", Driver(kNew)), "/dev/null: "},
      {"insert " + image + " " + Write("d.ffs", Driver(kNew)), "--output is required"},
  };
  for (const auto &each : cases) {
    std::string out;
    std::string err;
    EXPECT_EQ(RunTool(each.arguments, &out, &err), 2) << each.arguments << ": " << err;
    EXPECT_NE(err.find(each.says), std::string::npos) << each.arguments << ": " << err;
    EXPECT_EQ(err.find("0x2"), std::string::npos) << "no size read from text: " << err;
    EXPECT_FALSE(std::ifstream(outPath)) << each.arguments;
  }
}

// Each refusal names the one file it is about, once: the image for what is
// wrong with the image or with what would go into it, the FFS file for what
// is wrong with that file's own bytes.
TEST(FirmwareImageTool, NamesTheFileTheErrorIsAbout) {
  const std::string image = Write("named.fd", BareImage());
  const std::string empty = Write("named-empty.ffs", {});
  const std::string driver = Write("named-driver.ffs", Driver(kNew));
  const std::string outPath = ::testing::TempDir() + "firmware-image-" + std::to_string(getpid()) + "-named-out.fd";
  const struct {
    std::string arguments;
    std::string line;
  } cases[] = {
      {"insert " + image + " -o " + outPath + " " + empty,
       "firmware-image: " + empty + ": not an FFS file: it is empty\n"},
      {"insert " + image + " -o " + outPath + " " + driver + " " + driver,
       "firmware-image: " + image + ": file " + image::GuidText(kNew) + " is given twice\n"},
      {"list " + empty, "firmware-image: " + empty + ": not a firmware image: no firmware volume in it\n"},
  };
  for (const auto &each : cases) {
    std::string out;
    std::string err;
    EXPECT_EQ(RunTool(each.arguments, &out, &err), 2) << each.arguments;
    EXPECT_EQ(err, each.line) << each.arguments;
    EXPECT_FALSE(std::ifstream(outPath)) << each.arguments;
  }
}

// OUT through the shared writer: an existing OUT keeps its mode; a device
// node is refused and left as it was.
TEST(FirmwareImageTool, KeepsOutsModeAndRefusesADeviceNode) {
  const std::string image = Write("mode.fd", BareImage());
  const std::string driver = Write("mode.ffs", Driver(kNew));
  const std::string outPath = Write("mode-out.fd", {1, 2, 3});
  ASSERT_EQ(chmod(outPath.c_str(), 0640), 0);
  std::string out;
  std::string err;
  ASSERT_EQ(RunTool("insert " + image + " -o " + outPath + " " + driver, &out, &err), 0) << err;
  struct stat status {};
  ASSERT_EQ(stat(outPath.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_GT(status.st_size, 3);
  (void)std::remove(outPath.c_str());
  EXPECT_EQ(RunTool("insert " + image + " -o /dev/null " + driver, &out, &err), 2);
  EXPECT_NE(err.find("firmware-image: /dev/null: "), std::string::npos) << err;
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode)) << "/dev/null is still a device node";
}

}  // namespace
