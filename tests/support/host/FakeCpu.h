// A recording stand-in for cpu/, linked in its place by the unit tests. It
// defines the routines the driver calls and logs each call.
#ifndef TESTS_SUPPORT_HOST_FAKE_CPU_H_
#define TESTS_SUPPORT_HOST_FAKE_CPU_H_

#include <cstdint>
#include <map>

#include "tests/support/host/CpuEvent.h"

struct FakeCpu {
  std::map<uint32_t, uint64_t> msrs;  // an MSR never written reads as 0
  CpuEventLog log;
};

// The one processor the fake routines act on; reset between tests.
FakeCpu &TheFakeCpu();
void ResetFakeCpu();

#endif  // TESTS_SUPPORT_HOST_FAKE_CPU_H_
