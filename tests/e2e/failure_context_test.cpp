// What a failure tells beyond its message: the run's timeline, after the
// message and unchanged by it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/temp_dir.hpp"
#include "e2e/check_run.hpp"

namespace {

using shr::e2e::CheckRun;

constexpr std::string_view kTimelineHeader = "timeline (ms since the listener started):\n";

// The timeline's lines, up to the first line that is not "<ms>  <event>".
std::vector<std::pair<long long, std::string>> timeline_events(const std::string& report) {
  std::vector<std::pair<long long, std::string>> events;
  const auto start = report.find(kTimelineHeader);
  if (start == std::string::npos) return events;
  std::istringstream lines(report.substr(start + kTimelineHeader.size()));
  for (std::string line; std::getline(lines, line);) {
    const auto gap = line.find("  ", line.find_first_not_of(' '));
    if (gap == std::string::npos) break;
    char* end = nullptr;
    const long long ms = std::strtoll(line.c_str(), &end, 10);
    if (end != line.c_str() + gap) break;
    events.emplace_back(ms, line.substr(gap + 2));
  }
  return events;
}

// Where the first event starting with `prefix` stands, or -1.
long index_of(const std::vector<std::pair<long long, std::string>>& events, std::string_view prefix) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].second.starts_with(prefix)) return static_cast<long>(i);
  }
  return -1;
}

TEST(FailureContext, ADoubleDeliveryShowsItsTimelineAfterTheUnchangedVerdict) {
  const CheckRun run(shr::e2e::kDeliversOnBoth);
  const std::string report = run.report();
  ASSERT_EQ(run.program().status, 101) << report;

  const auto verdict = report.find("exactly-once invariant violated: stream_count=1 hook_count=1");
  const auto expected = report.find("\n  actual: 2\nexpected: 1\n", verdict);
  const auto timeline = report.find(kTimelineHeader);
  ASSERT_NE(verdict, std::string::npos) << report;
  ASSERT_NE(expected, std::string::npos) << report;
  ASSERT_NE(timeline, std::string::npos) << report;
  EXPECT_LT(expected, timeline) << report;

  const auto events = timeline_events(report);
  const long listener = index_of(events, "listener started");
  const long send = index_of(events, "send started");
  const long token_line = index_of(events, "listener line with the token arrived: ");
  const long hook = index_of(events, "hook-check exited: exit code 0, printed ");
  const long stop = index_of(events, "stop command started");
  ASSERT_TRUE(listener >= 0 && send >= 0 && token_line >= 0 && hook >= 0 && stop >= 0) << report;
  EXPECT_LT(listener, send) << report;
  EXPECT_LT(send, token_line) << report;
  EXPECT_LT(send, hook) << report;
  EXPECT_LT(hook, stop) << report;
  EXPECT_NE(events[static_cast<std::size_t>(hook)].second.find("the token among them"),
            std::string::npos) << report;
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_LE(events[i - 1].first, events[i].first) << "out of time order:\n" << report;
  }
}

// A check that fails before it sends still shows how far it came.
TEST(FailureContext, ATimelineEndsWhereTheRunStopped) {
  const CheckRun run(shr::e2e::Env{{"VESK_DOUBLE_INFO", "not_json"}});
  const auto events = timeline_events(run.report());
  EXPECT_GE(index_of(events, "listener started"), 0) << run.report();
  EXPECT_GE(index_of(events, "info.json written"), 0) << run.report();
  EXPECT_GE(index_of(events, "listener killed: killed by signal 9"), 0) << run.report();
  EXPECT_EQ(index_of(events, "send started"), -1) << run.report();
}

using Events = std::vector<std::pair<long long, std::string>>;

long long ms_of(const Events& events, std::string_view prefix) {
  const long at = index_of(events, prefix);
  return at < 0 ? -1'000'000 : events[static_cast<std::size_t>(at)].first;
}

// The listener's end is placed when it ended, not when it was reaped. It
// leaves as soon as it has seen the message, without delivering it; nothing
// delivers, so the delivery poll runs its whole 2 s window, and the check
// reaps the listener only after the stop command that follows: an exit noted
// at its reap would come after the stop command, the real one long before.
TEST(FailureContext, TheListenersEndIsPlacedWhenItEnded) {
  struct Case {
    std::string exit;
    std::string event;
  };
  for (const Case& c : {Case{"after_delivery", "listener exited: exit code 0"},
                        Case{"killed_after_delivery", "listener exited: killed by signal 9"}}) {
    SCOPED_TRACE(c.exit);
    const CheckRun run(shr::e2e::Env{{"VESK_DOUBLE_LISTENER_EXIT", c.exit}, {"VESK_DOUBLE_STREAM", "none"}});
    EXPECT_NE(run.report().find("stream_count=0 hook_count=0"), std::string::npos) << run.report();
    const auto events = timeline_events(run.report());
    const long ended = index_of(events, c.event);
    const long send = index_of(events, "send started");
    const long stop = index_of(events, "stop command started");
    ASSERT_TRUE(ended >= 0 && send >= 0 && stop >= 0) << run.report();
    EXPECT_LT(send, ended) << run.report();
    EXPECT_LT(ended, stop) << run.report();
  }
}

// Its status keeps -1, as the check's expectation shows it; the timeline says
// what the signal was, and counts the bytes as they were printed: ten bytes
// that are not UTF-8 (three bytes each once decoded) and the token's line.
TEST(FailureContext, AHookCheckKilledBySignalIsNamedWithTheBytesItPrinted) {
  const CheckRun run(shr::e2e::Env{{"VESK_DOUBLE_HOOK", "once"},
                                   {"VESK_DOUBLE_STREAM", "none"},
                                   {"VESK_DOUBLE_HOOK_PRELUDE", std::string(10, '\xFF')},
                                   {"VESK_DOUBLE_HOOK_SIGNAL", "11"}});
  const auto sends = vesk_double::testing::calls_of(run.calls(), "send");
  ASSERT_EQ(sends.size(), 1u) << run.report();
  const std::size_t token_line = sends.front().stdin_bytes.value_or("").size();
  EXPECT_EQ(run.program().status, 101) << run.report();
  EXPECT_NE(run.report().find("hook-check must always exit 0\n  actual: -1\nexpected: 0"), std::string::npos)
      << run.report();
  const std::string event =
      "hook-check killed by signal 11, printed " + std::to_string(10 + token_line) + " bytes, the token among them";
  EXPECT_GE(index_of(timeline_events(run.report()), event), 0) << "missing: " << event << "\n" << run.report();
}

// info.json's modification time is placed on the check's own clock: after
// the listener started, before the check read it.
TEST(FailureContext, InfoJsonIsWrittenBetweenTheListenersStartAndItsRead) {
  const CheckRun run(shr::e2e::Env{{"VESK_DOUBLE_HOOK", "once"},
                                   {"VESK_DOUBLE_INFO", "late"},
                                   {"VESK_DOUBLE_INFO_DELAY_MS", "100"}});
  const auto events = timeline_events(run.report());
  const long written = index_of(events, "info.json written");
  const long read = index_of(events, "info.json read: ");
  ASSERT_TRUE(written >= 0 && read >= 0) << run.report();
  EXPECT_GE(ms_of(events, "info.json written"), ms_of(events, "listener started") + 50) << run.report();
  EXPECT_LE(ms_of(events, "info.json written"), ms_of(events, "info.json read: ")) << run.report();
}

// The latency runs from the send's exit to the token's first arrival. The
// send stays 300 ms after storing the message, so that a latency measured
// from its start would be off by that much at least.
TEST(FailureContext, DeliveryLatencyRunsFromTheSendsExit) {
  const shr::common::TempDir scratch;
  const auto report = scratch.path() / "report.json";
  const CheckRun run(shr::e2e::Env{{"VESK_DOUBLE_HOOK", "once"}, {"VESK_DOUBLE_SEND_LINGER_MS", "300"}},
                     std::vector<std::string>{"--gtest_output=json:" + report.string()});
  ASSERT_EQ(run.program().status, 101) << run.report();
  const auto events = timeline_events(run.report());
  const long long arrived = ms_of(events, "listener line with the token arrived: ");
  const long long send_exited = ms_of(events, "send exited: ");
  ASSERT_TRUE(index_of(events, "listener line with the token arrived: ") >= 0 &&
              index_of(events, "send exited: ") >= 0)
      << run.report();
  std::ifstream file(report);
  const auto json = nlohmann::json::parse(file);
  const auto& check = json.at("testsuites").at(0).at("testsuite").at(0);
  const long long latency = std::stoll(check.at("ms_delivery_latency").get<std::string>());
  // Each offset is rounded down on its own: they may differ by one.
  EXPECT_NEAR(latency, arrived - send_exited, 1) << run.report();
}

}  // namespace
