// The soak keeps the check's manners: a signal it was started with ignored
// stays ignored, and what the check's runs leave behind is ended by the check
// itself, so the soak counts no leftover process. What a target leaves when
// it kills the check first comes to the soak, which ends it with the run and
// counts it: nothing the soak started runs once it has ended.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "process/child.hpp"
#include "tools/soak_scratch.hpp"
#include "tools/taken_pid.hpp"

namespace {

using namespace std::chrono_literals;
using shr::process::Child;
using shr::process::Stdio;
using shr::tools_test::SoakScratch;
using shr::tools_test::contains;
using shr::tools_test::has_no_child;
using shr::tools_test::still_there;
using vesk_double::testing::LoggedCall;

// Each wait counts this bound from its own start. The signal test waits twice, once for the send
// and once for the end, so it can take up to 180 s before it gives up; the leftover test waits
// once.
constexpr auto kSoakBound = 90s;

// One signal in two forms: `name` is what the shell's trap takes, without the SIG prefix, and also
// the suffix of the test's name; `signal` is the number sent. Nothing ties the two together, so a
// new entry must keep them in step.
struct Ignored {
  std::string name;
  int signal;
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the struct's bytes.
void PrintTo(const Ignored& c, std::ostream* out) { *out << c.name; }

class SoakStartedWithASignalIgnored : public ::testing::TestWithParam<Ignored> {};

TEST_P(SoakStartedWithASignalIgnored, RunsOnToItsSummary) {
  const Ignored& c = GetParam();
  const SoakScratch scratch;
  // An empty trap ignores the signal, and an ignored signal stays ignored across exec, where a
  // handler would be reset. After -c the first operand becomes $0, here the soak's path, and the
  // rest "$@". exec keeps the process id, so soak.id() is the soak and not a shell around it.
  std::vector<std::string> args{"-c", "trap '' " + c.name + "\nexec \"$0\" \"$@\"", SOAK_PATH};
  for (const std::string& arg : scratch.args({"--runs", "2", "--parallel", "1"})) args.push_back(arg);
  // The send stays a while, so that the signal comes in the middle of a run.
  Child soak = Child::spawn({.program = "/bin/sh",
                             .args = args,
                             .env = scratch.env({{"VESK_DOUBLE_SEND_LINGER_MS", "300"}}),
                             .in = Stdio::null,
                             .out = Stdio::pipe,
                             .err = Stdio::pipe});
  // A logged send proves that the exec is over and a run is under way; a signal sent sooner could
  // reach the shell before its trap is set.
  const auto send = vesk_double::testing::wait_for_call(scratch.log(), "send",
                                                        std::chrono::steady_clock::now() + kSoakBound);
  ASSERT_TRUE(send.has_value()) << "no run of the check reached its send";
  ASSERT_EQ(::kill(soak.id(), c.signal), 0);
  const auto output = soak.wait_with_output_until(std::chrono::steady_clock::now() + kSoakBound);
  ASSERT_TRUE(output.has_value()) << "the soak did not end";
  EXPECT_FALSE(output->status.signalled) << "ended by signal " << output->status.signal;
  EXPECT_EQ(output->status.code, 0) << output->out << output->err;
  // Both runs count: the one in flight when the signal came and the one after it.
  EXPECT_EQ(scratch.summary().at("runs"), 2) << output->out << output->err;
}

INSTANTIATE_TEST_SUITE_P(Signals, SoakStartedWithASignalIgnored,
                         ::testing::Values(Ignored{"HUP", SIGHUP}, Ignored{"INT", SIGINT},
                                           Ignored{"TERM", SIGTERM}),
                         [](const auto& param_info) { return param_info.param.name; });

// Every run's listener starts a daemon; the check ends each with its run.
TEST(SoakLeftovers, HelpersTheTargetDetachedAreNotLeftOver) {
  const SoakScratch scratch;
  Child soak = Child::spawn({.program = SOAK_PATH,
                             .args = scratch.args({"--runs", "3", "--parallel", "2"}),
                             .env = scratch.env({{"VESK_DOUBLE_LISTENER_ORPHAN", "detached"}}),
                             .in = Stdio::null,
                             .out = Stdio::pipe,
                             .err = Stdio::pipe});
  const auto output = soak.wait_with_output_until(std::chrono::steady_clock::now() + kSoakBound);
  ASSERT_TRUE(output.has_value()) << "the soak did not end";
  EXPECT_EQ(output->status.code, 0) << output->out << output->err;
  const auto summary = scratch.summary();
  EXPECT_EQ(summary.at("runs"), 3);
  EXPECT_EQ(summary.at("leftover_processes"), 0) << output->out;
  int helpers = 0;
  for (const auto& call : scratch.calls()) {
    if (!call.orphan_of) continue;
    ++helpers;
    ASSERT_TRUE(call.start_ticks.has_value()) << "helper " << call.pid << " logged no start time";
    EXPECT_FALSE(still_there(call.pid, *call.start_ticks)) << "helper " << call.pid << " still runs";
  }
  EXPECT_EQ(helpers, 3) << "every run's listener starts one";
  EXPECT_TRUE(has_no_child()) << "the soak left a process to this one, its subreaper";
}

// A target whose helper, a daemon, kills the processes of its run above it
// (the check, its adopter, and under the scheduler the check's launcher
// too), so that neither can end it, and then stays.
struct KilledAbove {
  std::string name;
  std::string perturb;
};

void PrintTo(const KilledAbove& c, std::ostream* out) { *out << c.name; }

class SoakOfATargetThatKillsItsCheck : public ::testing::TestWithParam<KilledAbove> {};

TEST_P(SoakOfATargetThatKillsItsCheck, EndsWhatTheTargetLeftWithTheRunAndCountsIt) {
  const KilledAbove& c = GetParam();
  const SoakScratch scratch;
  Child soak = Child::spawn({.program = SOAK_PATH,
                             .args = scratch.args({"--runs", "2", "--parallel", "1", "--perturb", c.perturb}),
                             .env = scratch.env({{"VESK_DOUBLE_LISTENER_ORPHAN", "kills_adopters"}}),
                             .in = Stdio::null,
                             .out = Stdio::pipe,
                             .err = Stdio::pipe});
  const auto output = soak.wait_with_output_until(std::chrono::steady_clock::now() + kSoakBound);
  ASSERT_TRUE(output.has_value()) << "the soak did not end";
  const auto calls = scratch.calls();
  const auto listeners = vesk_double::testing::calls_of(calls, "poll");
  std::vector<LoggedCall> helpers;
  for (const LoggedCall& call : calls) {
    if (call.orphan_of) helpers.push_back(call);
  }
  // Each run's helper was adopted by that run's check, which it killed.
  ASSERT_EQ(helpers.size(), 2u) << "every run's listener starts one\n" << output->out << output->err;
  ASSERT_EQ(listeners.size(), helpers.size());
  for (std::size_t i = 0; i < helpers.size(); ++i) {
    EXPECT_EQ(helpers[i].orphan_of, listeners[i].ppid) << "helper " << i << " was not adopted by its check";
  }
  const auto summary = scratch.summary();
  if (c.perturb != "none") {
    ASSERT_EQ(summary.at("scheduling").at("held_by"), "the kernel's seccomp notifications")
        << "the copies did not run through their launcher";
  }
  EXPECT_EQ(summary.at("failed"), 2) << "a run whose check was killed passed\n" << output->out;

  for (const LoggedCall& helper : helpers) {
    ASSERT_TRUE(helper.start_ticks.has_value()) << "helper " << helper.pid << " logged no start time";
    EXPECT_FALSE(still_there(helper.pid, *helper.start_ticks)) << "helper " << helper.pid << " outlived the soak";
  }
  EXPECT_TRUE(has_no_child()) << "the soak left a process to this one, its subreaper";
  const int leftover = summary.at("leftover_processes").get<int>();
  EXPECT_GE(leftover, static_cast<int>(helpers.size())) << output->out;
  EXPECT_TRUE(contains(output->out, "; leftover processes: " + std::to_string(leftover) + "\n")) << output->out;
  EXPECT_EQ(output->status.code, 1) << output->out << output->err;
}

INSTANTIATE_TEST_SUITE_P(Runs, SoakOfATargetThatKillsItsCheck,
                         ::testing::Values(KilledAbove{"plain", "none"}, KilledAbove{"forced", "contend"}),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
