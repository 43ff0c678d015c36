// The double's own script handling, run directly, without the check: the
// end-to-end tests rely on each delivery path doing what its script says.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/temp_dir.hpp"
#include "double/double_session.hpp"
#include "double/logged_call.hpp"
#include "support/run_program.hpp"

namespace {

using shr::process::Child;
using vesk_double::testing::calls_of;
using vesk_double::testing::DoubleSession;
using vesk_double::testing::Env;
using vesk_double::testing::eventually;
using vesk_double::testing::HeldStopped;
using vesk_double::testing::kBound;
using vesk_double::testing::read_call_log;

// One script with the exact output it must cause: `stream` is what the listener prints over its
// whole life, `hook` what a single hook-check prints after the send. An empty string demands that
// the path stays silent.
struct Delivery {
  std::string label;
  Env script;
  std::string stream;
  std::string hook;
};

// GoogleTest finds this by argument-dependent lookup and shows the label for a parameter; without
// it a failure would dump the struct's raw bytes.
void PrintTo(const Delivery& delivery, std::ostream* out) { *out << delivery.label; }

class DoubleDelivery : public ::testing::TestWithParam<Delivery> {};

TEST_P(DoubleDelivery, PrintsOnTheScriptedPaths) {
  const Delivery& c = GetParam();
  const DoubleSession session(c.script);
  Child listener = session.start_listener();
  // This also serves as the start-up barrier: the message is sent only after the listener has
  // written its info.json.
  const std::string id = session.wait_for_session_id();

  EXPECT_EQ(session.send("tok"), 0);
  EXPECT_EQ(session.hook_check(id), c.hook);
  // The listener runs until it is told to stop, so the request has to come before the wait for its
  // output. The after_stop script also depends on this order, since its line is due only once stop
  // has been asked for.
  EXPECT_EQ(session.stop(), 0);
  const auto stream = listener.wait_with_output_until(std::chrono::steady_clock::now() + kBound);
  ASSERT_TRUE(stream) << "the listener did not leave on stop";
  EXPECT_EQ(stream->status.code, 0);
  EXPECT_EQ(stream->out, c.stream);

  const auto calls = read_call_log(session.log());
  // One entry for each process started above: poll, send, hook-check and stop.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls_of(calls, "send").at(0).stdin_bytes, "tok\n");
  EXPECT_FALSE(calls_of(calls, "poll").at(0).stdin_bytes) << "the listener must not read its input";
  // The id the listener logged must be the one it published in info.json, since that is the id the
  // hook-check was given.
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
                               "tok\n"},
                      // The listener's other shapes deliver as the plain one does.
                      Delivery{"epoll_wait", {{"VESK_DOUBLE_LISTENER_WAIT", "epoll"}}, "tok\n", ""},
                      Delivery{"forked_listener", {{"VESK_DOUBLE_LISTENER_FORK", "1"}}, "tok\n", ""},
                      // The started process has left by the stop; the output ends with its grandchild.
                      Delivery{"detached_listener", {{"VESK_DOUBLE_LISTENER_FORK", "detached"}}, "tok\n", ""},
                      Delivery{"renamed_listener", {{"VESK_DOUBLE_LISTENER_RENAME", "1"}}, "tok\n", ""}),
    [](const auto& param_info) { return param_info.param.label; });

// Looking, then acting, alone: whichever consumer looks first delivers and
// takes the message away, so the other finds none, with a while between the
// look and the act or none at all. STREAM and HOOK say nobody delivers:
// LOOK_THEN_ACT_MS overrides them, 0 included.
struct LoneLook {
  std::string label;
  std::string spent_ms;
  bool hook_first = false;
  std::string stream;
  std::string hook;
};

void PrintTo(const LoneLook& look, std::ostream* out) { *out << look.label; }

class DoubleLookThenAct : public ::testing::TestWithParam<LoneLook> {};

TEST_P(DoubleLookThenAct, TheFirstToLookDeliversOnceAndTakesTheMessageAway) {
  const LoneLook& c = GetParam();
  const DoubleSession session(Env{{"VESK_DOUBLE_LOOK_THEN_ACT_MS", c.spent_ms},
                                  {"VESK_DOUBLE_STREAM", "none"},
                                  {"VESK_DOUBLE_HOOK", "none"}});
  Child listener = session.start_listener();
  const std::string id = session.wait_for_session_id();
  std::optional<HeldStopped> held;
  if (c.hook_first) held.emplace(listener.id());  // it cannot look while the hook-check does
  EXPECT_EQ(session.send("tok"), 0);
  if (!c.hook_first) {
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(session.message()); }))
        << "the listener never took the message away";
  }
  EXPECT_EQ(session.hook_check(id), c.hook);
  EXPECT_FALSE(std::filesystem::exists(session.message())) << "the hook-check left the message behind";
  held.reset();
  EXPECT_EQ(session.stop(), 0);
  const auto stream = listener.wait_with_output_until(std::chrono::steady_clock::now() + kBound);
  ASSERT_TRUE(stream) << "the listener did not leave on stop";
  EXPECT_EQ(stream->out, c.stream);
}

INSTANTIATE_TEST_SUITE_P(
    Order, DoubleLookThenAct,
    ::testing::Values(LoneLook{"listener_first_after_a_while", "3", false, "tok\n", ""},
                      LoneLook{"hook_check_first_after_a_while", "3", true, "", "tok\n"},
                      LoneLook{"listener_first_at_once", "0", false, "tok\n", ""},
                      LoneLook{"hook_check_first_at_once", "0", true, "", "tok\n"}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(DoubleLookThenActRace, TwoConsumersLookingAtOnceBothDeliver) {
  // Far longer than starting two processes takes, so both look before
  // either acts.
  const DoubleSession session(Env{{"VESK_DOUBLE_LOOK_THEN_ACT_MS", "1000"}});
  Child listener = session.start_listener();
  const std::string id = session.wait_for_session_id();
  // The listener is held still, as the soak does, so the message waits.
  HeldStopped held(listener.id());
  EXPECT_EQ(session.send("tok"), 0);
  std::vector<std::thread> consumers;
  std::vector<std::string> printed(2);
  for (std::string& out : printed) {
    consumers.emplace_back([&session, &id, &out] { out = session.hook_check(id); });
  }
  for (std::thread& consumer : consumers) consumer.join();
  EXPECT_EQ(printed, (std::vector<std::string>{"tok\n", "tok\n"}));
  // Acting, each took the message away: the listener finds none.
  held.resume();
  EXPECT_EQ(session.stop(), 0);
  const auto stream = listener.wait_with_output_until(std::chrono::steady_clock::now() + kBound);
  ASSERT_TRUE(stream) << "the listener did not leave on stop";
  EXPECT_EQ(stream->out, "");
}

// Claiming: whichever of the listener and the hook-check looks first
// delivers, and the other finds nothing.
struct FirstLook {
  std::string label;
  bool hook_first = false;
  std::string stream;
  std::string hook;
};

void PrintTo(const FirstLook& first, std::ostream* out) { *out << first.label; }

class DoubleClaim : public ::testing::TestWithParam<FirstLook> {};

// Fixes the order of the two looks from outside, so that each outcome of the race can be tested
// without relying on timing.
TEST_P(DoubleClaim, WhoeverLooksFirstDelivers) {
  const FirstLook& c = GetParam();
  // STREAM and HOOK say nobody delivers: claiming overrides them.
  const DoubleSession session(
      Env{{"VESK_DOUBLE_CLAIM", "1"}, {"VESK_DOUBLE_STREAM", "none"}, {"VESK_DOUBLE_HOOK", "none"}});
  Child listener = session.start_listener();
  const std::string id = session.wait_for_session_id();
  // HeldStopped can be neither copied nor moved, so the optional builds it in place, only when the
  // case needs it, and lets the hold end before the scope does.
  std::optional<HeldStopped> held;
  if (c.hook_first) held.emplace(listener.id());  // it cannot look while the hook-check does
  EXPECT_EQ(session.send("tok"), 0);
  // Without a hold either side could win, so the test waits for the message file to disappear, the
  // sign that the listener has claimed it, before it starts the hook-check.
  if (!c.hook_first) {
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(session.message()); }))
        << "the listener never claimed the message";
  }
  EXPECT_EQ(session.hook_check(id), c.hook);
  // Destroying the hold resumes the listener, which has to be running to act on the stop request.
  // When the listener was never held, this does nothing.
  held.reset();
  EXPECT_EQ(session.stop(), 0);
  const auto stream = listener.wait_with_output_until(std::chrono::steady_clock::now() + kBound);
  ASSERT_TRUE(stream) << "the listener did not leave on stop";
  EXPECT_EQ(stream->out, c.stream);
}

INSTANTIATE_TEST_SUITE_P(Order, DoubleClaim,
                         ::testing::Values(FirstLook{"hook_check_first", true, "", "tok\n"},
                                           FirstLook{"listener_first", false, "tok\n", ""}),
                         [](const auto& param_info) { return param_info.param.label; });

// Leaves the winner open, unlike the ordered cases above, and checks only the sum: whichever side
// prints a message, it must appear once in the two outputs together.
TEST(DoubleClaimRace, EveryMessageIsDeliveredByExactlyOneOfThem) {
  const DoubleSession session(Env{{"VESK_DOUBLE_CLAIM", "1"}});
  Child listener = session.start_listener();
  const std::string id = session.wait_for_session_id();
  constexpr int kMessages = 20;
  std::string hook_printed;
  for (int i = 0; i < kMessages; ++i) {
    {
      // Held while the message arrives, then both look at it at about the
      // same time, as in the check's race.
      const HeldStopped held(listener.id());
      // The hold ends with this block, so the listener resumes just before the hook-check is
      // started. If the assertion fails and returns early, the destructor still resumes it.
      ASSERT_EQ(session.send("tok" + std::to_string(i)), 0);
    }
    // Once the hook-check has looked, someone has claimed the message, so
    // the next send cannot replace one nobody delivered.
    hook_printed += session.hook_check(id);
  }
  EXPECT_EQ(session.stop(), 0);
  const auto stream = listener.wait_with_output_until(std::chrono::steady_clock::now() + kBound);
  ASSERT_TRUE(stream) << "the listener did not leave on stop";
  std::map<std::string, int> deliveries;
  // The two outputs are simply joined, since only the counts matter and not who printed a line.
  // This relies on each delivery ending in a newline, or the last line of one output would merge
  // with the first of the other.
  std::istringstream printed(stream->out + hook_printed);
  for (std::string line; std::getline(printed, line);) ++deliveries[line];
  for (int i = 0; i < kMessages; ++i) {
    const std::string message = "tok" + std::to_string(i);
    // Looking up a message nobody printed creates it with count 0, so a lost message shows as 0
    // and a doubled one as 2. Erasing each expected message leaves only lines that were never
    // sent.
    EXPECT_EQ(deliveries[message], 1) << message;
    deliveries.erase(message);
  }
  EXPECT_TRUE(deliveries.empty()) << "printed what nobody sent";
}

struct Refusal {
  std::string label;
  Env script;
  std::string says;
  bool through_dispatcher = false;
  std::vector<std::string> args = {"hook-check"};
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.label; }

class DoubleScriptRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(DoubleScriptRefusal, ExitsTwoNamingWhatItRefused) {
  const Refusal& c = GetParam();
  const auto run = shr::testing::run_program(
      c.through_dispatcher ? VESK_DOUBLE_SHAPES_DIR "/vesk" : VESK_DOUBLE_PATH, c.args, c.script, kBound);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, DoubleScriptRefusal,
    ::testing::Values(
        Refusal{"unknown_value", {{"VESK_DOUBLE_STREAM", "sometimes"}}, "VESK_DOUBLE_STREAM='sometimes'"},
        Refusal{"unknown_wait", {{"VESK_DOUBLE_LISTENER_WAIT", "poll"}}, "VESK_DOUBLE_LISTENER_WAIT='poll'"},
        Refusal{"claim_and_look_then_act",
                {{"VESK_DOUBLE_CLAIM", "1"}, {"VESK_DOUBLE_LOOK_THEN_ACT_MS", "3"}},
                "VESK_DOUBLE_CLAIM=1 and VESK_DOUBLE_LOOK_THEN_ACT_MS=3: expected one way to deliver, not both"},
        Refusal{"claim_and_look_then_act_at_once",
                {{"VESK_DOUBLE_CLAIM", "1"}, {"VESK_DOUBLE_LOOK_THEN_ACT_MS", "0"}},
                "VESK_DOUBLE_CLAIM=1 and VESK_DOUBLE_LOOK_THEN_ACT_MS=0: expected one way to deliver, not both"},
        Refusal{"unknown_fork", {{"VESK_DOUBLE_LISTENER_FORK", "2"}}, "VESK_DOUBLE_LISTENER_FORK='2'"},
        Refusal{"pulse_interval_not_a_number",
                {{"VESK_DOUBLE_LISTENER_WAIT", "pulse"}},
                "--pulse-interval 'soon': expected a number of seconds above 0 and at most 1000000",
                false,
                vesk_double::testing::listen_args("soon")},
        Refusal{"pulse_interval_zero",
                {{"VESK_DOUBLE_LISTENER_WAIT", "pulse"}},
                "--pulse-interval '0': expected a number of seconds above 0 and at most 1000000",
                false,
                vesk_double::testing::listen_args("0")},
        Refusal{"unknown_shape",
                {{"VESK_DOUBLE_SHAPE", "round"}},
                "VESK_DOUBLE_SHAPE='round': expected one of native wrapped interpreted env forking",
                true}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(DoubleScript, StopReturnsAtOnceWhenTheListenerIgnoresIt) {
  const DoubleSession session(Env{{"VESK_DOUBLE_STOP", "ignore"}});
  Child listener = session.start_listener();
  // The id itself is not needed; the call makes sure the listener is up before it is asked to
  // stop.
  session.wait_for_session_id();
  EXPECT_EQ(session.stop(), 0);
  // A passing run spends the full 300 ms here, as the listener is expected to outlast the
  // deadline.
  EXPECT_FALSE(listener.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(300)))
      << "the listener left although told to ignore stop";
  // The listener ignores stop, so it has to be killed before the wait, which then reaps it.
  listener.kill();
  listener.wait();
}

// As a script's interpreter the double is given the script's path first,
// and skips it; a first argument that is no regular file is not skipped.
enum class Leading { script_run_by_kernel, script_path, directory, missing_file };

// `status` is the expected exit code. `logged_without_leading` tells whether the logged arguments
// start at "hook-check" or still include the leading path.
struct Interpreted {
  std::string label;
  Leading leading;
  int status;
  bool logged_without_leading;
};

void PrintTo(const Interpreted& interpreted, std::ostream* out) { *out << interpreted.label; }

class DoubleAsInterpreter : public ::testing::TestWithParam<Interpreted> {};

TEST_P(DoubleAsInterpreter, SkipsTheScriptPathOnly) {
  const Interpreted& c = GetParam();
  const shr::common::TempDir scratch;
  const auto script = scratch.path() / "vesk";
  // The stream is a temporary, closed at the end of this statement. Linux refuses to execute a
  // file that is still open for writing, so keeping it open would make the script fail to start.
  std::ofstream(script) << "#!" VESK_DOUBLE_PATH "\n";
  // The kernel runs the script by its #! line only if it is executable, and a newly written file
  // is not.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The first two cases share a path and differ in who puts it in front: the kernel, when the
  // script itself is run, or the test, as an ordinary argument.
  const std::map<Leading, std::string> leading = {{Leading::script_run_by_kernel, script.string()},
                                                  {Leading::script_path, script.string()},
                                                  {Leading::directory, scratch.path().string()},
                                                  {Leading::missing_file, (scratch.path() / "gone").string()}};
  const DoubleSession session({});
  // The kernel puts the script's path first itself.
  const auto run = c.leading == Leading::script_run_by_kernel
                       ? session.run({"hook-check"}, "", {}, script.string())
                       : session.run({leading.at(c.leading), "hook-check"}, "");
  EXPECT_EQ(run.status.code, c.status) << run.err;

  const auto calls = read_call_log(session.log());
  // Holds for the refused cases too: a call that exits with 2 is still logged.
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<std::string> acted_on = {"hook-check"};
  const std::vector<std::string> given = {leading.at(c.leading), "hook-check"};
  // With directory_first, for example, the log must show the scratch directory followed by
  // "hook-check", which proves that the directory was not skipped.
  EXPECT_EQ(calls.at(0).args, c.logged_without_leading ? acted_on : given);
}

INSTANTIATE_TEST_SUITE_P(Leading, DoubleAsInterpreter,
                         ::testing::Values(Interpreted{"script_run_by_the_kernel", Leading::script_run_by_kernel, 0, true},
                                           Interpreted{"script_path_first", Leading::script_path, 0, true},
                                           Interpreted{"directory_first", Leading::directory, 2, false},
                                           Interpreted{"missing_file_first", Leading::missing_file, 2, false}),
                         [](const auto& param_info) { return param_info.param.label; });

}  // namespace
