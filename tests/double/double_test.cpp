// The double's own script handling, run directly, without the check: the
// end-to-end tests rely on each delivery path doing what its script says.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "double/logged_call.hpp"
#include "common/temp_dir.hpp"
#include "process/child.hpp"
#include "support/run_program.hpp"

namespace {

using namespace std::chrono_literals;
using shr::process::Child;
using shr::process::Command;
using shr::process::Stdio;
using vesk_double::testing::calls_of;
using vesk_double::testing::read_call_log;
using ScratchDir = shr::common::TempDir;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr auto kBound = 10s;

// One session of the double, driven the way the check drives the target.
class DoubleSession {
 public:
  explicit DoubleSession(Env script) : env_(std::move(script)) {
    env_.emplace_back("NRV_HOME", (scratch_.path() / ".nrv").string());
    env_.emplace_back("VESK_DOUBLE_LOG", log().string());
  }

  std::filesystem::path log() const { return scratch_.path() / "calls.log"; }

  Child start_listener() const {
    return Child::spawn(Command{.program = VESK_DOUBLE_PATH,
                                .args = {"poll", "s1", "listen", "--setup", "--pulse-interval", "10"},
                                .env = env_,
                                .in = Stdio::null,
                                .out = Stdio::pipe,
                                .err = Stdio::pipe});
  }

  // The session id from info.json, once the listener has written it.
  std::string wait_for_session_id() const {
    const auto info = scratch_.path() / ".nrv" / "tolvery" / "s1" / "info.json";
    const auto give_up = std::chrono::steady_clock::now() + kBound;
    while (!std::filesystem::exists(info) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(5ms);
    }
    std::ifstream text(info);
    return nlohmann::json::parse(text).at("session_id").get<std::string>();
  }

  shr::process::Output run(std::vector<std::string> args, const std::string& input,
                           const Env& extra = {}) const {
    Env env = env_;
    env.insert(env.end(), extra.begin(), extra.end());
    Child child = Child::spawn(Command{.program = VESK_DOUBLE_PATH,
                                       .args = std::move(args),
                                       .env = env,
                                       .in = Stdio::pipe,
                                       .out = Stdio::pipe,
                                       .err = Stdio::pipe});
    child.write_stdin(input);
    auto output = child.wait_with_output_until(std::chrono::steady_clock::now() + kBound);
    if (!output) throw std::runtime_error("the double did not exit in time");
    return *output;
  }

 private:
  ScratchDir scratch_;
  Env env_;
};

struct Delivery {
  std::string label;
  Env script;
  std::string stream;
  std::string hook;
};

void PrintTo(const Delivery& delivery, std::ostream* out) { *out << delivery.label; }

class DoubleDelivery : public ::testing::TestWithParam<Delivery> {};

TEST_P(DoubleDelivery, PrintsOnTheScriptedPaths) {
  const Delivery& c = GetParam();
  const DoubleSession session(c.script);
  Child listener = session.start_listener();
  const std::string id = session.wait_for_session_id();

  EXPECT_EQ(session.run({"send", "s1", "racesender"}, "tok\n").status.code, 0);
  const auto hook = session.run({"hook-check"}, R"({"session_id":")" + id + R"("})",
                                {{"VESK_SESSION_ID", id}});
  EXPECT_EQ(hook.out, c.hook);
  EXPECT_EQ(session.run({"stop", "s1"}, "").status.code, 0);
  const auto stream = listener.wait_with_output_until(std::chrono::steady_clock::now() + kBound);
  ASSERT_TRUE(stream) << "the listener did not leave on stop";
  EXPECT_EQ(stream->status.code, 0);
  EXPECT_EQ(stream->out, c.stream);

  const auto calls = read_call_log(session.log());
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls_of(calls, "send").at(0).stdin_bytes, "tok\n");
  EXPECT_FALSE(calls_of(calls, "poll").at(0).stdin_bytes) << "the listener must not read its input";
  EXPECT_EQ(calls_of(calls, "poll").at(0).made_session_id, id);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, DoubleDelivery,
    ::testing::Values(Delivery{"stream_by_default", {}, "tok\n", ""},
                      Delivery{"hook_only", {{"VESK_DOUBLE_STREAM", "none"}, {"VESK_DOUBLE_HOOK", "once"}}, "", "tok\n"},
                      Delivery{"twice_on_one_line", {{"VESK_DOUBLE_STREAM", "twice_on_line"}}, "tok tok\n", ""},
                      Delivery{"after_stop", {{"VESK_DOUBLE_STREAM", "after_stop"}}, "tok\n", ""},
                      // A coin that always lands on both, overriding the other variables.
                      Delivery{"deliver_both_one_in_one",
                               {{"VESK_DOUBLE_DELIVER_BOTH_ONE_IN", "1"}, {"VESK_DOUBLE_STREAM", "none"}},
                               "tok\n",
                               "tok\n"}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(DoubleLookThenAct, OneConsumerDeliversOnceAndTakesTheMessageAway) {
  const DoubleSession session(Env{{"VESK_DOUBLE_LOOK_THEN_ACT_MS", "3"}});
  Child listener = session.start_listener();
  const std::string id = session.wait_for_session_id();
  EXPECT_EQ(session.run({"send", "s1", "racesender"}, "tok\n").status.code, 0);
  // The listener looks at least once between the send and the stop request.
  EXPECT_EQ(session.run({"stop", "s1"}, "").status.code, 0);
  const auto stream = listener.wait_with_output_until(std::chrono::steady_clock::now() + kBound);
  ASSERT_TRUE(stream) << "the listener did not leave on stop";
  EXPECT_EQ(stream->out, "tok\n");
  const auto hook = session.run({"hook-check"}, R"({"session_id":")" + id + R"("})", {{"VESK_SESSION_ID", id}});
  EXPECT_EQ(hook.status.code, 0);
  EXPECT_EQ(hook.out, "") << "the listener left the message behind";
}

TEST(DoubleLookThenAct, TwoConsumersLookingAtOnceBothDeliver) {
  // Far longer than starting two processes takes, so both look before
  // either acts.
  const DoubleSession session(Env{{"VESK_DOUBLE_LOOK_THEN_ACT_MS", "1000"}});
  Child listener = session.start_listener();
  const std::string id = session.wait_for_session_id();
  // The listener is held still, as the soak does, so the message waits; it
  // runs again however the test ends.
  ASSERT_EQ(::kill(listener.id(), SIGSTOP), 0);
  const std::unique_ptr<Child, void (*)(Child*)> resumed(&listener, [](Child* held) { ::kill(held->id(), SIGCONT); });
  EXPECT_EQ(session.run({"send", "s1", "racesender"}, "tok\n").status.code, 0);
  std::vector<std::thread> consumers;
  std::vector<std::string> printed(2);
  for (std::string& out : printed) {
    consumers.emplace_back([&session, &id, &out] {
      out = session.run({"hook-check"}, R"({"session_id":")" + id + R"("})", {{"VESK_SESSION_ID", id}}).out;
    });
  }
  for (std::thread& consumer : consumers) consumer.join();
  EXPECT_EQ(printed, (std::vector<std::string>{"tok\n", "tok\n"}));
  // Acting, each took the message away: the listener finds none.
  ASSERT_EQ(::kill(listener.id(), SIGCONT), 0);
  EXPECT_EQ(session.run({"stop", "s1"}, "").status.code, 0);
  const auto stream = listener.wait_with_output_until(std::chrono::steady_clock::now() + kBound);
  ASSERT_TRUE(stream) << "the listener did not leave on stop";
  EXPECT_EQ(stream->out, "");
}

TEST(DoubleScript, RefusesAValueItDoesNotKnow) {
  const auto run = shr::testing::run_program(VESK_DOUBLE_PATH, {"hook-check"},
                                             {{"VESK_DOUBLE_STREAM", "sometimes"}}, kBound);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("VESK_DOUBLE_STREAM='sometimes'"), std::string::npos) << run.err;
}

TEST(DoubleScript, StopReturnsAtOnceWhenTheListenerIgnoresIt) {
  const DoubleSession session(Env{{"VESK_DOUBLE_STOP", "ignore"}});
  Child listener = session.start_listener();
  session.wait_for_session_id();
  EXPECT_EQ(session.run({"stop", "s1"}, "").status.code, 0);
  EXPECT_FALSE(listener.wait_until(std::chrono::steady_clock::now() + 300ms))
      << "the listener left although told to ignore stop";
  listener.kill();
  listener.wait();
}

}  // namespace
