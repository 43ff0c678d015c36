// What the check inherits from whoever starts it cannot change its verdict:
// signals ignored or set to be ignored, a reader that goes away, a removed
// working directory, a umask, a file size limit. (A shortage of descriptors
// is held by the temporary directory's own test: how many a run needs
// differs from one build to the next.)
// Each case starts the real check the way a user's shell or CI would.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "e2e/check_run.hpp"
#include "process/child.hpp"
#include "support/run_program.hpp"

namespace {

using shr::e2e::CheckRun;
using shr::e2e::Env;
using shr::e2e::IgnoredAtStart;
using shr::e2e::kDeliversOnBoth;
using shr::e2e::Interruption;

// The send stays a while after storing the message, so that a signal sent
// once it is logged reaches the check in the middle of its run.
const Env kSlowSend = {{"VESK_DOUBLE_SEND_LINGER_MS", "300"}};

struct IgnoredSignal {
  std::string name;
  int signal;
};

void PrintTo(const IgnoredSignal& c, std::ostream* out) { *out << c.name; }

class SignalIgnoredAtStart : public ::testing::TestWithParam<IgnoredSignal> {};

// As nohup or a shell's background job starts it: the signal stays ignored.
TEST_P(SignalIgnoredAtStart, StaysIgnoredAndTheRunReachesItsVerdict) {
  const IgnoredSignal& c = GetParam();
  const CheckRun run(kSlowSend, IgnoredAtStart{{c.name}}, Interruption{"send", c.signal});
  ASSERT_FALSE(run.program().timed_out) << run.report();
  EXPECT_EQ(run.program().signal, 0) << run.report();
  EXPECT_EQ(run.program().status, 0) << run.report();
  EXPECT_NE(run.report().find("[  PASSED  ] 1 test."), std::string::npos) << run.report();
}

INSTANTIATE_TEST_SUITE_P(Double, SignalIgnoredAtStart,
                         ::testing::Values(IgnoredSignal{"HUP", SIGHUP}, IgnoredSignal{"INT", SIGINT},
                                           IgnoredSignal{"TERM", SIGTERM}),
                         [](const auto& param_info) { return param_info.param.name; });

struct Inheritance {
  std::string name;
  std::string shell_setup;  // run by /bin/sh before it starts the check
  Env script;
  int status;
  std::string shown;
  std::vector<std::string> ignored = {};  // else, started with these signals ignored
};

void PrintTo(const Inheritance& c, std::ostream* out) { *out << c.name; }

class Inherited : public ::testing::TestWithParam<Inheritance> {};

TEST_P(Inherited, LeavesTheVerdictAndNothingBehind) {
  const Inheritance& c = GetParam();
  const CheckRun run = c.ignored.empty() ? CheckRun(c.script, c.shell_setup, {})
                                         : CheckRun(c.script, IgnoredAtStart{c.ignored});
  ASSERT_FALSE(run.program().timed_out) << run.report();
  EXPECT_EQ(run.program().signal, 0) << run.report();
  EXPECT_EQ(run.program().status, c.status) << run.report();
  EXPECT_NE(run.report().find(c.shown), std::string::npos) << run.report();
  EXPECT_TRUE(std::filesystem::is_empty(run.temp_dir())) << "an isolated home was left behind";
  EXPECT_TRUE(run.still_running().empty()) << "a process of the target still runs";
}

INSTANTIATE_TEST_SUITE_P(
    Double, Inherited,
    ::testing::Values(
        // Children reaped by the kernel would leave no status to wait for.
        Inheritance{"sigchld_ignored", "", {}, 0, "[  PASSED  ] 1 test.", {"CHLD"}},
        Inheritance{"sigchld_ignored_double_delivery", "", kDeliversOnBoth, 101,
                    "stream_count=1 hook_count=1", {"CHLD"}},
        // GoogleTest would abort when it cannot name the working directory.
        Inheritance{"working_directory_removed", "mkdir gone && cd gone && rmdir ../gone", {}, 0,
                    "[  PASSED  ] 1 test."},
        // The isolated home must be made private by hand, and still removed.
        Inheritance{"umask_0777", "umask 0777", {}, 0, "[  PASSED  ] 1 test."}),
    [](const auto& param_info) { return param_info.param.name; });

// `stream_hook_race | head -1`: the reader is gone before the check prints.
TEST(ReaderGone, AReaderThatGoesAwayDoesNotReplaceTheVerdict) {
  struct Expected {
    std::string name;
    Env script;
    int status;
  };
  for (const Expected& c : {Expected{"passing", {}, 0}, Expected{"failing", kDeliversOnBoth, 101}}) {
    SCOPED_TRACE(c.name);
    const shr::common::TempDir scratch;
    const auto tmp = scratch.path() / "tmp";
    std::filesystem::create_directory(tmp);
    Env env{{"TMPDIR", tmp.string()}};
    env.insert(env.end(), c.script.begin(), c.script.end());
    shr::process::Child check = shr::process::Child::spawn({.program = shr::e2e::check_program(),
                                                            .args = {},
                                                            .env = env,
                                                            .in = shr::process::Stdio::null,
                                                            .out = shr::process::Stdio::pipe,
                                                            .err = shr::process::Stdio::pipe});
    check.stdout_pipe().reset();
    check.stderr_pipe().reset();
    const auto status = check.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(90));
    ASSERT_TRUE(status) << "the check did not end";
    EXPECT_FALSE(status->signalled) << "ended by signal " << status->signal;
    EXPECT_EQ(status->code, c.status);
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "an isolated home was left behind";
  }
}

// GoogleTest ignores a failed write of its report; the run must not pass
// with the report lost. The limit (1 KiB) leaves the target's own small files
// alone and cuts the report of a passing run short.
TEST(Report, AReportCutShortByAFileSizeLimitFailsTheRunNamingThePath) {
  const shr::common::TempDir scratch;
  const auto tmp = scratch.path() / "tmp";
  std::filesystem::create_directory(tmp);
  const std::string report = (scratch.path() / "report.json").string();
  const auto run = shr::testing::run_program(
      "/bin/sh", {"-c", "ulimit -f 2\nexec \"$0\" \"$1\"", shr::e2e::check_program(), "--gtest_output=json:" + report},
      {{"TMPDIR", tmp.string()}});
  EXPECT_EQ(run.signal, 0) << run.report();
  EXPECT_EQ(run.status, 101) << run.report();
  EXPECT_NE(run.report().find("[  PASSED  ] 1 test."), std::string::npos) << run.report();
  EXPECT_NE(run.report().find("error: the report '" + report + "' was not written whole: it ends after 1024 bytes"),
            std::string::npos)
      << run.report();
}

}  // namespace
