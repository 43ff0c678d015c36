// The soak cut short by a signal, as a user's ^C, a CI cancelling its job or
// a closed terminal does it: the soak passes the signal on to the running
// check and waits for it, prints the summary of the runs that finished
// (the one cut short is not counted), leaves no scratch directory behind
// and ends by the signal itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "process/child.hpp"
#include "tools/soak_scratch.hpp"
#include "tools/taken_pid.hpp"

namespace {

using namespace std::chrono_literals;
using shr::process::Child;
using shr::process::Stdio;
using shr::tools_test::SoakScratch;
using shr::tools_test::has_no_child;
using vesk_double::testing::LoggedCall;

// Bounds on waits for events, far above how long they take, so that a soak
// that never gets there fails the test instead of hanging it.
constexpr auto kEventBound = 60s;

using shr::tools_test::contains;

// The first call of `command` in the double's log, once there is one.
std::optional<LoggedCall> wait_for_call(const SoakScratch& scratch, const std::string& command) {
  return vesk_double::testing::wait_for_call(scratch.log(), command,
                                             std::chrono::steady_clock::now() + kEventBound);
}

class SoakInterrupted : public ::testing::TestWithParam<int> {};

TEST_P(SoakInterrupted, PassesTheSignalOnSummarisesCleansUpAndEndsByIt) {
  const int signal = GetParam();
  const SoakScratch scratch;
  // The double's send hangs, so the run in flight cannot end by itself
  // before the check's 3 s bound on it; the soak is signalled long before.
  Child soak = Child::spawn({.program = SOAK_PATH,
                             .args = scratch.args({"--runs", "5", "--parallel", "1"}),
                             .env = scratch.env({{"VESK_DOUBLE_SEND_HANG", "1"}}),
                             .in = Stdio::null,
                             .out = Stdio::pipe,
                             .err = Stdio::pipe});
  const std::optional<LoggedCall> send = wait_for_call(scratch, "send");
  ASSERT_TRUE(send.has_value()) << "no run of the check reached its send";

  ASSERT_EQ(::kill(soak.id(), signal), 0);
  const auto output = soak.wait_with_output_until(std::chrono::steady_clock::now() + kEventBound);
  ASSERT_TRUE(output.has_value()) << "the soak did not end";
  const std::string report = output->out + output->err;

  EXPECT_TRUE(output->status.signalled) << "exit code " << output->status.code << "\n" << report;
  EXPECT_EQ(output->status.signal, signal) << report;
  EXPECT_EQ(scratch.entries_in_tmpdir(), 0) << "the soak's scratch directory stayed";
  const nlohmann::json summary = scratch.summary();
  EXPECT_EQ(summary.at("runs"), 0) << "the run the signal cut short is counted\n" << report;
  EXPECT_EQ(summary.at("interrupted_by"), std::string("SIG") + ::sigabbrev_np(signal));
  EXPECT_TRUE(contains(output->out, "soak: 0 runs in ")) << report;
  // The soak reaped its copy of the check before it ended; one it had left
  // running or unreaped would have come to this process, its subreaper.
  EXPECT_TRUE(has_no_child()) << "the soak left a process to this one\n" << report;
}

// The first field of a process's /proc/<pid>/syscall: the number of the
// call it is in, or "running".
std::string call_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string call;
  in >> call;
  return call;
}

// Forced runs: from the send's start the soak holds the listener's mailbox
// operations, and the send hangs, so the listener waits in a held open of
// its message when the signal comes. The soak releases it, passes the
// signal on, and leaves nothing behind.
TEST_P(SoakInterrupted, WhileAListenersOperationIsHeldLeavesNothingBehind) {
  const int signal = GetParam();
  const SoakScratch scratch;
  Child soak = Child::spawn({.program = SOAK_PATH,
                             .args = scratch.args({"--runs", "5", "--parallel", "1", "--perturb", "contend"}),
                             .env = scratch.env({{"VESK_DOUBLE_SEND_HANG", "1"}}),
                             .in = Stdio::null,
                             .out = Stdio::pipe,
                             .err = Stdio::pipe});
  const std::optional<LoggedCall> listener = wait_for_call(scratch, "poll");
  ASSERT_TRUE(listener.has_value()) << "no run of the check started its listener";
  ASSERT_TRUE(wait_for_call(scratch, "send").has_value()) << "no run of the check reached its send";
  const std::string open_call = std::to_string(SYS_openat);
  bool opening = false;
  for (const auto deadline = std::chrono::steady_clock::now() + kEventBound;
       !opening && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100us)) {
    opening = call_of(listener->pid) == open_call;
  }
  ASSERT_TRUE(opening) << "the listener never waited in an open";

  ASSERT_EQ(::kill(soak.id(), signal), 0);
  const auto output = soak.wait_with_output_until(std::chrono::steady_clock::now() + kEventBound);
  ASSERT_TRUE(output.has_value()) << "the soak did not end";
  const std::string report = output->out + output->err;
  EXPECT_TRUE(output->status.signalled) << report;
  EXPECT_EQ(output->status.signal, signal) << report;
  EXPECT_EQ(scratch.summary().at("runs"), 0) << report;
  EXPECT_EQ(scratch.entries_in_tmpdir(), 0) << "the soak's scratch directory stayed";
  // Whatever of the run is left came to this process, its subreaper: the
  // listener must be gone, and every other process of the run.
  EXPECT_TRUE(has_no_child()) << "a process of the run outlived the soak\n" << report;
}

INSTANTIATE_TEST_SUITE_P(Signals, SoakInterrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string("SIG") + ::sigabbrev_np(param.param);
                         });

}  // namespace
