// The tools' bounds on a number: a value at the bound is taken, one past it
// refused (the refusal's wording is tested on the tools' own command lines).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace {

// parse_command_line's answer for "--x <text>" with x in (0, 10].
std::optional<int> parse_x(const std::string& text, double& value) {
  CLI::App app("test", "test");
  app.add_option("--x", value)->check(shr::tools::positive())->check(shr::tools::at_most(10));
  std::string program = "test", option = "--x", argument = text;
  char* argv[] = {program.data(), option.data(), argument.data()};
  return shr::tools::parse_command_line(app, 3, argv);
}

TEST(OptionLimits, TakesTheBoundsAndRefusesPastThem) {
  const struct {
    const char* text;
    bool taken;
  } cases[] = {
      {"10", true}, {"1e1", true}, {"9.999", true}, {"0.001", true},
      {"10.001", false}, {"11", false}, {"0", false}, {"-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    double value = -1;
    const auto status = parse_x(c.text, value);
    if (c.taken) {
      EXPECT_EQ(status, std::nullopt);
      EXPECT_EQ(value, std::stod(c.text));
    } else {
      EXPECT_EQ(status, 2);
    }
  }
}

}  // namespace
