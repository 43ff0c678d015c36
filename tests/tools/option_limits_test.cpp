// The tools' bounds on a number: a value at the bound is taken, one past it
// refused (the refusal's wording is tested on the tools' own command lines).
// The soak's --progress has both bounds: greater than 0, at most 10^9; its
// --target-id a length and a kind of text.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "soak/soak_options.hpp"

namespace {

using shr::tools::EndNow;
using shr::tools::SoakOptions;

std::variant<SoakOptions, EndNow> read_progress(const std::string& text) {
  std::string program = "soak", option = "--progress", argument = text;
  char* argv[] = {program.data(), option.data(), argument.data()};
  return shr::tools::read_soak_options(3, argv, "/bin/true");
}

TEST(OptionLimits, TakesTheBoundsAndRefusesPastThem) {
  const struct {
    const char* text;
    bool taken;
  } cases[] = {
      {"1000000000", true}, {"1e9", true}, {"999999999.999", true}, {"0.001", true},
      {"1000000000.001", false}, {"1000000001", false}, {"0", false}, {"-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_progress(c.text);
    if (c.taken) {
      ASSERT_TRUE(std::holds_alternative<SoakOptions>(read));
      EXPECT_EQ(std::get<SoakOptions>(read).progress_seconds, std::stod(c.text));
    } else {
      ASSERT_TRUE(std::holds_alternative<EndNow>(read));
      EXPECT_EQ(std::get<EndNow>(read).status, 2);
    }
  }
}

std::variant<SoakOptions, EndNow> read_target_id(const std::string& text) {
  std::string program = "soak", option = "--target-id", argument = text;
  char* argv[] = {program.data(), option.data(), argument.data()};
  return shr::tools::read_soak_options(3, argv, "/bin/true");
}

// The id is printed in the summary and compared by a merge: 128 bytes of
// text that needs no quoting to be shown.
TEST(OptionLimits, TakesATargetIdOfPrintableTextUpTo128Bytes) {
  const struct {
    std::string text;
    bool taken;
  } cases[] = {
      {"node 20.11 vesk 3.2", true}, {std::string(128, 'x'), true}, {"vesk für node", true},
      {std::string(129, 'x'), false}, {"", false}, {"a\x1b[2Jb", false}, {"tab\there", false},
      {"say \"hi\"", false}, {"\xff\xfe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_target_id(c.text);
    if (c.taken) {
      ASSERT_TRUE(std::holds_alternative<SoakOptions>(read));
      EXPECT_EQ(std::get<SoakOptions>(read).target_id, c.text);
    } else {
      ASSERT_TRUE(std::holds_alternative<EndNow>(read));
      EXPECT_EQ(std::get<EndNow>(read).status, 2);
    }
  }
  // Without it, none.
  std::string program = "soak";
  char* argv[] = {program.data()};
  EXPECT_EQ(std::get<SoakOptions>(shr::tools::read_soak_options(1, argv, "/bin/true")).target_id, std::nullopt);
}

}  // namespace
