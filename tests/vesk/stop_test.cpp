// Stopping a session's listener.
#include <gtest/gtest.h>

#include <chrono>

#include "exit_hold.hpp"
#include "vesk_harness.hpp"

namespace vesk_test {
namespace {

class StopTest : public testing::Test {
 protected:
  TempHome home;
  Vesk vesk{home};
};

// How long a listener is held once its lock is free. A stop that returned on
// the release of the lock has exited long before this is up; a stop that
// waits for the process to end simply waits it out.
constexpr auto hold_window = std::chrono::milliseconds(500);

// The caller reaps the listener without blocking right after stop returns,
// as the race check does. The listener is held between the release of its
// lock and its exit, so that a stop that waited for the lock alone would
// return while the listener still runs, in every round.
TEST_F(StopTest, ReturnsOnlyOnceTheListenerHasExited) {
  std::string previous;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Listener listener = vesk.listen("s");
    previous = vesk.session_id("s", previous);
    ExitHold hold(listener.pid(), home.session_dir("s") + "/listener.lock");
    shr::process::Child stop_command = vesk.start({"stop", "s"});
    hold.wait_until_held(Clock::now() + generous);
    const bool returned_while_held = stop_command.wait_until(Clock::now() + hold_window).has_value();
    hold.release();
    EXPECT_FALSE(returned_while_held) << "stop returned while the listener, its lock released, had not exited";
    const Outcome stop = outcome_of(stop_command, "vesk stop s");
    const auto status = listener.child().try_wait();
    ASSERT_TRUE(status.has_value()) << "the listener still ran when stop returned";
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(stop.status.code, 0) << stop.err;
  }
}

TEST_F(StopTest, LeavesUndeliveredMessagesQueued) {
  vesk.create_session("s");
  ASSERT_EQ(vesk.send("s", "waiting").status.code, 0);
  EXPECT_EQ(vesk.stop("s").status.code, 0);
  Listener listener = vesk.listen("s");
  EXPECT_EQ(listener.next_line(), "waiting");
}

TEST_F(StopTest, WithNoListenerRunningSaysSoAndSucceeds) {
  vesk.create_session("s");
  const Outcome stop = vesk.stop("s");
  EXPECT_EQ(stop.status.code, 0);
  EXPECT_NE(stop.err.find("no listener is running"), std::string::npos) << stop.err;
}

TEST_F(StopTest, RefusesASessionThatDoesNotExist) {
  const Outcome stop = vesk.stop("nowhere");
  EXPECT_EQ(stop.status.code, 1);
  EXPECT_NE(stop.err.find("no session named \"nowhere\""), std::string::npos) << stop.err;
}

}  // namespace
}  // namespace vesk_test
