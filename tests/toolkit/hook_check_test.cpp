#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner/failure.hpp"
#include "support/test_support.hpp"
#include "toolkit/hook_check.hpp"
#include "toolkit/isolated_home.hpp"
#include "toolkit/output_capture.hpp"

namespace shr::toolkit {
namespace {

using namespace std::chrono_literals;

// The probe reads its script from our environment, which the hook-check
// inherits.
class HookCheck : public ::testing::Test {
 protected:
  HookCheckOutcome run(const std::string& actions, std::string_view session_id = "s1",
                       std::chrono::milliseconds limit = kHookCheckLimit) {
    testing::ScopedEnv script("PROBE_ACTIONS", actions);
    return run_hook_check(home_.path(), session_id, limit);
  }

  std::string failure_of(const std::string& actions, std::string_view session_id = "s1",
                         std::chrono::milliseconds limit = kHookCheckLimit) {
    try {
      run(actions, session_id, limit);
    } catch (const runner::Failure& failure) {
      return failure.message();
    }
    return "no failure";
  }

  IsolatedHome home_ = setup_home();
};

// What a capture must keep of `whole`: all of it within both bounds, else
// the opening and the end and the count of the bytes between.
void expect_kept(const common::KeptText& kept, const std::string& whole) {
  if (whole.size() <= kKeptHeadBytes + kKeptTailBytes) {
    EXPECT_TRUE(kept.whole());
    EXPECT_EQ(kept.head, whole);
    return;
  }
  EXPECT_EQ(kept.head, whole.substr(0, kKeptHeadBytes));
  EXPECT_EQ(kept.tail, whole.substr(whole.size() - kKeptTailBytes));
  EXPECT_EQ(kept.left_out, whole.size() - kKeptHeadBytes - kKeptTailBytes);
}

TEST(HookCheckPayload, SessionIdVerbatim) {
  EXPECT_EQ(hook_check_payload("abc"), R"({"session_id":"abc"})");
  EXPECT_EQ(hook_check_payload("abc").size(), 20u);
  EXPECT_EQ(hook_check_payload(R"(a"b\c)"), R"({"session_id":"a"b\c"})");
  EXPECT_EQ(hook_check_payload("").size(), 17u);
}

TEST_F(HookCheck, CommandSeesItsArgumentEnvironmentAndPayloadThenEndOfInput) {
  const std::string h = home_.path().string();
  const HookCheckOutcome outcome =
      run("args,env=VESK_SESSION_ID,env=HOME,env=USERPROFILE,env=NRV_HOME,cat", R"(id"with\odd)");
  EXPECT_EQ(outcome.stdout.head,
            "arg:hook-check\nenv:VESK_SESSION_ID=id\"with\\odd\nenv:HOME=" + h +
                "\nenv:USERPROFILE=" + h + "\nenv:NRV_HOME=" + h +
                "/.nrv\n{\"session_id\":\"id\"with\\odd\"}");
  EXPECT_EQ(outcome.exit_code, 0);
}

// Every probe takes its whole payload first, as a hook-check does: one that
// ended before the payload was written would meet the write failure instead,
// depending on how the machine schedules it. Each row is judged on its own.
TEST_F(HookCheck, OutcomeTable) {
  struct Case {
    std::string actions;
    std::string stdout;
    int exit_code;
  };
  const std::string taken = "count:" + std::to_string(hook_check_payload("s1").size()) + "\n";
  const std::vector<Case> cases = {
      {"exit=0", "", 0},
      {"out=6f6b0a,exit=3", "ok\n", 3},
      {"out=41,signal=9", "A", -1},
      {"out=41ff42", "A\xEF\xBF\xBD" "B", 0},
      {"err=73746465727220746578740a,out=6f7574", "out", 0},  // standard error dropped
      {"bulk=200000,exit=0", std::string(200000, 'o'), 0},     // neither pipe stalls
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actions);
    try {
      const HookCheckOutcome outcome = run("count-stdin," + c.actions);
      expect_kept(outcome.stdout, taken + c.stdout);
      EXPECT_EQ(outcome.exit_code, c.exit_code);
    } catch (const runner::Failure& failure) {
      ADD_FAILURE() << "failed the check: " << failure.message();
    }
  }
}

// The token counts wherever it stands in the output, in the part that is
// not kept too, while the hook-check's memory cost stays that of the ends.
TEST_F(HookCheck, TheTokenCountsInTheWholeOutput) {
  struct Case {
    std::string actions;
    std::size_t tokens;
  };
  const std::string token = "TOK";  // out=544f4b
  const std::vector<Case> cases = {
      {"out=544f4b", 1},
      {"bulk=60000,out=544f4b,bulk=60000", 1},                 // in the part left out
      {"bulk=16374,out=544f4b,bulk=60000", 1},                 // across the head's end
      {"bulk=60000,out=544f4b,bulk=16382", 1},                 // across the tail's start
      {"out=544f4b544f4b,bulk=60000,out=544f4b", 3},
      {"bulk=60000", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actions);
    testing::ScopedEnv script("PROBE_ACTIONS", "count-stdin," + c.actions);
    const HookCheckRun run = probe_hook_check(home_.path(), "s1", token);
    EXPECT_EQ(run.token_count, c.tokens);
    EXPECT_EQ(run.outcome.stdout.size(), run.printed_bytes);
  }
}

// The payload outgrows the pipe, so the write is still going on when the
// command closes its input: it fails, and the failure names the hook-check.
TEST_F(HookCheck, ACommandThatClosedItsInputFailsTheWrite) {
  const std::string long_id(100 * 1024, 'i');
  const std::string bytes = std::to_string(hook_check_payload(long_id).size());
  EXPECT_EQ(failure_of("close-stdin,sleep=100,exit=0", long_id),
            "write to hook-check stdin failed: Broken pipe (the hook-check closed its standard "
            "input before taking all " + bytes + " bytes)");
}

// Each way a hook-check can hang ends within the one bound, the payload
// write included, and the failure says which part held.
TEST_F(HookCheck, AHungCommandIsKilledWithinTheBoundAndFailsTheCheck) {
  const std::string long_id(100 * 1024, 'i');
  struct Case {
    std::string actions;
    std::string session_id;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"sleep=60000", "s1", "hook-check did not exit within 300 ms; killed it"},
      {"count-stdin,sleep=60000", "s1", "hook-check did not exit within 300 ms; killed it"},
      {"sleep=60000", long_id, "hook-check did not take its standard input within 300 ms; killed it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actions);
    EXPECT_EQ(failure_of(c.actions, c.session_id, 300ms), c.message);
  }
}

}  // namespace
}  // namespace shr::toolkit
