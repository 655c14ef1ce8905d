// The built mtrr-settings, run as a user runs it: every example record through check, encode and decode.
#include "tests/tools/commands/ToolTestSupport.h"

namespace {

using namespace tooltest;

class ExampleRuns : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleRuns, PassCheckInEveryForm) {
  const std::string text = ExamplePath(GetParam());
  const mtrr::TextRecord parsed = mtrr::ParseText(ReadText(text), text);
  const std::string bits = std::to_string(*parsed.physBits);
  const std::string bin = Encoded(GetParam(), ".bin");
  const std::string hob = Encoded(GetParam(), ".hob");
  // The binary forms never say the default type; the text form may.
  const std::pair<std::string, std::string> runs[] = {
      {"check " + text, parsed.defaultType ? "" : AssumedUc(text, "the text form")},
      {"check --phys-bits " + bits + " " + bin, AssumedUc(bin, "the payload")},
      {"check --phys-bits " + bits + " " + hob, AssumedUc(hob, "the settings HOB")}};
  for (const auto &[arguments, err] : runs) {
    const Result result = RunTool(arguments);
    EXPECT_EQ(result.status, 0) << arguments << "\n" << result.out << result.err;
    EXPECT_NE(result.out.find(": ok, "), std::string::npos) << result.out;
    EXPECT_EQ(result.err, err);
  }
}

TEST_P(ExampleRuns, BuildEncodedThePayloadAndHobOfTheText) {
  const std::string text = ExamplePath(GetParam());
  const mtrr::LoadedRecord loaded = Load(Bytes(ReadText(text)), text, std::nullopt);
  EXPECT_EQ(Bytes(ReadText(Encoded(GetParam(), ".bin"))), mtrr::PayloadBytes(loaded.record));
  EXPECT_EQ(Bytes(ReadText(Encoded(GetParam(), ".hob"))), mtrr::HobBytes(loaded.record));
}

TEST_P(ExampleRuns, DecodeTheHobAsThePayload) {
  const Result hob = RunTool("decode --vcnt 8 " + Encoded(GetParam(), ".hob"));
  const Result payload = RunTool("decode --vcnt 8 " + Encoded(GetParam(), ".bin"));
  ASSERT_EQ(hob.status, 0) << hob.err;
  ASSERT_EQ(payload.status, 0) << payload.err;
  EXPECT_NE(hob.out.find("settings GUID HOB, payload 328 bytes"), std::string::npos);
  EXPECT_EQ(hob.out.substr(hob.out.find('\n')), payload.out.substr(payload.out.find('\n')));

  const Result json = RunTool("decode --json " + Encoded(GetParam(), ".hob"));
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out).at("source"), "hob");
}

INSTANTIATE_TEST_SUITE_P(All, ExampleRuns, ::testing::ValuesIn(ExampleNames()),
                         [](const auto &info) { return info.param; });

}  // namespace
