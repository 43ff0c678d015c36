// The hook-check: delivery to the caller, and every request it must refuse.
#include <gtest/gtest.h>

#include "vesk_harness.hpp"

namespace vesk_test {
namespace {

using shr::process::Child;
using shr::process::Command;
using shr::process::Stdio;

// Runs the hook-check on a session whose listener has already stopped, so a queued message can
// only leave through the hook-check. SetUp starts a listener so that the session has an id, reads
// the id and stops the listener. The tests then queue messages and look at a run's status, output
// and errors. Where a run must not consume a message, a second, correct hook-check has to print
// it.
class HookCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    Listener listener = vesk.listen("s", Stdio::null);
    id = vesk.session_id("s");
    ASSERT_EQ(vesk.stop("s").status.code, 0);
  }

  TempHome home;
  // Built from home, so home must stay declared above it: members are initialized in declaration
  // order and destroyed in reverse.
  Vesk vesk{home};
  std::string id;
};

TEST_F(HookCheckTest, DeliversQueuedMessagesInSendOrderExactlyOnce) {
  for (const char* message : {"one", "two", "three"}) ASSERT_EQ(vesk.send("s", message).status.code, 0);

  const Outcome first = vesk.hook_check(id);
  EXPECT_EQ(first.status.code, 0);
  EXPECT_EQ(first.out, "one\ntwo\nthree\n");
  // The first run must take the messages off the queue, not merely print them.
  EXPECT_EQ(vesk.hook_check(id).out, "");

  // A listener started now prints only what is sent from now on.
  Listener listener = vesk.listen("s");
  vesk.session_id("s", id);
  ASSERT_EQ(vesk.send("s", "fresh").status.code, 0);
  // The three earlier messages were consumed, so the first line has to be the new one.
  EXPECT_EQ(listener.next_line(), "fresh");
}

TEST_F(HookCheckTest, WithNothingQueuedPrintsNothing) {
  const Outcome run = vesk.hook_check(id);
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

// One bad request: the arguments, standard input and environment variable of a run, and the text
// its standard error must contain.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  // "<id>" in either stands for the session's real id.
  std::string payload;
  std::optional<std::string> variable;  // VESK_SESSION_ID; nullopt leaves it unset
  const char* complaint;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in a failure, not
// the bytes of the struct.
void PrintTo(const Refusal& test_case, std::ostream* out) { *out << test_case.name; }

// Replaces the first marker only; 4 is the marker's length. With the id ab12, the NotJson payload
// becomes session_id=ab12. Text without the marker comes back unchanged.
std::string with_id(std::string text, const std::string& id) {
  if (const auto at = text.find("<id>"); at != std::string::npos) text.replace(at, 4, id);
  return text;
}

class HookCheckRefusalTest : public HookCheckTest, public testing::WithParamInterface<Refusal> {};

TEST_P(HookCheckRefusalTest, ExitsZeroDeliversNothingAndLeavesTheMessageQueued) {
  const Refusal& refusal = GetParam();
  ASSERT_EQ(vesk.send("s", "queued").status.code, 0);
  Env env;
  // The harness's own environment has no VESK_SESSION_ID; empty counts as unset.
  env.emplace_back("VESK_SESSION_ID", refusal.variable ? with_id(*refusal.variable, id) : "");

  const Outcome run = vesk.run(refusal.args, with_id(refusal.payload, id), env);
  // A refusal shows only on standard error: the status stays 0 and standard output stays empty.
  EXPECT_EQ(run.status.code, 0);
  EXPECT_FALSE(run.status.signalled);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(refusal.complaint), std::string::npos) << run.err;

  EXPECT_EQ(vesk.hook_check(id).out, "queued\n");
}

// Used for both the payload and the variable, so the two agree and a mismatch cannot be the reason
// for the refusal.
const std::string long_id(100'000, 'a');

// UnknownId, SessionNameForId and the two path cases give the same wrong id in payload and
// variable, so they pass the comparison and must fail at the lookup. VariableDisagrees has the
// real id in the payload, so only the variable is wrong. The lambda names each test after its
// case; GoogleTest needs these names to be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    BadRequests, HookCheckRefusalTest,
    testing::Values(
        Refusal{"NoVariable", {"hook-check"}, R"({"session_id":"<id>"})", std::nullopt, "VESK_SESSION_ID is not set"},
        Refusal{"NotJson", {"hook-check"}, "session_id=<id>", "<id>", "not JSON"},
        Refusal{"EmptyPayload", {"hook-check"}, "", "<id>", "not JSON"},
        Refusal{"NotAnObject", {"hook-check"}, R"(["<id>"])", "<id>", "not a JSON object"},
        Refusal{"NoMember", {"hook-check"}, R"({"id":"<id>"})", "<id>", "no string member session_id"},
        Refusal{"NumberMember", {"hook-check"}, R"({"session_id":7})", "<id>", "no string member session_id"},
        Refusal{"TrailingText", {"hook-check"}, R"({"session_id":"<id>"} x)", "<id>", "not JSON"},
        Refusal{"VariableDisagrees", {"hook-check"}, R"({"session_id":"<id>"})", "0123456789abcdef0123456789abcdef",
                "differs from VESK_SESSION_ID"},
        Refusal{"UnknownId", {"hook-check"}, R"({"session_id":"feedface"})", "feedface", "no session has the id"},
        Refusal{"SessionNameForId", {"hook-check"}, R"({"session_id":"s"})", "s", "no session has the id"},
        Refusal{"PathAsId", {"hook-check"}, R"({"session_id":"../tolvery/s"})", "../tolvery/s",
                "no session has the id"},
        Refusal{"DotDotId", {"hook-check"}, R"({"session_id":".."})", "..", "no session has the id"},
        Refusal{"HugePayload", {"hook-check"}, R"({"session_id":")" + long_id + R"("})", long_id, "longer than"},
        Refusal{"StrayArgument", {"hook-check", "s"}, R"({"session_id":"<id>"})", "<id>", "takes no arguments"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(HookCheckTest, WithoutNrvHomeExitsZeroAndSaysWhy) {
  ASSERT_EQ(vesk.send("s", "queued").status.code, 0);
  // The empty NRV_HOME applies to this run alone; the hook-check at the end uses the harness's
  // environment again and finds the message.
  const Outcome run = vesk.run({"hook-check"}, R"({"session_id":")" + id + R"("})",
                           {{"VESK_SESSION_ID", id}, {"NRV_HOME", ""}});
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("NRV_HOME is not set"), std::string::npos) << run.err;
  EXPECT_EQ(vesk.hook_check(id).out, "queued\n");
}

// The caller stops reading before the hook-check prints: the message it had
// taken goes back to the queue.
TEST_F(HookCheckTest, PutsBackTheMessageWhenItsOutputIsClosed) {
  ASSERT_EQ(vesk.send("s", "survives").status.code, 0);
  Child child = Child::spawn(Command{VESK_BINARY, {"hook-check"}, vesk.environment({{"VESK_SESSION_ID", id}}),
                                     Stdio::pipe, Stdio::pipe, Stdio::pipe});
  // This has to come before write_stdin: the hook-check cannot act on a request it has not
  // received, so the reader is surely gone by the time there is a message to print.
  child.stdout_pipe().reset();
  child.write_stdin(R"({"session_id":")" + id + R"("})");
  const auto output = child.wait_with_output_until(Clock::now() + generous);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->status.code, 0);
  EXPECT_NE(output->err.find("standard output is closed"), std::string::npos) << output->err;

  EXPECT_EQ(vesk.hook_check(id).out, "survives\n");
}

}  // namespace
}  // namespace vesk_test
