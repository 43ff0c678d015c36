// Nothing the target starts outlives the run: the check is the subreaper of
// every process the target starts, and ends them all, however they were
// started and whatever they hold, and a process that holds the listener's
// output does not hold up the verdict.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <string>

#include "e2e/check_run.hpp"

namespace {

using shr::e2e::CheckRun;
using shr::e2e::Env;
using shr::e2e::StartedThrough;

constexpr std::string_view kHeldNote = "a process the listener started still held its output: killed";

struct Leftover {
  std::string name;
  Env script;
  int status;
  bool held_note;  // the timeline of a failure names the holder
  // How many helpers the script leaves, each after the first a child of the
  // one before it.
  std::size_t helpers = 1;
};

void PrintTo(const Leftover& c, std::ostream* out) { *out << c.name; }

class NothingOutlivesTheRun : public ::testing::TestWithParam<Leftover> {};

TEST_P(NothingOutlivesTheRun, EveryProcessTheTargetStartedIsEndedAndReaped) {
  const Leftover& c = GetParam();
  const CheckRun run(c.script);
  ASSERT_FALSE(run.program().timed_out) << run.report();
  EXPECT_EQ(run.program().status, c.status) << run.report();
  EXPECT_EQ(run.report().find("stream collector did not end"), std::string::npos) << run.report();
  EXPECT_EQ(run.report().find(kHeldNote) != std::string::npos, c.held_note) << run.report();
  const auto helpers = vesk_double::testing::calls_of(run.calls(), "");
  ASSERT_EQ(helpers.size(), c.helpers) << "not every helper started";
  for (std::size_t i = 1; i < helpers.size(); ++i) {
    EXPECT_EQ(helpers[i].orphan_of, helpers[i - 1].pid) << "helper " << i << " is not its predecessor's child";
  }
  EXPECT_TRUE(run.still_running().empty()) << "a process the target started still runs";
  EXPECT_TRUE(run.adopted().empty()) << "a process the target started was left for someone else to reap";
}

INSTANTIATE_TEST_SUITE_P(
    Double, NothingOutlivesTheRun,
    ::testing::Values(
        // A daemon: a session of its own, its streams on /dev/null.
        Leftover{"detached_helper", {{"VESK_DOUBLE_LISTENER_ORPHAN", "detached"}}, 0, false},
        // It keeps the listener's output open after the listener has gone:
        // killed then, and the verdict follows at once.
        Leftover{"helper_holding_the_listeners_output", {{"VESK_DOUBLE_LISTENER_ORPHAN", "1"}}, 0, false},
        Leftover{"helper_holding_the_output_of_a_double_delivery",
                 {{"VESK_DOUBLE_LISTENER_ORPHAN", "1"}, {"VESK_DOUBLE_HOOK", "once"}}, 101, true},
        // Its own child holds the output too, and comes back to the check
        // only once the helper has been ended: the sweep goes on until no
        // stray is left.
        Leftover{"helper_whose_child_holds_the_listeners_output",
                 {{"VESK_DOUBLE_LISTENER_ORPHAN", "nested"}}, 0, false, 2},
        Leftover{"helper_whose_child_holds_the_output_of_a_double_delivery",
                 {{"VESK_DOUBLE_LISTENER_ORPHAN", "nested"}, {"VESK_DOUBLE_HOOK", "once"}}, 101, true, 2},
        // The failure comes before the listener is stopped.
        Leftover{"detached_helper_of_a_failed_run",
                 {{"VESK_DOUBLE_LISTENER_ORPHAN", "detached"}, {"VESK_DOUBLE_INFO", "not_json"}}, 101, false}),
    [](const auto& param_info) { return param_info.param.name; });

// With /proc replaced by an empty filesystem, in a mount namespace of the
// run's own, the check cannot see what the target left: it says so, as the
// failure's message, rather than claim that every process was ended, and a
// run that may leave one behind does not pass. One that leaves none passes:
// the kernel tells, without /proc, that the check has no child left.
constexpr std::string_view kUnseenLine =
    "cannot see the processes the target started (no usable /proc): some may still run";
constexpr std::string_view kClaimedEnded = "after every process the listener started had been ended";
// The shell's own codes, which no run of the check ends with.
constexpr int kProcNotReplaced = 97;
constexpr int kProcStillShown = 98;
constexpr int kUnshareRefused = 1;

struct Unseen {
  std::string name;
  Env script;
  int status;
  bool unseen;  // the failure says the check cannot see
};

void PrintTo(const Unseen& c, std::ostream* out) { *out << c.name; }

class ProcHidden : public ::testing::TestWithParam<Unseen> {};

TEST_P(ProcHidden, TheCheckSaysItCannotSeeWhatTheTargetLeftRatherThanClaimItEnded) {
  const Unseen& c = GetParam();
  const std::string unshare = "/usr/bin/unshare";
  if (::access(unshare.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << unshare << " to give the run a mount namespace";
  const std::string hide_proc = "mount -t tmpfs hidden-proc /proc || exit " + std::to_string(kProcNotReplaced) +
                                "\n[ -e /proc/self ] && exit " + std::to_string(kProcStillShown) +
                                "\nexec \"$0\" \"$@\"";
  const CheckRun run(c.script,
                     StartedThrough{unshare, {"--mount", "--propagation", "private", "/bin/sh", "-c", hide_proc}});
  const std::string report = run.report();
  ASSERT_FALSE(run.program().timed_out) << report;
  if (run.program().status == kUnshareRefused || run.program().status == kProcNotReplaced) {
    GTEST_SKIP() << "the kernel gives this process no mount namespace with /proc replaced: " << report;
  }
  ASSERT_NE(run.program().status, kProcStillShown) << "/proc still shows this process in the run's namespace";
  EXPECT_EQ(run.program().status, c.status) << report;
  EXPECT_EQ(report.find(kClaimedEnded), std::string::npos) << report;
  if (c.unseen) {
    EXPECT_NE(report.find(": Failure\n" + std::string(kUnseenLine) + "\n"), std::string::npos) << report;
    // The line is true: the helper still ran when the check had ended.
    EXPECT_FALSE(run.still_running().empty()) << "no helper outlived the check";
  } else {
    EXPECT_EQ(report.find(kUnseenLine), std::string::npos) << report;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Double, ProcHidden,
    ::testing::Values(Unseen{"no_helper", {}, 0, false},
                      Unseen{"detached_helper", {{"VESK_DOUBLE_LISTENER_ORPHAN", "detached"}}, 101, true},
                      Unseen{"helper_holding_the_listeners_output", {{"VESK_DOUBLE_LISTENER_ORPHAN", "1"}}, 101, true}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
