/*
 * Turns the times recorded of a forced run into a lane chart. Four builders each make one lane:
 * where both ends of a stretch are known it becomes a span, a lone time becomes a mark, and a
 * missing time leaves nothing, so a lane may be empty but is still in the chart. failure_timeline
 * joins them in a fixed order, adds the token's arrival as a line, and gives the chart up if
 * nothing was put in it.
 */
#include "failure_timeline.hpp"

#include <string>

namespace shr::tools {
namespace {

constexpr const char* kHeldColour = "#9e9e9e";
constexpr const char* kSendColour = "#2ca02c";

Lane listener_lane(const ForcedRaceRecord& forced) {
  Lane lane{.name = kListenerLane, .spans = {}, .marks = {}};
  // A span needs both ends. With the stop alone the lane shows a mark, and a resume without a stop
  // is not drawn here.
  if (forced.stopped_at_ms && forced.resumed_at_ms) {
    const std::string because = forced.resumed_because.empty() ? "" : " (" + forced.resumed_because + ")";
    lane.spans.push_back({.from = *forced.stopped_at_ms,
                          .to = *forced.resumed_at_ms,
                          .label = "held stopped until its resume" + because,
                          .colour = kHeldColour});
  } else if (forced.stopped_at_ms) {
    lane.marks.push_back({.at = *forced.stopped_at_ms, .label = "stopped"});
  }
  // Asked apart from the hold, so an exit is marked even when the stop or the resume is missing.
  if (forced.listener_exited_at_ms) {
    lane.marks.push_back({.at = *forced.listener_exited_at_ms, .label = "exited on its own"});
  }
  return lane;
}

Lane send_lane(const ForcedRaceRecord& forced) {
  Lane lane{.name = kSendLane, .spans = {}, .marks = {}};
  // The listener's stop stands in for the send's start, which has no time of its own. If only the
  // stop is known, this lane stays empty.
  if (forced.stopped_at_ms && forced.send_exited_at_ms) {
    lane.spans.push_back({.from = *forced.stopped_at_ms,
                          .to = *forced.send_exited_at_ms,
                          .label = "seen to start (the listener stopped) until its exit",
                          .colour = kSendColour});
  } else if (forced.send_exited_at_ms) {
    lane.marks.push_back({.at = *forced.send_exited_at_ms, .label = "exited"});
  }
  return lane;
}

Lane hook_check_lane(const ForcedRaceRecord& forced) {
  Lane lane{.name = kHookCheckLane, .spans = {}, .marks = {}};
  if (forced.hook_check_started_at_ms) {
    lane.marks.push_back({.at = *forced.hook_check_started_at_ms, .label = "seen to start"});
  }
  if (forced.hook_check_looked_at_ms) {
    lane.marks.push_back({.at = *forced.hook_check_looked_at_ms, .label = "first look at its mailbox"});
  }
  return lane;
}

Lane stop_lane(const ForcedRaceRecord& forced) {
  Lane lane{.name = kStopLane, .spans = {}, .marks = {}};
  for (const LedgerEntry& entry : forced.ledger) {
    const bool stop = entry.action == LedgerEntry::Action::stop;
    lane.marks.push_back({.at = entry.at_ms,
                          .label = std::string(stop ? "SIGSTOP to " : "SIGCONT to ") + entry.whom + " (" +
                                   std::to_string(entry.processes) +
                                   (entry.processes == 1 ? " process)" : " processes)")});
  }
  return lane;
}

// The lanes are there even when empty, so their number says nothing; what counts is a line, a span
// or a mark.
bool holds_a_time(const LaneChart& chart) {
  if (!chart.lines.empty()) return true;
  for (const Lane& lane : chart.lanes) {
    if (!lane.spans.empty() || !lane.marks.empty()) return true;
  }
  return false;
}

}  // namespace

std::optional<LaneChart> failure_timeline(const KeptFailureRecord& record) {
  if (!record.forced) return std::nullopt;
  const ForcedRaceRecord& forced = *record.forced;
  LaneChart chart{.title = "Timeline of run " + std::to_string(record.run) + ", ms since its copy started",
                  .unit = "ms since the copy started",
                  .lanes = {listener_lane(forced), send_lane(forced), hook_check_lane(forced), stop_lane(forced)},
                  .lines = {}};
  // Latency is counted from the send's exit, so both values are needed: an exit at 1200 ms and a
  // latency of 35 ms put the line at 1235 ms.
  if (forced.send_exited_at_ms && record.delivery_latency_ms) {
    chart.lines.push_back({.at = *forced.send_exited_at_ms + *record.delivery_latency_ms, .label = kTokenArrived});
  }
  if (!holds_a_time(chart)) return std::nullopt;
  return chart;
}

}  // namespace shr::tools
