// The kernel's process events, where this machine delivers them (to root,
// outside a network namespace of its own): the fork, exec and exit of each
// child of a followed process are told, with the kernel's time of each, and
// nothing of a grandchild or of a process nobody follows.
#include <gtest/gtest.h>

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "ended_descendants.hpp"
#include "process/child.hpp"
#include "process_events.hpp"
#include "process_state.hpp"
#include "process_tree.hpp"
#include "taken_pid.hpp"

namespace {

using namespace std::chrono_literals;
using shr::process::Child;
using shr::tools::ProcessEvents;
using Clock = std::chrono::steady_clock;

using shr::tools_test::kEventBound;

using Change = ProcessEvents::Change;

// Every change told until the exec of `last`, which must come: events of
// one socket arrive in the order they happened.
std::vector<Change> changes_until(ProcessEvents::Following& following, pid_t last) {
  std::vector<Change> changes;
  const Clock::time_point deadline = Clock::now() + kEventBound;
  for (;;) {
    for (const Change& change : following.take().changes) {
      changes.push_back(change);
      if (change.kind == Change::Kind::exec && change.pid == last) return changes;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) {
      ADD_FAILURE() << "the exec of " << last << " was never told";
      return changes;
    }
    pollfd wake{following.wake_fd(), POLLIN, 0};
    ::poll(&wake, 1, static_cast<int>(left.count()));
  }
}

std::set<pid_t> pids_of(const std::vector<Change>& changes, Change::Kind kind) {
  std::set<pid_t> pids;
  for (const Change& change : changes) {
    if (change.kind == kind) pids.insert(change.pid);
  }
  return pids;
}

// Whether the child's fork is told before its exec.
bool forked_before_exec(const std::vector<Change>& changes, pid_t pid) {
  for (const Change& change : changes) {
    if (change.pid == pid) return change.kind == Change::Kind::fork;
  }
  return false;
}

Child run(const std::string& script, shr::process::Stdio in = shr::process::Stdio::null) {
  return Child::spawn({.program = "/bin/sh", .args = {"-c", script}, .env = {}, .in = in});
}

TEST(ProcessEvents, TellsTheForkAndExecOfEachChildOfTheFollowedProcessAndNoOther) {
  const shr::tools_test::EndsDescendants ending;
  const auto events = ProcessEvents::open();
  if (!events) GTEST_SKIP() << "the kernel delivers no process events to this process";
  const Clock::time_point before = Clock::now();
  // A child started before the following began, added as the watch adds
  // those it finds in /proc.
  Child early = run("read line; exec /bin/sh -c 'exit 0'", shr::process::Stdio::pipe);
  auto following = events->follow(::getpid());
  following.add_child(early.id());
  // Its child, /bin/sleep, is a grandchild of this process: not told.
  Child parent = run("/bin/sleep 0; exit 0");
  parent.wait();
  early.write_stdin("go\n");
  early.wait();
  Child marker = run("exit 0");
  marker.wait();
  const auto changes = changes_until(following, marker.id());
  const Clock::time_point after = Clock::now();

  EXPECT_EQ(pids_of(changes, Change::Kind::fork), (std::set<pid_t>{parent.id(), marker.id()}));
  EXPECT_EQ(pids_of(changes, Change::Kind::exec), (std::set<pid_t>{early.id(), parent.id(), marker.id()}));
  // The marker's exit comes after its exec, the last change taken.
  EXPECT_EQ(pids_of(changes, Change::Kind::exit), (std::set<pid_t>{early.id(), parent.id()}));
  EXPECT_TRUE(forked_before_exec(changes, parent.id()));
  EXPECT_TRUE(forked_before_exec(changes, marker.id()));
  for (const Change& change : changes) {
    EXPECT_GE(change.at, before);
    EXPECT_LE(change.at, after);
  }
}

// A process for the reader to stop: resumed and ended with the test,
// whatever the test did to it.
class Victim {
 public:
  Victim() : child_(run("exec /bin/sleep 60")), pidfd_(shr::tools::open_pidfd(child_.id())) {}
  Victim(const Victim&) = delete;
  Victim& operator=(const Victim&) = delete;
  ~Victim() {
    shr::tools::send_signal(pidfd_, SIGCONT);
    child_.kill();
    child_.wait();
  }

  pid_t id() const { return child_.id(); }
  const shr::process::Fd& pidfd() const { return pidfd_; }

 private:
  Child child_;
  shr::process::Fd pidfd_;
};

// The reader stops the process it was given as it reads the next fork, once,
// and says so in that fork's change.
TEST(ProcessEvents, StopsTheGivenProcessAtTheNextForkOnly) {
  const shr::tools_test::EndsDescendants ending;
  const auto events = ProcessEvents::open();
  if (!events) GTEST_SKIP() << "the kernel delivers no process events to this process";
  const Victim victim;
  ASSERT_TRUE(victim.pidfd().valid());
  auto following = events->follow(::getpid());
  following.stop_at_next_fork(victim.pidfd());
  ASSERT_NE(shr::tools::state_of(victim.id()), 'T') << "stopped before any fork";

  Child first = run("exit 0");
  first.wait();
  Child second = run("exit 0");
  second.wait();
  const auto changes = changes_until(following, second.id());
  // A process sent SIGSTOP shows the stopped state once it is scheduled.
  EXPECT_TRUE(shr::tools_test::await_stopped(victim.id(), true));
  EXPECT_EQ(following.disarm(), 1);
  for (const Change& change : changes) {
    if (change.kind != Change::Kind::fork) continue;
    EXPECT_EQ(change.stopped_at.has_value(), change.pid == first.id()) << "fork of " << change.pid;
    if (change.stopped_at) {
      EXPECT_GE(*change.stopped_at, change.at);
    }
  }
}

// A thread that a followed process's child starts is told by the kernel as
// a fork whose parent is the followed process (a thread's parent is its
// process's parent): it is no new child, is not told, and takes no stop
// armed for the next fork.
TEST(ProcessEvents, AThreadOfAChildIsNoFork) {
  const shr::tools_test::EndsDescendants ending;
  const auto events = ProcessEvents::open();
  if (!events) GTEST_SKIP() << "the kernel delivers no process events to this process";
  const Victim victim;
  ASSERT_TRUE(victim.pidfd().valid());
  auto following = events->follow(::getpid());
  Child child = Child::spawn({.program = "/usr/bin/python3",
                              .args = {"-c", "import sys, threading\nsys.stdin.read()\n"
                                             "t = threading.Thread(target=lambda: None)\nt.start()\nt.join()\n"},
                              .env = {},
                              .in = shr::process::Stdio::pipe});
  changes_until(following, child.id());
  following.stop_at_next_fork(victim.pidfd());
  child.close_stdin();
  child.wait();
  std::vector<Change> changes;
  const Clock::time_point deadline = Clock::now() + kEventBound;
  while (pids_of(changes, Change::Kind::exit).count(child.id()) == 0 && Clock::now() < deadline) {
    for (const Change& change : following.take().changes) changes.push_back(change);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(pids_of(changes, Change::Kind::exit), std::set<pid_t>{child.id()}) << "the child's exit was never told";
  EXPECT_TRUE(pids_of(changes, Change::Kind::fork).empty()) << "a thread was told as a fork";
  EXPECT_EQ(following.disarm(), 0) << "the stop fired on a thread";
}

// Events lost for a while leave the following in place: told of the loss,
// it goes on hearing of the children forked after it, and says it is
// catching up until the reader has emptied the socket.
TEST(ProcessEvents, ALossForAWhileEndsNoFollowing) {
  const shr::tools_test::EndsDescendants ending;
  const auto events = ProcessEvents::open();
  if (!events) GTEST_SKIP() << "the kernel delivers no process events to this process";
  auto following = events->follow(::getpid());
  events->tell_all_lost(false);
  const ProcessEvents::News news = following.take();
  EXPECT_TRUE(news.lost);
  EXPECT_FALSE(news.ended);
  Child child = run("exec /bin/true");
  child.wait();
  const auto changes = changes_until(following, child.id());
  EXPECT_TRUE(forked_before_exec(changes, child.id()));
  // The reader empties the socket right after it read them.
  const Clock::time_point deadline = Clock::now() + kEventBound;
  while (following.take().catching_up && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(following.take().catching_up) << "still catching up after the reader read the child's events";
  EXPECT_GE(events->losses(), 1);
}

// Once the reader has emptied the socket since a moment, every event the
// kernel made before that moment is in the next take(), however late the
// reader runs: here it waits 5 ms after each read that found the socket
// empty or that tells of this process's children, as one a busy machine
// keeps from running does. A first child sets the reader reading; a second one ends
// at a varied time after it, in some rounds while the reader waits after a
// read that found the socket empty, and its exit is looked for as soon as
// the reader has emptied the socket since.
TEST(ProcessEvents, EveryEventBeforeADrainIsToldByTheNextTake) {
  const shr::tools_test::EndsDescendants ending;
  const auto events = ProcessEvents::open();
  if (!events) GTEST_SKIP() << "the kernel delivers no process events to this process";
  events->pause_after_reads(5ms, ProcessEvents::PausedReads::empty_or_telling_a_follower);
  auto following = events->follow(::getpid());
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child waker = run("exit 0");
    waker.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 20));
    Child child = run("exit 0");
    const pid_t pid = child.id();
    child.wait();  // its exit was made before the wait returned
    const Clock::time_point ended = Clock::now();
    const Clock::time_point deadline = ended + kEventBound;
    std::vector<Change> changes;
    while (!following.drained_since(ended) && Clock::now() < deadline) {
      for (const Change& change : following.take().changes) changes.push_back(change);
      std::this_thread::sleep_for(100us);
    }
    ASSERT_TRUE(following.drained_since(ended)) << "the reader never emptied the socket";
    for (const Change& change : following.take().changes) changes.push_back(change);
    ASSERT_EQ(pids_of(changes, Change::Kind::exit).count(pid), 1U) << "an exit before the drain was not told";
  }
}

// A reader that never finds the socket empty, behind a stream of process
// starts it cannot keep up with, still stops when told: the soak's end does
// not wait for the machine to fall quiet.
TEST(ProcessEvents, StopsWhileEventsKeepComing) {
  const shr::tools_test::EndsDescendants ending;
  auto events = ProcessEvents::open();
  if (!events) GTEST_SKIP() << "the kernel delivers no process events to this process";
  events->pause_after_reads(50ms, ProcessEvents::PausedReads::every);
  Child flood = run("while :; do /bin/true; done");
  std::this_thread::sleep_for(300ms);
  auto stopped = std::async(std::launch::async, [&events] { events.reset(); });
  const bool in_time = stopped.wait_for(kEventBound) == std::future_status::ready;
  flood.kill();
  flood.wait();
  EXPECT_TRUE(in_time) << "the reader did not stop while events kept coming";
}

// Once a child's exit is told, its pid is no longer the followed process's
// child's: a process that is not the followed one's child takes the freed
// pid over (staged here through a shell that forks it once told to, right
// after the next pid is chosen), and its exec is not told.
TEST(ProcessEventsStagedPid, APidTakenOverAfterTheChildsExitIsNotTold) {
  const shr::tools_test::EndsDescendants ending;
  const auto events = ProcessEvents::open();
  if (!events) GTEST_SKIP() << "the kernel delivers no process events to this process";
  auto following = events->follow(::getpid());
  Child gone = run("exec /bin/true");
  const pid_t pid = gone.id();
  gone.wait();
  std::vector<Change> changes;
  const Clock::time_point deadline = Clock::now() + kEventBound;
  while (pids_of(changes, Change::Kind::exit).count(pid) == 0 && Clock::now() < deadline) {
    for (const Change& change : following.take().changes) changes.push_back(change);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(pids_of(changes, Change::Kind::exit).count(pid), 1U) << "the child's exit was never told";
  pid_t taken = 0;
  shr::tools_test::PidCounter counter;
  for (int attempt = 0; attempt < 100 && taken != pid; ++attempt) {
    Child forker = run("read line; /bin/sleep 65 & wait", shr::process::Stdio::pipe);
    if (!counter.next_is(pid)) GTEST_SKIP() << "the next pid cannot be chosen here";
    forker.write_stdin("go\n");
    taken = shr::tools_test::child_running(forker.id(), {"/bin/sleep", "65"});
    ASSERT_NE(taken, 0) << "the shell started no child";
    if (taken == pid) {
      Child marker = run("exit 0");
      marker.wait();
      const auto after = changes_until(following, marker.id());
      EXPECT_EQ(pids_of(after, Change::Kind::exec).count(pid), 0U) << "the exec of the pid's new owner was told";
      forker.kill();
      forker.wait();
      return;
    }
    forker.kill();
    forker.wait();
  }
  GTEST_SKIP() << "the freed pid could not be given to another process here";
}

// Sends `event` to the netlink port `port` from a socket of this process,
// laid out as the kernel lays out its own: a netlink header, the
// connector's header, the event. The size sent, or -1.
ssize_t send_forged(std::uint32_t port, const proc_event& event) {
  const shr::process::Fd socket(::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
  if (!socket.valid()) return -1;
  cn_msg message{};
  message.id = {CN_IDX_PROC, CN_VAL_PROC};
  message.len = sizeof event;
  nlmsghdr header{};
  header.nlmsg_len = static_cast<__u32>(NLMSG_LENGTH(sizeof message + sizeof event));
  header.nlmsg_type = NLMSG_DONE;
  header.nlmsg_pid = static_cast<__u32>(::getpid());
  char datagram[NLMSG_SPACE(sizeof message + sizeof event)] = {};
  std::memcpy(datagram, &header, sizeof header);
  std::memcpy(datagram + NLMSG_HDRLEN, &message, sizeof message);
  std::memcpy(datagram + NLMSG_HDRLEN + sizeof message, &event, sizeof event);
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_pid = port;
  return ::sendto(socket.get(), datagram, header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// A fork of `pid` by this process, or an exec of `pid`, stamped now.
proc_event forged_event(bool fork, pid_t pid) {
  proc_event event{};
  event.what = fork ? proc_event::PROC_EVENT_FORK : proc_event::PROC_EVENT_EXEC;
  event.timestamp_ns = static_cast<__u64>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
  if (fork) {
    event.event_data.fork.parent_pid = event.event_data.fork.parent_tgid = ::getpid();
    event.event_data.fork.child_pid = event.event_data.fork.child_tgid = pid;
  } else {
    event.event_data.exec.process_pid = event.event_data.exec.process_tgid = pid;
  }
  return event;
}

// A process that may send on the connector (root may) can address the
// reader's socket directly: a fork and an exec it makes up, of a child of
// the followed process, are neither told nor stop what the reader was to
// stop at the next fork. The real fork that follows is told and takes the
// stop. Datagrams to one socket are read in the order they were queued, so
// the forged ones are read before the real child's events.
TEST(ProcessEvents, BelievesOnlyTheKernel) {
  const shr::tools_test::EndsDescendants ending;
  const auto events = ProcessEvents::open();
  if (!events) GTEST_SKIP() << "the kernel delivers no process events to this process";
  const Victim victim;
  ASSERT_TRUE(victim.pidfd().valid());
  auto following = events->follow(::getpid());
  following.stop_at_next_fork(victim.pidfd());
  // The victim stands for the made-up child: a process that exists, whose
  // exec would be read from /proc.
  for (const bool fork : {true, false}) {
    const proc_event forged = forged_event(fork, victim.id());
    ASSERT_GT(send_forged(events->port(), forged), 0) << "the forged event was not sent: " << std::strerror(errno);
  }
  Child real = run("exit 0");
  real.wait();
  const auto changes = changes_until(following, real.id());
  EXPECT_EQ(pids_of(changes, Change::Kind::fork), std::set<pid_t>{real.id()});
  EXPECT_EQ(pids_of(changes, Change::Kind::exec), std::set<pid_t>{real.id()});
  for (const Change& change : changes) {
    if (change.kind == Change::Kind::fork) {
      EXPECT_TRUE(change.stopped_at.has_value()) << "the real fork took no stop";
    }
  }
  EXPECT_EQ(following.disarm(), 1);
}

}  // namespace
