// The shapes of the double's listener that a tool watching the target's
// processes meets (a fork, a detached grandchild, an epoll pause, a pickup at
// the pulse only, a renamed command line), and the dispatcher that starts the
// double in the shapes users give vesk.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "double/double_session.hpp"
#include "double/logged_call.hpp"
#include "process/pidfd.hpp"
#include "process/process_stat.hpp"

namespace {

using shr::process::Child;
using vesk_double::testing::calls_of;
using vesk_double::testing::command_line;
using vesk_double::testing::DoubleSession;
using vesk_double::testing::Env;
using vesk_double::testing::eventually;
using vesk_double::testing::has_ended;
using vesk_double::testing::HeldStopped;
using vesk_double::testing::kBound;
using vesk_double::testing::listen_args;
using vesk_double::testing::LoggedCall;
using vesk_double::testing::read_call_log;
using vesk_double::testing::state_of;
using vesk_double::testing::syscall_of;
using vesk_double::testing::ties_of;
using vesk_double::testing::wait_for_call;

// Counts from the moment of the call, so each wait gets the full bound instead of sharing one with
// the waits before it.
std::chrono::steady_clock::time_point deadline() { return std::chrono::steady_clock::now() + kBound; }

std::vector<std::string> joined(std::vector<std::string> front, const std::vector<std::string>& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// The listening process, as it logged itself.
LoggedCall listening(const DoubleSession& session) {
  // "poll" is the first word of the listen command. A missing call throws because gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  const auto call = wait_for_call(session.log(), "poll", deadline());
  if (!call) throw std::runtime_error("no listener logged its call");
  return *call;
}

// How the forked listener's child ends, and so how its parent must.
struct ForkedEnd {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  std::string label;
  Env script;
  bool asked_to_stop;
  // -1 when a signal ended the process; `signal` is 0 when it exited by itself.
  int code;
  int signal;
};

// Found by gtest through the argument's type; without it a failure would print the parameter as
// raw bytes.
void PrintTo(const ForkedEnd& end, std::ostream* out) { *out << end.label; }

class DoubleForkedListener : public ::testing::TestWithParam<ForkedEnd> {};

// The parent must report the end of its child as its own: code 0 after a stop, and death by
// SIGKILL when the child is killed after delivery. The child is found through the call it logged,
// since only the parent's handle is held here.
TEST_P(DoubleForkedListener, TheChildListensAndTheParentEndsAsItDid) {
  const ForkedEnd& c = GetParam();
  Env script = c.script;
  // Common to all rows, so a row's script carries only what makes its ending different.
  script.emplace_back("VESK_DOUBLE_LISTENER_FORK", "1");
  const DoubleSession session(script);
  Child parent = session.start_listener();
  const std::string id = session.wait_for_session_id();
  const LoggedCall child = listening(session);
  // Fatal, because without a fork the checks below would compare the parent with itself.
  ASSERT_NE(child.pid, parent.id()) << "the listener did not fork";
  EXPECT_EQ(child.ppid, parent.id());
  EXPECT_EQ(child.made_session_id, id) << "the child made the session";
  // Held by a descriptor, not its pid: once reaped, the pid may be anyone's.
  const shr::process::Fd child_pidfd = shr::process::open_pidfd(child.pid);
  ASSERT_TRUE(child_pidfd.valid());
  EXPECT_FALSE(has_ended(child.pid));
  // A fork copies the argument strings, so both show the same command line.
  EXPECT_EQ(command_line(child.pid), command_line(parent.id()));

  // Delivers the message in both rows; in the row that is killed after delivery it is also what
  // brings about the end, so no stop follows.
  EXPECT_EQ(session.send("tok"), 0);
  if (c.asked_to_stop) {
    EXPECT_EQ(session.stop(), 0);
  }
  const auto ended = parent.wait_with_output_until(deadline());
  ASSERT_TRUE(ended) << "the parent did not end";
  EXPECT_EQ(ended->status.code, c.code);
  EXPECT_EQ(ended->status.signal, c.signal);
  EXPECT_EQ(ended->out, "tok\n") << "the child prints on the output it shares with its parent";
  // The parent reaped the child before it ended: a signal reaches a zombie,
  // and only a reaped process is gone.
  errno = 0;
  // Signal 0 delivers nothing and only asks whether the process exists. The descriptor stays bound
  // to this child, so ESRCH cannot be about a later process with the same pid.
  EXPECT_EQ(shr::process::send_signal(child_pidfd.get(), 0), -1) << "the child outlived its parent";
  EXPECT_EQ(errno, ESRCH) << "the child outlived its parent";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DoubleForkedListener,
    ::testing::Values(ForkedEnd{"stop", {}, true, 0, 0},
                      ForkedEnd{"killed_after_delivery",
                                {{"VESK_DOUBLE_LISTENER_EXIT", "killed_after_delivery"}},
                                false,
                                -1,
                                SIGKILL}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(DoubleForkedListenerOrphaned, AChildWhoseParentWasKilledStillLeavesOnStop) {
  const DoubleSession session(Env{{"VESK_DOUBLE_LISTENER_FORK", "1"}});
  Child parent = session.start_listener();
  session.wait_for_session_id();
  const LoggedCall child = listening(session);
  ASSERT_EQ(child.ppid, parent.id());
  // Held by a descriptor while it surely runs: orphaned, it is reaped by
  // whoever adopts it, and its pid may then be anyone's.
  const shr::process::Fd child_pidfd = shr::process::open_pidfd(child.pid);
  ASSERT_TRUE(child_pidfd.valid());
  const auto ended = [&] {
    pollfd readable{child_pidfd.get(), POLLIN, 0};
    return ::poll(&readable, 1, 0) == 1;
  };
  ASSERT_FALSE(ended()) << "the child ended before its parent was killed";
  parent.kill();
  EXPECT_EQ(parent.wait().signal, SIGKILL);
  ASSERT_FALSE(ended()) << "the child died with its parent";
  EXPECT_EQ(session.stop(), 0);
  EXPECT_TRUE(eventually(ended)) << "the child did not leave on stop";
}

// A process the test started but is not the parent of, held by a pidfd,
// which names it alone even after its pid is free again; killed through it
// however the test ends, since nothing else here would.
class Stranger {
 public:
  explicit Stranger(pid_t pid) : pidfd_(shr::process::open_pidfd(pid)) {}
  Stranger(const Stranger&) = delete;
  Stranger& operator=(const Stranger&) = delete;
  ~Stranger() {
    if (pidfd_.valid()) shr::process::send_signal(pidfd_.get(), SIGKILL);
  }

  bool held() const { return pidfd_.valid(); }
  // Whether it has ended by then (exited, reaped or not).
  bool ended_by(std::chrono::steady_clock::time_point when) const {
    pollfd ended{pidfd_.get(), POLLIN, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    int ready = 0;
    while ((ready = ::poll(&ended, 1, static_cast<int>(std::max<long>(left.count(), 0)))) < 0 && errno == EINTR) {
    }
    return ready > 0;
  }

 private:
  shr::process::Fd pidfd_;
};

TEST(DoubleDetachedListener, AGrandchildInASessionOfItsOwnListensAndTheStartedProcessExitsOnceItDoes) {
  const auto began = shr::process::boot_ticks_now();
  const DoubleSession session(Env{{"VESK_DOUBLE_LISTENER_FORK", "detached"}});
  Child started = session.start_listener();
  const auto left = started.wait_until(deadline());
  ASSERT_TRUE(left) << "the started process did not exit";
  EXPECT_EQ(left->code, 0);
  EXPECT_FALSE(left->signalled);
  // It left once the grandchild was listening, not before.
  EXPECT_TRUE(std::filesystem::exists(session.info())) << "the started process exited before info.json was written";

  // Only the grandchild logs the call.
  const auto polls = calls_of(read_call_log(session.log()), "poll");
  ASSERT_EQ(polls.size(), 1u);
  const LoggedCall grandchild = polls.at(0);
  ASSERT_NE(grandchild.pid, started.id()) << "the started process listened itself";
  const Stranger listening(grandchild.pid);
  ASSERT_TRUE(listening.held()) << "the listening process is gone";
  const auto ties = ties_of(grandchild.pid);
  // Still running after the reading, so the reading was of the process the
  // pidfd holds; and that one started after the test did, so it is no
  // earlier holder of the pid.
  ASSERT_FALSE(listening.ended_by(std::chrono::steady_clock::now())) << "the listening process ended";
  ASSERT_TRUE(ties);
  EXPECT_GE(ties->start_ticks, began);
  std::string listener_pid;
  std::ifstream(session.message().parent_path() / "listener_pid") >> listener_pid;
  EXPECT_EQ(listener_pid, std::to_string(grandchild.pid)) << "another process runs the session";
  EXPECT_EQ(grandchild.made_session_id, session.wait_for_session_id()) << "the grandchild made the session";

  EXPECT_NE(ties->parent, started.id()) << "the listening process is the started one's child";
  // The middle process leads the grandchild's session and group, and has
  // exited: the grandchild has been adopted, as it logged itself.
  EXPECT_NE(ties->parent, ties->session) << "the middle process is still its parent";
  EXPECT_EQ(grandchild.ppid, ties->parent);
  EXPECT_NE(ties->session, ::getsid(0)) << "the listening process is in the test's session";
  EXPECT_NE(ties->session, started.id()) << "the listening process is in the started one's session";
  EXPECT_NE(ties->session, grandchild.pid) << "the listening process leads its session, so it can take a terminal";
  EXPECT_EQ(ties->group, ties->session);

  EXPECT_EQ(session.send("tok"), 0);
  EXPECT_EQ(session.stop(), 0);
  EXPECT_TRUE(listening.ended_by(deadline())) << "the listening process did not leave on stop";
  const auto printed = started.wait_with_output_until(deadline());
  ASSERT_TRUE(printed) << "the grandchild's output did not end";
  EXPECT_EQ(printed->out, "tok\n") << "the grandchild prints on the output the started process was given";
}

TEST(DoubleDetachedListener, TheStartedProcessFailsWhenTheGrandchildEndsBeforeItListens) {
  const DoubleSession session(Env{{"VESK_DOUBLE_LISTENER_FORK", "detached"}});
  // Without a data home the grandchild fails before it has a session.
  const auto run = session.run(listen_args(), "", {{"NRV_HOME", ""}});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_NE(run.err.find("vesk_double: NRV_HOME is not set\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("vesk_double: the detached listener ended before it was listening\n"), std::string::npos)
      << run.err;
}

// The ways of delivering a listener working at its pulse picks its mailbox
// up by: each waits for the pulse.
struct PulsedPickup {
  std::string label;
  Env script;
};

void PrintTo(const PulsedPickup& pickup, std::ostream* out) { *out << pickup.label; }

class DoublePulsedListener : public ::testing::TestWithParam<PulsedPickup> {
 protected:
  Env script() const {
    Env script = GetParam().script;
    script.emplace_back("VESK_DOUBLE_LISTENER_WAIT", "pulse");
    return script;
  }
};

std::vector<LoggedCall> pickups(const DoubleSession& session) {
  std::vector<LoggedCall> found;
  for (const LoggedCall& call : read_call_log(session.log())) {
    if (call.pulse) found.push_back(call);
  }
  return found;
}

TEST_P(DoublePulsedListener, LeavesOnStopBeforeItsFirstPulseWithTheMessageNotPickedUp) {
  // Far past the listener's safety net: a listener that slept until its
  // pulse would outlast every bound here.
  const DoubleSession session(script());
  Child listener = session.start_listener(listen_args("3600"));
  session.wait_for_session_id();
  EXPECT_EQ(session.send("tok"), 0);
  // The stop request comes after the message: a listener that looked at its
  // mailbox on the way out would print it.
  EXPECT_EQ(session.stop(), 0);
  const auto ended = listener.wait_with_output_until(deadline());
  ASSERT_TRUE(ended) << "the listener did not leave on stop";
  EXPECT_EQ(ended->status.code, 0);
  EXPECT_EQ(ended->out, "");
  EXPECT_TRUE(std::filesystem::exists(session.message())) << "the message was taken before the pulse";
  EXPECT_TRUE(pickups(session).empty()) << "a pickup before the first pulse";
}

TEST_P(DoublePulsedListener, DeliversAtAPulseAndNeverBefore) {
  using namespace std::chrono_literals;
  constexpr auto kPulse = 500ms;
  const std::string pulse_argument = "0.5";
  const auto began = std::chrono::steady_clock::now();  // before the listener's start
  const DoubleSession session(script());
  Child listener = session.start_listener(listen_args(pulse_argument));
  session.wait_for_session_id();
  EXPECT_EQ(session.send("tok"), 0);
  ASSERT_TRUE(eventually([&] {
    try {
      const auto found = pickups(session);
      return std::any_of(found.begin(), found.end(), [](const LoggedCall& pickup) { return *pickup.delivered; });
    } catch (const std::exception&) {
      return false;  // a line the listener is still appending; read again
    }
  })) << "no pickup delivered";
  EXPECT_EQ(session.stop(), 0);
  const auto ended = listener.wait_with_output_until(deadline());
  ASSERT_TRUE(ended) << "the listener did not leave on stop";
  EXPECT_EQ(ended->out, "tok\n");

  // Each pickup came at its pulse or later, never earlier, however slowly
  // the machine went; one of them delivered, the others found nothing new.
  const auto found = pickups(session);
  unsigned long long last_pulse = 0;
  int deliveries = 0;
  for (const LoggedCall& pickup : found) {
    EXPECT_EQ(pickup.pid, listener.id());
    EXPECT_GT(*pickup.pulse, last_pulse) << "pulses out of order";
    last_pulse = *pickup.pulse;
    const auto pulse_time = began.time_since_epoch() + kPulse * static_cast<long long>(*pickup.pulse);
    EXPECT_GE(*pickup.monotonic_ns, std::chrono::duration_cast<std::chrono::nanoseconds>(pulse_time).count())
        << "pickup " << *pickup.pulse << " came before its pulse";
    deliveries += *pickup.delivered ? 1 : 0;
  }
  EXPECT_EQ(deliveries, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DoublePulsedListener,
    ::testing::Values(PulsedPickup{"stream", {}},
                      PulsedPickup{"claim", {{"VESK_DOUBLE_CLAIM", "1"}}},
                      PulsedPickup{"look_then_act_at_once", {{"VESK_DOUBLE_LOOK_THEN_ACT_MS", "0"}}}),
    [](const auto& param_info) { return param_info.param.label; });

// The listener paused between looks, then disturbed. Its epoll pause dies of
// a stop and a resume (the EINTR that Linux gives epoll_wait then); the
// sigtimedwait pause lives through it.
enum class Disturbance { none, stopped_and_resumed, sigterm };

struct Paused {
  std::string label;
  Env script;
  // Any one of them will do, as the C library and the architecture decide which call an epoll wait
  // enters.
  std::vector<long> pause_calls;  // the system calls it pauses in
  Disturbance disturbance;
  bool asked_to_stop;
  int code;
  std::string err;
};

void PrintTo(const Paused& paused, std::ostream* out) { *out << paused.label; }

class DoubleListenerPause : public ::testing::TestWithParam<Paused> {};

// Each row first waits until the listener is seen in its pause, then disturbs it, asks it to stop,
// or both, and compares the exit code and the whole standard error.
TEST_P(DoubleListenerPause, EndsAsItsPauseAllows) {
  const Paused& c = GetParam();
  const DoubleSession session(c.script);
  Child listener = session.start_listener();
  session.wait_for_session_id();
  // The disturbance must come after this: a stop and resume landing before the pause would
  // interrupt nothing, and the epoll row would wait for an end that never comes.
  ASSERT_TRUE(eventually([&] {
    const auto call = syscall_of(listener.id());
    return call && std::find(c.pause_calls.begin(), c.pause_calls.end(), *call) != c.pause_calls.end();
  })) << "the listener was never seen in its pause";

  if (c.disturbance == Disturbance::stopped_and_resumed) HeldStopped{listener.id()}.resume();
  if (c.disturbance == Disturbance::sigterm) {
    // The rows expect exit code 0 from this, so SIGTERM must be taken by the listener and not kill
    // it.
    ASSERT_EQ(::kill(listener.id(), SIGTERM), 0);
  }
  // Set for the rows in which nothing else makes the listener leave.
  if (c.asked_to_stop) {
    EXPECT_EQ(session.stop(), 0);
  }
  const auto ended = listener.wait_with_output_until(deadline());
  ASSERT_TRUE(ended) << "the listener did not end";
  EXPECT_EQ(ended->status.code, c.code);
  EXPECT_EQ(ended->err, c.err);
}

// The last call is newer than the other two and some kernel headers lack its number, hence the
// guard.
const std::vector<long> kEpollCalls = {
    SYS_epoll_wait, SYS_epoll_pwait,
#ifdef SYS_epoll_pwait2
    SYS_epoll_pwait2,
#endif
};
// Without this variable the listener pauses in rt_sigtimedwait, which is what the row with an
// empty script looks for.
const Env kEpoll = {{"VESK_DOUBLE_LISTENER_WAIT", "epoll"}};

INSTANTIATE_TEST_SUITE_P(
    Waits, DoubleListenerPause,
    ::testing::Values(
        Paused{"epoll_dies_when_stopped_and_resumed", kEpoll, kEpollCalls, Disturbance::stopped_and_resumed,
               false, 3, "vesk_double listener: epoll_wait: Interrupted system call\n"},
        Paused{"epoll_leaves_on_stop", kEpoll, kEpollCalls, Disturbance::none, true, 0, ""},
        Paused{"epoll_leaves_on_sigterm", kEpoll, kEpollCalls, Disturbance::sigterm, false, 0, ""},
        Paused{"sigtimedwait_lives_through_stop_and_resume", {}, {SYS_rt_sigtimedwait},
               Disturbance::stopped_and_resumed, true, 0, ""},
        // Between its pulses it waits for SIGTERM as the plain listener does.
        Paused{"pulse_leaves_on_sigterm", {{"VESK_DOUBLE_LISTENER_WAIT", "pulse"}}, {SYS_rt_sigtimedwait},
               Disturbance::sigterm, false, 0, ""}),
    [](const auto& param_info) { return param_info.param.label; });

struct CommandLine {
  std::string label;
  Env script;
  // One entry for each argument. After a renaming this is the title alone, although NUL bytes
  // follow it in the raw text.
  std::vector<std::string> shown;
};

void PrintTo(const CommandLine& line, std::ostream* out) { *out << line.label; }

class DoubleListenerCommandLine : public ::testing::TestWithParam<CommandLine> {};

TEST_P(DoubleListenerCommandLine, ShowsWhatTheScriptSays) {
  const CommandLine& c = GetParam();
  const DoubleSession session(c.script);
  Child listener = session.start_listener();
  session.wait_for_session_id();  // written after any renaming
  EXPECT_EQ(command_line(listener.id()), c.shown);
  EXPECT_EQ(session.stop(), 0);
  EXPECT_TRUE(listener.wait_until(deadline())) << "the listener did not leave on stop";
}

INSTANTIATE_TEST_SUITE_P(
    Renaming, DoubleListenerCommandLine,
    ::testing::Values(CommandLine{"as_started", {}, joined({VESK_DOUBLE_PATH}, listen_args())},
                      CommandLine{"renamed", {{"VESK_DOUBLE_LISTENER_RENAME", "1"}}, {"vesk-listener"}}),
    [](const auto& param_info) { return param_info.param.label; });

// Complements the split command line, which does not show the NUL bytes after the title, by
// looking at the raw bytes.
TEST(DoubleRenamedListener, ItsCommandLineIsTheTitleThenNulBytesOnly) {
  const DoubleSession session(Env{{"VESK_DOUBLE_LISTENER_RENAME", "1"}});
  Child listener = session.start_listener();
  session.wait_for_session_id();
  const std::string raw = vesk_double::testing::raw_command_line(listener.id());
  const std::string title = "vesk-listener";
  // Makes sure there is something after the title; otherwise the search below would find nothing
  // in an empty tail and pass without proving anything. The path and arguments the listener was
  // started with take more room than the title.
  ASSERT_GT(raw.size(), title.size());
  EXPECT_EQ(raw.substr(0, title.size()), title);
  EXPECT_EQ(raw.find_first_not_of('\0', title.size()), std::string::npos);
  EXPECT_EQ(session.stop(), 0);
  EXPECT_TRUE(listener.wait_until(deadline())) << "the listener did not leave on stop";
}

// The dispatcher in each shape: which process it starts, which one listens,
// and what their command lines show before the listener's arguments.
struct Shape {
  // Also the value given to VESK_DOUBLE_SHAPE and the test's name, so it must be a word the
  // dispatcher knows.
  std::string name;
  bool started_listens;  // else the started process is the listener's parent
  // Only the words before the listener's arguments; the test appends those to both lists.
  std::vector<std::string> started_shows;
  std::vector<std::string> listener_shows;
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

class DoubleShape : public ::testing::TestWithParam<Shape> {};

TEST_P(DoubleShape, StartsTheProcessTreeItIsNamedFor) {
  const Shape& c = GetParam();
  // The second argument replaces the program to start: the dispatcher runs in place of the double
  // itself.
  const DoubleSession session(Env{{"VESK_DOUBLE_SHAPE", c.name}}, VESK_DOUBLE_SHAPES_DIR "/vesk");
  Child started = session.start_listener();
  const std::string id = session.wait_for_session_id();
  const LoggedCall listener = listening(session);
  // Comparing the two truths checks both directions: a shape that should keep the started process
  // must not fork, and one that should fork must.
  EXPECT_EQ(listener.pid == started.id(), c.started_listens);
  if (!c.started_listens) {
    EXPECT_EQ(listener.ppid, started.id());
  }
  // In the interpreted and env shapes the command line has a script path before these arguments,
  // which must not reach the logged ones.
  EXPECT_EQ(listener.args, listen_args()) << "the double acts on the listener's arguments alone";
  EXPECT_EQ(command_line(started.id()), joined(c.started_shows, listen_args()));
  EXPECT_EQ(command_line(listener.pid), joined(c.listener_shows, listen_args()));

  EXPECT_EQ(session.send("tok"), 0);
  // Nothing is left for the hook-check, as the message went to the listener; together with the
  // output below, this shows it was delivered exactly once.
  EXPECT_EQ(session.hook_check(id), "");
  EXPECT_EQ(session.stop(), 0);
  const auto ended = started.wait_with_output_until(deadline());
  ASSERT_TRUE(ended) << "the started process did not end on stop";
  EXPECT_EQ(ended->status.code, 0);
  // Where the listener is a child, its text still arrives here, because it inherits the output of
  // the started process.
  EXPECT_EQ(ended->out, "tok\n");
}

const std::string kDouble = VESK_DOUBLE_PATH;
const std::string kShapes = VESK_DOUBLE_SHAPES_DIR;

// In "wrapped", /bin/sh stays as the parent and the double runs below it. In "interpreted" and
// "env" the double ends up as the script's interpreter in the started process itself, so the
// script's path follows the program. In "native" the started process is the listener and shows no
// trace of the dispatcher, and in "forking" parent and child both show the double alone.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DoubleShape,
    ::testing::Values(Shape{"native", true, {kDouble}, {kDouble}},
                      Shape{"wrapped", false, {"/bin/sh", kShapes + "/vesk"}, {kDouble}},
                      Shape{"interpreted", true, {kDouble, kShapes + "/interpreted"}, {kDouble, kShapes + "/interpreted"}},
                      Shape{"env", true, {kDouble, kShapes + "/env"}, {kDouble, kShapes + "/env"}},
                      Shape{"forking", false, {kDouble}, {kDouble}}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
