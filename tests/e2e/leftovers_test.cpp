// Nothing the target starts outlives the run: the check is the subreaper of
// every process the target starts, and ends them all, however they were
// started and whatever they hold, and a process that holds the listener's
// output does not hold up the verdict.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "e2e/check_run.hpp"

namespace {

using shr::e2e::CheckRun;
using shr::e2e::Env;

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

}  // namespace
