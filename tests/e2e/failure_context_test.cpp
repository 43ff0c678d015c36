// What a failure tells beyond its message: the run's timeline, after the
// message and unchanged by it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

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
  const CheckRun run(shr::e2e::Env{{"VESK_DOUBLE_HOOK", "once"}});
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

}  // namespace
