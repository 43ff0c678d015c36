// What the check hands the target and what it leaves behind, read from the
// double's log and the file system rather than from the check's report.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/check_run.hpp"

namespace {

using shr::e2e::CheckRun;
using shr::e2e::Env;
using vesk_double::testing::calls_of;
using vesk_double::testing::LoggedCall;

// A wrong count is recorded as a failure but does not end the test. With no call at all the caller
// gets an empty LoggedCall, which its own assertions must then catch before they use its fields.
LoggedCall only_call(const CheckRun& run, const std::string& command) {
  const auto calls = calls_of(run.calls(), command);
  EXPECT_EQ(calls.size(), 1u) << command << " calls in a run";
  return calls.empty() ? LoggedCall{} : calls.front();
}

TEST(CheckContract, CallsInOrderWithTheirExactArguments) {
  const CheckRun run({});
  ASSERT_EQ(run.program().status, 0) << run.report();

  std::vector<std::string> commands;
  for (const LoggedCall& call : run.calls()) commands.push_back(call.command());
  EXPECT_EQ(commands, (std::vector<std::string>{"poll", "send", "hook-check", "stop"}));

  const LoggedCall listen = only_call(run, "poll");
  // The listener's parent is the check itself, so its ppid gives the pid that the session name and
  // the token must contain.
  const std::string check_pid = std::to_string(listen.ppid);
  ASSERT_EQ(listen.args.size(), 6u);
  const std::string session = listen.args[1];
  // regex_match covers the whole name: for pid 412, stream_hook_race_412_7 fits, while a suffix of
  // 0 or 07 does not.
  EXPECT_TRUE(std::regex_match(session, std::regex("stream_hook_race_" + check_pid + "_[1-9][0-9]*")))
      << session;
  EXPECT_EQ(listen.args, (std::vector<std::string>{"poll", session, "listen", "--setup",
                                                   "--pulse-interval", "10"}));

  const LoggedCall send = only_call(run, "send");
  EXPECT_EQ(send.args, (std::vector<std::string>{"send", session, "racesender"}));
  ASSERT_TRUE(send.stdin_bytes);
  // The log holds the raw input, so the line feed that send strips before it stores the message is
  // still expected here.
  EXPECT_TRUE(std::regex_match(*send.stdin_bytes,
                               std::regex("RACE_TOKEN_body_" + check_pid + "_[1-9][0-9]*\n")))
      << *send.stdin_bytes;

  EXPECT_EQ(only_call(run, "stop").args, (std::vector<std::string>{"stop", session}));
  for (const LoggedCall& call : run.calls()) {
    // A call made through a shell or another helper in between would show that process as its
    // parent and fail here.
    EXPECT_EQ(std::to_string(call.ppid), check_pid) << call.command() << " is not the check's child";
  }
}

TEST(CheckContract, HookCheckGetsTheSessionIdAndEveryCallTheIsolatedHome) {
  const CheckRun run({});
  ASSERT_EQ(run.program().status, 0) << run.report();

  const LoggedCall listen = only_call(run, "poll");
  const LoggedCall hook = only_call(run, "hook-check");
  ASSERT_TRUE(listen.made_session_id);
  const std::string id = *listen.made_session_id;
  // The input is compared byte for byte: for the id abc it must be {"session_id":"abc"}, with no
  // spaces and no line feed at the end.
  EXPECT_EQ(hook.stdin_bytes, R"({"session_id":")" + id + R"("})");
  EXPECT_EQ(hook.session_id, id);

  ASSERT_TRUE(listen.home);
  const std::filesystem::path home = *listen.home;
  EXPECT_EQ(home.parent_path(), run.temp_dir()) << "the isolated home lies in the temporary directory";
  for (const LoggedCall& call : run.calls()) {
    EXPECT_EQ(call.home, home.string()) << call.command();
    EXPECT_EQ(call.userprofile, home.string()) << call.command();
    EXPECT_EQ(call.nrv_home, (home / ".nrv").string()) << call.command();
    // Only the hook-check may see a session id in its environment; for the other commands the
    // field must be unset, not merely empty.
    if (call.command() != "hook-check") {
      EXPECT_FALSE(call.session_id) << call.command();
    }
  }
}

// Every file and directory under `root`, with the contents of the files.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = std::filesystem::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      // The slash tells a directory from a file of the same name, and the entry makes an empty
      // directory count in the comparison as well.
      entries[name + "/"] = "";
    } else {
      std::ostringstream content;
      // Streaming the buffer of an empty file sets the fail bit on `content`, which does no harm:
      // str() still gives the empty string.
      content << std::ifstream(entry.path(), std::ios::binary).rdbuf();
      entries[name] = content.str();
    }
  }
  return entries;
}

TEST(CheckContract, NeverTouchesTheUsersHome) {
  // The home every run gets, seeded the same way, is the one to compare with.
  const shr::common::TempDir reference;
  shr::e2e::seed_user_home(reference.path());
  const auto before = snapshot(reference.path());
  // Two empty snapshots would compare equal and prove nothing.
  ASSERT_FALSE(before.empty());

  const CheckRun run({});
  ASSERT_EQ(run.program().status, 0) << run.report();
  EXPECT_EQ(snapshot(run.user_home()), before);
  for (const LoggedCall& call : run.calls()) EXPECT_NE(call.home, run.user_home().string());
}

// One way for a run to end: the double's script that brings it about and the exit status that
// shows the check took that way.
struct Ending {
  std::string name;
  Env script;
  int status;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages, where it
// would otherwise dump the object's bytes.
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class CheckLeavesNothingBehind : public ::testing::TestWithParam<Ending> {};

TEST_P(CheckLeavesNothingBehind, NoHomeNoFileNoProcess) {
  const Ending& e = GetParam();
  const CheckRun run(e.script);
  // Without the expected status the run ended some other way, and what it left would say nothing
  // about this case.
  ASSERT_EQ(run.program().status, e.status) << run.report();

  const LoggedCall listen = only_call(run, "poll");
  ASSERT_TRUE(listen.home);
  EXPECT_FALSE(std::filesystem::exists(*listen.home)) << "isolated home left: " << *listen.home;
  EXPECT_TRUE(std::filesystem::is_empty(run.temp_dir())) << "left in TMPDIR";

  // Two kinds of leftover are told apart below: a process that ended but was not reaped by the
  // check is in adopted(), one that still lives is in `running`. Either test alone would miss the
  // other kind.
  const std::vector<pid_t> running = run.still_running();
  for (const LoggedCall& call : run.calls()) {
    const bool adopted =
        std::find(run.adopted().begin(), run.adopted().end(), call.pid) != run.adopted().end();
    EXPECT_FALSE(adopted) << call.command() << " (pid " << call.pid << ") was never reaped by the check";
    EXPECT_EQ(std::count(running.begin(), running.end(), call.pid), 0)
        << call.command() << " (pid " << call.pid << ") still runs";
  }
}

// The last argument turns each name into the test's suffix, as in
// Double/CheckLeavesNothingBehind.NoHomeNoFileNoProcess/passing. Names must therefore be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Double, CheckLeavesNothingBehind,
    ::testing::Values(Ending{"passing", {}, 0},
                      Ending{"failing_verdict", {{"VESK_DOUBLE_HOOK", "once"}}, 101},
                      // Its info.json would land in the removed home if it ran on.
                      Ending{"failing_before_send", {{"VESK_DOUBLE_INFO", "late"}}, 101},
                      Ending{"failing_hook_check", {{"VESK_DOUBLE_HOOK_EXIT", "5"}}, 101},
                      Ending{"failing_hung_send", {{"VESK_DOUBLE_SEND_HANG", "1"}}, 101}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace

namespace {

// --help names the target the check was built for, by its absolute path, and
// starts none of it.
TEST(CheckHelp, NamesTheVeskItWasBuiltForAndRunsNothing) {
  // The vector type is spelled out because a bare {"--help"} could initialise an Interruption just
  // as well, which would make the constructor call ambiguous.
  const CheckRun run(Env{}, std::vector<std::string>{"--help"});
  EXPECT_EQ(run.program().status, 0) << run.report();
  EXPECT_EQ(run.program().err, "");
  // A long path may go to a line of its own; the words around it do not change.
  const std::string text = std::regex_replace(run.program().out, std::regex("\\s+"), " ");
  // The space at the end makes the path match in full: a longer path that merely starts with this
  // one is not accepted.
  const std::string named =
      "The vesk it checks, fixed when it was built: " + std::string(VESK_DOUBLE_PATH) + " ";
  EXPECT_NE(text.find(named), std::string::npos) << run.program().out;
  EXPECT_NE(run.program().out.find("exactly once"), std::string::npos) << run.program().out;
  EXPECT_TRUE(run.calls().empty()) << run.calls().size() << " calls of the double";
}

}  // namespace
