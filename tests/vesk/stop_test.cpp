// Stopping a session's listener.
#include <gtest/gtest.h>

#include "vesk_harness.hpp"

namespace vesk_test {
namespace {

class StopTest : public testing::Test {
 protected:
  TempHome home;
  Vesk vesk{home};
};

// The caller reaps the listener without blocking right after stop returns,
// as the race check does; repeated, since a stop that returned early would
// only sometimes lose.
TEST_F(StopTest, ReturnsOnlyOnceTheListenerHasExited) {
  std::string previous;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Listener listener = vesk.listen("s");
    previous = vesk.session_id("s", previous);
    const Outcome stop = vesk.stop("s");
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
