// The fixture of the emulated-processor tests: a fresh virtual processor, and
// a skip with the reason on a host that cannot trap its instructions.
#ifndef TESTS_EMULATED_ON_VIRTUAL_CPU_H_
#define TESTS_EMULATED_ON_VIRTUAL_CPU_H_

#include <gtest/gtest.h>

#include <string>

#include "harness/emulator/VirtualCpu.h"

class OnVirtualCpu : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = VirtualCpu::Unsupported();
    if (!why.empty()) {
      GTEST_SKIP() << why;
    }
  }

  VirtualCpu cpu;
};

#endif  // TESTS_EMULATED_ON_VIRTUAL_CPU_H_
