// The soak's scheduled race against targets of every shape users build,
// made from the scripted double: a native binary, a shell wrapper that runs
// it as a child, the double as a script's interpreter, env in front, and a
// listener that forks and listens in its child. The scheduler holds the
// target's mailbox operations and releases them in a seeded order, so what
// these tests assert is what it did: every forced run of a look-then-act
// fault fails, whatever the machine's load, a correct target fails none,
// the same seed gives the same schedules, and a kept failure replays.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "common/read_file.hpp"
#include "process/child.hpp"
#include "soak/leftovers.hpp"
#include "forcing/process_tree.hpp"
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
constexpr auto kScheduledSoakBound = 300s;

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
  EXPECT_EQ(group_runs(summary, "none") + group_runs(summary, "contend") + group_runs(summary, "not_staged"),
            summary.at("runs").get<int>())
      << summary.dump(2);
}

class ShapedTarget : public ::testing::TestWithParam<const char*> {
 protected:
  Env shape() const { return {{"VESK_DOUBLE_SHAPE", GetParam()}}; }
};

// Both consumers read the message, wait, then print and remove it. Whatever
// the wait, even none, the scheduler lets both look before either changes
// the mailbox, so every forced run delivers on both paths.
TEST_P(ShapedTarget, EveryForcedRunOfALookThenActFaultFails) {
  for (const char* delay : {"0", "1", "3"}) {
    SCOPED_TRACE(std::string("look then act after ") + delay + " ms");
    const SoakScratch scratch;
    const auto run = run_program(
        SOAK_PATH, shaped_args(scratch, {"--runs", "4", "--parallel", "2", "--perturb", "contend", "--seed", "5"}),
        scratch.env(with(shape(), {{"VESK_DOUBLE_LOOK_THEN_ACT_MS", delay}})), kScheduledSoakBound);
    EXPECT_EQ(run.status, 1) << run.report();
    const nlohmann::json summary = scratch.summary();
    expect_groups_add_up(summary);
    EXPECT_EQ(group_runs(summary, "contend"), 4) << "every run staged the race: " << summary.dump(2);
    EXPECT_EQ(summary.at("failure_kinds").at("both"), 4) << summary.dump(2);
  }
}

// A target that claims each message atomically stays exactly-once under
// every order the scheduler imposes.
TEST_P(ShapedTarget, ACorrectTargetFailsNoForcedRun) {
  const SoakScratch scratch;
  const auto run = run_program(
      SOAK_PATH, shaped_args(scratch, {"--runs", "4", "--parallel", "2", "--perturb", "contend", "--seed", "9"}),
      scratch.env(with(shape(), {{"VESK_DOUBLE_CLAIM", "1"}})), kScheduledSoakBound);
  EXPECT_EQ(run.status, 0) << run.report();
  const nlohmann::json summary = scratch.summary();
  expect_groups_add_up(summary);
  EXPECT_EQ(group_runs(summary, "contend"), 4) << summary.dump(2);
  EXPECT_EQ(summary.at("failed"), 0) << summary.dump(2);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapedTarget,
                         ::testing::Values("native", "wrapped", "interpreted", "env", "forking"));

// Listeners whose habits no timing meets: one that leaves its process tree
// (a double fork with setsid, so it comes back to the copy as an orphan),
// and one that looks at its mailbox only at its 10 s pulse (checked by a
// build with the real 30 s bound on the hook-check, within which the
// hook-check's change waits for the listener's look). The scheduler stages
// the race for both: a look-then-act fault fails every forced run, a correct
// claim none.
TEST(SoakSchedule, ListenersThatLeaveTheirTreeOrWaitForTheirPulseMeetTheHookCheck) {
  const struct {
    const char* name;
    const char* check;
    Env listener;
  } habits[] = {
      {"leaves its tree", STREAM_HOOK_RACE_DOUBLE_PATH, {{"VESK_DOUBLE_LISTENER_FORK", "detached"}}},
      {"looks at its pulse", STREAM_HOOK_RACE_PATIENT_PATH, {{"VESK_DOUBLE_LISTENER_WAIT", "pulse"}}},
  };
  const struct {
    const char* name;
    Env target;
    int status;
    int both;
  } targets[] = {
      {"look then act", {{"VESK_DOUBLE_LOOK_THEN_ACT_MS", "0"}}, 1, 2},
      {"claim", {{"VESK_DOUBLE_CLAIM", "1"}}, 0, 0},
  };
  for (const auto& habit : habits) {
    for (const auto& target : targets) {
      SCOPED_TRACE(std::string(habit.name) + ", " + target.name);
      const SoakScratch scratch;
      std::vector<std::string> args = scratch.args({"--runs", "2", "--parallel", "2", "--perturb", "contend"});
      args.at(1) = habit.check;
      const auto run = run_program(SOAK_PATH, args, scratch.env(with(habit.listener, target.target)),
                                   kScheduledSoakBound);
      EXPECT_EQ(run.status, target.status) << run.report();
      const nlohmann::json summary = scratch.summary();
      EXPECT_EQ(group_runs(summary, "contend"), 2) << "every run staged the race: " << summary.dump(2);
      EXPECT_EQ(summary.at("failure_kinds").at("both"), target.both) << summary.dump(2);
      EXPECT_EQ(summary.at("leftover_processes"), 0) << summary.dump(2);
    }
  }
}

// A vesk of another shape: a Python program whose mailbox is a SQLite
// database under NRV_HOME, which its consumers read and write through one
// file under locks. Reads and shared locks are looks, writes and exclusive
// locks changes: a select-then-delete fault fails every forced run, an
// update that only one consumer can win none.
TEST(SoakSchedule, AMailboxInsideADatabaseIsScheduledByItsReadsWritesAndLocks) {
  const struct {
    const char* take;
    bool faulty;
  } cases[] = {{"look_then_act", true}, {"claim", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.take);
    const SoakScratch scratch;
    std::vector<std::string> args = scratch.args({"--runs", "4", "--parallel", "2", "--perturb", "contend"});
    args.at(1) = STREAM_HOOK_RACE_SQLITE_PATH;
    const auto run = run_program(SOAK_PATH, args, scratch.env({{"SQLITE_VESK_TAKE", c.take}}), kScheduledSoakBound);
    const nlohmann::json summary = scratch.summary();
    // A Python listener starved by a saturated machine may miss the check's
    // info.json window: such a run has no verdict, and is no fault of the
    // target's nor the soak's. Every run with a verdict staged the race.
    const int without = summary.at("verdicts").at("none").get<int>();
    if (without > 0) {
      EXPECT_TRUE(contains(run.out, "  the machine was saturated: ")) << run.report();
      EXPECT_EQ(summary.at("no_verdict").size(), 1u) << summary.dump(2);
      EXPECT_TRUE(summary.at("no_verdict").contains("info.json missing")) << summary.dump(2);
    }
    const int with_verdict = 4 - without;
    EXPECT_EQ(group_runs(summary, "contend"), with_verdict) << "every run with a verdict staged the race: "
                                                            << summary.dump(2);
    EXPECT_EQ(summary.at("failure_kinds").at("both"), c.faulty ? with_verdict : 0) << summary.dump(2);
    EXPECT_EQ(run.status, c.faulty || without > 0 ? 1 : 0) << run.report();
  }
}

// A target that keeps its mailbox where the soak cannot see it (outside
// NRV_HOME) is never staged, and a soak of it does not pass: it says why,
// and ends with a status of its own, whatever its runs found.
TEST(SoakSchedule, ASoakThatNeverStagedTheRaceDoesNotPass) {
  const SoakScratch scratch;
  const fs::path elsewhere = scratch.tmpdir() / "mailbox-elsewhere";
  fs::create_directories(elsewhere);
  const auto run = run_program(SOAK_PATH, scratch.args({"--runs", "2", "--parallel", "2", "--perturb", "contend"}),
                               scratch.env({{"VESK_DOUBLE_MAILBOX_DIR", elsewhere.string()}}),
                               kScheduledSoakBound);
  const nlohmann::json summary = scratch.summary();
  ASSERT_EQ(summary.at("failed"), 0) << run.report();
  EXPECT_EQ(run.status, 3) << run.report();
  EXPECT_EQ(summary.at("staged"), 0) << summary.dump(2);
  EXPECT_EQ(summary.at("by_perturbation").at("not_staged").at("reasons"),
            nlohmann::json({{"the send changed nothing under NRV_HOME", 2}}))
      << summary.dump(2);
  EXPECT_TRUE(contains(run.out, "\nwarning: the race was never staged: in none of the 2 scheduled runs ")) << run.out;
}

// A kept run's schedule: who went at each of its choices, and how many of
// its holds ran out (past one, the order was the machine's, not the seed's).
struct KeptChoices {
  std::vector<std::string> choices;
  int holds_ran_out = 0;
};

KeptChoices choices_of(const fs::path& kept) {
  const auto schedule = nlohmann::json::parse(shr::common::read_file(kept)).at("soak").at("schedule");
  return {schedule.at("choices").get<std::vector<std::string>>(), schedule.at("holds_ran_out").get<int>()};
}

std::map<std::string, KeptChoices> kept_choices(const SoakScratch& scratch) {
  std::map<std::string, KeptChoices> choices;
  for (const fs::path& dir : scratch.keep_dirs()) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".json") choices[entry.path().filename().string()] = choices_of(entry.path());
    }
  }
  return choices;
}

// A seed names the schedules: two soaks with one seed make the same choices
// in each run, and a kept failure replays with its own, and names the pair
// of operations whose order decides it. The listener waits for the mailbox
// to change (inotify), not on a clock of its own, so that which operations
// meet at a choice follows from the schedule alone.
TEST(SoakSchedule, ASeedNamesTheSchedulesAndAKeptFailureReplays) {
  const Env fault{{"VESK_DOUBLE_LOOK_THEN_ACT_MS", "0"}, {"VESK_DOUBLE_LISTENER_WAIT", "epoll"}};
  std::vector<std::map<std::string, KeptChoices>> soaks;
  std::optional<SoakScratch> kept;
  std::string kept_out;
  for (int i = 0; i < 2; ++i) {
    kept.emplace();
    const auto run = run_program(
        SOAK_PATH, kept->args({"--runs", "4", "--parallel", "2", "--perturb", "contend", "--seed", "21"}),
        kept->env(fault), kScheduledSoakBound);
    ASSERT_EQ(run.status, 1) << run.report();
    soaks.push_back(kept_choices(*kept));
    kept_out = run.out;
  }
  ASSERT_EQ(soaks[0].size(), 4u);
  ASSERT_EQ(soaks[1].size(), 4u);
  for (const auto& [name, first] : soaks[0]) {
    SCOPED_TRACE(name);
    const KeptChoices& second = soaks[1].at(name);
    // A machine that starved a consumer past a bound chose for the seed.
    if (first.holds_ran_out > 0 || second.holds_ran_out > 0) continue;
    EXPECT_EQ(first.choices, second.choices);
  }

  const fs::path run_file = kept->keep_dirs().at(0) / "run-2.json";
  const SoakScratch replaying;
  const auto replay = run_program(
      SOAK_PATH, replaying.args({"--replay", run_file.string(), "--runs", "6", "--parallel", "2"}),
      replaying.env(fault), kScheduledSoakBound);
  EXPECT_EQ(replay.status, 1) << replay.report();
  const nlohmann::json summary = replaying.summary();
  // Every run of the replay fails the same way, but one a starved machine
  // took past a bound: its order was the machine's.
  const int ran_out = summary.at("parts").at("contend").at("holds_ran_out").get<int>() +
                      summary.at("by_perturbation").at("not_staged").at("runs").get<int>();
  EXPECT_GE(summary.at("replay").at("same_kind").get<int>(), 6 - ran_out) << summary.dump(2);
  // The choice that decides it, made the other way, gives a pass.
  const std::string deciding = summary.at("replay").at("deciding_pair").get<std::string>();
  EXPECT_TRUE(contains(deciding, " went before the ")) << deciding;
  EXPECT_TRUE(deciding.ends_with("; the other way round, the run passed")) << deciding;
  EXPECT_TRUE(contains(replay.out, "\ndeciding pair: " + deciding + "\n")) << replay.out;
  // Each scratch has a TMPDIR and a log of its own; the fault's setting is the same.
  EXPECT_FALSE(contains(replay.out, "VESK_DOUBLE_LOOK_THEN_ACT_MS")) << replay.out;

  // Without the fault's setting the failure does not come back, and the
  // replay names the setting it lacks.
  const SoakScratch without;
  const auto bare = run_program(
      SOAK_PATH, without.args({"--replay", run_file.string(), "--runs", "2", "--parallel", "2"}), without.env({}),
      kScheduledSoakBound);
  EXPECT_EQ(bare.status, 0) << bare.report();
  EXPECT_TRUE(contains(bare.out, "\nenvironment: the kept run's differs here in ")) << bare.out;
  EXPECT_TRUE(contains(bare.out, "VESK_DOUBLE_LOOK_THEN_ACT_MS (missing here)")) << bare.out;

  // The replay the summary offers runs as printed, from another folder.
  const std::string offer = "\nreplay the first: ";
  const std::size_t at = kept_out.find(offer);
  ASSERT_NE(at, std::string::npos) << kept_out;
  const std::string command = kept_out.substr(at + offer.size(), kept_out.find('\n', at + 1) - at - offer.size());
  EXPECT_TRUE(command.starts_with(std::string(SOAK_PATH) + " --check ")) << command;
  const SoakScratch offered;
  const auto as_printed = run_program(
      "/bin/sh", {"-c", "cd / && " + command + " \"$@\"", "sh", "--runs", "1", "--json",
                  offered.summary_path().string(), "--keep", offered.keep().string()},
      offered.env(fault), kScheduledSoakBound);
  EXPECT_EQ(as_printed.status, 1) << as_printed.report();
  EXPECT_TRUE(offered.summary().at("replay").is_object()) << as_printed.report();

  const std::vector<std::string>& replayed = soaks[1].at("run-2.json").choices;
  for (const auto& [name, run_choices] : kept_choices(replaying)) {
    SCOPED_TRACE(name);
    if (run_choices.holds_ran_out > 0) continue;
    // The kept run's choices come first in every run of the replay.
    ASSERT_GE(run_choices.choices.size(), replayed.size());
    EXPECT_TRUE(std::equal(replayed.begin(), replayed.end(), run_choices.choices.begin()));
  }
}

// What a forced run's kept output says of it: the schedule, and every
// mailbox operation in order, the consumers' among them.
TEST(SoakSchedule, AKeptForcedRunListsItsOperationsInOrder) {
  const SoakScratch scratch;
  const auto run = run_program(SOAK_PATH, scratch.args({"--runs", "1", "--perturb", "contend", "--seed", "3"}),
                               scratch.env({{"VESK_DOUBLE_LOOK_THEN_ACT_MS", "1"}}), kScheduledSoakBound);
  ASSERT_EQ(run.status, 1) << run.report();
  const std::string kept = shr::common::read_file(scratch.keep_dirs().at(0) / "run-1.txt");
  EXPECT_TRUE(contains(kept, "\nsoak: forced run: the listener and the hook-check met at the mailbox: ")) << kept;
  EXPECT_TRUE(contains(kept, "(seed 3, run 1)")) << kept;
  for (const char* role : {" send ", " listener ", " hook-check "}) {
    EXPECT_TRUE(contains(kept, role)) << role << " is missing from\n" << kept;
  }
  EXPECT_TRUE(contains(kept, "look, chosen\n")) << kept;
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
      {"a forced run without its schedule", R"({"soak": {"run": 3, "mode": "contend"}})",
       "its \"soak\" object lacks a schedule"},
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

// Killed outright while it holds a listener's mailbox operation, the soak
// leaves nothing running: each copy gets SIGTERM as it dies
// (PR_SET_PDEATHSIG) and ends its target's processes, then itself. A later
// soak removes the scratch directory the killed one left.
TEST(SoakKilled, LeavesNoCopyBehindAndALaterSoakRemovesItsScratch) {
  const SoakScratch scratch;
  // The send hangs, so the listener's operations stay held until a bound.
  Child soak = Child::spawn({.program = SOAK_PATH,
                             .args = scratch.args({"--runs", "1", "--perturb", "contend"}),
                             .env = scratch.env({{"VESK_DOUBLE_SEND_HANG", "1"}}),
                             .in = Stdio::null,
                             .out = Stdio::pipe,
                             .err = Stdio::pipe});
  const auto send = vesk_double::testing::wait_for_call(scratch.log(), "send",
                                                        std::chrono::steady_clock::now() + kForcingEventBound);
  ASSERT_TRUE(send.has_value());
  std::vector<pid_t> copies;
  for (const pid_t pid : shr::tools::children_of(soak.id())) copies.push_back(pid);
  ASSERT_FALSE(copies.empty());
  std::vector<shr::process::Fd> copy_fds;
  for (const pid_t pid : copies) copy_fds.push_back(shr::tools::open_pidfd(pid));

  soak.kill();
  soak.wait();
  for (const shr::process::Fd& copy : copy_fds) {
    if (!copy.valid()) continue;  // ended already
    pollfd ended{copy.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kForcingEventBound).count())), 1)
        << "a copy outlived its soak";
  }
  ASSERT_EQ(scratch.entries_in_tmpdir(), 1) << "the killed soak's scratch directory";
  const fs::path copies_tmpdir = fs::directory_iterator(scratch.tmpdir())->path() / "tmp";
  const int left = shr::tools::count_processes_with("TMPDIR=" + copies_tmpdir.string());
  if (left != 0) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const auto env = shr::tools::environment_value(std::stoi(name), "TMPDIR");
      if (env && *env == copies_tmpdir.string()) {
        const auto argv = shr::tools::command_line_of(std::stoi(name));
        ADD_FAILURE() << "left: " << name << " " << (argv && !argv->empty() ? (*argv)[0] : "?") << " "
                      << (argv && argv->size() > 1 ? (*argv)[1] : "");
      }
    }
  }
  EXPECT_EQ(left, 0) << "a process of a copy's target outlived it";
  const auto run = run_program(SOAK_PATH, scratch.args({"--runs", "1", "--perturb", "none"}), scratch.env({}));
  EXPECT_EQ(run.status, 0) << run.report();
  EXPECT_EQ(scratch.entries_in_tmpdir(), 0) << "the killed soak's scratch directory stayed";
}

}  // namespace
