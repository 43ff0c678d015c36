// The forced race on a stand-in for a copy of the check: a shell that starts
// the probe child under the target's command lines in the check's order.
// What the watch did must match what happened, and the listener must never
// be left stopped: not at the bound, not when the soak is interrupted, not
// when the copy dies, not when the watch is dropped on an error path.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.hpp"
#include "ended_descendants.hpp"
#include "forced_race.hpp"
#include "mailbox_looks.hpp"
#include "process/child.hpp"
#include "process_events.hpp"
#include "process_tree.hpp"
#include "process_state.hpp"
#include "stop_guard.hpp"
#include "taken_pid.hpp"
#include "target_role.hpp"

namespace {

using namespace std::chrono_literals;
using shr::process::Child;
using shr::tools::ForcedRace;
using shr::tools::ForcedRaceRecord;
using Clock = std::chrono::steady_clock;

using shr::tools_test::await_stopped;
using shr::tools_test::kEventBound;

// A shell script run as `sh -c SCRIPT PROBE`: $P starts the probe, whose
// PROBE_ACTIONS decide how long each command lasts; $L is the listener's pid.
constexpr const char* kListener = "PROBE_ACTIONS=sleep=60000 \"$P\" poll S listen --setup --pulse-interval 10 &\n";
// A listener that works in a child, as a wrapper script that does not exec
// makes it: a shell whose arguments end with the listener's, and its child.
constexpr const char* kWrappedListener =
    "/bin/sh -c 'PROBE_ACTIONS=sleep=60000 \"$0\" \"$@\"; exit $?' \"$P\" poll S listen --setup --pulse-interval 10 &\n";

// The listener two wrappers down: a shell that runs a shell that runs it.
constexpr const char* kTwiceWrappedListener =
    "INNER='PROBE_ACTIONS=sleep=60000 \"$0\" \"$@\"; exit $?' "
    "/bin/sh -c '/bin/sh -c \"$INNER\" \"$0\" \"$@\"; exit $?' \"$P\" poll S listen --setup --pulse-interval 10 &\n";

std::string script(const std::string& listener, const std::string& body) {
  return "P=\"$0\"\n" + listener + "L=$!\nsleep 0.2\n" + body;
}

class FakeCopy {
 public:
  explicit FakeCopy(const std::string& body, const std::string& listener = kListener)
      : start_(Clock::now()),
        shell_(Child::spawn({.program = "/bin/sh", .args = {"-c", script(listener, body), PROBE_CHILD}, .env = {}})) {}
  FakeCopy(const FakeCopy&) = delete;
  FakeCopy& operator=(const FakeCopy&) = delete;
  // Ends the shell and, as this process is the subreaper, everything it
  // left, however deep and stopped or not.
  ~FakeCopy() {
    if (!shell_.try_wait()) {
      shell_.kill();
      shell_.wait();
    }
    EXPECT_TRUE(shr::tools_test::end_descendants()) << "the copy's processes outlived it";
  }

  pid_t id() const { return shell_.id(); }
  Clock::time_point start() const { return start_; }
  Child& shell() { return shell_; }

  // The listener's pid once the shell has started it.
  pid_t listener() {
    const auto deadline = Clock::now() + kEventBound;
    while (Clock::now() < deadline) {
      for (const pid_t pid : shr::tools::children_of(id())) {
        const auto argv = shr::tools::command_line_of(pid);
        const auto role = argv ? shr::tools::target_role(*argv) : std::nullopt;
        if (role && role->role == shr::tools::TargetRole::listener) return pid;
      }
      std::this_thread::sleep_for(1ms);
    }
    throw std::runtime_error("the shell started no listener");
  }

 private:
  Clock::time_point start_;
  Child shell_;
};

// The listener held for the send: with events a stop at a fork comes first,
// until the child shows it is the send, and an end now would find no send.
bool await_held_for_send(const ForcedRace& race) {
  const auto deadline = Clock::now() + kEventBound;
  while (!race.holds_for_send() && Clock::now() < deadline) std::this_thread::sleep_for(200us);
  return race.holds_for_send();
}

// A send that hangs keeps the listener stopped until something ends the stop.
constexpr const char* kHangingSend = "PROBE_ACTIONS=sleep=20000 \"$P\" send S racesender &\nsleep 20\n";

// How the watch learns of the copy's children: the same race must come out
// of both.
enum class Watching { by_reading_proc, by_process_events };

std::string watching_name(const ::testing::TestParamInfo<Watching>& info) {
  return info.param == Watching::by_reading_proc ? "ByReadingProc" : "ByProcessEvents";
}

void PrintTo(Watching watching, std::ostream* out) {
  *out << (watching == Watching::by_reading_proc ? "reading /proc" : "process events");
}

// A bound on the stop that a busy machine cannot reach, for the cases whose
// subject is another cause of the resume.
constexpr auto kUnreachedBound = std::chrono::duration_cast<std::chrono::milliseconds>(kEventBound);

class ForcedRaceTest : public ::testing::TestWithParam<Watching> {
 protected:
  void SetUp() override {
    if (GetParam() == Watching::by_reading_proc) return;
    events_ = shr::tools::ProcessEvents::open();
    if (!events_) GTEST_SKIP() << "the kernel delivers no process events to this process";
  }

  shr::tools::ForcedRaceAids aids(std::chrono::milliseconds longest_stop = shr::tools::kLongestStop) const {
    return {.guard = nullptr, .events = events_.get(), .longest_stop = longest_stop};
  }

  // Runs the scenario to the shell's end, then asks what was done.
  ForcedRaceRecord forced(const std::string& body, double offset_ms,
                          std::chrono::milliseconds longest_stop = shr::tools::kLongestStop,
                          const std::string& listener_line = kListener) const {
    FakeCopy copy(body, listener_line);
    ForcedRace race(copy.id(), copy.start(), offset_ms, aids(longest_stop));
    const pid_t pid = copy.listener();
    EXPECT_TRUE(copy.shell().wait_until(Clock::now() + kEventBound).has_value()) << "the shell did not end";
    ForcedRaceRecord record = race.finish();
    EXPECT_NE(shr::tools::state_of(pid), 'T') << "listener left stopped";
    return record;
  }

 protected:
  // First, so that it is the last to go: every process a case started is
  // ended after the case, resumed or not.
  const shr::tools_test::EndsDescendants ending_;
  std::unique_ptr<shr::tools::ProcessEvents> events_;
};

INSTANTIATE_TEST_SUITE_P(, ForcedRaceTest,
                         ::testing::Values(Watching::by_reading_proc, Watching::by_process_events),
                         watching_name);

TEST_P(ForcedRaceTest, ResumesAtTheOffsetOrAtOnceWhenTheHookCheckExits) {
  // As the check does it: the hook-check starts 50 ms after the send's exit;
  // before a negative offset, 500 ms after, so that a watch a busy machine
  // keeps waiting still resumes before the hook-check starts.
  const auto send = [](double pause_s) {
    return "PROBE_ACTIONS=sleep=100 \"$P\" send S racesender\nsleep " + std::to_string(pause_s) + "\n";
  };
  const auto hook = [](int ms) { return "PROBE_ACTIONS=sleep=" + std::to_string(ms) + " \"$P\" hook-check\n"; };
  // Each process lives far longer than the watch takes to see it on a busy
  // machine, and the bound is out of reach: only the cause under test can
  // resume the listener. Where the watch aims is exact: a positive offset
  // counts from the hook-check's look at its mailbox, or its start where
  // the look is not seen (counted from the send's exit, +20 would aim 30 ms
  // before the hook-check); a negative one from the send's exit plus the
  // check's 50 ms pause (-30 aims 20 ms after the send's exit; one that lost
  // its sign, or the pause, 50 ms later or earlier). The resume is never
  // before the aim, and after it by as long as the machine keeps the watch
  // waiting, which no bound here bets on.
  const struct {
    const char* name;
    std::string body;
    double offset;
    const char* because;
    double least_offset, most_offset;  // of the offset measured from its origin
  } cases[] = {
      {"after the hook-check's start", send(0.05) + hook(5000) + "sleep 0.1\n", 20, "the chosen offset", 20, 1000},
      {"before the hook-check's start", send(0.5) + hook(100) + "sleep 0.1\n", -30, "the chosen offset", -1e9,
       -0.001},
      {"when the hook-check exits first", send(0.05) + hook(300) + "sleep 2\n", 20000, "the hook-check exited", 250,
       19999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ForcedRaceRecord record = forced(c.body, c.offset, kUnreachedBound);
    ASSERT_TRUE(record.forced()) << describe(record);
    EXPECT_EQ(record.resumed_because, c.because);
    ASSERT_TRUE(record.offset_ms().has_value()) << describe(record);
    EXPECT_GE(*record.offset_ms(), c.least_offset) << describe(record);
    EXPECT_LE(*record.offset_ms(), c.most_offset) << describe(record);
    ASSERT_TRUE(record.send_exited_at_ms.has_value()) << describe(record);
    ASSERT_TRUE(record.resume_aimed_at_ms.has_value()) << describe(record);
    const double origin = c.offset < 0 ? *record.send_exited_at_ms + 50
                          : record.hook_check_looked_at_ms ? *record.hook_check_looked_at_ms
                                                           : *record.hook_check_started_at_ms;
    EXPECT_NEAR(*record.resume_aimed_at_ms - origin, c.offset, 0.01) << describe(record);
    if (record.resumed_because == std::string("the chosen offset")) {
      EXPECT_GE(*record.resumed_at_ms, *record.resume_aimed_at_ms) << describe(record);
    }
    EXPECT_GE(*record.stopped_at_ms, 200) << "stopped before the send started";
    EXPECT_EQ(record.chosen_offset_ms, c.offset);
    EXPECT_EQ(record.stopped_processes, 1);
  }
}

// A hook-check behind a wrapper looks at its mailbox well after its start:
// where the soak sees opens, the offset counts from that look, by a process
// below the hook-check, under the home the listener was given, and never
// from the wrapper's start.
TEST_P(ForcedRaceTest, CountsTheOffsetFromTheHookChecksOwnLook) {
  const auto looks = shr::tools::MailboxLooks::open();
  if (!looks) GTEST_SKIP() << "this process may not see opens (fanotify needs CAP_SYS_ADMIN)";
  const shr::common::TempDir home("forced_race_home.");
  std::ofstream(home.path() / "mail") << "message\n";
  const std::string exported = "export NRV_HOME='" + home.path().string() + "'\n";
  const std::string body =
      "PROBE_ACTIONS=sleep=100 \"$P\" send S racesender\nsleep 0.05\n"
      "/bin/sh -c 'sleep 0.3; cat \"$NRV_HOME/mail\" >/dev/null; sleep 1' \"$P\" hook-check\n";
  FakeCopy copy(body, exported + kListener);
  shr::tools::ForcedRaceAids with_looks = aids(kUnreachedBound);
  with_looks.looks = looks.get();
  ForcedRace race(copy.id(), copy.start(), 0, with_looks);
  const pid_t listener = copy.listener();
  ASSERT_TRUE(copy.shell().wait_until(Clock::now() + kEventBound).has_value()) << "the shell did not end";
  const ForcedRaceRecord record = race.finish();
  EXPECT_NE(shr::tools::state_of(listener), 'T') << "listener left stopped";
  ASSERT_TRUE(record.forced()) << describe(record);
  EXPECT_EQ(record.offset_origin, shr::tools::kFromLook);
  EXPECT_EQ(record.resumed_because, shr::tools::kAtOffset);
  ASSERT_TRUE(record.hook_check_started_at_ms && record.hook_check_looked_at_ms) << describe(record);
  EXPECT_GE(*record.hook_check_looked_at_ms - *record.hook_check_started_at_ms, 250) << describe(record);
  EXPECT_GE(*record.resumed_at_ms, *record.hook_check_looked_at_ms) << describe(record);
  EXPECT_GE(*record.offset_ms(), 0) << describe(record);
}

// A process that is not the copy's opens the mailbox all along, from
// before the send to after the hook-check's look: it stands for a process
// whose pid the watch might take for one of the copy's. Its opens are not
// the hook-check's look, it is never stopped, and the offset counts from
// the hook-check's own look.
TEST_P(ForcedRaceTest, AnotherProcesssLookIsNotTheHookChecks) {
  const auto looks = shr::tools::MailboxLooks::open();
  if (!looks) GTEST_SKIP() << "this process may not see opens (fanotify needs CAP_SYS_ADMIN)";
  const shr::common::TempDir home("forced_race_home.");
  std::ofstream(home.path() / "mail") << "message\n";
  // The shell opens the file itself, and lives on: the watch can always
  // find whose it is.
  Child stranger = Child::spawn({.program = "/bin/sh",
                                 .args = {"-c", "while :; do read line < \"$0/mail\"; sleep 0.01; done",
                                          home.path().string()},
                                 .env = {}});
  const std::string exported = "export NRV_HOME='" + home.path().string() + "'\n";
  const std::string body =
      "PROBE_ACTIONS=sleep=100 \"$P\" send S racesender\nsleep 0.05\n"
      "/bin/sh -c 'sleep 0.3; cat \"$NRV_HOME/mail\" >/dev/null; sleep 1' \"$P\" hook-check\n";
  FakeCopy copy(body, exported + kListener);
  shr::tools::ForcedRaceAids with_looks = aids(kUnreachedBound);
  with_looks.looks = looks.get();
  ForcedRace race(copy.id(), copy.start(), 0, with_looks);
  const pid_t listener = copy.listener();
  ASSERT_TRUE(copy.shell().wait_until(Clock::now() + kEventBound).has_value()) << "the shell did not end";
  const ForcedRaceRecord record = race.finish();
  EXPECT_NE(shr::tools::state_of(listener), 'T') << "listener left stopped";
  EXPECT_NE(shr::tools::state_of(stranger.id()), 'T') << "the other process was stopped";
  ASSERT_TRUE(record.forced()) << describe(record);
  EXPECT_EQ(record.stopped_processes, 1) << describe(record);
  EXPECT_EQ(record.offset_origin, shr::tools::kFromLook);
  // The other process opens the mailbox every 10 ms, the hook-check 300 ms
  // after its start, itself 150 ms after the send's: an open taken from
  // the other process lands within a few ms of the send's end. By reading
  // /proc on a busy machine, the hook-check's start may go unseen before
  // its look resumes the listener; the stop, at the send, is always known.
  ASSERT_TRUE(record.stopped_at_ms && record.hook_check_looked_at_ms) << describe(record);
  EXPECT_GE(*record.hook_check_looked_at_ms - *record.stopped_at_ms, 250)
      << "the other process's open was taken for the hook-check's look: " << describe(record);
  if (record.hook_check_started_at_ms) {
    EXPECT_GE(*record.hook_check_looked_at_ms - *record.hook_check_started_at_ms, 250)
        << "the other process's open was taken for the hook-check's look: " << describe(record);
  }
}

TEST_P(ForcedRaceTest, ResumesWhenTheStopCommandStartsOrAtTheBound) {
  // The stop command lives long enough to be seen on a busy machine, with
  // the bound out of reach; the copy outlives the 1 s bound by far.
  const struct {
    const char* name;
    std::string body;
    const char* because;
    std::chrono::milliseconds longest_stop;
  } cases[] = {
      {"the stop command",
       "PROBE_ACTIONS=sleep=5000 \"$P\" send S racesender &\nsleep 0.1\nPROBE_ACTIONS=sleep=300 \"$P\" stop S\nsleep 2\n",
       "the stop command started", kUnreachedBound},
      {"the bound", "PROBE_ACTIONS=sleep=5000 \"$P\" send S racesender &\nsleep 4\n", "the 940 ms bound ran out",
       shr::tools::kLongestStop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ForcedRaceRecord record = forced(c.body, 5, c.longest_stop);
    ASSERT_TRUE(record.stopped_at_ms.has_value()) << record.not_stopped_because;
    ASSERT_TRUE(record.resumed_at_ms.has_value());
    EXPECT_EQ(record.resumed_because, c.because);
    EXPECT_EQ(record.hook_check_started_at_ms, std::nullopt);
    EXPECT_TRUE(describe(record).ends_with("(" + std::string(c.because) + "); the hook-check was not seen"))
        << describe(record);
  }
}

// Added to a reason for a command seen late, or not at all, when the events
// came late.
constexpr const char* kLateToo = "; the kernel's process events reached the soak 10 ms or more late";

TEST_P(ForcedRaceTest, ARunNotStoppedSaysTrulyWhy) {
  const char* unrecognised = "PROBE_ACTIONS=sleep=60000 \"$P\" poll S listen --setup --pulse-interval 11 &\n";
  const struct {
    const char* name;
    std::string listener;
    std::string body;
    const char* why;
  } cases[] = {
      {"the hook-check first", kListener, "PROBE_ACTIONS=sleep=300 \"$P\" hook-check\nsleep 0.1\n",
       "the send was over before it was seen"},
      {"no listener's arguments", unrecognised,
       "PROBE_ACTIONS=sleep=300 \"$P\" send S racesender\nPROBE_ACTIONS=sleep=300 \"$P\" hook-check\n",
       "no child of the copy carried the listener's arguments"},
      {"the copy ends first", kListener, "sleep 0.1\n", "the copy ended before its send was seen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCopy copy(c.body, c.listener);
    ForcedRace race(copy.id(), copy.start(), 5, aids());
    ASSERT_TRUE(copy.shell().wait_until(Clock::now() + kEventBound).has_value()) << "the shell did not end";
    const ForcedRaceRecord record = race.finish();
    EXPECT_FALSE(record.forced());
    EXPECT_EQ(record.stopped_at_ms, std::nullopt);
    // The reader's own lag on a busy machine is told with the reason.
    const std::string why = c.why + std::string(record.events_late_ms >= 10 ? kLateToo : "");
    EXPECT_EQ(record.not_stopped_because, why);
    EXPECT_EQ(describe(record), "listener not stopped: " + why);
  }
}

// Every process of the listener's tree, as /proc shows them.
std::vector<pid_t> tree_of(pid_t root) {
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const pid_t child : shr::tools::children_of(tree[i])) tree.push_back(child);
  }
  return tree;
}

// Stopped, or unable to run: a zombie (a child that exited just before its
// stopped parent could reap it stays one until the resume), or a shell in
// uninterruptible sleep until its vforked child, stopped before its exec,
// goes on.
bool held(pid_t pid) {
  const auto state = shr::tools::state_of(pid);
  return state && (*state == 'T' || *state == 'Z' || *state == 'D');
}

// The tree as the stop leaves it: every process held, and one at least in
// the stopped state, which only a stop puts it in (a shell may well sit in
// uninterruptible sleep on its own, waiting for a vforked child).
bool all_stopped(const std::vector<pid_t>& pids) {
  return std::all_of(pids.begin(), pids.end(), held) &&
         std::any_of(pids.begin(), pids.end(), [](pid_t pid) { return shr::tools::state_of(pid) == 'T'; });
}

TEST_P(ForcedRaceTest, StopsAndResumesTheListenersWholeTree) {
  const struct {
    const char* name;
    std::string listener;
    std::size_t processes;  // at least
  } cases[] = {
      {"a wrapper that runs the listener as its child", kWrappedListener, 2},
      {"a wrapper that runs a wrapper of the listener", kTwiceWrappedListener, 3},
      // A shell that starts a new child every few milliseconds: the tree is
      // walked again until it holds still.
      {"a listener that keeps forking",
       "/bin/sh -c 'while :; do sleep 0.002; done' \"$P\" poll S listen --setup --pulse-interval 10 &\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCopy copy(kHangingSend, c.listener);
    ForcedRace race(copy.id(), copy.start(), 5, aids(kUnreachedBound));
    const pid_t listener = copy.listener();
    // The watch counts the stop as taken only once the tree holds still, so
    // what /proc shows now must stay so until the resume.
    ASSERT_TRUE(await_held_for_send(race)) << "the listener was never held for the send";
    const auto settled = Clock::now() + kEventBound;
    std::vector<pid_t> tree = tree_of(listener);
    while ((tree.size() < c.processes || !all_stopped(tree)) && Clock::now() < settled) {
      std::this_thread::sleep_for(1ms);
      tree = tree_of(listener);
    }
    ASSERT_GE(tree.size(), c.processes);
    ASSERT_TRUE(all_stopped(tree)) << "part of the listener's tree ran on";
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(tree_of(listener).size(), tree.size()) << "a stopped tree started a child";
    race.interrupt();
    for (const pid_t pid : tree) EXPECT_NE(shr::tools::state_of(pid), 'T') << "left stopped: " << pid;
    const ForcedRaceRecord record = race.finish();
    EXPECT_GE(record.stopped_processes, static_cast<int>(c.processes)) << describe(record);
    EXPECT_EQ(record.resumed_because, "the soak was interrupted");
  }
}

TEST_P(ForcedRaceTest, NamesAListenerThatLeftOnItsOwnOnceResumed) {
  const std::string send = "PROBE_ACTIONS=sleep=100 \"$P\" send S racesender\nsleep 0.05\n";
  const std::string hook = "PROBE_ACTIONS=sleep=100 \"$P\" hook-check\n";
  // Its child sleeps past the resume; a stopped listener cannot leave, so
  // it leaves after the resume whatever the machine's pace.
  const std::string leaving =
      "/bin/sh -c 'sleep 0.4; exit 0' \"$P\" poll S listen --setup --pulse-interval 10 &\n";
  const struct {
    const char* name;
    std::string listener;
    std::string body;
    bool left_on_its_own;
    const char* resumed_because = nullptr;  // when the case stages it
  } cases[] = {
      {"on its own", leaving, send + hook + "sleep 1\n", true},
      // The listener is killed only once /proc shows the stop command's
      // arguments: once it surely runs, however late a busy machine starts it.
      {"after the stop command started", kListener,
       send + hook +
           "PROBE_ACTIONS=sleep=1000 \"$P\" stop S &\nS=$!\n"
           "until tr '\\0' ' ' < /proc/$S/cmdline 2>/dev/null | grep -q ' stop S'; do sleep 0.01; done\n"
           "kill $L\nsleep 0.2\n",
       false},
      // With no hook-check, the resume is always at the stop command's
      // start: the listener could not have left before it was seen.
      {"killed once resumed at the stop command's start", kListener,
       send + "PROBE_ACTIONS=sleep=1000 \"$P\" stop S &\nS=$!\n"
              "until tr '\\0' ' ' < /proc/$S/cmdline 2>/dev/null | grep -q ' stop S'; do sleep 0.01; done\n"
              "sleep 0.1\nkill $L\nsleep 0.2\n",
       false, "the stop command started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ForcedRaceRecord record = forced(c.body, 0, kUnreachedBound, c.listener);
    ASSERT_TRUE(record.forced()) << describe(record);
    if (c.resumed_because != nullptr) {
      ASSERT_EQ(record.resumed_because, c.resumed_because);
    }
    EXPECT_EQ(record.listener_exited_at_ms.has_value(), c.left_on_its_own) << describe(record);
    if (record.listener_exited_at_ms) {
      EXPECT_GE(*record.listener_exited_at_ms, *record.resumed_at_ms);
      EXPECT_TRUE(describe(record).find("; then the listener exited on its own ") != std::string::npos)
          << describe(record);
    }
  }
}


// With events the listener is stopped at the fork of the copy's next child,
// before its exec shows what it is: a child that is not the send has the
// stop lifted at its exec, not at the bound.
TEST_P(ForcedRaceTest, AChildThatIsNotTheSendLeavesTheListenerRunning) {
  FakeCopy copy("sleep 60\n:\n");
  const ForcedRace race(copy.id(), copy.start(), 5, aids(4 * kUnreachedBound));
  const pid_t listener = copy.listener();
  const auto deadline = Clock::now() + kEventBound;
  const auto sleeping = [&] {
    for (const pid_t pid : shr::tools::children_of(copy.id())) {
      const auto argv = shr::tools::command_line_of(pid);
      if (argv && *argv == std::vector<std::string>{"sleep", "60"}) return true;
    }
    return false;
  };
  while (!sleeping() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(sleeping()) << "the copy started no other child";
  EXPECT_TRUE(await_stopped(listener, false)) << "the listener stayed stopped for a child that is not the send";
}

TEST_P(ForcedRaceTest, AnInterruptionResumesTheListenerBeforeItReturns) {
  FakeCopy copy(kHangingSend);
  ForcedRace race(copy.id(), copy.start(), 5, aids());
  const pid_t listener = copy.listener();
  ASSERT_TRUE(await_held_for_send(race)) << "the listener was never held for the send";
  ASSERT_EQ(shr::tools::state_of(listener), 'T');
  race.interrupt();
  EXPECT_NE(shr::tools::state_of(listener), 'T');
  // It stays running: the watch is over.
  const ForcedRaceRecord record = race.finish();
  EXPECT_EQ(record.resumed_because, "the soak was interrupted");
  EXPECT_NE(shr::tools::state_of(listener), 'T');
}

// A listener that someone else resumes while the soak holds it was not held
// for the whole stop: the run is not counted as forced, and says why.
TEST_P(ForcedRaceTest, AStopUndoneBehindTheSoaksBackIsNotCountedAsForced) {
  FakeCopy copy(kHangingSend);
  ForcedRace race(copy.id(), copy.start(), 5, aids(kUnreachedBound));
  const pid_t listener = copy.listener();
  ASSERT_TRUE(await_held_for_send(race)) << "the listener was never held for the send";
  ASSERT_EQ(::kill(listener, SIGCONT), 0);
  ASSERT_TRUE(await_stopped(listener, false));
  race.interrupt();
  const ForcedRaceRecord record = race.finish();
  EXPECT_FALSE(record.forced()) << describe(record);
  EXPECT_EQ(record.not_stopped_because, "the stop did not hold: a stopped process ran before its resume");
}

// The copy forks and ends at once, as one killed at its send does: the
// reader stops the listener as it reads that fork, and whether the watch
// read the fork first or saw the copy's end first, the listener runs on.
TEST_P(ForcedRaceTest, ACopyThatEndsAtItsForkLeavesNothingStopped) {
  if (GetParam() == Watching::by_reading_proc) GTEST_SKIP() << "only events stop at a fork";
  FakeCopy copy("sleep 0.3\n/bin/sleep 5 &\nkill -9 $$\n");
  ForcedRace race(copy.id(), copy.start(), 5, aids(kUnreachedBound));
  const pid_t listener = copy.listener();
  ASSERT_TRUE(copy.shell().wait_until(Clock::now() + kEventBound).has_value()) << "the shell did not end";
  EXPECT_TRUE(await_stopped(listener, false)) << "the listener was left stopped";
  const ForcedRaceRecord record = race.finish();
  EXPECT_NE(shr::tools::state_of(listener), 'T') << "the listener was left stopped";
  EXPECT_FALSE(record.forced()) << describe(record);
}

// Interrupted while it waits for the send, with the reader armed to stop
// the listener at the copy's next fork, the race stops nothing more: the
// copy goes on to end its run as an interrupted soak makes it, forking its
// commands, and the listener keeps running.
TEST_P(ForcedRaceTest, AnInterruptionBeforeTheSendStopsNothingMore) {
  FakeCopy copy("sleep 2\n/bin/true\n/bin/true\n");
  ForcedRace race(copy.id(), copy.start(), 5, aids(kUnreachedBound));
  const pid_t listener = copy.listener();
  ASSERT_NE(shr::tools_test::child_running(copy.id(), {"sleep", "2"}), 0) << "the copy started no other child";
  // A child that showed it is not the send has the listener resumed, and
  // the reader armed again for the next fork. The pause lets the watch read
  // that child's exec first on a busy machine; an interruption that comes
  // earlier must leave the listener running all the same.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(await_stopped(listener, false));
  EXPECT_EQ(race.phase(), shr::tools::RacePhase::awaiting_send);
  race.interrupt();
  ASSERT_TRUE(copy.shell().wait_until(Clock::now() + kEventBound).has_value()) << "the shell did not end";
  EXPECT_TRUE(await_stopped(listener, false)) << "a fork after the interruption stopped the listener";
  const ForcedRaceRecord record = race.finish();
  EXPECT_EQ(record.not_stopped_because, "the soak was interrupted");
}

TEST_P(ForcedRaceTest, DroppedWhileStoppedResumesTheListener) {
  FakeCopy copy(kHangingSend);
  pid_t listener = 0;
  {
    const ForcedRace race(copy.id(), copy.start(), 5, aids());
    listener = copy.listener();
    ASSERT_TRUE(await_held_for_send(race)) << "the listener was never held for the send";
    ASSERT_EQ(shr::tools::state_of(listener), 'T');
  }
  EXPECT_NE(shr::tools::state_of(listener), 'T');
}

TEST_P(ForcedRaceTest, TheCopysDeathResumesItsOrphanedListener) {
  FakeCopy copy(kHangingSend);
  ForcedRace race(copy.id(), copy.start(), 5, aids());
  const pid_t listener = copy.listener();
  ASSERT_TRUE(await_held_for_send(race)) << "the listener was never held for the send";
  ASSERT_EQ(shr::tools::state_of(listener), 'T');
  // Killed without a chance to end its children, as the soak's run limit does.
  copy.shell().kill();
  copy.shell().wait();
  EXPECT_TRUE(await_stopped(listener, false)) << "the orphaned listener stayed stopped";
  const ForcedRaceRecord record = race.finish();
  EXPECT_EQ(record.resumed_because, "the copy ended");
}

int entries(const ForcedRaceRecord& record, shr::tools::LedgerEntry::Action action) {
  return static_cast<int>(std::count_if(record.ledger.begin(), record.ledger.end(),
                                        [&](const auto& entry) { return entry.action == action; }));
}

// Events the kernel lost, for a while or for good, while the listener is
// held for the send, and then the copy's death: whichever of its forks and
// stops the watch had read by then, the listener runs on, the record says
// that events were lost, and its ledger ends with a resume.
TEST_P(ForcedRaceTest, LostEventsLeaveNothingStopped) {
  if (GetParam() == Watching::by_reading_proc) GTEST_SKIP() << "only events can be lost";
  for (const bool for_good : {false, true}) {
    SCOPED_TRACE(for_good ? "lost for good" : "lost for a while");
    FakeCopy copy(kHangingSend);
    ForcedRace race(copy.id(), copy.start(), 5, aids());
    const pid_t listener = copy.listener();
    ASSERT_TRUE(await_stopped(listener, true)) << "the listener was never stopped";
    events_->tell_all_lost(for_good);
    copy.shell().kill();
    copy.shell().wait();
    EXPECT_TRUE(await_stopped(listener, false)) << "the listener stayed stopped";
    const ForcedRaceRecord record = race.finish();
    EXPECT_TRUE(record.events_lost);
    ASSERT_FALSE(record.ledger.empty());
    EXPECT_EQ(record.ledger.back().action, shr::tools::LedgerEntry::Action::resume);
    EXPECT_EQ(race.phase(), shr::tools::RacePhase::released);
  }
}

// A run the watch could not force while its events came late, or were lost,
// says so: a reader far behind the kernel (a flood of process starts) sees
// a send only once it is over. A loss is named in place of the reason, as
// the cause; lateness beside it, as a likely one.
TEST_P(ForcedRaceTest, ARunNotForcedForLateOrLostEventsSaysSo) {
  if (GetParam() == Watching::by_reading_proc) GTEST_SKIP() << "only events can come late";
  const std::string ended_first = "the copy ended before its send was seen";
  const struct {
    const char* name;
    bool late, lost;
    std::string because;
  } cases[] = {
      {"in time", false, false, ended_first},
      {"late", true, false, ended_first + kLateToo},
      {"late and lost", true, true, "the kernel lost process events while the run was watched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCopy copy("sleep 0.3\n");
    ForcedRace race(copy.id(), copy.start(), 5, aids());
    copy.listener();
    if (c.late) events_->tell_all_late(50ms);
    if (c.lost) events_->tell_all_lost(false);
    ASSERT_TRUE(copy.shell().wait_until(Clock::now() + kEventBound).has_value()) << "the shell did not end";
    const ForcedRaceRecord record = race.finish();
    EXPECT_FALSE(record.forced());
    if (c.late) {
      EXPECT_GE(record.events_late_ms, 50);
    }
    // The reader's own lag on a busy machine may make a run late unasked.
    const bool late_anyway = !c.late && record.events_late_ms >= 10;
    EXPECT_EQ(record.not_stopped_because, late_anyway ? ended_first + kLateToo : c.because)
        << record.events_late_ms << " ms late";
  }
}

// With events, the tree is stopped only at a fork the reader stopped the
// listener at: each stop of the tree follows one of the reader's.
void expect_tree_stops_at_forks(const ForcedRaceRecord& record) {
  using Action = shr::tools::LedgerEntry::Action;
  ASSERT_GE(entries(record, Action::stop), 1) << "the reader never stopped at a fork";
  for (std::size_t i = 0; i < record.ledger.size(); ++i) {
    const auto& entry = record.ledger[i];
    if (entry.action != Action::stop || entry.whom != "the listener's tree") continue;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(record.ledger[i - 1].whom, "the listener, at the copy's fork") << "a tree stop at entry " << i;
    EXPECT_EQ(record.ledger[i - 1].action, Action::stop) << "a tree stop at entry " << i;
  }
}

// A child of the copy gone before its arguments were read may have been the
// send, and the copy's next fork then the hook-check's, which a stop must
// not delay.
TEST_P(ForcedRaceTest, TheForkAfterAChildThatShowedNothingIsNotStoppedAt) {
  if (GetParam() == Watching::by_reading_proc) GTEST_SKIP() << "only events stop at a fork";
  const ForcedRaceRecord record =
      forced("( exit 0 )\nsleep 0.2\nPROBE_ACTIONS=sleep=300 \"$P\" hook-check\n", 5, kUnreachedBound);
  EXPECT_FALSE(record.forced());
  expect_tree_stops_at_forks(record);
  EXPECT_EQ(record.ledger.back().action, shr::tools::LedgerEntry::Action::resume);
}

// A listener that works in a child is held from the send's fork too: the
// reader stops the wrapper as it reads the fork, the watch takes the rest
// of the tree while the send runs, and keeps it; the stop is not dropped
// and made again once the send's exec is read.
TEST_P(ForcedRaceTest, AWrappedListenerIsHeldFromTheSendsFork) {
  if (GetParam() == Watching::by_reading_proc) GTEST_SKIP() << "only events stop at a fork";
  FakeCopy copy(kHangingSend, kWrappedListener);
  ForcedRace race(copy.id(), copy.start(), 5, aids(kUnreachedBound));
  ASSERT_TRUE(await_held_for_send(race)) << "the listener was never held for the send";
  race.interrupt();
  const ForcedRaceRecord record = race.finish();
  ASSERT_TRUE(record.forced()) << describe(record);
  EXPECT_GE(record.stopped_processes, 2) << describe(record);
  expect_tree_stops_at_forks(record);
}

// A stop of the tree that does not take (here: a bound too short for a
// tree of two processes to be seen still) leaves nothing stopped, says why,
// and its ledger ends with the resume of what was stopped.
TEST_P(ForcedRaceTest, AStopThatDoesNotTakeLeavesNothingStoppedAndSaysSo) {
  FakeCopy copy(kHangingSend, kWrappedListener);
  ForcedRace race(copy.id(), copy.start(), 5, aids(std::chrono::milliseconds(0)));
  const pid_t listener = copy.listener();
  ASSERT_TRUE(copy.shell().wait_until(Clock::now() + kEventBound).has_value()) << "the shell did not end";
  const ForcedRaceRecord record = race.finish();
  EXPECT_FALSE(record.forced());
  EXPECT_EQ(record.not_stopped_because, "the listener's processes did not all stop within the bound");
  for (const pid_t pid : tree_of(listener)) EXPECT_NE(shr::tools::state_of(pid), 'T') << "left stopped: " << pid;
  if (GetParam() == Watching::by_process_events) {
    ASSERT_FALSE(record.ledger.empty()) << "the reader never stopped at a fork";
  }
  if (!record.ledger.empty()) {
    EXPECT_EQ(record.ledger.back().action, shr::tools::LedgerEntry::Action::resume);
  }
}

// The race tells a guard of the listener before the reader may stop it at
// a fork, and releases it once that phase is over: a guard that still held
// it would resume, at the soak's end, a listener that someone else stopped
// since, and would fill up with a soak's many listeners.
TEST_P(ForcedRaceTest, ReleasesFromTheGuardEverythingItTold) {
  std::optional<shr::tools::StopGuard> guard(std::in_place);
  FakeCopy copy("PROBE_ACTIONS=sleep=100 \"$P\" send S racesender\nsleep 0.05\n"
                "PROBE_ACTIONS=sleep=100 \"$P\" hook-check\nsleep 0.1\n");
  shr::tools::ForcedRaceAids guarded = aids(kUnreachedBound);
  guarded.guard = &*guard;
  ForcedRace race(copy.id(), copy.start(), 5, guarded);
  const pid_t listener = copy.listener();
  ASSERT_TRUE(copy.shell().wait_until(Clock::now() + kEventBound).has_value()) << "the shell did not end";
  const ForcedRaceRecord record = race.finish();
  ASSERT_TRUE(record.forced()) << describe(record);
  ASSERT_EQ(::kill(listener, SIGSTOP), 0);
  ASSERT_TRUE(await_stopped(listener, true));
  // Its end resumes whatever it still holds, and it is reaped before the
  // destructor returns.
  guard.reset();
  EXPECT_EQ(shr::tools::state_of(listener), 'T') << "the guard still held the listener after the race";
  ::kill(listener, SIGCONT);
}

TEST(ForcedRaceRecord, DescribesWhatWasDone) {
  ForcedRaceRecord at_offset;
  at_offset.stopped_at_ms = 516.04;
  at_offset.hook_check_started_at_ms = 570.5;
  at_offset.resumed_at_ms = 573.7;
  at_offset.resumed_because = "the chosen offset";
  ForcedRaceRecord before = at_offset;
  before.resumed_at_ms = 569;
  ForcedRaceRecord hook_exited = at_offset;
  hook_exited.resumed_because = "the hook-check exited";
  ForcedRaceRecord unseen = at_offset;
  unseen.hook_check_started_at_ms = std::nullopt;
  unseen.resumed_at_ms = 1516;
  unseen.resumed_because = "the 1 s bound ran out";
  ForcedRaceRecord not_stopped;
  not_stopped.not_stopped_because = "the listener was never seen";
  const struct {
    const ForcedRaceRecord& record;
    const char* text;
  } cases[] = {
      {at_offset, "listener stopped at 516.0 ms (send started), resumed 3.2 ms after the hook-check started"},
      {before, "listener stopped at 516.0 ms (send started), resumed 1.5 ms before the hook-check started"},
      {hook_exited,
       "listener stopped at 516.0 ms (send started), resumed 3.2 ms after the hook-check started (the hook-check "
       "exited)"},
      {unseen,
       "listener stopped at 516.0 ms (send started), resumed at 1516.0 ms (the 1 s bound ran out); the hook-check "
       "was not seen"},
      {not_stopped, "listener not stopped: the listener was never seen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(c.record), c.text);
  }
  EXPECT_NEAR(*before.offset_ms(), -1.5, 1e-9);
  EXPECT_EQ(unseen.offset_ms(), std::nullopt);
}

TEST(TargetRole, ByTheArgumentsAfterTheProgram) {
  using shr::tools::TargetRole;
  const struct {
    std::vector<std::string> argv;
    std::optional<TargetRole> role;
    const char* session;
  } cases[] = {
      {{"/x/vesk", "poll", "s1", "listen", "--setup", "--pulse-interval", "10"}, TargetRole::listener, "s1"},
      {{"vesk", "send", "s2", "racesender"}, TargetRole::send, "s2"},
      {{"vesk", "hook-check"}, TargetRole::hook_check, ""},
      {{"vesk", "stop", "s3"}, TargetRole::stop, "s3"},
      {{"vesk", "poll", "s1", "listen", "--setup", "--pulse-interval", "11"}, std::nullopt, ""},
      {{"vesk", "poll", "s1", "listen", "--setup"}, std::nullopt, ""},
      {{"vesk", "send", "s2", "racesender", "extra"}, std::nullopt, ""},
      {{"vesk", "send", "s2", "other"}, std::nullopt, ""},
      {{"vesk", "hook-check", "x"}, std::nullopt, ""},
      {{"vesk", "stop"}, std::nullopt, ""},
      {{"hook-check"}, std::nullopt, ""},  // the program alone is not looked at
      // An interpreter and the script's path, a wrapper shell, env: what
      // comes before the check's arguments is not looked at.
      {{"python3", "/x/vesk", "poll", "s1", "listen", "--setup", "--pulse-interval", "10"}, TargetRole::listener, "s1"},
      {{"/bin/sh", "/x/vesk", "send", "s2", "racesender"}, TargetRole::send, "s2"},
      {{"/usr/bin/env", "/x/vesk", "hook-check"}, TargetRole::hook_check, ""},
      {{"node", "--stack-size=9", "/x/vesk.js", "stop", "s3"}, TargetRole::stop, "s3"},
      {{"vesk", "poll", "s1", "listen", "--setup", "--pulse-interval", "10", "--verbose"}, std::nullopt, ""},
      {{"/build/bin/stream_hook_race", "--gtest_output=json:/tmp/r.json"}, std::nullopt, ""},
      {{}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.argv) line += arg + " ";
    SCOPED_TRACE(line);
    const auto role = shr::tools::target_role(c.argv);
    ASSERT_EQ(role.has_value(), c.role.has_value());
    if (role) {
      EXPECT_EQ(role->role, *c.role);
      EXPECT_EQ(role->session, c.session);
    }
  }
}

// The hook-check given the pid the send had, as a machine that starts
// processes fast enough to go round its pids does: the watch takes it for
// the new process it is, and resumes at it. The shell chooses the next pid
// itself, right after the send's exit, and writes down both pids; a run in
// which another process took the pid first is tried again.
class ForcedRaceStagedPid : public ForcedRaceTest {};

INSTANTIATE_TEST_SUITE_P(, ForcedRaceStagedPid,
                         ::testing::Values(Watching::by_reading_proc, Watching::by_process_events),
                         watching_name);

TEST_P(ForcedRaceStagedPid, AHookCheckGivenTheSendsPidIsSeen) {
  const shr::common::TempDir dir("forced-race-pid.");
  const std::string pids = (dir.path() / "pids").string();
  const std::string body =
      "PROBE_ACTIONS=sleep=100 \"$P\" send S racesender &\nSP=$!\nwait $SP\n"
      "echo $((SP - 1)) > /proc/sys/kernel/ns_last_pid || exit 0\n"
      "PROBE_ACTIONS=sleep=300 \"$P\" hook-check &\necho \"$SP $!\" > '" + pids + "'\nwait $!\nsleep 0.2\n";
  const shr::tools_test::PidCounter counter;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const ForcedRaceRecord record = forced(body, 0, kUnreachedBound);
    std::ifstream written(pids);
    pid_t send = 0;
    pid_t hook_check = 0;
    if (!(written >> send >> hook_check)) GTEST_SKIP() << "the next pid cannot be chosen here";
    if (send != hook_check) continue;
    ASSERT_TRUE(record.forced()) << describe(record);
    EXPECT_TRUE(record.hook_check_started_at_ms.has_value()) << describe(record);
    EXPECT_EQ(record.resumed_because, shr::tools::kAtOffset) << describe(record);
    return;
  }
  GTEST_SKIP() << "the send's pid could not be given to the hook-check here";
}

}  // namespace
