// The FFS file and firmware volume make-ffs writes, read back field by field
// against the layouts of PI 1.8, vol. 3, and the program run as the build
// runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "driver/VariableMtrrDriver.h"
#include "firmware/PciEnumerationCompleteProtocol.h"
#include "firmware/PeiPermanentMemoryPpi.h"
#include "publisher/BoardMap.h"
#include "publisher/pei/VariableMtrrPublisherPei.h"
#include "tools/ffs/FfsWriter.h"

namespace {

// The GUID the driver's own header defines, so the tests and the file name expected from the tool
// cannot drift apart.
constexpr EFI_GUID kName = VARIABLE_MTRR_DRIVER_FILE_GUID;
constexpr const char *kUiName = "VariableMtrrDriver";

// Copies a structure out of the bytes. memcpy is used because an offset in a file need not suit
// T's alignment; T must be trivially copyable.
template <typename T>
T At(const std::vector<uint8_t> &bytes, size_t offset) {
  // A read that ends exactly at the last byte is allowed. One byte further throws, which
  // GoogleTest reports as a failed test instead of reading outside the vector.
  if (offset + sizeof(T) > bytes.size()) {
    throw std::out_of_range("read past the end");
  }
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// Comparing raw bytes is enough, since an EFI_GUID is 16 bytes with no padding between its fields.
bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Distinct bytes, so that a shifted or truncated copy shows.
std::vector<uint8_t> FakeImage(size_t size) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; i++) {
    // i * 7 alone repeats every 256 bytes; i / 251 breaks that period. Byte 0 is 1, while byte 256
    // is 1792 + 1 + 1 = 1794, which is 2 after the cast. The result depends on i alone, so a
    // longer image starts with the bytes of a shorter one.
    image[i] = static_cast<uint8_t>(i * 7 + i / 251 + 1);
  }
  return image;
}

// FakeImage's bytes under the PE headers make-ffs reads: by default those
// of a PE32+ x86-64 EFI boot-service driver, its base relocations kept.
struct PeShape {
  // The tests fill this structure by position, as in {0x14C, 0x10B, 11, 0x22}, so the order of the
  // fields matters. 0x8664 is x86-64; the cases below also use 0x14C for IA-32 and 0xAA64 for
  // ARM64.
  uint16_t machine = 0x8664;
  uint16_t magic = 0x20B;  // PE32+; 0x10B PE32
  uint16_t subsystem = 11;
  uint16_t characteristics = 0x22;  // executable, large addresses; 0x01 would be "relocations stripped"
};
// size must reach past the last header field written: 200 bytes for PE32+ (88 + 108 + 4), 184 for
// PE32. Nothing here checks it.
std::vector<uint8_t> FakePeImage(size_t size, const PeShape &shape = {}) {
  std::vector<uint8_t> image = FakeImage(size);
  // PE fields are little-endian, so the low byte goes first whatever the host's order.
  const auto put16 = [&](size_t at, uint16_t value) {
    image[at] = static_cast<uint8_t>(value);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  // Stored low byte first, this is 4D 5A, the letters MZ.
  put16(0, 0x5A4D);
  // The four bytes at 0x3C give the offset of the PE signature. All are cleared first, as
  // FakeImage's pattern in the upper three would turn 0x40 into an offset far outside the image.
  std::memset(image.data() + 0x3C, 0, 4);
  image[0x3C] = 0x40;
  std::memcpy(image.data() + 0x40, "PE\0\0", 4);
  // The COFF header follows the four signature bytes at 0x40. Machine is its first field and
  // Characteristics, at 18, the last of its 20 bytes.
  put16(0x44, shape.machine);
  put16(0x44 + 18, shape.characteristics);
  const size_t optional = 0x44 + 20;
  put16(optional, shape.magic);
  // Subsystem lies at 68 in both formats: PE32+ drops the 4-byte BaseOfData but widens ImageBase
  // by 4.
  put16(optional + 68, shape.subsystem);
  // The count of data directories does move, because PE32+ has wider stack and heap sizes before
  // it: 108 there, 92 in PE32.
  std::memset(image.data() + optional + (shape.magic == 0x20B ? 108 : 92), 0, 4);  // no data directories
  return image;
}

// Each character becomes one 16-bit unit, low byte first, then a zero unit ends the string. This
// holds for ASCII only. "VariableMtrrDriver", 18 characters, gives 38 bytes.
std::vector<uint8_t> Ucs2(const std::string &text) {
  std::vector<uint8_t> out;
  for (const char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  out.insert(out.end(), {0, 0});
  return out;
}

// A section as read back: body leaves out the 4-byte header and any padding after the section, so
// it can be compared directly with what went in.
struct Section {
  EFI_SECTION_TYPE type;
  std::vector<uint8_t> body;
};

// The sections of an FFS file's data, each where 4-byte alignment puts it;
// the bytes skipped to reach one must be zero, and the last must end the file.
std::vector<Section> ReadSections(const std::vector<uint8_t> &file) {
  std::vector<Section> sections;
  // Offsets count from the start of the file. As the file header is 24 bytes, a multiple of 4,
  // aligning from there or from the start of the data gives the same places.
  size_t offset = sizeof(EFI_FFS_FILE_HEADER);
  while (offset < file.size()) {
    const auto header = At<EFI_COMMON_SECTION_HEADER>(file, offset);
    const uint32_t size = fv::Size24(header.Size);
    EXPECT_GE(size, sizeof(header)) << "section at " << offset;
    // A size below the header's own would leave the offset standing still or send the copy below
    // backwards, so the walk ends here with a failure recorded.
    if (size < sizeof(header) || offset + size > file.size()) {
      ADD_FAILURE() << "section at " << offset << " of " << size << " bytes runs past the file";
      break;
    }
    sections.push_back({header.Type, {file.data() + offset + sizeof(header), file.data() + offset + size}});
    // Rounds the section's end up to the next multiple of 4. The first section of a driver file
    // starts at 24 and takes 6 bytes, so it ends at 30, the next begins at 32, and bytes 30 and 31
    // must be zero.
    const size_t next = (offset + size + FFS_SECTION_ALIGNMENT - 1) / FFS_SECTION_ALIGNMENT * FFS_SECTION_ALIGNMENT;
    for (size_t pad = offset + size; pad < next && pad < file.size(); pad++) {
      EXPECT_EQ(file[pad], 0) << "padding at " << pad;
    }
    // Either another section follows, or this one ends exactly at the end of the file; trailing
    // padding after the last section is a failure.
    EXPECT_TRUE(next < file.size() || offset + size == file.size()) << "the file ends inside a section's padding";
    offset = next;
  }
  return sections;
}

// Image sizes that put the UI section at each alignment, and volumes of one
// and of two blocks.
class DriverFileTest : public ::testing::TestWithParam<size_t> {};

TEST_P(DriverFileTest, HeaderHoldsEveryFieldThePiLayoutGives) {
  const std::vector<uint8_t> file = fv::DriverFile(kName, FakeImage(GetParam()), kUiName);
  // Reads the header back through the PI structure, so a field written at the wrong offset shows
  // up as a wrong value.
  const auto header = At<EFI_FFS_FILE_HEADER>(file, 0);
  EXPECT_TRUE(SameGuid(header.Name, kName));
  EXPECT_EQ(header.Type, EFI_FV_FILETYPE_DRIVER);
  // Equality, not a test of one bit: any other attribute set in the file would fail too.
  EXPECT_EQ(header.Attributes, FFS_ATTRIB_CHECKSUM) << "no large file, no data alignment, a data checksum";
  EXPECT_EQ(fv::Size24(header.Size), file.size());
  // Erase polarity 1: header construction, header valid and data valid, stored inverted.
  EXPECT_EQ(header.State, 0xF8);

  // The header sums to zero with State and Checksum.File taken as zero.
  EFI_FFS_FILE_HEADER zeroed = header;
  // Zeroed in a copy, because these two fields are left out of the header checksum; the copy still
  // holds Checksum.Header, which brings the sum to zero.
  zeroed.State = 0;
  zeroed.IntegrityCheck.Checksum.File = 0;
  EXPECT_EQ(fv::Sum8(reinterpret_cast<const uint8_t *>(&zeroed), sizeof(zeroed)), 0);
  // The data and Checksum.File sum to zero.
  const uint8_t dataSum = fv::Sum8(file.data() + sizeof(header), file.size() - sizeof(header));
  // The cast matters: two uint8_t values add up as int, so 0x90 + 0x70 would be 0x100 and not 0.
  // Checksums work modulo 256.
  EXPECT_EQ(static_cast<uint8_t>(dataSum + header.IntegrityCheck.Checksum.File), 0);
}

TEST_P(DriverFileTest, SectionsAreDepexTrueThenTheImageThenTheName) {
  const std::vector<uint8_t> image = FakeImage(GetParam());
  const std::vector<Section> sections = ReadSections(fv::DriverFile(kName, image, kUiName));
  // An assertion, since the lines below index the vector and a missing section would put them out
  // of bounds.
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].type, EFI_SECTION_DXE_DEPEX);
  // The dependency is always met: push true, end. This makes the section 6 bytes long with its
  // header.
  EXPECT_EQ(sections[0].body, (std::vector<uint8_t>{EFI_DEP_TRUE, EFI_DEP_END}));
  EXPECT_EQ(sections[1].type, EFI_SECTION_PE32);
  EXPECT_EQ(sections[1].body, image);
  EXPECT_EQ(sections[2].type, EFI_SECTION_USER_INTERFACE);
  EXPECT_EQ(sections[2].body, Ucs2(kUiName));
}

// The file for a firmware image: the same but for a dependency on the protocol.
TEST_P(DriverFileTest, DriverFileAfterDependsOnTheProtocol) {
  const std::vector<uint8_t> image = FakeImage(GetParam());
  constexpr EFI_GUID kProtocol = EFI_PCI_ENUMERATION_COMPLETE_GUID;
  const std::vector<Section> sections = ReadSections(fv::DriverFileAfter(kName, image, kUiName, kProtocol));
  const std::vector<Section> plain = ReadSections(fv::DriverFile(kName, image, kUiName));
  ASSERT_EQ(sections.size(), 3u);
  // The expression expected is one push opcode, the 16 bytes of the GUID as they lie in memory,
  // and the end opcode: 18 bytes in place of the plain file's 2.
  std::vector<uint8_t> depex{EFI_DEP_PUSH};
  const auto *guid = reinterpret_cast<const uint8_t *>(&kProtocol);
  depex.insert(depex.end(), guid, guid + sizeof(kProtocol));
  depex.push_back(EFI_DEP_END);
  EXPECT_EQ(sections[0].type, EFI_SECTION_DXE_DEPEX);
  EXPECT_EQ(sections[0].body, depex);
  // The image and the name must match those of the plain file, although the longer dependency
  // section moves them to other offsets.
  for (size_t i = 1; i < 3; i++) {
    EXPECT_EQ(sections[i].type, plain[i].type);
    EXPECT_EQ(sections[i].body, plain[i].body);
  }
}

TEST_P(DriverFileTest, VolumeHeaderHoldsEveryFieldThePiLayoutGives) {
  const std::vector<uint8_t> file = fv::DriverFile(kName, FakeImage(GetParam()), kUiName);
  const std::vector<uint8_t> volume = fv::FirmwareVolume(file);
  const auto header = At<EFI_FIRMWARE_VOLUME_HEADER>(volume, 0);
  for (const UINT8 byte : header.ZeroVector) {
    EXPECT_EQ(byte, 0);
  }
  EXPECT_TRUE(SameGuid(header.FileSystemGuid, EFI_FIRMWARE_FILE_SYSTEM2_GUID));
  EXPECT_EQ(header.FvLength, volume.size());
  // Together with the next line this fixes the length: a whole number of blocks, and the smallest
  // that will do, since with one block less the header and the file would no longer fit.
  EXPECT_EQ(header.FvLength % fv::kBlockSize, 0u);
  EXPECT_LT(header.FvLength - fv::kBlockSize, fv::kVolumeHeaderLength + file.size()) << "no block left empty";
  // As a little-endian number, 0x4856465F is the bytes 5F 46 56 48, that is "_FVH" in the file.
  EXPECT_EQ(header.Signature, 0x4856465Fu) << "_FVH";
  EXPECT_EQ(header.Attributes, 0x00030C07u)
      << "read disabled and enabled capabilities, read status, memory mapped, erase polarity, 8-byte alignment";
  // The structure, with the one block map entry it declares, takes 64 bytes, and the terminating
  // entry adds 8.
  EXPECT_EQ(header.HeaderLength, 72) << "the header, one block map entry and the terminating one";
  // The volume's header sums to zero in 16-bit units, where the file's header uses bytes.
  // HeaderLength sets how much is summed, so the terminating entry is included.
  EXPECT_EQ(fv::Sum16(volume.data(), header.HeaderLength), 0) << "header checksum";
  EXPECT_EQ(header.ExtHeaderOffset, 0) << "no extended header";
  EXPECT_EQ(header.Reserved[0], 0);
  EXPECT_EQ(header.Revision, EFI_FVH_REVISION);
  EXPECT_EQ(header.BlockMap[0].NumBlocks, header.FvLength / fv::kBlockSize);
  EXPECT_EQ(header.BlockMap[0].Length, fv::kBlockSize);
  // The terminating entry lies just past the structure, whose BlockMap has room for one entry
  // only, so it is read by offset.
  const auto end = At<EFI_FV_BLOCK_MAP_ENTRY>(volume, sizeof(EFI_FIRMWARE_VOLUME_HEADER));
  EXPECT_EQ(end.NumBlocks, 0u);
  EXPECT_EQ(end.Length, 0u);
}

TEST_P(DriverFileTest, VolumeHoldsTheFileAlignedThenErasedSpace) {
  const std::vector<uint8_t> file = fv::DriverFile(kName, FakeImage(GetParam()), kUiName);
  const std::vector<uint8_t> volume = fv::FirmwareVolume(file);
  // The file begins right after the header, at the length the header itself states: 72, already a
  // multiple of 8.
  const size_t start = At<EFI_FIRMWARE_VOLUME_HEADER>(volume, 0).HeaderLength;
  EXPECT_EQ(start % FFS_FILE_ALIGNMENT, 0u);
  // Has to hold before the next line forms iterators from these offsets.
  ASSERT_LE(start + file.size(), volume.size());
  EXPECT_EQ(std::vector<uint8_t>(volume.begin() + start, volume.begin() + start + file.size()), file);
  for (size_t offset = start + file.size(); offset < volume.size(); offset++) {
    // With erase polarity 1, erased space reads as all ones. The assertion stops at the first
    // wrong byte rather than reporting every one that follows.
    ASSERT_EQ(volume[offset], 0xFF) << "free space at " << offset;
  }
}

// 1536 to 1539 cover the four remainders modulo 4. At 3944 the file takes 24 + 8 + 3948 + 42 =
// 4022 bytes, and 4094 with the volume's 72-byte header; at 3945 two bytes of data and padding
// push... the name starts 4 bytes later and the sum is 4098, so the pair lies on the two sides of
// 4096.
INSTANTIATE_TEST_SUITE_P(ImageSizes, DriverFileTest, ::testing::Values(1, 1536, 1537, 1538, 1539, 3944, 3945, 100000),
                         [](const auto &info) { return "Image" + std::to_string(info.param) + "Bytes"; });

constexpr EFI_GUID kPeimName = VARIABLE_MTRR_PUBLISHER_PEI_FILE_GUID;
constexpr EFI_GUID kMemoryPpi = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;

// The offset of the first section of type in an FFS file's data, after its header.
size_t SectionBodyOffset(const std::vector<uint8_t> &file, EFI_SECTION_TYPE type) {
  // The loop header has no step, because the advance depends on the size read from the section. It
  // uses the same rounding as ReadSections but checks nothing, so it suits files that ReadSections
  // has already accepted.
  for (size_t offset = sizeof(EFI_FFS_FILE_HEADER); offset < file.size();) {
    const auto header = At<EFI_COMMON_SECTION_HEADER>(file, offset);
    if (header.Type == type) {
      return offset + sizeof(header);
    }
    offset =
        (offset + fv::Size24(header.Size) + FFS_SECTION_ALIGNMENT - 1) / FFS_SECTION_ALIGNMENT * FFS_SECTION_ALIGNMENT;
  }
  // 0 means not found. It cannot be mistaken for a body, as the first one possible starts at 28,
  // after the file's header and the section's.
  return 0;
}

// The PEIM's file: type PEIM, PEI_DEPEX pushing the PPI it waits for, RAW
// padded so that the image's bytes start 64-aligned, the image, the name.
TEST(PeimFile, SectionsAreDepexOnThePpiThenRawImageAndName) {
  // An odd size, so that the name after the image needs padding as well.
  const std::vector<uint8_t> image = FakeImage(1537);
  // The sizes cover an empty RAW body, both sides of a 64-byte step and a length of several steps.
  // With 0 bytes, the dependency section ends at 46 and is padded to 48, so the RAW body starts at
  // 52. The image's section header then has to start at 60 for the image to land on 64, and the
  // RAW section must fill that gap.
  for (const size_t rawSize : {size_t{0}, size_t{1}, size_t{40}, size_t{63}, size_t{64}, size_t{784}}) {
    const std::vector<uint8_t> raw = FakeImage(rawSize);
    const std::vector<uint8_t> file = fv::PeimFile(kPeimName, image, "VariableMtrrPublisherPei", kMemoryPpi, raw);
    const auto header = At<EFI_FFS_FILE_HEADER>(file, 0);
    EXPECT_TRUE(SameGuid(header.Name, kPeimName));
    EXPECT_EQ(header.Type, EFI_FV_FILETYPE_PEIM);
    EXPECT_EQ(fv::Size24(header.Size), file.size());
    const uint8_t dataSum = fv::Sum8(file.data() + sizeof(header), file.size() - sizeof(header));
    EXPECT_EQ(static_cast<uint8_t>(dataSum + header.IntegrityCheck.Checksum.File), 0);

    const std::vector<Section> sections = ReadSections(file);
    ASSERT_EQ(sections.size(), 4u) << rawSize;
    std::vector<uint8_t> depex{EFI_DEP_PUSH};
    depex.insert(depex.end(), reinterpret_cast<const uint8_t *>(&kMemoryPpi),
                 reinterpret_cast<const uint8_t *>(&kMemoryPpi) + sizeof(kMemoryPpi));
    depex.push_back(EFI_DEP_END);
    EXPECT_EQ(sections[0].type, EFI_SECTION_PEI_DEPEX);
    EXPECT_EQ(sections[0].body, depex);
    EXPECT_EQ(sections[1].type, EFI_SECTION_RAW);
    ASSERT_GE(sections[1].body.size(), raw.size());
    // Padding may be added only up to the next aligned position, so it is always less than one
    // full step.
    EXPECT_LT(sections[1].body.size(), raw.size() + fv::kPeimImageAlignment);
    EXPECT_EQ(std::vector<uint8_t>(sections[1].body.begin(), sections[1].body.begin() + raw.size()), raw);
    // The padding belongs to the RAW body itself, where ReadSections does not look, so it is
    // checked for zeros here.
    for (size_t i = raw.size(); i < sections[1].body.size(); i++) {
      EXPECT_EQ(sections[1].body[i], 0) << "padding at " << i;
    }
    EXPECT_EQ(sections[2].type, EFI_SECTION_PE32);
    EXPECT_EQ(sections[2].body, image);
    // Measured from the start of the file, not from the start of its data.
    EXPECT_EQ(SectionBodyOffset(file, EFI_SECTION_PE32) % fv::kPeimImageAlignment, 0u) << rawSize;
    EXPECT_EQ(sections[3].type, EFI_SECTION_USER_INTERFACE);
    EXPECT_EQ(sections[3].body, Ucs2("VariableMtrrPublisherPei"));
  }
}

// Two separate builds from equal inputs must agree byte for byte, which rules out a time stamp or
// uninitialised padding in the output.
TEST(DriverFile, SameInputsGiveTheSameBytes) {
  const std::vector<uint8_t> image = FakeImage(1536);
  EXPECT_EQ(fv::FirmwareVolume(fv::DriverFile(kName, image, kUiName)),
            fv::FirmwareVolume(fv::DriverFile(kName, image, kUiName)));
}

TEST(DriverFile, RefusesWhatTheLayoutCannotHold) {
  // A section's 24-bit size counts its 4-byte header.
  EXPECT_THROW((void)fv::DriverFile(kName, FakeImage(FFS_MAX_SIZE_24 - 3), kUiName), std::invalid_argument);
  // The image's section takes FFS_MAX_SIZE_24 - 36 bytes, which is within the bound. The file's
  // 24-byte header, 8 bytes of dependency and 42 of name then bring the total to at least 38 over
  // it.
  EXPECT_THROW((void)fv::DriverFile(kName, FakeImage(FFS_MAX_SIZE_24 - 40), kUiName), std::invalid_argument)
      << "the sections fit, the file does not";
  // A name may hold neither a control character nor, in the next line, a byte outside ASCII, here
  // the two UTF-8 bytes of one letter.
  EXPECT_THROW((void)fv::DriverFile(kName, FakeImage(16), "Driver\x01"), std::invalid_argument);
  EXPECT_THROW((void)fv::DriverFile(kName, FakeImage(16), "Tr\xC3\xA4iber"), std::invalid_argument);
}

TEST(DriverFile, TakesASectionUpToTheLargestTwentyFourBitSize) {
  // Size counts the 4-byte header; 0xFFFFFF would announce the extended
  // header, so 0xFFFFFE in all is the bound and a byte more is refused.
  const std::vector<uint8_t> largest = fv::Section(EFI_SECTION_PE32, FakeImage(0xFFFFFE - 4));
  ASSERT_EQ(largest.size(), 0xFFFFFEu);
  EXPECT_EQ(fv::Size24(reinterpret_cast<const EFI_COMMON_SECTION_HEADER *>(largest.data())->Size), 0xFFFFFEu);
  // The size fills the first three bytes of the header, so the type is the fourth.
  EXPECT_EQ(largest[3], EFI_SECTION_PE32);
  EXPECT_THROW((void)fv::Section(EFI_SECTION_PE32, FakeImage(0xFFFFFF - 4)), std::invalid_argument);
}

// The program, run as the build runs it.
std::string Temp(const std::string &name) {
  // The process id keeps test processes that run side by side apart. Within one process the same
  // name gives the same path, and the tests rely on this when they call Temp again instead of
  // keeping the result.
  return ::testing::TempDir() + "make-ffs-test-" + std::to_string(getpid()) + "-" + name;
}

// A file that cannot be opened gives an empty vector, which is how the tests below see that
// nothing was written.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the program through the shell and returns its exit status, or -1 if it did not exit
// normally. Standard output is thrown away; standard error goes to err if the caller gives one.
// The arguments are not quoted here, so the shell splits them at spaces.
int RunMakeFfs(const std::string &arguments, std::string *err = nullptr) {
  const std::string errPath = Temp("err");
  const std::string command = std::string("'") + MAKE_FFS_TOOL + "' " + arguments + " >/dev/null 2>'" + errPath + "'";
  const int raw = std::system(command.c_str());  // NOLINT(cert-env33-c)
  if (err != nullptr) {
    const std::vector<uint8_t> text = ReadFile(errPath);
    err->assign(text.begin(), text.end());
  }
  (void)std::remove(errPath.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Gives each test a fresh, valid driver image on disk, since most command lines need one, and
// clears the common outputs afterwards. Files a test makes under other names are its own to
// remove.
class MakeFfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream is a temporary and is closed at the end of this statement, so the image is
    // complete before any program reads it.
    std::ofstream(imagePath_, std::ios::binary)
        .write(reinterpret_cast<const char *>(image_.data()), static_cast<std::streamsize>(image_.size()));
  }
  void TearDown() override {
    // A test need not have written all of these; the result of remove is ignored.
    for (const std::string &path : {imagePath_, Temp("a.ffs"), Temp("a.fv"), Temp("b.fv")}) {
      (void)std::remove(path.c_str());
    }
  }

  const std::vector<uint8_t> image_ = FakePeImage(1536);
  const std::string imagePath_ = Temp("image.efi");
};

TEST_F(MakeFfsTest, WritesTheDriverFileUnderItsNameAndTheVolume) {
  ASSERT_EQ(RunMakeFfs(imagePath_ + " --ffs " + Temp("a.ffs") + " --fv " + Temp("a.fv")), 0);
  // The expected bytes come from the library, whose layout the tests above check field by field.
  // What is tested here is the program's part: the GUID and name it chooses, and that the volume
  // holds the same file.
  const std::vector<uint8_t> file = fv::DriverFile(kName, image_, "VariableMtrrDriver");
  EXPECT_EQ(ReadFile(Temp("a.ffs")), file);
  EXPECT_EQ(ReadFile(Temp("a.fv")), fv::FirmwareVolume(file));
}

TEST_F(MakeFfsTest, AfterPciEnumerationWritesTheFileForAFirmwareImage) {
  ASSERT_EQ(RunMakeFfs(imagePath_ + " --after-pci-enumeration --ffs " + Temp("a.ffs")), 0);
  constexpr EFI_GUID kPci = EFI_PCI_ENUMERATION_COMPLETE_GUID;
  // The option must change the dependency alone, to the PCI enumeration protocol; GUID and name
  // stay the driver's.
  EXPECT_EQ(ReadFile(Temp("a.ffs")), fv::DriverFileAfter(kName, image_, "VariableMtrrDriver", kPci));
}

// --peim: the board's map text in the RAW section as the PEIM reads it.
TEST_F(MakeFfsTest, PeimCarriesTheBoardsMapEncoded) {
  // The higher region is listed first on purpose: the regions must come out in the map's order,
  // not sorted by address. The comment after # must be skipped.
  std::ofstream(Temp("board.map")) << "phys-bits 40\n0xE000000000 128G UC  # window\n0xC0000000 16M WC\n";
  ASSERT_EQ(RunMakeFfs("--peim " + imagePath_ + " --board " + Temp("board.map") + " --ffs " + Temp("a.ffs")), 0);
  const std::vector<Section> sections = ReadSections(ReadFile(Temp("a.ffs")));
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[2].body, image_);
  ASSERT_EQ(sections[1].type, EFI_SECTION_RAW);
  const std::vector<uint8_t> &raw = sections[1].body;
  // At least, not exactly, because a PEIM's RAW section can end in alignment padding. RegionCount,
  // not the section's length, tells how many regions there are.
  ASSERT_GE(raw.size(), sizeof(VARIABLE_MTRR_BOARD_MAP_HEADER) + 2 * sizeof(VARIABLE_MTRR_BOARD_REGION));
  const auto header = At<VARIABLE_MTRR_BOARD_MAP_HEADER>(raw, 0);
  EXPECT_EQ(header.Signature, VARIABLE_MTRR_BOARD_MAP_SIGNATURE);
  EXPECT_EQ(header.RegionCount, 2u);
  EXPECT_EQ(header.PhysAddressBits, 40u);
  EXPECT_EQ(header.HoldsForWidths, BoardMapWidthBit(40)) << "no holds-for-phys-bits line: its own width alone";
  EXPECT_EQ(header.ReserveRanges, VARIABLE_MTRR_BOARD_MAP_DEFAULT_RESERVE_RANGES) << "no reserve-ranges line";
  // The regions follow the header directly, one after the other.
  const auto window = At<VARIABLE_MTRR_BOARD_REGION>(raw, sizeof(header));
  const auto frameBuffer = At<VARIABLE_MTRR_BOARD_REGION>(raw, sizeof(header) + sizeof(window));
  EXPECT_EQ(window.Base, 0xE000000000u);
  EXPECT_EQ(window.Length, 128ULL << 30);
  // 0 is the MTRR encoding of UC; the WC region below has 1.
  EXPECT_EQ(window.Type, 0u);
  EXPECT_EQ(frameBuffer.Base, 0xC0000000u);
  EXPECT_EQ(frameBuffer.Length, 16u << 20);
  EXPECT_EQ(frameBuffer.Type, 1u);
  (void)std::remove(Temp("board.map").c_str());
}

// A board's map may say the widths it holds for and the ranges to leave free.
TEST_F(MakeFfsTest, PeimCarriesTheBoardsWidthsAndReserve) {
  std::ofstream(Temp("board.map")) << "phys-bits 40\nreserve-ranges 3\nholds-for-phys-bits 36 41-43 39\n"
                                      "0xE000000000 128G UC\n";
  ASSERT_EQ(RunMakeFfs("--peim " + imagePath_ + " --board " + Temp("board.map") + " --ffs " + Temp("a.ffs")), 0);
  const std::vector<Section> sections = ReadSections(ReadFile(Temp("a.ffs")));
  ASSERT_EQ(sections.size(), 4u);
  const auto header = At<VARIABLE_MTRR_BOARD_MAP_HEADER>(sections[1].body, 0);
  // Ranges include both ends, so 41-43 gives three widths, and the order of the list does not
  // matter. The map's own 40 is added although the line leaves it out, making six bits in all.
  EXPECT_EQ(header.HoldsForWidths, BoardMapWidthBit(36) | BoardMapWidthBit(39) | BoardMapWidthBit(40) |
                                       BoardMapWidthBit(41) | BoardMapWidthBit(42) | BoardMapWidthBit(43));
  EXPECT_EQ(header.ReserveRanges, 3u);
  EXPECT_EQ(header.RegionCount, 1u);

  struct Case {
    const char *map;
    const char *says;
  };
  // Each map opens with a good phys-bits line, so only the line after it can be at fault. 31-40
  // starts below the lowest width, and 46-40 runs backwards; both get the same message.
  for (const Case &c : {Case{"phys-bits 40\nreserve-ranges 21\n", "expected 0 to 20 ranges"},
                        Case{"phys-bits 40\nholds-for-phys-bits 31-40\n", "expected widths from 32 to 52 bits"},
                        Case{"phys-bits 40\nholds-for-phys-bits 46-40\n", "expected widths from 32 to 52 bits"},
                        Case{"phys-bits 40\n0 4K UC\nreserve-ranges 1\n", "must come before the first region"},
                        Case{"phys-bits 40\nreserve-ranges 1\nreserve-ranges 2\n", "a second reserve-ranges line"}}) {
    std::ofstream(Temp("bad.map")) << c.map;
    std::string output;
    EXPECT_EQ(RunMakeFfs("--peim " + imagePath_ + " --board " + Temp("bad.map") + " --ffs " + Temp("b.ffs"), &output),
              2)
        << c.map;
    EXPECT_NE(output.find(c.says), std::string::npos) << c.map << "\n" << output;
  }
  (void)std::remove(Temp("board.map").c_str());
  (void)std::remove(Temp("bad.map").c_str());
}

TEST_F(MakeFfsTest, BadUseExitsTwoWithAReason) {
  struct Case {
    std::string arguments;
    std::string says;
  };
  // Each entry pairs a command line with a part of the message it must give. The two maps it names
  // are written after the table, which holds only their paths, but before the first run.
  const Case cases[] = {
      {imagePath_, "nothing to write"},
      // Broken volumes are the harness's (harness/fixtures/break-volume).
      {imagePath_ + " --break file-checksum --fv " + Temp("b.fv"), "--break"},
      {Temp("missing.efi") + " --fv " + Temp("b.fv"), "cannot read it"},
      {::testing::TempDir() + " --fv " + Temp("b.fv"), "a directory, not a PE image"},
      {"--peim " + imagePath_ + " --board " + ::testing::TempDir() + " --ffs " + Temp("a.ffs"),
       "a directory, not a map text"},
      {imagePath_ + " --fv /nonexistent-folder/a.fv", "cannot write it"},
      {imagePath_ + " --ffs /dev/null", "/dev/null: exists and is not a regular file"},
      {imagePath_ + " --after-pci-enumeration --fv " + Temp("b.fv"), "--after-pci-enumeration writes the driver's"},
      {"--peim " + imagePath_ + " --ffs " + Temp("a.ffs"), "give --board MAP"},
      {"--peim " + imagePath_ + " --board " + Temp("nowidth.map") + " --ffs " + Temp("a.ffs"),
       "needs a phys-bits line"},
      {"--peim " + imagePath_ + " --board " + Temp("bad.map") + " --ffs " + Temp("a.ffs"), "bad.map:2:"},
      {imagePath_ + " --board " + Temp("nowidth.map") + " --ffs " + Temp("a.ffs"), "--board goes with --peim"},
  };
  std::ofstream(Temp("nowidth.map")) << "0xE000000000 128G UC\n";
  // The unknown type stands on the second line, and the message expected above gives that line
  // number, as in bad.map:2:.
  std::ofstream(Temp("bad.map")) << "phys-bits 40\n0xE000000000 128G XX\n";
  for (const Case &each : cases) {
    std::string err;
    EXPECT_EQ(RunMakeFfs(each.arguments, &err), 2) << each.arguments;
    EXPECT_NE(err.find(each.says), std::string::npos) << each.arguments << ": " << err;
  }
  // One check after the loop covers the cases that name a.ffs, since nothing in the loop removes
  // the file.
  EXPECT_TRUE(ReadFile(Temp("a.ffs")).empty()) << "nothing written on bad use";
  (void)std::remove(Temp("nowidth.map").c_str());
  (void)std::remove(Temp("bad.map").c_str());
}

// make-ffs packs only what it says it packs: a driver image the DXE
// dispatcher loads, a PEIM image the PEI core runs; anything else is one
// line, exit 2, and nothing written.
TEST_F(MakeFfsTest, PacksOnlyADriverOrPeimImage) {
  struct Case {
    const char *what;
    std::vector<uint8_t> image;
    bool peim;
    // Doubles as the expected result: an empty text stands for exit 0 and a file written, any
    // other for exit 2 and this message.
    std::string says;  // empty: packed
  };
  const std::vector<uint8_t> elf = [] {
    std::vector<uint8_t> bytes = FakeImage(1536);
    // The literal is split because E is a hexadecimal digit: written as one, the escape would run
    // on into the letters.
    std::memcpy(bytes.data(),
                "\x7F"
                "ELF",
                4);
    return bytes;
  }();
  // The shapes are given as machine, magic, subsystem, characteristics. Most refused images differ
  // from an accepted one in a single respect: 0x23 is 0x22 with the "relocations stripped" bit
  // set, and subsystem 10 is an EFI application. The IA-32 image appears twice, refused as the
  // driver and packed as a PEIM.
  const Case cases[] = {
      {"an ELF file", elf, false, "not a PE image (no MZ header); the driver must be a PE32+ x86-64 EFI"},
      {"an empty file", {}, false, "an empty file; the driver must be"},
      {"an empty PEIM", {}, true, "an empty file; a PEIM must be"},
      {"a PE32 IA-32 image as the driver", FakePeImage(1536, {0x14C, 0x10B, 11, 0x22}), false,
       "a PE32 image for IA-32; the driver must be"},
      {"an application", FakePeImage(1536, {0x8664, 0x20B, 10, 0x22}), false,
       "its subsystem is 10, not an EFI boot-service driver's (11)"},
      {"relocations stripped", FakePeImage(1536, {0x8664, 0x20B, 11, 0x23}), false,
       "its base relocations are stripped"},
      {"an ARM64 PEIM", FakePeImage(1536, {0xAA64, 0x20B, 11, 0x22}), true,
       "a PE32+ image for another machine; a PEIM must be a PE32 or PE32+ image for IA-32 or x86-64"},
      {"an ELF PEIM", elf, true, "not a PE image"},
      {"the driver", FakePeImage(1536), false, ""},
      {"an IA-32 PEIM", FakePeImage(1536, {0x14C, 0x10B, 11, 0x22}), true, ""},
      {"an x86-64 PEIM", FakePeImage(1536), true, ""},
  };
  std::ofstream(Temp("board.map")) << "phys-bits 40\n0xE000000000 128G UC\n";
  for (const Case &each : cases) {
    // Written anew for each case, which truncates the image of the case before. An empty vector
    // leaves an empty file, as two of the cases need.
    std::ofstream(Temp("in.efi"), std::ios::binary)
        .write(reinterpret_cast<const char *>(each.image.data()), static_cast<std::streamsize>(each.image.size()));
    const std::string arguments =
        each.peim ? "--peim " + Temp("in.efi") + " --board " + Temp("board.map") + " --ffs " + Temp("a.ffs")
                  : Temp("in.efi") + " --ffs " + Temp("a.ffs");
    std::string err;
    EXPECT_EQ(RunMakeFfs(arguments, &err), each.says.empty() ? 0 : 2) << each.what << ": " << err;
    if (!each.says.empty()) {
      // The message must begin with the path of the image at fault, so that the user can tell it
      // from the map.
      EXPECT_NE(err.find(Temp("in.efi") + ": " + each.says), std::string::npos) << each.what << ": " << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << each.what << ": " << err;
      // The output is removed at the end of every turn, so a file found here could only come from
      // this run.
      EXPECT_TRUE(ReadFile(Temp("a.ffs")).empty()) << each.what << ": written";
    } else {
      EXPECT_FALSE(ReadFile(Temp("a.ffs")).empty()) << each.what;
    }
    (void)std::remove(Temp("a.ffs").c_str());
  }
  (void)std::remove(Temp("in.efi").c_str());
  (void)std::remove(Temp("board.map").c_str());
}

// The PEIM's line names its image's kind; --version gives the tools' one version.
TEST_F(MakeFfsTest, SaysWhatItPackedAndItsVersion) {
  std::ofstream(Temp("board.map")) << "phys-bits 40\n0xE000000000 128G UC\n";
  const std::string out = Temp("out");
  // Not run through RunMakeFfs, which discards standard output. The second command runs only if
  // the first succeeds, and it appends, so one file holds both lines in order.
  const std::string command = std::string("'") + MAKE_FFS_TOOL + "' --peim " + imagePath_ + " --board " +
                              Temp("board.map") + " --ffs " + Temp("a.ffs") + " > " + out + " && '" + MAKE_FFS_TOOL +
                              "' --version >> " + out;
  ASSERT_EQ(std::system(command.c_str()), 0);  // NOLINT(cert-env33-c)
  const std::vector<uint8_t> text = ReadFile(out);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            Temp("a.ffs") + ": the PEIM, a PE32+ image for x86-64\nmake-ffs " + TOOLS_VERSION + "\n");
  // Writes to /dev/full fail as on a full disk. Standard error goes to the same file as before,
  // and the redirection truncates it first, so the two earlier lines are gone.
  const std::string full = std::string("'") + MAKE_FFS_TOOL + "' --peim " + imagePath_ + " --board " +
                           Temp("board.map") + " --ffs " + Temp("a.ffs") + " >/dev/full 2>" + out;
  const int status = std::system(full.c_str());  // NOLINT(cert-env33-c)
  // Packing itself can succeed here; failing to report it is still an error, with status 2.
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
  const std::vector<uint8_t> said = ReadFile(out);
  EXPECT_EQ(std::string(said.begin(), said.end()), "make-ffs: cannot write to standard output\n");
  (void)std::remove(out.c_str());
  (void)std::remove(Temp("board.map").c_str());
}

}  // namespace
