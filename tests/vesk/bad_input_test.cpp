// Command lines, session names and environments that vesk must refuse
// without touching anything.
#include <gtest/gtest.h>

#include "session_name.hpp"
#include "vesk_harness.hpp"

namespace vesk_test {
namespace {

// Runs the vesk program with input it must refuse, and checks the exit status, the message and
// that the temporary home stays empty. Status 1 stands for a bad session name or a missing
// NRV_HOME, status 2 for a malformed command line, which also brings the usage text. One table of
// bad names drives both the whole program and the naming rule called directly, and commands_naming
// supplies the command lines for the name and environment tests. The longest valid name and the
// help command are the counterparts that must succeed.
struct BadName {
  const char* label;
  std::string name;
  const char* reason;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of BadName;
// without it a failure would print the struct's raw bytes.
void PrintTo(const BadName& test_case, std::ostream* out) { *out << test_case.label; }

// Each label becomes part of a test's name, so it must be unique and made of letters, digits or
// underscores. Each reason is searched for in the error text. 201 bytes is the first length
// refused; "../../outside" is refused for its slash, as the rule on dots covers only the two exact
// names.
const std::vector<BadName> bad_names{
    {"Empty", "", "it is empty"},
    {"TooLong", std::string(201, 'a'), "longer than 200 bytes"},
    {"Dot", ".", "it is \".\" or \"..\""},
    {"DotDot", "..", "it is \".\" or \"..\""},
    {"Slash", "a/b", "holds a \"/\""},
    {"Absolute", "/tmp", "holds a \"/\""},
    {"Escape", "../../outside", "holds a \"/\""},
};

// Every command that takes a session name, with --setup where it applies,
// so that a name that slipped through would create something.
std::vector<std::vector<std::string>> commands_naming(const std::string& session) {
  // Apart from the name, each line must be well formed, or it would end in a usage error with
  // status 2 and never show how the name is judged. The first word also names a test below, so no
  // command may appear twice.
  return {{"poll", session, "listen", "--setup", "--pulse-interval", "10"}, {"send", session, "tester"},
          {"stop", session}};
}

class BadSessionNameTest : public testing::TestWithParam<BadName> {};

TEST_P(BadSessionNameTest, IsRefusedByEveryCommandAndNothingIsCreated) {
  TempHome home;
  const Vesk vesk(home);
  for (const auto& args : commands_naming(GetParam().name)) {
    SCOPED_TRACE(args[0]);
    const Outcome run = vesk.run(args, "message\n");
    EXPECT_EQ(run.status.code, 1);
    EXPECT_NE(run.err.find("invalid session name"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
  }
  // Checked once after the loop: the commands share one home, so anything that one of them left
  // there is still seen.
  EXPECT_EQ(home.contents(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Names, BadSessionNameTest, testing::ValuesIn(bad_names),
                         [](const auto& test_case) { return std::string(test_case.param.label); });

// A NUL cannot travel in an argument, only in a name read from elsewhere.
TEST(SessionNameRules, RefuseANulByteAndAcceptTheLongestName) {
  using namespace std::string_literals;
  // The s suffix keeps the length of 3. As a plain C string the name would end at the NUL and be
  // judged as "a", which is valid.
  EXPECT_EQ(vesk::session_name_problem("a\0b"s), "it holds a NUL byte");
  // The other side of the limit: 200 bytes pass, 201 in the table do not.
  EXPECT_EQ(vesk::session_name_problem(std::string(200, 'a')), std::nullopt);
  EXPECT_EQ(vesk::session_name_problem(".hidden"), std::nullopt);
  for (const auto& bad : bad_names) EXPECT_NE(vesk::session_name_problem(bad.name), std::nullopt) << bad.label;
}

TEST(SessionNameLimit, TheLongestNameWorksEndToEnd) {
  TempHome home;
  const Vesk vesk(home);
  const std::string name(200, 'n');
  Listener listener = vesk.listen(name);
  vesk.session_id(name);
  // ASSERT, since there is no line to wait for when the send failed.
  ASSERT_EQ(vesk.send(name, "long-named").status.code, 0);
  EXPECT_EQ(listener.next_line(), "long-named");
  EXPECT_EQ(vesk.stop(name).status.code, 0);
}

class NoNrvHomeTest : public testing::TestWithParam<std::vector<std::string>> {};

// The session name is a valid one, so the environment is all that is left to complain about. The
// status is 1, not the 2 of a usage error.
TEST_P(NoNrvHomeTest, FailsAndSaysWhy) {
  TempHome home;
  const Vesk vesk(home);
  const Outcome run = vesk.run(GetParam(), "message\n", {{"NRV_HOME", ""}});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_NE(run.err.find("NRV_HOME is not set"), std::string::npos) << run.err;
  EXPECT_EQ(home.contents(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Commands, NoNrvHomeTest, testing::ValuesIn(commands_naming("s")),
                         [](const auto& test_case) { return test_case.param[0]; });

// A usage text that does not end in a line feed leaves the caller's prompt,
// or the next line of a log, glued to its last line.
TEST(HelpTest, PrintsTheUsageTextEndingInALineFeed) {
  TempHome home;
  const Vesk vesk(home);
  // The reference for all three spellings, so the test does not need its own copy of the usage
  // text.
  const std::string usage = vesk.run({"help"}).out;
  for (const std::string spelling : {"help", "--help", "-h"}) {
    SCOPED_TRACE(spelling);
    const Outcome run = vesk.run({spelling});
    EXPECT_EQ(run.status.code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with("usage:\n")) << run.out;
    EXPECT_TRUE(run.out.ends_with("\n")) << run.out;
    EXPECT_EQ(run.out, usage);
  }
  EXPECT_EQ(home.contents(), std::vector<std::string>{});
}

class UsageErrorTest : public testing::TestWithParam<std::vector<std::string>> {};

// One line that says what was wrong, then the usage text exactly as help
// prints it, line feed included.
TEST_P(UsageErrorTest, ExitsTwoWithTheUsageText) {
  TempHome home;
  const Vesk vesk(home);
  const std::string usage = vesk.run({"help"}).out;
  const Outcome run = vesk.run(GetParam());
  EXPECT_EQ(run.status.code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("vesk: ")) << run.err;
  const auto first_line_end = run.err.find('\n');
  // Without a line feed, npos + 1 would wrap to 0 and the next check would compare the whole text,
  // hiding what went wrong.
  ASSERT_NE(first_line_end, std::string::npos) << run.err;
  // Everything after the first line feed must equal the usage text, so a message of two lines
  // fails here.
  EXPECT_EQ(run.err.substr(first_line_end + 1), usage) << run.err;
  EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
  EXPECT_EQ(home.contents(), std::vector<std::string>{});
}

// Covers missing, unknown and surplus words, then an option without its value, with a word for a
// number, and with numbers outside the accepted range. No name generator is given, so the tests
// are numbered by position and a case added in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrorTest,
    testing::Values(std::vector<std::string>{}, std::vector<std::string>{"bogus"},
                    std::vector<std::string>{"poll"}, std::vector<std::string>{"poll", "s"},
                    std::vector<std::string>{"poll", "s", "watch"},
                    std::vector<std::string>{"poll", "s", "listen", "--bogus"},
                    std::vector<std::string>{"poll", "s", "listen", "--pulse-interval"},
                    std::vector<std::string>{"poll", "s", "listen", "--pulse-interval", "0"},
                    std::vector<std::string>{"poll", "s", "listen", "--pulse-interval", "ten"},
                    std::vector<std::string>{"poll", "s", "listen", "--pulse-interval", "-1"},
                    std::vector<std::string>{"poll", "s", "listen", "--pulse-interval", "86401"},
                    std::vector<std::string>{"send", "s"}, std::vector<std::string>{"send", "s", "a", "b"},
                    std::vector<std::string>{"stop"}, std::vector<std::string>{"stop", "s", "t"}));

}  // namespace
}  // namespace vesk_test
