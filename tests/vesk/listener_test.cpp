// The streaming listener: its session id, its output, and how it ends.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "vesk_harness.hpp"

namespace vesk_test {
namespace {

using shr::process::Stdio;
using namespace std::chrono_literals;

// Starts real listener processes on sessions in a temporary home and checks what they print, which
// session id they publish and how they end. Tests read the output line by line, end the process by
// a stop, a signal or a closed output, and take its status from wait_for_exit. Where a message
// must survive the end of its consumer, a later listener or hook-check has to print it.
class ListenerTest : public testing::Test {
 protected:
  TempHome home;
  Vesk vesk{home};
};

TEST_F(ListenerTest, PublishesAFreshSessionIdInInfoJson) {
  Listener first = vesk.listen("alpha");
  const std::string first_id = vesk.session_id("alpha");
  Listener other = vesk.listen("beta");
  const std::string other_id = vesk.session_id("beta");
  ASSERT_EQ(vesk.stop("alpha").status.code, 0);
  // The first listener must be gone before the next one starts, because a session with a running
  // listener refuses a second.
  ASSERT_EQ(first.wait_for_exit().code, 0);
  Listener second = vesk.listen("alpha");
  const std::string second_id = vesk.session_id("alpha", first_id);

  // Reads the file itself, so that the id the harness returned is compared with what is on disk.
  std::ifstream info(home.session_dir("alpha") + "/info.json");
  const auto document = nlohmann::json::parse(info);
  ASSERT_TRUE(document.is_object());
  EXPECT_EQ(document.at("session_id"), second_id);
  EXPECT_EQ(first_id.size(), 32u);
  // The first pair compares two sessions, the second pair one session before and after a restart.
  EXPECT_NE(first_id, other_id);
  EXPECT_NE(first_id, second_id);
}

TEST_F(ListenerTest, PrintsEachMessageAsOneLineInSendOrder) {
  Listener listener = vesk.listen("s");
  vesk.session_id("s");
  // Outer spaces, a tab and multi-byte UTF-8 must arrive unchanged. All five are sent before the
  // first is read, so the reads also check the order.
  const std::vector<std::string> messages{"hello world", "  spaced  ", "tab\there", "ünïcödé ✓", "last"};
  for (const auto& message : messages) ASSERT_EQ(vesk.send("s", message).status.code, 0);
  for (const auto& message : messages) EXPECT_EQ(listener.next_line(), message);
}

// The thread-sanitized build runs vesk without the sanitizer because a program
// of one thread can have no data race; a second thread means it must watch
// vesk again (SHR_VESK_SANITIZED in CMakeLists.txt).
TEST_F(ListenerTest, RunsOneThreadWhileItDelivers) {
  Listener listener = vesk.listen("s");
  vesk.session_id("s");
  ASSERT_EQ(vesk.send("s", "hello").status.code, 0);
  ASSERT_EQ(listener.next_line(), "hello");
  // Linux keeps one entry per thread in this directory, so counting the entries counts the
  // threads. The line read above shows that the listener has already been through a delivery.
  const auto tasks = std::filesystem::path("/proc") / std::to_string(listener.pid()) / "task";
  const auto threads = std::distance(std::filesystem::directory_iterator(tasks), std::filesystem::directory_iterator());
  EXPECT_EQ(threads, 1);
}

TEST_F(ListenerTest, DeliversWhatWasQueuedBeforeItStarted) {
  vesk.create_session("s");
  ASSERT_EQ(vesk.send("s", "first").status.code, 0);
  ASSERT_EQ(vesk.send("s", "second").status.code, 0);
  Listener listener = vesk.listen("s");
  EXPECT_EQ(listener.next_line(), "first");
  EXPECT_EQ(listener.next_line(), "second");
}

TEST_F(ListenerTest, RefusesASecondListenerForTheSameSession) {
  Listener listener = vesk.listen("s");
  vesk.session_id("s");
  const Outcome second = vesk.run({"poll", "s", "listen", "--setup", "--pulse-interval", "10"});
  EXPECT_EQ(second.status.code, 1);
  EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
  // The refused attempt must leave the first listener working and its claim on the session intact.
  ASSERT_EQ(vesk.send("s", "still mine").status.code, 0);
  EXPECT_EQ(listener.next_line(), "still mine");
}

TEST_F(ListenerTest, WithoutSetupRefusesASessionThatDoesNotExist) {
  const Outcome run = vesk.run({"poll", "nowhere", "listen", "--pulse-interval", "10"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_NE(run.err.find("no session named \"nowhere\""), std::string::npos) << run.err;
  // Without --setup the refusal must not leave even a directory behind.
  EXPECT_TRUE(home.contents().empty());
}

TEST_F(ListenerTest, TakesOverTheSessionOfAKilledListener) {
  Listener dead = vesk.listen("s");
  const std::string old_id = vesk.session_id("s");
  // SIGKILL cannot be caught, so the listener has no chance to tidy up its session.
  ASSERT_EQ(::kill(dead.pid(), SIGKILL), 0);
  // Waiting first matters: a process's fcntl lock is gone once it has died, so the next listener
  // does not find the session still held.
  ASSERT_TRUE(dead.wait_for_exit().signalled);

  Listener listener = vesk.listen("s");
  vesk.session_id("s", old_id);
  ASSERT_EQ(vesk.send("s", "after the crash").status.code, 0);
  EXPECT_EQ(listener.next_line(), "after the crash");
}

// A consumer that died holding a claim: its message goes back to the queue.
TEST_F(ListenerTest, RequeuesAMessageClaimedByAConsumerThatDied) {
  vesk.create_session("s");
  // A child that has ended and been reaped supplies a pid that belonged to a real process but no
  // longer runs.
  shr::process::Child gone = shr::process::Child::spawn({"/bin/true", {}, {}});
  const pid_t dead_pid = gone.id();
  ASSERT_TRUE(gone.wait().success());
  {
    // Forges a claim by hand. The file name ends in a dot and the consumer's pid, so pid 4321
    // gives 00000000000000000001-1.4321. The first line of the content is not part of the printed
    // text, which is just the second. The scope closes the stream, so the content is written out
    // before the listener starts.
    std::ofstream claimed(home.session_dir("s") + "/claimed/00000000000000000001-1." + std::to_string(dead_pid));
    claimed << "someone\nabandoned";
  }
  Listener listener = vesk.listen("s");
  EXPECT_EQ(listener.next_line(), "abandoned");
}

// The parameter is the number of the signal to send.
class ListenerSignalTest : public ListenerTest, public testing::WithParamInterface<int> {};

TEST_P(ListenerSignalTest, ExitsWithStatusZero) {
  Listener listener = vesk.listen("s");
  vesk.session_id("s");
  ASSERT_EQ(::kill(listener.pid(), GetParam()), 0);
  const auto status = listener.wait_for_exit();
  EXPECT_FALSE(status.signalled);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(listener.rest_of_output(), "");
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, ListenerSignalTest, testing::Values(SIGTERM, SIGINT),
                         [](const auto& test_case) { return test_case.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

TEST_F(ListenerTest, ExitsWhenItsOutputIsClosedWhileIdleAndKeepsLaterMessages) {
  Listener listener = vesk.listen("s");
  const std::string id = vesk.session_id("s");
  // With nothing queued there is no write that could fail, so the listener has to notice the lost
  // reader while it is idle.
  listener.child().stdout_pipe().reset();
  const auto status = listener.wait_for_exit();
  EXPECT_FALSE(status.signalled);
  EXPECT_EQ(status.code, 0);

  // Sent only after the exit, so the message cannot have passed through the listener.
  ASSERT_EQ(vesk.send("s", "kept").status.code, 0);
  EXPECT_EQ(vesk.hook_check(id).out, "kept\n");
}

// Gives the next child a standard output whose reader has already gone.
class BrokenStandardOutput {
 public:
  // Puts the write end of a pipe without a reader in place of descriptor 1 and keeps the old one
  // in saved_. The pipe's own ends are close-on-exec, but the copy dup2 makes is not, so a child
  // started now inherits it.
  BrokenStandardOutput() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    ::close(ends[0]);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
  }
  // A copy would restore and close the same saved descriptor a second time.
  BrokenStandardOutput(const BrokenStandardOutput&) = delete;
  BrokenStandardOutput& operator=(const BrokenStandardOutput&) = delete;
  ~BrokenStandardOutput() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

TEST_F(ListenerTest, PutsBackTheMessageItCouldNotPrint) {
  vesk.create_session("s");
  ASSERT_EQ(vesk.send("s", "undeliverable for now").status.code, 0);
  // Being optional lets the listener start inside the scope and be waited for outside it, so the
  // test's own output is redirected only while the child is started.
  std::optional<Listener> listener;
  {
    BrokenStandardOutput broken;
    // Stdio::inherit makes the child take over descriptor 1, which is the broken pipe at this
    // moment.
    listener.emplace(vesk.listen("s", Stdio::inherit));
  }
  const auto status = listener->wait_for_exit();
  EXPECT_FALSE(status.signalled);
  EXPECT_EQ(status.code, 0);
  const std::string id = vesk.session_id("s");
  EXPECT_EQ(vesk.hook_check(id).out, "undeliverable for now\n");
}

}  // namespace
}  // namespace vesk_test
