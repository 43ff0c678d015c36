#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/read_file.hpp"
#include "common/temp_dir.hpp"
#include "process/child.hpp"
#include "process/environment.hpp"
#include "process/pidfd.hpp"
#include "process/process_stat.hpp"
#include "process/strays.hpp"
#include "support/test_support.hpp"

namespace shr::process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: only a broken layer ever gets near it.
constexpr auto kBound = 60s;

// The script is a comma-separated list that travels in the environment, so command.args stays free
// for the tests that check arguments. Bytes in it are hexadecimal: "out=41" writes 'A' to standard
// output and "err=65" writes 'e' to standard error. Tests that need more variables append to env
// after this entry and must not replace the list.
Command probe(std::string actions, Stdio in = Stdio::pipe, Stdio out = Stdio::pipe,
              Stdio err = Stdio::pipe) {
  Command command;
  command.program = PROBE_CHILD;
  command.env = {{"PROBE_ACTIONS", std::move(actions)}};
  command.in = in;
  command.out = out;
  command.err = err;
  return command;
}

// An empty result means the deadline passed. Throwing makes the test fail with a message and saves
// callers from testing an optional themselves.
Output run_bounded(Child& child) {
  auto output = child.wait_with_output_until(Clock::now() + kBound);
  if (!output) throw std::runtime_error("child did not end within the bound");
  return *output;
}

Output run(const Command& command) {
  Child child = Child::spawn(command);
  return run_bounded(child);
}

// Blanks, an empty string, quotes and a backslash would each be changed or lost if the arguments
// passed through a shell. The empty argument must still show up, as a bare "arg:" line.
TEST(Child, PassesEachArgumentUnchanged) {
  Command command = probe("args");
  command.args = {"with blanks in it", "", "quote\"and\\backslash", "--flag"};
  const Output output = run(command);
  EXPECT_EQ(output.out,
            "arg:with blanks in it\narg:\narg:quote\"and\\backslash\narg:--flag\n");
  EXPECT_TRUE(output.status.success());
}

// The expected values are code, signalled and signal, in that order. A child that died of a signal
// has code -1, which no real exit can give, since exit codes run from 0 to 255.
TEST(Child, ReportsExitCodeOrSignal) {
  struct Case {
    std::string actions;
    ExitStatus expected;
  };
  const std::vector<Case> cases = {
      {"exit=0", {0, false, 0}},
      {"exit=3", {3, false, 0}},
      {"exit=255", {255, false, 0}},
      {"signal=9", {-1, true, SIGKILL}},
      {"signal=15", {-1, true, SIGTERM}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actions);
    const ExitStatus status = run(probe(c.actions)).status;
    EXPECT_EQ(status.code, c.expected.code);
    EXPECT_EQ(status.signalled, c.expected.signalled);
    EXPECT_EQ(status.signal, c.expected.signal);
  }
}

TEST(Child, LaysOverridesOverTheInheritedEnvironment) {
  testing::ScopedEnv home("HOME", "/home/of/the/test");
  testing::ScopedEnv inherited("SHR_PROBE_INHERITED", "kept as it is");
  // Three sources meet here: HOME is inherited and overridden, SHR_PROBE_INHERITED is inherited
  // alone, and SHR_PROBE_TWICE is given twice in the overrides, where the later value must win.
  Command command = probe("env=HOME,env=SHR_PROBE_INHERITED,env=SHR_PROBE_TWICE");
  command.env.emplace_back("HOME", "/isolated");
  command.env.emplace_back("SHR_PROBE_TWICE", "first");
  command.env.emplace_back("SHR_PROBE_TWICE", "second");
  EXPECT_EQ(run(command).out,
            "env:HOME=/isolated\n"
            "env:SHR_PROBE_INHERITED=kept as it is\n"
            "env:SHR_PROBE_TWICE=second\n");
}

// An override keeps the position of the variable it replaces, so A=1, B=2 with A set to x gives
// A=x, B=2, while new names go to the end in the order given. Duplicates resolve differently by
// source: the first inherited one is kept, but the last override wins.
TEST(MergedEnvironment, ReplacesInPlaceAndNeverDuplicates) {
  struct Case {
    std::string name;
    std::vector<const char*> inherited;
    std::vector<std::pair<std::string, std::string>> overrides;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"nothing to lay over", {"A=1", "B=2"}, {}, {"A=1", "B=2"}},
      {"replaced where it stood", {"A=1", "B=2"}, {{"A", "x"}}, {"A=x", "B=2"}},
      {"new ones appended in order", {"A=1"}, {{"C", "3"}, {"B", "2"}}, {"A=1", "C=3", "B=2"}},
      {"later override wins", {}, {{"A", "1"}, {"A", "2"}}, {"A=2"}},
      {"inherited duplicate keeps the first", {"A=1", "A=2"}, {}, {"A=1"}},
      {"empty value and '=' in a value", {"A="}, {{"B", "x=y"}}, {"A=", "B=x=y"}},
  };
  // Each case is copied, not referenced, because the loop appends to its inherited list.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // The inherited list has the form of environ, an array ended by a null pointer. Without the
    // terminator the merge would read past the end of the vector.
    c.inherited.push_back(nullptr);
    EXPECT_EQ(merged_environment(c.inherited.data(), c.overrides), c.expected);
  }
}

TEST(MergedEnvironment, RejectsWhatCannotReachTheChildIntact) {
  // The explicit length 3 keeps the nul and what follows it. Built from the literal alone, the
  // string would end at the nul and the bad case would turn into a valid "A" or "x".
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "empty name"}, {"A=B", "'=' in name"}, {std::string("A\0B", 3), "nul in name"},
      {"A", std::string("x\0y", 3)}};
  const char* const inherited[] = {nullptr};
  for (const auto& pair : bad) {
    SCOPED_TRACE(pair.first);
    try {
      merged_environment(inherited, {pair});
      ADD_FAILURE() << "accepted";
    } catch (const ProcessError& error) {
      EXPECT_EQ(error.error(), EINVAL);
      EXPECT_STREQ(error.what(), "Invalid argument");
    }
  }
}

TEST(Child, RefusesAnArgumentWithANulByte) {
  Command command = probe("args");
  // The system takes arguments as C strings, so this one would reach the program as "cut". Spawn
  // has to refuse it with EINVAL instead of passing on a shortened argument.
  command.args = {std::string("cut\0off", 7)};
  try {
    Child::spawn(command);
    ADD_FAILURE() << "spawned";
  } catch (const ProcessError& error) {
    EXPECT_EQ(error.error(), EINVAL);
  }
}

TEST(Child, MissingProgramGivesTheSystemDescription) {
  Command command;
  command.program = "/nonexistent/shr-no-such-program";
  // The failure to execute has to come out of spawn itself, with the errno of the exec, and not
  // later as an exit status that could be mistaken for the program's own.
  try {
    Child::spawn(command);
    ADD_FAILURE() << "spawned";
  } catch (const ProcessError& error) {
    EXPECT_EQ(error.error(), ENOENT);
    EXPECT_STREQ(error.what(), "No such file or directory");
  }
}

// Reading one stream to its end before the other can deadlock: the child blocks on the full pipe
// nobody reads, and the parent waits for an end that never comes. At 1.5 MiB per stream, both
// pipes must be emptied side by side.
TEST(Child, DrainsLargeOutputOnBothStreamsTogether) {
  constexpr std::size_t kSize = 3 * 1024 * 1024 / 2;  // well past any pipe's capacity
  const Output output = run(probe("bulk=" + std::to_string(kSize)));
  EXPECT_EQ(output.out, std::string(kSize, 'o'));
  EXPECT_EQ(output.err, std::string(kSize, 'e'));
  EXPECT_TRUE(output.status.success());
}

// A stream that never ends must not keep the drain past its deadline. The
// drain starts once the flood has begun, so the stream is flowing for its whole
// window; the child is killed after a generous bound, so a drain that ignores
// its deadline ends (at the end of the stream) and fails the test instead of
// hanging it. How much the drain read before its deadline is the scheduler's
// business (a busy machine may run it late), so it is not asserted.
TEST(Drain, EndsAtTheDeadlineWhileTheChildWritesWithoutPause) {
  Child child = Child::spawn(probe("flood", Stdio::null));
  pollfd flowing{child.stdout_pipe()->get(), POLLIN, 0};
  ASSERT_EQ(::poll(&flowing, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())), 1)
      << "the flood did not begin";
  std::string out;
  std::string err;
  // The drain runs on its own thread so that this one can time it. The future is declared after
  // out, err and child, so it is destroyed first, and its destructor waits for the thread that
  // uses them.
  auto drained = std::async(std::launch::async, [&] {
    return drain(child.stdout_pipe(), child.stderr_pipe(), out, err, Clock::now() + 200ms);
  });
  const bool ended_in_time = drained.wait_for(kBound) == std::future_status::ready;
  // The kill must come before drained.get(). If the drain ignored its deadline, get() would block
  // until the stream ends, and it is the child's death that ends it.
  child.kill();
  EXPECT_TRUE(ended_in_time) << "the drain ran past its deadline";
  EXPECT_FALSE(drained.get()) << "the drain claimed the stream had ended";
  child.wait();
}

// The child can report its count once its input has ended, and nothing here closes it explicitly,
// so the test also relies on wait_with_output_until closing the pipe.
TEST(Child, WritesEveryByteOfALargeInput) {
  constexpr std::size_t kSize = 1024 * 1024;
  Child child = Child::spawn(probe("count-stdin"));
  child.write_stdin(std::string(kSize, 'x'));
  EXPECT_EQ(run_bounded(child).out, "count:" + std::to_string(kSize) + "\n");
}

TEST(Child, WriteToAChildThatClosedItsInputIsAnError) {
  Child child = Child::spawn(probe("close-stdin,exit=0"));
  // Waiting for the exit first leaves the pipe without a reader, so the write below fails each
  // time and does not depend on who is faster.
  ASSERT_EQ(child.wait_until(Clock::now() + kBound).value().code, 0);
  try {
    child.write_stdin("payload");
    ADD_FAILURE() << "the write succeeded";
  } catch (const ProcessError& error) {
    EXPECT_EQ(error.error(), EPIPE);
    EXPECT_STREQ(error.what(), "Broken pipe");
  }
  // Still alive; and the SIGPIPE of the write is neither pending nor blocked now.
  sigset_t pending;
  sigset_t blocked;
  sigpending(&pending);
  // With a null set, pthread_sigmask changes nothing and just reports the current mask, whatever
  // its first argument.
  pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_FALSE(sigismember(&blocked, SIGPIPE));
}

TEST(Child, BoundedWriteGivesUpWhenTheChildStopsReading) {
  constexpr std::size_t kSize = 1024 * 1024;
  Child reader = Child::spawn(probe("count-stdin"));
  EXPECT_TRUE(reader.write_stdin_until(std::string(kSize, 'x'), Clock::now() + kBound));
  EXPECT_EQ(run_bounded(reader).out, "count:" + std::to_string(kSize) + "\n");

  // More than a pipe holds, to a child that never reads.
  Child sleeper = Child::spawn(probe("sleep=60000"));
  // The write fills the pipe and then has to stop with false at the deadline, since a blocking
  // write would last as long as the child sleeps.
  EXPECT_FALSE(sleeper.write_stdin_until(std::string(kSize, 'x'), Clock::now() + 100ms));
  sleeper.kill();
  EXPECT_TRUE(sleeper.wait().signalled);

  // This child stays alive with its input closed, so the error must come from the missing reader
  // and not from the child's end. EPIPE is due even if part of the data went into the pipe before
  // the child closed it.
  Child closer = Child::spawn(probe("close-stdin,sleep=60000"));
  try {
    closer.write_stdin_until(std::string(kSize, 'x'), Clock::now() + kBound);
    ADD_FAILURE() << "the write succeeded";
  } catch (const ProcessError& error) {
    EXPECT_EQ(error.error(), EPIPE);
  }
  closer.kill();
  closer.wait();
}

// A stream on the null device has no pipe to write to. Closing that absent input is allowed and
// leaves the next write failing in the same way.
TEST(Child, WriteWithoutAnInputPipeIsAnError) {
  Child child = Child::spawn(probe("exit=0", Stdio::null));
  EXPECT_THROW(child.write_stdin("x"), ProcessError);
  child.close_stdin();
  EXPECT_THROW(child.write_stdin("x"), ProcessError);
  run_bounded(child);
}

// We ignore SIGPIPE for the test; the child must still die of it.
TEST(Child, ChildStartsWithDefaultSigpipe) {
  // An ignored signal stays ignored across exec, so spawn has to reset SIGPIPE for the child. The
  // destructor puts the previous handling back even when an assertion leaves the test early.
  struct IgnoreSigpipe {
    struct sigaction previous {};
    IgnoreSigpipe() {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGPIPE, &ignore, &previous);
    }
    ~IgnoreSigpipe() { sigaction(SIGPIPE, &previous, nullptr); }
  } ignore;
  // Reading its input first holds the child back until run_bounded closes the pipe. By then the
  // read end of its output is gone, so its write is sure to meet a pipe without a reader.
  Child child = Child::spawn(probe("count-stdin,out=41"));
  child.stdout_pipe().reset();  // no reader left for the child's output
  const ExitStatus status = run_bounded(child).status;
  EXPECT_TRUE(status.signalled);
  EXPECT_EQ(status.signal, SIGPIPE);
}

TEST(Child, NullDeviceStreams) {
  Child child = Child::spawn(probe("cat,out=41,err=42", Stdio::null, Stdio::null, Stdio::pipe));
  EXPECT_FALSE(child.stdin_pipe().has_value());
  EXPECT_FALSE(child.stdout_pipe().has_value());
  const Output output = run_bounded(child);
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "B");
  EXPECT_TRUE(output.status.success());
}

TEST(Child, TryWaitSeesAnEndedChildAtOnce) {
  Child child = Child::spawn(probe("count-stdin,exit=5"));
  EXPECT_EQ(child.try_wait(), std::nullopt);  // blocked reading its input
  child.close_stdin();
  // Wait for the end without reaping, so that try_wait has to find it itself.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.id()), &info, WEXITED | WNOWAIT), 0);
  const auto status = child.try_wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 5);
  EXPECT_EQ(child.wait().code, 5);  // reaped once, remembered after
}

// A wait that times out leaves the child running and the handle usable, unlike
// wait_with_output_until, which kills at its deadline.
TEST(Child, WaitUntilGivesUpAtTheDeadlineAndWaitsOnLater) {
  Child child = Child::spawn(probe("count-stdin"));
  EXPECT_EQ(child.wait_until(Clock::now() + 20ms), std::nullopt);
  child.close_stdin();
  const auto status = child.wait_until(Clock::now() + kBound);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
}

TEST(Child, WaitWithOutputUntilKillsAndReapsAtTheDeadline) {
  Child child = Child::spawn(probe("out=41,sleep=60000"));
  EXPECT_EQ(child.wait_with_output_until(Clock::now() + 50ms), std::nullopt);
  const auto status = child.try_wait();
  ASSERT_TRUE(status.has_value()) << "not reaped";
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(Child, KillEndsARunningChildAndIsANoOpOnceReaped) {
  Child child = Child::spawn(probe("sleep=60000"));
  child.kill();
  const ExitStatus killed = child.wait();
  EXPECT_EQ(killed.code, -1);
  EXPECT_EQ(killed.signal, SIGKILL);
  // Once a child is reaped, its pid may belong to another process, so a late kill must send
  // nothing, and the remembered status must stay as it was.
  EXPECT_NO_THROW(child.kill());
  EXPECT_EQ(child.wait().signal, SIGKILL);

  Child ended = Child::spawn(probe("exit=7"));
  EXPECT_EQ(run_bounded(ended).status.code, 7);
  EXPECT_NO_THROW(ended.kill());
  EXPECT_EQ(ended.wait().code, 7);
}

TEST(Child, AMovedFromHandleActsOnNoProcess) {
  Child child = Child::spawn(probe("exit=0"));
  Child moved = std::move(child);
  EXPECT_THROW(child.kill(), ProcessError);  // NOLINT(bugprone-use-after-move): the point
  EXPECT_THROW(child.try_wait(), ProcessError);
  EXPECT_THROW(child.wait(), ProcessError);
  EXPECT_EQ(run_bounded(moved).status.code, 0);
}

// Releasing the handle closes our end of the child's input, which the child
// then sees end.
TEST(Child, ReleasingTheHandleClosesItsPipes) {
  // The pid is copied out because the handle is gone after the inner block. The raw waitpid below
  // can collect exit code 4 only if releasing the handle neither kills nor reaps the child.
  pid_t pid = -1;
  {
    Child child = Child::spawn(probe("count-stdin,exit=4", Stdio::pipe, Stdio::null, Stdio::null));
    pid = child.id();
  }
  // Zero decodes as a normal exit with code 0. If the deadline passes or waitpid fails, raw stays
  // 0 and the comparison with 4 fails the test.
  int raw = 0;
  const auto deadline = Clock::now() + kBound;
  while (waitpid(pid, &raw, WNOHANG) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 4);
}

// Our own standard streams closed (or on the null device) for a scope, as when
// the check is started that way; put back afterwards so the test can report.
class StandardStreamsReplaced {
 public:
  explicit StandardStreamsReplaced(bool null_device) {
    // The copies start at descriptor 10, which keeps them clear of 0 to 2, and close on exec, so a
    // spawned child does not inherit them.
    for (int fd = 0; fd < 3; ++fd) saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    for (int fd = 0; fd < 3; ++fd) close(fd);
    if (null_device) {
      for (int fd = 0; fd < 3; ++fd) open("/dev/null", O_RDWR);  // takes 0, 1, 2 in turn
    }
  }
  // A copy would restore and close the same saved descriptors a second time.
  StandardStreamsReplaced(const StandardStreamsReplaced&) = delete;
  StandardStreamsReplaced& operator=(const StandardStreamsReplaced&) = delete;
  ~StandardStreamsReplaced() {
    for (int fd = 0; fd < 3; ++fd) {
      dup2(saved_[fd], fd);
      close(saved_[fd]);
    }
  }

 private:
  std::array<int, 3> saved_{};
};

TEST(Child, WorksWithOurStandardStreamsClosedOrNull) {
  for (const bool null_device : {false, true}) {
    SCOPED_TRACE(null_device ? "null device" : "closed");
    std::optional<Output> output;
    // Nothing may be asserted while the streams are replaced, because GoogleTest's report would be
    // lost. Problems are kept in error and output and checked after the inner block has restored
    // the streams.
    std::string error;
    {
      StandardStreamsReplaced replaced(null_device);
      try {
        Child child = Child::spawn(probe("cat,err=65"));
        // None of our ends may take the place of a standard stream.
        for (auto* end : {&child.stdin_pipe(), &child.stdout_pipe(), &child.stderr_pipe()}) {
          if (end->value().get() < 3) error = "a pipe end on fd " + std::to_string(end->value().get());
        }
        child.write_stdin("ping");
        output = child.wait_with_output_until(Clock::now() + kBound);
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    ASSERT_EQ(error, "");
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->out, "ping");
    EXPECT_EQ(output->err, "e");
    EXPECT_TRUE(output->status.success());
  }
}

// The cleanup marks this process as ending for good, so each case runs in a
// child process of its own.
class InterruptionDeathTest : public ::testing::Test {
 protected:
  // In this style GoogleTest starts the test program afresh for the death test instead of carrying
  // on in a plain fork, which would hold just the forking thread of a process that may have
  // several.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(InterruptionDeathTest, CleanupKillsAndReapsListedChildren) {
  EXPECT_EXIT(
      {
        Child child = Child::spawn(probe("sleep=60000"));
        // Held by a pidfd, not its pid: once reaped, the pid may be anyone's.
        const Fd pidfd = open_pidfd(child.id());
        if (!pidfd.valid()) std::_Exit(2);
        interruption::run_cleanup();
        // Reaped, not a zombie: it is no child of this process any more.
        siginfo_t info{};
        const bool reaped =
            ::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
        std::_Exit(reaped ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The expected order is "21": the newest action first, "x" missing because its registration was
// released, and nothing added by the second run, which would otherwise give "2121".
TEST_F(InterruptionDeathTest, ActionsRunNewestFirstOnceAndReleasedOnesNever) {
  EXPECT_EXIT(
      {
        std::string order;
        interruption::Registration first = interruption::Hold().add([&] { order += "1"; });
        interruption::Registration released = interruption::Hold().add([&] { order += "x"; });
        interruption::Registration last = interruption::Hold().add([&] { order += "2"; });
        released = {};
        interruption::run_cleanup();
        interruption::run_cleanup();
        std::_Exit(order == "21" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(InterruptionDeathTest, NothingStartsOnceTheCleanupHasRun) {
  EXPECT_EXIT(
      {
        interruption::run_cleanup();
        try {
          // Spawn must throw before a child exists, since a cleanup that has already run would not
          // end it. Returning normally leads to exit code 1 and fails the test.
          Child::spawn(probe("exit=0"));
        } catch (const interruption::Interrupted&) {
          std::_Exit(0);
        }
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A sweep of strays, in a child process of its own, since it makes that
// process the subreaper of its descendants for good: a helper that outlived
// its parent comes back and is ended and counted; a child a handle owns is
// spared.
TEST_F(InterruptionDeathTest, StraySweepEndsWhatCameBackAndSparesOwnedChildren) {
  EXPECT_EXIT(
      {
        StrayReaper strays;
        Child owned = Child::spawn(probe("sleep=60000"));
        Child starter = Child::spawn({.program = "/bin/sh",
                                      .args = {"-c", "sleep 60 >/dev/null 2>&1 & echo $!"},
                                      .env = {},
                                      .in = Stdio::null,
                                      .out = Stdio::pipe,
                                      .err = Stdio::null});
        const auto started = starter.wait_with_output_until(Clock::now() + kBound);
        if (!started || !started->status.success()) std::_Exit(10);
        // The helper is this process's child now, unreaped: its pid names it.
        const Fd helper = open_pidfd(static_cast<pid_t>(std::stol(started->out)));
        siginfo_t info{};
        if (!helper.valid() || ::waitid(P_PIDFD, static_cast<id_t>(helper.get()), &info,
                                        WEXITED | WNOHANG | WNOWAIT) != 0) {
          std::_Exit(11);
        }
        const Sweep sweep = strays.end_strays({}, Clock::now() + kBound);
        if (sweep.ended != 1 || !sweep.complete || sweep.unseen) std::_Exit(1);
        if (owned.try_wait()) std::_Exit(2);
        const bool reaped = ::waitid(P_PIDFD, static_cast<id_t>(helper.get()), &info,
                                     WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
        if (!reaped) std::_Exit(3);
        owned.kill();
        owned.wait();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The stat line read as the kernel writes it, whatever the command's name
// holds: the name is the file run, a link to the shell, and the process
// stops itself so that its state is known.
TEST(ProcessStat, ReadsStateParentAndStartWhateverTheNameHolds) {
  const shr::common::TempDir dir("process-stat.");
  for (const std::string name : {"plain", "a) b c", ") T 1 2 (", "x) R 1"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path program = dir.path() / name;
    std::filesystem::create_symlink("/bin/sh", program);
    const unsigned long long before = boot_ticks_now();
    Child child = Child::spawn({.program = program.string(), .args = {"-c", "kill -STOP $$; exit 0"}, .env = {}});
    std::optional<ProcessStat> stat;
    const auto deadline = Clock::now() + 10s;
    while ((!stat || stat->state != 'T') && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
      stat = process_stat(child.id());
    }
    const unsigned long long after = boot_ticks_now();
    const std::string comm = shr::common::read_file("/proc/" + std::to_string(child.id()) + "/comm");
    child.kill();
    child.wait();
    ASSERT_EQ(comm, name + "\n");
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->state, 'T');
    EXPECT_EQ(stat->parent, ::getpid());
    EXPECT_GE(stat->start_ticks, before);
    EXPECT_LE(stat->start_ticks, after);
  }
  // Its start time read while it is surely there, ended but not yet reaped:
  // once reaped, its pid may be another process's, which started later.
  Child gone = Child::spawn({.program = "/bin/true", .args = {}, .env = {}});
  const pid_t pid = gone.id();
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT), 0);
  const auto zombie = process_stat(pid);
  ASSERT_TRUE(zombie.has_value()) << "an ended process has no stat line before it is reaped";
  EXPECT_EQ(zombie->state, 'Z');
  gone.wait();
  const auto after = process_stat(pid);
  EXPECT_FALSE(after && after->start_ticks == zombie->start_ticks) << "a reaped process has a stat line";
}

}  // namespace
}  // namespace shr::process
