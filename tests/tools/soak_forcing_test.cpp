// The soak's forced race against targets of every shape users build, made
// from the scripted double: a native binary, a shell wrapper that runs it as
// a child, the double as a script's interpreter, env in front, and a listener
// that forks and listens in its child. Forced runs must be really forced and
// counted as such, a fault must be caught in each shape, a correct target
// must pass on both paths, and what the soak found must replay.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "common/read_file.hpp"
#include "process/child.hpp"
#include "process_tree.hpp"
#include "tools/process_state.hpp"
#include "support/run_program.hpp"
#include "tools/soak_scratch.hpp"

namespace {

using namespace std::chrono_literals;
using shr::process::Child;
using shr::process::Stdio;
using shr::testing::ProgramRun;
using shr::testing::run_program;
using shr::tools_test::contains;
using shr::tools_test::Env;
using shr::tools_test::SoakScratch;
namespace fs = std::filesystem;

constexpr auto kForcingEventBound = 60s;
// A soak of up to a few hundred runs, stopped at its first failure.
constexpr auto kBudgetOfRuns = 400s;

// The double's send takes this long before it stores the message, as one
// behind a slow interpreter would, so that even on a busy machine the soak
// sees it in time to stop the listener before the message is there: a
// listener woken by the message's arrival would otherwise take it first,
// and a test of forcing would have nothing to test.
const std::pair<std::string, std::string> kSendStartsSlowly{"VESK_DOUBLE_SEND_START_MS", "50"};

// The soak's arguments for the check built on the shape dispatcher.
std::vector<std::string> shaped_args(const SoakScratch& scratch, const std::vector<std::string>& more) {
  std::vector<std::string> args = scratch.args(more);
  args.at(1) = STREAM_HOOK_RACE_SHAPED_PATH;
  return args;
}

Env with(Env env, const Env& more) {
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

int group_runs(const nlohmann::json& summary, const char* group) {
  return summary.at("by_perturbation").at(group).at("runs").get<int>();
}

// Every run is in exactly one of the three groups.
void expect_groups_add_up(const nlohmann::json& summary) {
  EXPECT_EQ(group_runs(summary, "none") + group_runs(summary, "contend") + group_runs(summary, "not_stopped"),
            summary.at("runs").get<int>())
      << summary.dump(2);
}

class ShapedTarget : public ::testing::TestWithParam<const char*> {
 protected:
  Env shape() const { return {{"VESK_DOUBLE_SHAPE", GetParam()}, kSendStartsSlowly}; }
};

// Both consumers look, spend 20 ms, then print: a listener resumed as the
// hook-check looks does so within that while, and both deliver. A busy
// machine may still delay either one past the other's window in some runs,
// so soaks stop at their first failure in a forced run, within a budget of
// runs that a fault caught in any fair share of them never exhausts.
TEST_P(ShapedTarget, ALookThenActFaultIsCaughtWhenForced) {
  const auto soak = [&](const SoakScratch& scratch, int runs) {
    return run_program(SOAK_PATH,
                       shaped_args(scratch, {"--runs", std::to_string(runs), "--parallel", "2", "--perturb",
                                             "contend", "--offset", "0", "--stop-on-failure"}),
                       scratch.env(with(shape(), {{"VESK_DOUBLE_LOOK_THEN_ACT_MS", "20"}})), kBudgetOfRuns);
  };
  const auto failed = [](const SoakScratch&, const ProgramRun& run, const nlohmann::json& summary) {
    EXPECT_EQ(run.status, 1) << run.report();
    expect_groups_add_up(summary);
    EXPECT_EQ(summary.at("failure_kinds").at("both"), summary.at("failed")) << summary.dump(2);
  };
  EXPECT_TRUE(shr::tools_test::soak_until_a_forced_run_fails(200, soak, failed))
      << "no forced run failed within 200 runs";
}

// A target that claims each message atomically passes on both paths. Its
// listener, resumed as soon as the send is over, has the check's 50 ms pause
// to take the message first, but a busy machine may keep it from running
// for all of that pause, so the test asserts what the soak did: every
// forced run was resumed before the hook-check started, and none failed.
// Resumed only once the hook-check has exited, the listener leaves the
// message to the hook-check, unless a busy machine held the hook-check back
// past the stop's 1 s bound and the listener was resumed first: either way
// each forced run delivers once, which is all a busy machine lets the test
// hold to.
TEST_P(ShapedTarget, ACorrectTargetPassesOnBothPaths) {
  const struct {
    const char* offset;
    bool resumed_before_the_hook_check;
  } cases[] = {{"-1000", true}, {"1000", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const SoakScratch scratch;
    const auto run = run_program(
        SOAK_PATH, shaped_args(scratch, {"--runs", "4", "--parallel", "2", "--perturb", "contend", "--offset", c.offset}),
        scratch.env(with(shape(), {{"VESK_DOUBLE_CLAIM", "1"}})));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.report();
    const nlohmann::json summary = scratch.summary();
    expect_groups_add_up(summary);
    const nlohmann::json& resumed = summary.at("parts").at("contend").at("resumed");
    EXPECT_GE(resumed.size(), 1u) << summary.dump(2);
    for (const auto& forced_run : resumed) {
      const double offset = forced_run.at(0).get<double>();
      const std::string verdict = forced_run.at(1).get<std::string>();
      if (c.resumed_before_the_hook_check) {
        EXPECT_LT(offset, 0) << summary.dump(2);
      }
      EXPECT_TRUE(verdict == "stream" || verdict == "hook-check") << verdict << ", resumed at " << offset << " ms";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapedTarget,
                         ::testing::Values("native", "wrapped", "interpreted", "env", "forking"),
                         [](const ::testing::TestParamInfo<const char*>& shape) { return std::string(shape.param); });

const char* const kUnseen = "no child of the copy carried the listener's arguments";
const char* const kLateToo = "; the kernel's process events reached the soak 10 ms or more late";

// A check run behind a wrapper script starts the target's commands as the
// wrapper's grandchildren: no child of the copy ever carries the listener's
// arguments, however the soak watches. Every run chosen for forcing is
// counted apart with that reason, none as forced, and the soak says that no
// stop took.
TEST(SoakCounts, AListenerThatCannotBeRecognisedIsNeverCountedAsForced) {
  for (const char* watch : {"events", "proc"}) {
    SCOPED_TRACE(watch);
    const SoakScratch scratch;
    const fs::path wrapper = scratch.tmpdir().parent_path() / "wrapped-check";
    std::ofstream(wrapper) << "#!/bin/sh\n\"" << STREAM_HOOK_RACE_DOUBLE_PATH << "\" \"$@\"\nexit $?\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    std::vector<std::string> args = scratch.args({"--runs", "4", "--parallel", "2", "--perturb", "contend", "--watch", watch});
    args.at(1) = wrapper.string();
    const auto run = run_program(SOAK_PATH, args, scratch.env({kSendStartsSlowly}));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.report();
    const nlohmann::json summary = scratch.summary();
    expect_groups_add_up(summary);
    EXPECT_EQ(group_runs(summary, "contend"), 0) << summary.dump(2);
    // Events that came late, as they may on a busy machine, are told with
    // the reason.
    int unseen = 0;
    for (const auto& [why, runs] : summary.at("by_perturbation").at("not_stopped").at("reasons").items()) {
      EXPECT_TRUE(why == kUnseen || why == std::string(kUnseen) + kLateToo) << why;
      unseen += runs.get<int>();
    }
    EXPECT_EQ(unseen, 4) << summary.dump(2);
    const std::string warning = "warning: no stop took: none of the 4 runs chosen for forcing had its listener held "
                                "stopped, so the race was never forced";
    EXPECT_TRUE(contains(run.out, warning + "\n")) << run.out;
    // How it watched, as it says it: events where the kernel delivers
    // them to this user, else /proc with the reason.
    const std::string commands_from = summary.at("watching").at("commands_from");
    if (watch == std::string("proc")) {
      EXPECT_EQ(commands_from, "/proc, as asked (--watch proc)");
    } else {
      EXPECT_TRUE(commands_from == "the kernel's process events" ||
                  commands_from.starts_with("/proc: the kernel's process events"))
          << commands_from;
    }
    EXPECT_TRUE(contains(run.out, "forcing watched by " + commands_from + "; offsets from ")) << run.out;
  }
}

// A listener that rewrites its command line at its start is recognised only
// when the soak reads its arguments before the rewrite, which is a race
// either may win: whoever wins, each run is either really forced (its
// listener seen in time, and held stopped) or counted apart with a true
// reason, never anything else.
TEST(SoakCounts, ARenamedListenerIsForcedOnlyWhenSeen) {
  const SoakScratch scratch;
  const auto run = run_program(SOAK_PATH,
                               scratch.args({"--runs", "6", "--parallel", "3", "--perturb", "contend", "--watch", "proc"}),
                               scratch.env({{"VESK_DOUBLE_LISTENER_RENAME", "1"}, kSendStartsSlowly}));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0) << run.report();
  const nlohmann::json summary = scratch.summary();
  expect_groups_add_up(summary);
  EXPECT_EQ(group_runs(summary, "none"), 0);
  for (const auto& [why, runs] : summary.at("by_perturbation").at("not_stopped").at("reasons").items()) {
    // Seen before its rewrite, it was the listener all the same; but with a
    // send this slow, the send cannot be over before it is seen.
    EXPECT_TRUE(why == kUnseen || why == "the listener had ended") << why;
  }
}

// A listener that treats the EINTR a stop and resume leaves behind as fatal:
// plain runs pass, forced ones lose the message, and the soak says why.
TEST(SoakCounts, NamesAListenerThatLeftOnItsOwnOnceResumed) {
  const Env epoll = {{"VESK_DOUBLE_LISTENER_WAIT", "epoll"}, kSendStartsSlowly};
  {
    const SoakScratch scratch;
    const auto run = run_program(SOAK_PATH, scratch.args({"--runs", "2", "--parallel", "2", "--perturb", "none"}),
                                 scratch.env(epoll));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.report();
  }
  // A run is forced only when the soak saw the send in time, which a busy
  // machine may deny a few runs: the forced soak stops at its first failure.
  const SoakScratch scratch;
  const auto run = run_program(SOAK_PATH,
                               scratch.args({"--runs", "50", "--parallel", "2", "--perturb", "contend", "--offset",
                                             "0", "--stop-on-failure"}),
                               scratch.env(epoll), kBudgetOfRuns);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 1) << run.report();
  const nlohmann::json summary = scratch.summary();
  const auto& forced = summary.at("by_perturbation").at("contend");
  ASSERT_GE(forced.at("failed").get<int>(), 1) << summary.dump(2);
  EXPECT_EQ(forced.at("listener_left_after_resume"), forced.at("failed")) << summary.dump(2);
  EXPECT_TRUE(contains(run.out, "forced runs that failed after their listener exited on its own once resumed: "))
      << run.out;
  for (const fs::path& kept : scratch.kept_files(".txt")) {
    EXPECT_TRUE(contains(shr::common::read_file(kept), "\nsoak: the listener left on its own once resumed: "))
        << kept;
  }
}

// A kept failure replays at its own forcing: the fault comes back, and the
// replay says at what rate. Whether one run of a race fails is not certain
// on a busy machine, so the finding soak and the replay of the fault stop
// at their first failure; a replay of the same record against a correct
// target shows the replay's own count of runs.
TEST(SoakReplay, AKeptFailureReplaysWithItsRate) {
  const Env look_then_act = {{"VESK_DOUBLE_LOOK_THEN_ACT_MS", "20"}, kSendStartsSlowly};
  const SoakScratch found;
  const auto first = run_program(SOAK_PATH,
                                 found.args({"--runs", "200", "--parallel", "2", "--perturb", "contend", "--offset",
                                             "0", "--stop-on-failure"}),
                                 found.env(look_then_act), kBudgetOfRuns);
  ASSERT_FALSE(first.timed_out);
  const auto kept = found.kept_files(".json");
  ASSERT_FALSE(kept.empty()) << first.report();
  const nlohmann::json soak = nlohmann::json::parse(shr::common::read_file(kept.front())).at("soak");
  EXPECT_EQ(soak.at("mode"), "contend");
  EXPECT_EQ(soak.at("chosen_offset_ms"), 0);
  const std::string line = "replay of run " + std::to_string(soak.at("run").get<int>()) + " (";

  {
    SCOPED_TRACE("the fault replayed");
    const SoakScratch replay;
    const auto run = run_program(SOAK_PATH, replay.args({"--replay", kept.front().string(), "--runs", "200",
                                                         "--parallel", "2", "--stop-on-failure"}),
                                 replay.env(look_then_act), kBudgetOfRuns);
    ASSERT_FALSE(run.timed_out);
    const nlohmann::json summary = replay.summary();
    EXPECT_EQ(summary.at("perturb"), "contend");
    EXPECT_EQ(summary.at("offset_ms"), 0);
    EXPECT_EQ(summary.at("replay").at("run"), soak.at("run"));
    EXPECT_GE(summary.at("replay").at("failed").get<int>(), 1) << run.out;
    EXPECT_TRUE(contains(run.out, line)) << run.out;
    EXPECT_TRUE(contains(run.out, "): failed " + std::to_string(summary.at("failed").get<int>()) + " of " +
                                      std::to_string(summary.at("runs").get<int>()) + ", "))
        << run.out;
    EXPECT_TRUE(contains(run.out, " of them the same kind (")) << run.out;
  }
  {
    SCOPED_TRACE("the same forcing of a correct target");
    const SoakScratch replay;
    const auto run = run_program(SOAK_PATH, replay.args({"--replay", kept.front().string()}),
                                 replay.env({{"VESK_DOUBLE_CLAIM", "1"}, kSendStartsSlowly}), kBudgetOfRuns);
    ASSERT_FALSE(run.timed_out);
    const nlohmann::json summary = replay.summary();
    // A saturated machine may starve the target past the check's window.
    const int failed = summary.at("failed").get<int>();
    if (failed > 0) {
      EXPECT_TRUE(shr::tools_test::failed_only_for_a_starved_machine(run.out, summary)) << run.report();
    } else {
      EXPECT_EQ(run.status, 0) << run.report();
    }
    EXPECT_EQ(summary.at("runs"), 50) << "a replay makes 50 runs unless told";
    EXPECT_TRUE(contains(run.out, line)) << run.out;
    EXPECT_TRUE(contains(run.out, "): failed " + std::to_string(failed) + " of 50")) << run.out;
  }
}

TEST(SoakReplay, RefusesAFileThatIsNoKeptRun) {
  const SoakScratch scratch;
  const struct {
    const char* name;
    const char* text;
    const char* why;
  } cases[] = {
      {"not JSON", "run 17 failed", "not a JSON object"},
      {"a report without the soak's record", R"({"testsuites": []})", "no \"soak\" object: not a kept run"},
      {"a record without its mode", R"({"soak": {"run": 3}})", "its \"soak\" object lacks a run or a mode"},
      {"an offset past the bound", R"({"soak": {"run": 3, "mode": "contend", "chosen_offset_ms": 5000}})",
       "its \"soak\" object lacks an offset from -1000 to 1000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = scratch.tmpdir() / "run-3.json";
    std::ofstream(file) << c.text;
    const auto run = run_program(SOAK_PATH, scratch.args({"--replay", file.string()}), scratch.env({}));
    EXPECT_EQ(run.status, 2) << run.report();
    EXPECT_EQ(run.err, "soak: cannot replay " + file.string() + ": " + c.why + "\n");
    EXPECT_FALSE(fs::exists(scratch.log())) << "a run started";
  }
}

// Two soaks that share a keep path keep their failures apart, and a keep
// path that cannot take failures stops a soak before its first run.
TEST(SoakKeep, EachSoakKeepsItsOwnFailures) {
  const SoakScratch scratch;
  const auto args = scratch.args({"--runs", "2", "--parallel", "2", "--perturb", "none"});
  // A summary of its own each: a second soak given the same --json is
  // refused at its start.
  auto second_args = args;
  second_args.at(3) = fs::path(scratch.summary_path()).replace_filename("second.json").string();
  const Env both = scratch.env({{"VESK_DOUBLE_DELIVER_BOTH_ONE_IN", "1"}});
  Child first = Child::spawn({.program = SOAK_PATH, .args = args, .env = both, .in = Stdio::null,
                              .out = Stdio::pipe, .err = Stdio::pipe});
  Child second = Child::spawn({.program = SOAK_PATH, .args = second_args, .env = both, .in = Stdio::null,
                               .out = Stdio::pipe, .err = Stdio::pipe});
  const auto first_end = shr::testing::finish(first, std::chrono::steady_clock::now() + kForcingEventBound);
  const auto second_end = shr::testing::finish(second, std::chrono::steady_clock::now() + kForcingEventBound);
  ASSERT_EQ(first_end.status, 1) << first_end.report();
  ASSERT_EQ(second_end.status, 1) << second_end.report();
  const auto dirs = scratch.keep_dirs();
  ASSERT_EQ(dirs.size(), 2u);
  for (const fs::path& dir : dirs) {
    SCOPED_TRACE(dir.string());
    EXPECT_TRUE(dir.filename().string().starts_with("soak-")) << dir;
    EXPECT_TRUE(fs::exists(dir / "run-1.txt"));
    EXPECT_TRUE(fs::exists(dir / "run-2.json"));
    const bool named = contains(first_end.out, "kept in " + dir.string() + "\n") ||
                       contains(second_end.out, "kept in " + dir.string() + "\n");
    EXPECT_TRUE(named) << first_end.out << second_end.out;
  }
}

TEST(SoakKeep, AKeepPathThatCannotTakeFailuresIsRefusedBeforeTheFirstRun) {
  const SoakScratch scratch;
  const fs::path in_the_way = scratch.tmpdir() / "a-file";
  std::ofstream(in_the_way) << "x";
  std::vector<std::string> args = scratch.args({"--runs", "1"});
  args.at(5) = (in_the_way / "keep").string();  // the --keep value
  const auto run = run_program(SOAK_PATH, args, scratch.env({}));
  EXPECT_EQ(run.status, 2) << run.report();
  EXPECT_TRUE(contains(run.err, "soak: cannot keep failures in " + (in_the_way / "keep").string() + ": ")) << run.err;
  EXPECT_FALSE(fs::exists(scratch.log())) << "a run started";
}

// Waits for the copies of the check that a killed soak left to this process
// (a subreaper) to end, and reaps them.
bool await_orphaned_copies() {
  const auto deadline = std::chrono::steady_clock::now() + kForcingEventBound;
  for (;;) {
    bool running = false;
    for (const pid_t pid : shr::tools::children_of(::getpid())) {
      const auto argv = shr::tools::command_line_of(pid);
      if (!argv || argv->empty() || (*argv)[0] != STREAM_HOOK_RACE_DOUBLE_PATH) continue;
      running = running || ::waitpid(pid, nullptr, WNOHANG) == 0;
    }
    if (!running) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// Killed outright while a listener is stopped, the soak leaves nothing
// stopped: its guard resumes the listener, which goes on running. And a later
// soak removes the scratch directory the killed one left.
TEST(SoakKilled, LeavesNoListenerStoppedAndALaterSoakRemovesItsScratch) {
  const SoakScratch scratch;
  // The send hangs, so the listener stays stopped until a bound or a resume.
  Child soak = Child::spawn({.program = SOAK_PATH,
                             .args = scratch.args({"--runs", "1", "--perturb", "contend", "--offset", "1000"}),
                             .env = scratch.env({{"VESK_DOUBLE_SEND_HANG", "1"}}),
                             .in = Stdio::null,
                             .out = Stdio::pipe,
                             .err = Stdio::pipe});
  const auto listener = vesk_double::testing::wait_for_call(scratch.log(), "poll",
                                                            std::chrono::steady_clock::now() + kForcingEventBound);
  ASSERT_TRUE(listener.has_value());
  ASSERT_TRUE(shr::tools_test::await_stopped(listener->pid, true, kForcingEventBound))
      << "the listener was never stopped";

  soak.kill();
  soak.wait();
  // Without the guard it would stay stopped until the check killed it; with
  // it, it runs on.
  shr::tools_test::await_stopped(listener->pid, false, kForcingEventBound);
  const std::optional<char> state = shr::tools::state_of(listener->pid);
  EXPECT_TRUE(state == 'S' || state == 'R') << "listener state " << state.value_or('-');
  EXPECT_EQ(scratch.entries_in_tmpdir(), 1) << "the killed soak's scratch directory";

  // Its copy of the check, now this process's child, ends by its own bounds;
  // then a later soak finds the scratch directory's owner gone.
  ASSERT_TRUE(await_orphaned_copies()) << "the killed soak's copy of the check did not end";
  const auto run = run_program(SOAK_PATH, scratch.args({"--runs", "1", "--perturb", "none"}), scratch.env({}));
  EXPECT_EQ(run.status, 0) << run.report();
  EXPECT_EQ(scratch.entries_in_tmpdir(), 0) << "the killed soak's scratch directory stayed";
}

}  // namespace
