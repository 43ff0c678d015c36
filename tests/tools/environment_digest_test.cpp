// What a replay says of the environment it runs in against the kept run's:
// each variable that differs, by name only.
#include <gtest/gtest.h>

#include <string>

#include "soak/environment_digest.hpp"

namespace {

using shr::tools::EnvironmentDigest;

TEST(EnvironmentDigest, NamesTheVariablesThatDifferAndNoValue) {
  const EnvironmentDigest kept = {{"A", "0000000000000001"}, {"B", "0000000000000002"}, {"C", "0000000000000003"}};
  const struct {
    const char* name;
    EnvironmentDigest here;
    std::string said;
  } cases[] = {
      {"the same", kept, ""},
      {"one differs", {{"A", "0000000000000001"}, {"B", "00000000000000ff"}, {"C", "0000000000000003"}},
       "B (differs)"},
      {"one missing, one new", {{"A", "0000000000000001"}, {"B", "0000000000000002"}, {"D", "0000000000000004"}},
       "C (missing here), D (new here)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shr::tools::environment_differences(kept, c.here), c.said);
  }
  EnvironmentDigest many;
  for (int i = 0; i < 15; ++i) many["V" + std::to_string(10 + i)] = "0000000000000000";
  EXPECT_TRUE(shr::tools::environment_differences({}, many).ends_with(", V21 (new here), and 3 more"));
}

TEST(EnvironmentDigest, ThisProcesssHoldsDigestsNotValuesAndReadsBack) {
  ASSERT_EQ(::setenv("SHR_DIGEST_TEST_SECRET", "hunter2", 1), 0);
  const EnvironmentDigest here = shr::tools::environment_digest();
  ASSERT_TRUE(here.contains("SHR_DIGEST_TEST_SECRET"));
  EXPECT_EQ(here.at("SHR_DIGEST_TEST_SECRET").size(), 16u);
  const std::string text = shr::tools::environment_json(here).dump();
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << "a value was kept";
  EXPECT_EQ(shr::tools::environment_from_json(shr::tools::environment_json(here)), here);
  for (const char* crafted : {R"([1])", R"({"A": "not a digest"})", R"({"": "0000000000000000"})"}) {
    SCOPED_TRACE(crafted);
    EXPECT_THROW(shr::tools::environment_from_json(nlohmann::json::parse(crafted)), std::runtime_error);
  }
}

}  // namespace
