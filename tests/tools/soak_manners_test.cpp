// The soak keeps the check's manners: a signal it was started with ignored
// stays ignored, and what the check's runs leave behind is ended by the check
// itself, so the soak counts no leftover process.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "process/child.hpp"
#include "tools/soak_scratch.hpp"

namespace {

using namespace std::chrono_literals;
using shr::process::Child;
using shr::process::Stdio;
using shr::tools_test::SoakScratch;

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
  // The log holds every call of the double; those with orphan_of set are the daemons, the others
  // are skipped.
  for (const auto& call : scratch.calls()) {
    if (!call.orphan_of) continue;
    ++helpers;
    // Signal 0 delivers nothing and only asks whether the process exists. One that ended but was
    // not reaped would still be found.
    EXPECT_NE(::kill(call.pid, 0), 0) << "helper " << call.pid << " still runs";
  }
  // Without this count the loop above would pass if no daemon had ever been started.
  EXPECT_EQ(helpers, 3) << "every run's listener starts one";
}

}  // namespace
