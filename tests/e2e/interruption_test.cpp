// A run cut short by SIGINT, SIGTERM or SIGHUP is no verdict: the check
// kills and reaps the target processes it started, removes its isolated
// home, and ends by the signal, at whatever step it was.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/check_run.hpp"

namespace {

using shr::e2e::CheckRun;
using shr::e2e::Interruption;

struct Case {
  std::string name;
  shr::e2e::Env script;
  Interruption interruption;
  std::size_t helpers = 0;  // processes the listener starts, which log themselves
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Interrupted : public ::testing::TestWithParam<Case> {};

TEST_P(Interrupted, LeavesNothingBehindAndEndsByTheSignal) {
  const Case& c = GetParam();
  const CheckRun run(c.script, c.interruption);
  ASSERT_FALSE(run.program().timed_out) << run.report();
  EXPECT_EQ(run.program().signal, c.interruption.signal) << run.report();
  EXPECT_TRUE(std::filesystem::is_empty(run.temp_dir())) << "an isolated home was left behind";
  EXPECT_TRUE(run.still_running().empty()) << "a process of the target still runs";
  EXPECT_TRUE(run.adopted().empty()) << "a process of the target was left unreaped";
  EXPECT_EQ(vesk_double::testing::calls_of(run.calls(), "").size(), c.helpers) << run.report();
}

INSTANTIATE_TEST_SUITE_P(
    Double, Interrupted,
    ::testing::Values(
        // The send hangs, so the check is waiting on it with the listener running.
        Case{"sigterm_while_send_hangs", {{"VESK_DOUBLE_SEND_HANG", "1"}}, {"send", SIGTERM}},
        Case{"sigint_while_send_hangs", {{"VESK_DOUBLE_SEND_HANG", "1"}}, {"send", SIGINT}},
        Case{"sighup_while_send_hangs", {{"VESK_DOUBLE_SEND_HANG", "1"}}, {"send", SIGHUP}},
        // The listener has just started; the check sleeps until it reads info.json.
        Case{"sigterm_while_settling", {}, {"poll", SIGTERM}},
        // What the listener started goes too, whether it holds the listener's
        // output or has detached itself.
        Case{"sigterm_with_a_helper_holding_the_output",
             {{"VESK_DOUBLE_SEND_HANG", "1"}, {"VESK_DOUBLE_LISTENER_ORPHAN", "1"}}, {"send", SIGTERM}, 1},
        Case{"sigint_with_a_detached_helper",
             {{"VESK_DOUBLE_SEND_HANG", "1"}, {"VESK_DOUBLE_LISTENER_ORPHAN", "detached"}}, {"send", SIGINT}, 1}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
