// The stop guard on real stopped processes: what it holds is resumed when its
// owner goes away, killed outright or not; what was released is left alone;
// nothing the owner does afterwards (a ^C to the group, a second guard, a
// copy started later, a dead guard) defeats it or hurts the owner.
#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ended_descendants.hpp"
#include "process/child.hpp"
#include "process/pidfd.hpp"
#include "process_tree.hpp"
#include "process_state.hpp"
#include "stop_guard.hpp"
#include "stopped_tree.hpp"
#include "watcher_priority.hpp"

namespace {

using namespace std::chrono_literals;
using shr::process::Child;
using shr::process::Fd;
using shr::tools::StopGuard;
using Clock = std::chrono::steady_clock;

using shr::tools_test::await_stopped;
using shr::tools_test::kEventBound;

// A bound on stops that no test outlives: what a test of the guard's resume
// at its owner's end sees resumed was not resumed by the bound.
constexpr std::chrono::milliseconds kBeyondTheTest = std::chrono::hours(1);


// Whether the process behind `pidfd` ends within the bound.
bool await_end(const Fd& pidfd) {
  pollfd entry{pidfd.get(), POLLIN, 0};
  const auto deadline = Clock::now() + kEventBound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return false;
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// A process to stop: killed and reaped when the test is done with it.
class Sleeper {
 public:
  Sleeper()
      : child_(Child::spawn({.program = "/bin/sleep",
                             .args = {"60"},
                             .env = {},
                             .in = shr::process::Stdio::null,
                             .out = shr::process::Stdio::null,
                             .err = shr::process::Stdio::null})),
        pidfd_(shr::process::open_pidfd(child_.id())) {}
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  ~Sleeper() {
    child_.kill();
    child_.wait();
  }

  pid_t pid() const { return child_.id(); }
  const Fd& pidfd() const { return pidfd_; }

  // Stops it and waits until /proc shows it stopped.
  bool stop() const { return ::kill(pid(), SIGSTOP) == 0 && await_stopped(pid(), true); }

 private:
  Child child_;
  Fd pidfd_;
};

// One line from the pipe, read until the bound; nullopt when none came.
std::optional<std::string> read_line(const Fd& pipe) {
  std::string line;
  const auto deadline = Clock::now() + kEventBound;
  while (line.empty() || line.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{pipe.get(), POLLIN, 0};
    if (left <= 0ms || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char byte = 0;
    if (::read(pipe.get(), &byte, 1) != 1) return std::nullopt;
    line += byte;
  }
  return line;
}

class StopGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A send to a dead guard must not end this process, as SIGPIPE would
    // where the kernel raises it for this kind of socket: at its default,
    // not blocked.
    struct sigaction action {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &action), 0);
    ASSERT_EQ(action.sa_handler, SIG_DFL);
    sigset_t blocked;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
    ASSERT_FALSE(::sigismember(&blocked, SIGPIPE));
  }
  // The holders' guards and copies come back to this process, their
  // subreaper, and are ended with everything else the test started.
  const shr::tools_test::EndsDescendants ending_;
};

// The holder program killed outright, as a soak can be: its guard must see
// the end of the socket although a copy started after the guard outlives
// the holder, resume what is held, leave what was released, and exit.
TEST_F(StopGuardTest, ResumesWhatIsHeldWhenItsOwnerIsKilledAndLeavesWhatWasReleased) {
  const Sleeper held;
  const Sleeper released;
  ASSERT_TRUE(held.stop());
  ASSERT_TRUE(released.stop());
  Child holder = Child::spawn({.program = STOP_GUARD_HOLDER,
                               .args = {std::to_string(held.pid()), std::to_string(released.pid())},
                               .env = {},
                               .out = shr::process::Stdio::pipe});
  const auto line = read_line(*holder.stdout_pipe());
  ASSERT_TRUE(line.has_value()) << "the holder printed nothing";
  std::istringstream words(*line);
  std::string word;
  pid_t guard = 0;
  pid_t copy = 0;
  ASSERT_TRUE(words >> word >> guard >> copy) << *line;
  ASSERT_EQ(word, "held");
  // The holder never reaps its guard: the pid names the guard until this
  // process, its subreaper once the holder is gone, reaps it.
  const Fd guard_pidfd = shr::process::open_pidfd(guard);
  ASSERT_TRUE(guard_pidfd.valid());
  ASSERT_TRUE(shr::process::open_pidfd(copy).valid()) << "the copy must outlive the holder";

  holder.kill();
  ASSERT_TRUE(holder.wait().signalled);
  ASSERT_TRUE(await_end(guard_pidfd)) << "the guard did not see its owner's end";
  // The guard sent every SIGCONT before it exited.
  EXPECT_TRUE(await_stopped(held.pid(), false)) << "the process held was left stopped";
  EXPECT_EQ(shr::tools::state_of(released.pid()), 'T') << "the process released was resumed";
}

TEST_F(StopGuardTest, ResumesWhatIsStillHeldWhenDestroyed) {
  // Two processes held under one id, as the processes of one stopped tree
  // are, and one released.
  const Sleeper first;
  const Sleeper second;
  const Sleeper released;
  for (const Sleeper* sleeper : {&first, &second, &released}) ASSERT_TRUE(sleeper->stop());
  {
    StopGuard guard(kBeyondTheTest);
    ASSERT_TRUE(guard.hold(7, first.pidfd()));
    ASSERT_TRUE(guard.hold(7, second.pidfd()));
    ASSERT_TRUE(guard.hold(8, released.pidfd()));
    ASSERT_TRUE(guard.release(8));
  }
  // The destructor reaped the guard: every SIGCONT it was to send is sent.
  EXPECT_TRUE(await_stopped(first.pid(), false));
  EXPECT_TRUE(await_stopped(second.pid(), false));
  EXPECT_EQ(shr::tools::state_of(released.pid()), 'T');
}

// A ^C, a CI's cancel or a closed terminal reaches the soak's whole process
// group, the guard included; the soak resumes what it stopped before it
// ends, and the guard must still be there meanwhile.
TEST_F(StopGuardTest, OutlivesTheSignalsATerminalSendsToTheGroup) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(::strsignal(signal));
    const Sleeper stopped;
    ASSERT_TRUE(stopped.stop());
    {
      StopGuard guard(kBeyondTheTest);
      ASSERT_EQ(::kill(guard.pid(), signal), 0);
      // A fatal signal would have ended the guard before it read this.
      EXPECT_TRUE(guard.hold(1, stopped.pidfd()));
    }
    EXPECT_TRUE(await_stopped(stopped.pid(), false));
  }
}

// The soak's watch resumes its stops within the bound; when it is starved
// of the CPU, the guard does: a process held and stopped for longer is
// resumed, again after each new stop under the same hold, while one that
// was released is left as it is.
TEST_F(StopGuardTest, ResumesAStopThatOutlastsItsBound) {
  constexpr auto kBound = std::chrono::milliseconds(300);
  const Sleeper held;
  const Sleeper released;
  StopGuard guard(kBound);
  ASSERT_TRUE(guard.hold(1, held.pidfd()));
  for (int stop = 1; stop <= 2; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    const auto stopped_at = Clock::now();
    ASSERT_TRUE(held.stop());
    ASSERT_TRUE(await_stopped(held.pid(), false)) << "the guard left the process stopped";
    EXPECT_GE(Clock::now() - stopped_at, kBound - 2 * shr::tools::kGuardTick) << "resumed before its bound";
  }
  ASSERT_TRUE(guard.hold(2, released.pidfd()));
  ASSERT_TRUE(guard.release(2));
  ASSERT_TRUE(released.stop());
  // Many times the bound: a guard that still held it would have resumed it.
  EXPECT_FALSE(await_stopped(released.pid(), false, 5 * kBound)) << "the guard resumed a process it had let go";
}

// The guard's priority is what the kernel says it is.
TEST_F(StopGuardTest, SaysThePriorityItRunsAt) {
  const StopGuard guard;
  const int policy = ::sched_getscheduler(guard.pid());
  ASSERT_GE(policy, 0);
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(guard.pid()));
  ASSERT_EQ(errno, 0);
  switch (guard.priority()) {
    case shr::tools::GuardPriority::real_time:
      EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_FIFO);
      break;
    case shr::tools::GuardPriority::raised:
      EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
      EXPECT_EQ(nice, shr::tools::kWatcherNice);
      break;
    case shr::tools::GuardPriority::ordinary:
      EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
      EXPECT_EQ(nice, ::getpriority(PRIO_PROCESS, 0));
      break;
  }
}

TEST_F(StopGuardTest, FailsQuietlyOnceTheGuardIsGone) {
  const Sleeper sleeper;
  StopGuard guard;
  ASSERT_TRUE(guard.hold(1, sleeper.pidfd()));
  ASSERT_EQ(::kill(guard.pid(), SIGKILL), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(guard.pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(guard.hold(2, sleeper.pidfd()));
  EXPECT_FALSE(guard.release(1));
  EXPECT_FALSE(guard.hold(3, sleeper.pidfd()));
}

// A full guard says so, and a release makes room again: the table is not
// eaten up by stops that are over.
TEST_F(StopGuardTest, RefusesWhatItCannotHoldAndKeepsWorking) {
  const Sleeper sleeper;
  StopGuard guard;
  EXPECT_FALSE(guard.hold(1, Fd())) << "an invalid pidfd";
  std::uint64_t taken = 0;
  while (taken <= shr::tools::kMostHeld && guard.hold(taken + 1, sleeper.pidfd())) ++taken;
  ASSERT_GT(taken, 0U);
  ASSERT_LE(taken, shr::tools::kMostHeld) << "the guard held more than it can";
  EXPECT_FALSE(guard.hold(taken + 1, sleeper.pidfd())) << "a refusal is no accident";
  ASSERT_TRUE(guard.release(1));
  EXPECT_TRUE(guard.hold(taken + 1, sleeper.pidfd()));
}

TEST_F(StopGuardTest, HoldsAndReleasesFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  // Together far more than the guard holds at once: a release that freed
  // nothing would run it out.
  constexpr std::uint64_t kRounds = shr::tools::kMostHeld;
  std::vector<std::unique_ptr<Sleeper>> sleepers;
  for (int t = 0; t < kThreads; ++t) {
    sleepers.push_back(std::make_unique<Sleeper>());
    ASSERT_TRUE(sleepers.back()->stop());
  }
  {
    StopGuard guard;
    std::vector<int> failures(kThreads, 0);
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          const std::uint64_t base = static_cast<std::uint64_t>(t + 1) << 32;
          for (std::uint64_t round = 1; round <= kRounds; ++round) {
            if (!guard.hold(base + round, sleepers[t]->pidfd()) || !guard.release(base + round)) ++failures[t];
          }
          if (!guard.hold(base, sleepers[t]->pidfd())) ++failures[t];
        });
      }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  }
  for (const auto& sleeper : sleepers) EXPECT_TRUE(await_stopped(sleeper->pid(), false));
}

// A guard made while another lives gets the other's socket end in its fork;
// kept, it would hide the end of that socket and hang the other's release.
TEST_F(StopGuardTest, ASecondGuardDoesNotKeepTheFirstAlive) {
  const Sleeper sleeper;
  ASSERT_TRUE(sleeper.stop());
  auto first = std::make_unique<StopGuard>();
  const pid_t first_guard = first->pid();
  ASSERT_TRUE(first->hold(1, sleeper.pidfd()));
  StopGuard second;
  std::promise<void> destroyed;
  std::future<void> done = destroyed.get_future();
  std::jthread destroying([&] {
    first.reset();
    destroyed.set_value();
  });
  if (done.wait_for(kEventBound) != std::future_status::ready) {
    // Lets the thread finish, whatever kept the first guard alive.
    ::kill(second.pid(), SIGKILL);
    ::kill(first_guard, SIGKILL);
    FAIL() << "the first guard did not end when its owner let it go";
  }
  EXPECT_TRUE(await_stopped(sleeper.pid(), false));
}

}  // namespace

namespace {

// A stop of a tree whose listener has already ended fails, after the guard
// was told of it: the guard's entry must go with the failed stop, or after
// as many failures as the guard has room for it refuses every later hold,
// and a soak killed then would leave its listeners stopped.
TEST(StoppedTreeGuard, AStopThatFailsLeavesNoEntryInTheGuard) {
  const shr::tools_test::EndsDescendants ending;
  StopGuard guard;
  Child gone = Child::spawn({.program = "/bin/true", .args = {}, .env = {}});
  const pid_t gone_pid = gone.id();
  Fd gone_pidfd = shr::tools::open_pidfd(gone_pid);
  ASSERT_TRUE(gone_pidfd.valid());
  gone.wait();
  ASSERT_TRUE(shr::tools::has_ended(gone_pidfd));
  for (std::size_t i = 0; i <= shr::tools::kMostHeld; ++i) {
    shr::tools::StoppedTree tree(gone_pid, shr::tools::duplicate(gone_pidfd), &guard);
    ASSERT_EQ(tree.stop(Clock::now() + kEventBound), "the listener had ended") << "stop " << i;
  }
  Child alive = Child::spawn({.program = "/bin/sleep", .args = {"60"}, .env = {}});
  const Fd alive_pidfd = shr::tools::open_pidfd(alive.id());
  EXPECT_TRUE(guard.hold(1, alive_pidfd)) << "the guard was full of entries for stops that failed";
  EXPECT_TRUE(guard.release(1));
  alive.kill();
  alive.wait();
}

}  // namespace
