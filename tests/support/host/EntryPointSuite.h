// One value-parameterized suite of entry-point cases, instantiated once on
// each processor the driver is tested on: the recording fake with driver/
// linked in (tests/unit) and the virtual processor running the shipped
// image (emulated). Each case is a HOB list, an IA32_MTRRCAP value, a
// payload size and the ranges the driver must program.
#ifndef TESTS_SUPPORT_HOST_ENTRY_POINT_SUITE_H_
#define TESTS_SUPPORT_HOST_ENTRY_POINT_SUITE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "firmware/FirmwareTables.h"
#include "tests/support/host/CpuEvent.h"

enum class HobShape {
  kNoHobList,           // the configuration table holds another table only
  kNoSettingsHob,       // GUID HOBs of other names, one a byte away from the settings GUID
  kNoGuidHobAmongMany,  // thousands of HOBs and no GUID HOB at all
  kSettings,            // one settings HOB among a few others
  kSettingsTwice,       // two settings HOBs with different records
  kSettingsBehindMany,  // the settings HOB after thousands of other HOBs
};

struct EntryPointCase {
  const char *name;
  HobShape hobs;
  uint64_t mtrrcap;
  uint16_t payloadSize;  // of the first settings HOB
  unsigned ranges;       // expected to be programmed
};

using MsrFile = std::map<uint32_t, uint64_t>;

// A processor the entry point runs on. run() enters the driver with
// systemTable on a processor holding *msrs, stores its status and the
// instructions it executed, and leaves the MSRs as the run left them in
// *msrs. It may skip the test, or fail it fatally, when it cannot run.
struct EntryPointProcessor {
  const char *name;
  void (*run)(EFI_SYSTEM_TABLE *systemTable, MsrFile *msrs, EFI_STATUS *status, CpuEventLog *log);
};

using EntryPointParam = std::tuple<const EntryPointProcessor *, EntryPointCase>;

class EntryPoint : public ::testing::TestWithParam<EntryPointParam> {};

// The cases, for ::testing::Combine(::testing::Values(&processor),
// ::testing::ValuesIn(EntryPointCases())).
const std::vector<EntryPointCase> &EntryPointCases();
// Test names and failure messages show the case by its name.
std::string EntryPointCaseName(const ::testing::TestParamInfo<EntryPointParam> &info);
void PrintTo(const EntryPointCase &c, std::ostream *out);
void PrintTo(const EntryPointProcessor *processor, std::ostream *out);

#endif  // TESTS_SUPPORT_HOST_ENTRY_POINT_SUITE_H_
