// The race check against every way the scripted double can misbehave: each
// scenario is a script, the exit status and report a user would see, and the
// commands the check must (or must not) have run.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/check_run.hpp"

namespace {

using shr::e2e::CheckRun;
using shr::e2e::Env;

constexpr int kPass = 0;
constexpr int kFail = 101;
const std::string kPassed = "[  PASSED  ] 1 test.";
// GoogleTest's header of a failure, directly followed by its message.
const std::string kFailure = ": Failure\n";

struct Scenario {
  std::string name;
  Env script;
  int status;
  // Texts of the report; "{token}" stands for the race token the check sent.
  std::vector<std::string> shown;
  std::vector<std::string> not_shown;
  // First arguments of calls that the double's log must show, or must not.
  std::vector<std::string> ran;
  std::vector<std::string> not_ran;
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

std::string verdict(const std::string& counts, const std::string& stream, const std::string& hook,
                    const std::string& total) {
  return kFailure + "exactly-once invariant violated: " + counts +
         " (expected total=1)\nstream stdout: " + stream + "\nhook stdout: " + hook +
         "\n  actual: " + total + "\nexpected: 1";
}

std::string with_token(std::string text, const std::string& token) {
  const std::string mark = "{token}";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + token.size())) {
    text.replace(at, mark.size(), token);
  }
  return text;
}

// The token as the check sent it: send's input without its line feed.
std::string sent_token(const CheckRun& run) {
  const auto sends = vesk_double::testing::calls_of(run.calls(), "send");
  if (sends.empty() || !sends.front().stdin_bytes) return "{no token was sent}";
  std::string token = *sends.front().stdin_bytes;
  if (token.ends_with('\n')) token.pop_back();
  return token;
}

bool ran(const CheckRun& run, const std::string& command) {
  return std::any_of(run.calls().begin(), run.calls().end(),
                     [&](const auto& call) { return call.command() == command; });
}

class RaceScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(RaceScenario, StatusReportAndCalls) {
  const Scenario& s = GetParam();
  const CheckRun run(s.script);
  const std::string report = run.report();
  const std::string token = sent_token(run);

  ASSERT_FALSE(run.program().timed_out) << report;
  EXPECT_EQ(run.program().status, s.status) << report;
  for (const std::string& text : s.shown) {
    EXPECT_NE(report.find(with_token(text, token)), std::string::npos)
        << "missing:\n" << with_token(text, token) << "\nin:\n" << report;
  }
  for (const std::string& text : s.not_shown) {
    EXPECT_EQ(report.find(with_token(text, token)), std::string::npos)
        << "unexpected:\n" << with_token(text, token) << "\nin:\n" << report;
  }
  for (const std::string& command : s.ran) EXPECT_TRUE(ran(run, command)) << command << " never ran";
  for (const std::string& command : s.not_ran) EXPECT_FALSE(ran(run, command)) << command << " ran";
}

const std::string kTokenLine = R"("{token}\n")";
const std::string kNothing = R"("")";
// What the late-info.json watch says: only ever after "info.json missing".
const std::string kAppeared = "info.json appeared ";
const std::string kNeverAppeared = "info.json never appeared";

INSTANTIATE_TEST_SUITE_P(
    Double, RaceScenario,
    ::testing::Values(
        Scenario{"delivered_on_stream_only", {}, kPass, {kPassed}, {kFailure, "timeline"}, {"poll", "send", "hook-check", "stop"}, {}},
        Scenario{"delivered_on_hook_check_only",
                 {{"VESK_DOUBLE_STREAM", "none"}, {"VESK_DOUBLE_HOOK", "once"}},
                 kPass, {kPassed}, {kFailure}, {}, {}},
        Scenario{"delivered_on_both",
                 {{"VESK_DOUBLE_HOOK", "once"}},
                 kFail,
                 {verdict("stream_count=1 hook_count=1", kTokenLine, kTokenLine, "2")},
                 {kPassed, kAppeared, kNeverAppeared}, {"stop"}, {}},
        // A line that is not UTF-8 is read past, decoded as the hook-check's
        // output is: it can neither hide the token nor a double delivery.
        Scenario{"line_not_utf8_before_the_token_passes",
                 {{"VESK_DOUBLE_LISTENER_PRELUDE", "\xFF bad"}},
                 kPass, {kPassed}, {kFailure}, {}, {}},
        Scenario{"line_not_utf8_does_not_hide_a_double_delivery",
                 {{"VESK_DOUBLE_LISTENER_PRELUDE", "\xFF bad"}, {"VESK_DOUBLE_HOOK", "once"}},
                 kFail,
                 {verdict("stream_count=1 hook_count=1", "\"\uFFFD bad\\n{token}\\n\"", kTokenLine, "2")},
                 {}, {}, {}},
        Scenario{"latin1_line_does_not_hide_a_double_delivery",
                 {{"VESK_DOUBLE_LISTENER_PRELUDE", "caf\xE9"}, {"VESK_DOUBLE_HOOK", "once"}},
                 kFail, {"stream_count=1 hook_count=1", "caf\uFFFD\\n"}, {}, {}, {}},
        Scenario{"delivered_on_neither",
                 {{"VESK_DOUBLE_STREAM", "none"}},
                 kFail,
                 {verdict("stream_count=0 hook_count=0", kNothing, kNothing, "0")},
                 {}, {"stop"}, {}},
        Scenario{"token_twice_on_one_line",
                 {{"VESK_DOUBLE_STREAM", "twice_on_line"}},
                 kFail,
                 {verdict("stream_count=2 hook_count=0", R"("{token} {token}\n")", kNothing, "2")},
                 {}, {}, {}},
        // Printed only once stop arrives, long after the delivery poll gave up.
        Scenario{"line_after_delivery_poll_counts",
                 {{"VESK_DOUBLE_STREAM", "after_stop"}},
                 kPass, {kPassed}, {kFailure}, {"stop"}, {}},
        // Killed after the exit window; what it printed still decides.
        Scenario{"listener_ignoring_stop_passes_on_one_delivery",
                 {{"VESK_DOUBLE_STOP", "ignore"}},
                 kPass, {kPassed}, {kFailure}, {"stop"}, {}},
        Scenario{"listener_ignoring_stop_is_still_judged",
                 {{"VESK_DOUBLE_STOP", "ignore"}, {"VESK_DOUBLE_STREAM", "twice_on_line"}},
                 kFail, {"stream_count=2 hook_count=0"}, {}, {"stop"}, {}},
        Scenario{"info_json_missing",
                 {{"VESK_DOUBLE_INFO", "missing"}},
                 kFail, {kFailure + "info.json missing: ", kNeverAppeared + ", though the listener ran "},
                 {kAppeared}, {}, {"send"}},
        // The listener is kept running past the deadline, so a slow one is told apart.
        Scenario{"info_json_later_than_settle_delay",
                 {{"VESK_DOUBLE_INFO", "late"}, {"VESK_DOUBLE_INFO_DELAY_MS", "780"}},
                 kFail, {kFailure + "info.json missing: ", kAppeared, " ms after the deadline (at "},
                 {kNeverAppeared}, {}, {"send"}},
        // Nothing else in the way: a FIFO must not make the read wait for a writer.
        Scenario{"info_json_a_fifo",
                 {{"VESK_DOUBLE_INFO", "fifo"}},
                 kFail, {kFailure + "info.json missing: ", "info.json: not a regular file (a FIFO)"},
                 {kAppeared, kNeverAppeared}, {}, {"send"}},
        Scenario{"info_json_a_directory",
                 {{"VESK_DOUBLE_INFO", "directory"}},
                 kFail, {kFailure + "info.json missing: ", "info.json: not a regular file (a directory)"},
                 {kAppeared, kNeverAppeared}, {}, {"send"}},
        Scenario{"info_json_not_utf8",
                 {{"VESK_DOUBLE_INFO", "latin1"}},
                 kFail, {kFailure + "info.json missing: ", " bytes, not valid UTF-8"},
                 {kAppeared, kNeverAppeared}, {}, {"send"}},
        // Refused by its size, without reading 8 GiB into memory.
        Scenario{"info_json_of_8_gib",
                 {{"VESK_DOUBLE_INFO", "huge"}},
                 kFail, {kFailure + "info.json missing: ", "info.json: 8589934592 bytes, more than the 1048576 bytes it may hold"},
                 {kAppeared, kNeverAppeared}, {}, {"send"}},
        Scenario{"info_json_not_json",
                 {{"VESK_DOUBLE_INFO", "not_json"}},
                 kFail, {kFailure + "info.json parse: "}, {}, {}, {"send"}},
        Scenario{"info_json_with_trailing_text",
                 {{"VESK_DOUBLE_INFO", "trailing"}},
                 kFail, {kFailure + "info.json parse: "}, {}, {}, {"send"}},
        Scenario{"info_json_with_nul_and_text_after_the_object",
                 {{"VESK_DOUBLE_INFO", "nul_trailing"}},
                 kFail, {kFailure + "info.json parse: "}, {}, {}, {"send"}},
        Scenario{"session_id_a_number",
                 {{"VESK_DOUBLE_INFO", "number"}},
                 kFail, {kFailure + "session_id field missing"}, {"session_id field missing:"}, {}, {"send"}},
        Scenario{"info_json_an_array",
                 {{"VESK_DOUBLE_INFO", "array"}},
                 kFail, {kFailure + "session_id field missing"}, {"session_id field missing:"}, {}, {"send"}},
        Scenario{"send_exits_3_with_boom",
                 {{"VESK_DOUBLE_SEND_EXIT", "3"}, {"VESK_DOUBLE_SEND_STDERR", "boom"}},
                 kFail, {kFailure + "send must exit 0; stderr: boom\n  actual: 3\nexpected: 0"}, {}, {"send"}, {"hook-check"}},
        // A failure ends the check at once: no stop command follows.
        Scenario{"hook_check_exits_5",
                 {{"VESK_DOUBLE_HOOK_EXIT", "5"}},
                 kFail, {kFailure + "hook-check must always exit 0\n  actual: 5\nexpected: 0"}, {}, {"hook-check"}, {"stop"}},
        // The payload outgrows the pipe, so the write itself must be bounded.
        Scenario{"hook_check_never_reads_a_payload_larger_than_a_pipe",
                 {{"VESK_DOUBLE_INFO", "long_id"}, {"VESK_DOUBLE_HOOK", "hang_unread"}},
                 kFail, {kFailure + "hook-check did not take its standard input within 3 s; killed it"},
                 {}, {"hook-check"}, {"stop"}},
        Scenario{"send_hangs",
                 {{"VESK_DOUBLE_SEND_HANG", "1"}},
                 kFail, {kFailure + "send command did not exit within "}, {}, {"send"}, {"hook-check"}},
        // Its output is closed, so only the bound on the wait for its exit ends it.
        Scenario{"send_hangs_after_closing_output",
                 {{"VESK_DOUBLE_SEND_HANG", "closed_output"}},
                 kFail, {kFailure + "send command did not exit within "}, {}, {"send"}, {"hook-check"}},
        // The send itself has gone: the failure must not say it did not exit.
        Scenario{"send_exits_leaving_a_process_that_holds_its_output",
                 {{"VESK_DOUBLE_SEND_HANG", "orphan"}},
                 kFail, {kFailure + "send command exited (exit code 0), but a process it started still held its output open 3 s after it started"},
                 {"did not exit"}, {"send"}, {"hook-check"}},
        Scenario{"listener_writes_a_megabyte_to_stderr",
                 {{"VESK_DOUBLE_LISTENER_STDERR_BYTES", "1048576"}},
                 kPass, {kPassed}, {kFailure}, {}, {}},
        Scenario{"failure_shows_listener_stderr",
                 {{"VESK_DOUBLE_STREAM", "none"}, {"VESK_DOUBLE_LISTENER_STDERR_BYTES", "100"}},
                 kFail, {"hook_count=0", "vesk_double listener: stderr filler"}, {}, {}, {}},
        // Written as the listener's last act, after its lock and its output.
        Scenario{"failure_shows_the_listeners_last_stderr_bytes",
                 {{"VESK_DOUBLE_STREAM", "none"}, {"VESK_DOUBLE_LISTENER_LAST_WORDS", "vesk_double listener: last words\n"}},
                 kFail, {"hook_count=0", "vesk_double listener: last words\n"}, {}, {}, {}},
        // A megabyte just before it exits: the tail is read only once its
        // reader has reached the end of the pipe.
        Scenario{"failure_shows_the_end_of_a_burst_written_just_before_exit",
                 {{"VESK_DOUBLE_STREAM", "none"},
                  {"VESK_DOUBLE_LISTENER_LAST_BURST_BYTES", "1048576"},
                  {"VESK_DOUBLE_LISTENER_LAST_WORDS", "vesk_double listener: after the burst\n"}},
                 kFail, {"hook_count=0", "vesk_double listener: after the burst\n"}, {}, {}, {}},
        // The soak's coin, forced to land on both paths every time.
        Scenario{"soak_coin_always_both",
                 {{"VESK_DOUBLE_DELIVER_BOTH_ONE_IN", "1"}},
                 kFail, {"stream_count=1 hook_count=1"}, {}, {}, {}}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
