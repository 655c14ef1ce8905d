// The image runner's loader: it loads the shipped image away from its
// preferred base, applies base relocations, and refuses what firmware
// would refuse.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "harness/emulator/PeImage.h"
#include "tests/support/OnVirtualCpu.h"

namespace {

// Loads the shipped image and a small probe image through PeImage and checks a good load, the
// message of each refused one, and the effect of base relocations. The tests start from a file's
// bytes and locate header fields with PeImage::FieldOffsets. Where a bad or altered image is
// needed they patch the bytes in memory with Put before calling PeImage::Load. Code from a loaded
// image runs inside cpu.run, so a fault comes back as a failed result whose message can be
// searched.
constexpr const char *kImagePath = VARIABLE_MTRR_IMAGE_PATH;
constexpr const char *kProbePath = RELOCATION_PROBE_PATH;

// A fatal ASSERT needs a function returning void, so a missing file is only recorded as a failure
// here and an empty vector is still returned. Callers must therefore check for empty before
// reading any offset.
std::vector<uint8_t> ReadOrFail(const std::string &path) {
  std::vector<uint8_t> file = PeImage::ReadFile(path);
  EXPECT_FALSE(file.empty()) << path << " is missing: build the image first (make image)";
  return file;
}

// memcpy is used because header fields may sit at unaligned offsets. Nothing checks the bounds:
// offset plus the size of T must lie within the file. Callers name T explicitly, since it fixes
// how many bytes are overwritten.
template <typename T>
void Put(std::vector<uint8_t> &file, size_t offset, T value) {
  std::memcpy(file.data() + offset, &value, sizeof value);
}

template <typename T>
T Get(const std::vector<uint8_t> &file, size_t offset) {
  T value;
  std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

using Loader = OnVirtualCpu;

TEST_F(Loader, LoadsTheShippedImageAwayFromItsPreferredBase) {
  const std::vector<uint8_t> file = ReadOrFail(kImagePath);
  ASSERT_FALSE(file.empty());
  PeFieldOffsets at;
  ASSERT_TRUE(PeImage::FieldOffsets(file, &at));
  std::string error;
  const auto image = PeImage::Load(file, &error);
  ASSERT_NE(image, nullptr) << error;

  EXPECT_EQ(image->preferredBase(), 0x140000000u);
  // With equal bases the relocation delta would be zero, and a loader that skipped the fixups
  // would go unnoticed.
  EXPECT_NE(image->base(), image->preferredBase());
  EXPECT_EQ(image->size(), Get<uint32_t>(file, at.sizeOfImage));
  EXPECT_EQ(reinterpret_cast<uint64_t>(image->entryPoint()), image->base() + Get<uint32_t>(file, at.entryPoint));
  const auto *mapped = reinterpret_cast<const uint8_t *>(image->base());
  // The offset of the Machine field serves as the length here, so the comparison covers everything
  // up to and including the PE signature and stops before the COFF header fields.
  EXPECT_EQ(std::memcmp(mapped, file.data(), at.machine), 0) << "headers copied";

  // Its code is mapped execute and read only.
  auto *code = reinterpret_cast<volatile uint8_t *>(image->entryPoint());
  // volatile keeps the store from being optimised away. SEGV_ACCERR, unlike SEGV_MAPERR, means the
  // page is mapped but its protection forbids the write.
  const ::testing::AssertionResult write = cpu.run([=] { *code = 0xC3; });
  ASSERT_FALSE(write);
  EXPECT_NE(std::string(write.message()).find("SEGV_ACCERR"), std::string::npos) << write.message();
}

TEST_F(Loader, RefusesWhatFirmwareWouldNotLoad) {
  const std::vector<uint8_t> shipped = ReadOrFail(kImagePath);
  ASSERT_FALSE(shipped.empty());
  PeFieldOffsets at;
  ASSERT_TRUE(PeImage::FieldOffsets(shipped, &at));
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> change;
    const char *saying;
  };
  // Each change breaks one thing, so the expected text shows which check answered. The bad entry
  // point lies eight bytes before the end of the image: still inside it, so a plain bounds check
  // would let it through.
  const Case cases[] = {
      {"no MZ", [](std::vector<uint8_t> &f) { f[0] = 'X'; }, "no DOS header"},
      {"e_lfanew past the end", [](std::vector<uint8_t> &f) { Put<uint32_t>(f, 0x3C, f.size()); }, "no PE signature"},
      {"an i386 image", [&](std::vector<uint8_t> &f) { Put<uint16_t>(f, at.machine, 0x14C); }, "not x86-64"},
      {"a PE32 image", [&](std::vector<uint8_t> &f) { Put<uint16_t>(f, at.magic, 0x10B); }, "not PE32+"},
      {"an EFI application", [&](std::vector<uint8_t> &f) { Put<uint16_t>(f, at.subsystem, 10); },
       "not an EFI boot service driver"},
      {"an import directory",
       [&](std::vector<uint8_t> &f) {
         // A data directory entry is a 32-bit RVA followed by a 32-bit size, hence the second
         // write at +4.
         Put<uint32_t>(f, at.importDirectory, 0x2000);
         Put<uint32_t>(f, at.importDirectory + 4, 40);
       },
       "import directory"},
      {"relocations stripped",
       [&](std::vector<uint8_t> &f) {
         Put<uint16_t>(f, at.characteristics, Get<uint16_t>(f, at.characteristics) | PeImage::kRelocsStripped);
       },
       "IMAGE_FILE_RELOCS_STRIPPED"},
      {"a truncated file", [](std::vector<uint8_t> &f) { f.resize(f.size() - 1); }, "beyond the end of the file"},
      {"SizeOfImage too small for the sections",
       [&](std::vector<uint8_t> &f) { Put<uint32_t>(f, at.sizeOfImage, 0x1000); }, "does not fit the image"},
      {"an entry point outside the code",
       [&](std::vector<uint8_t> &f) { Put<uint32_t>(f, at.entryPoint, Get<uint32_t>(f, at.sizeOfImage) - 8); },
       "not in an executable section"},
      {"a relocation directory beyond the image",
       [&](std::vector<uint8_t> &f) {
         // The range runs from 0x2000 to 0x102000, so this case relies on SizeOfImage being
         // smaller than that.
         Put<uint32_t>(f, at.relocationDirectory, 0x2000);
         Put<uint32_t>(f, at.relocationDirectory + 4, 0x100000);
       },
       "base relocation directory does not fit"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy keeps one case's damage out of the next, and keeps the offsets in at valid for
    // every case.
    std::vector<uint8_t> file = shipped;
    c.change(file);
    std::string error;
    EXPECT_EQ(PeImage::Load(file, &error), nullptr);
    EXPECT_NE(error.find(c.saying), std::string::npos) << "\"" << error << "\"";
  }
}

class Relocations : public OnVirtualCpu {
 protected:
  void SetUp() override {
    OnVirtualCpu::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be tested for here
    // before going on.
    if (IsSkipped()) {
      return;
    }
    if (kProbePath[0] == 0) {
      GTEST_SKIP() << "the relocation probe image was not built (clang or lld-link missing)";
    }
    probe = ReadOrFail(kProbePath);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use probe and at
    // without checking them again.
    ASSERT_FALSE(probe.empty());
    ASSERT_TRUE(PeImage::FieldOffsets(probe, &at));
  }

  std::vector<uint8_t> probe;
  PeFieldOffsets at;
};

TEST_F(Relocations, Dir64FixupsMakeAbsoluteAddressesPointIntoTheLoadedImage) {
  std::string error;
  const auto image = PeImage::Load(probe, &error);
  ASSERT_NE(image, nullptr) << error;
  EXPECT_NE(image->base(), image->preferredBase());
  EXPECT_EQ(image->relocationsApplied(), 3u);  // one per table entry
  const uint64_t expected[] = {0x1111111111111111ULL, 0x2222222222222222ULL, 0x3333333333333333ULL};
  // The index travels as the image handle: a handle of 1 makes the probe return *Table[1], which
  // is 0x2222222222222222.
  for (uintptr_t i = 0; i < 3; i++) {
    EFI_STATUS value = 0;
    ASSERT_TRUE(cpu.run([&] { value = image->entryPoint()(reinterpret_cast<EFI_HANDLE>(i), nullptr); }));
    EXPECT_EQ(value, expected[i]) << "entry " << i;
  }
  // An empty log shows that the probe ran without any instruction the processor had to emulate and
  // record.
  EXPECT_TRUE(cpu.log.empty());
}

// One eight-byte zero clears both halves of the directory entry, address and size, so the load
// succeeds with no fixups.
TEST_F(Relocations, AnAbsoluteAddressLeftUnrelocatedFaultsAtThePreferredBase) {
  // The directory erased without IMAGE_FILE_RELOCS_STRIPPED: the loader cannot
  // tell, so the table still holds preferred-base addresses.
  Put<uint64_t>(probe, at.relocationDirectory, 0);
  std::string error;
  const auto image = PeImage::Load(probe, &error);
  ASSERT_NE(image, nullptr) << error;
  EXPECT_EQ(image->relocationsApplied(), 0u);
  // A null handle is index 0, so the probe dereferences Table[0].
  const ::testing::AssertionResult result = cpu.run([&] { (void)image->entryPoint()(nullptr, nullptr); });
  ASSERT_FALSE(result);
  const std::string message = result.message();
  EXPECT_NE(message.find("bad memory access"), std::string::npos) << message;
  // Only the leading digits are compared, because the rest depend on where the linker placed
  // Values.
  EXPECT_NE(message.find("address 0x14000"), std::string::npos) << message;
}

}  // namespace
