// The shipped image, loaded as firmware loads it and entered through its
// ms_abi entry point on the virtual processor: every instruction it executes
// in the entry-point cases that tests/unit runs on the fake processor.
#include <string>

#include "harness/emulator/PeImage.h"
#include "harness/emulator/VirtualCpu.h"
#include "tests/support/host/EntryPointSuite.h"

namespace {

void RunShippedImage(EFI_SYSTEM_TABLE *systemTable, MsrFile *msrs, EFI_STATUS *status, CpuEventLog *log) {
  const std::string why = VirtualCpu::Unsupported();
  if (!why.empty()) {
    GTEST_SKIP() << why;
  }
  std::string error;
  const std::unique_ptr<PeImage> image = PeImage::LoadFile(VARIABLE_MTRR_IMAGE_PATH, &error);
  ASSERT_NE(image, nullptr) << VARIABLE_MTRR_IMAGE_PATH << ": " << error;

  VirtualCpu cpu;
  cpu.msrs = *msrs;
  EFI_STATUS result = 0xBAD;
  const PeImage::EntryPoint entry = image->entryPoint();
  ASSERT_TRUE(cpu.run([&] { result = entry(reinterpret_cast<EFI_HANDLE>(0x1234), systemTable); }))
      << "after " << ::testing::PrintToString(cpu.log);
  // Caching and interrupts as firmware left them.
  EXPECT_EQ(cpu.cr0, VirtualCpu::kFirmwareCr0);
  EXPECT_TRUE(cpu.interruptsEnabled);
  *status = result;
  *log = cpu.log;
  *msrs = cpu.msrs;
}

const EntryPointProcessor kShippedImage = {"the shipped image on the virtual processor", RunShippedImage};

INSTANTIATE_TEST_SUITE_P(ShippedImage, EntryPoint,
                         ::testing::Combine(::testing::Values(&kShippedImage), ::testing::ValuesIn(EntryPointCases())),
                         EntryPointCaseName);

}  // namespace
