#include "soak/failure_timeline.hpp"

#include <algorithm>
#include <string>

#include "common/text.hpp"

namespace shr::tools {
namespace {

// Held operations, waiting for their turn.
constexpr const char* kHeldColour = "#c0392b";
// What each kind of mark stands for, in the chart's legend.
constexpr const char* kHeldKind = "held by the scheduler, from its arrival to its release";
constexpr const char* kChangeKind = "an operation that changes the mailbox, where it ran";
constexpr const char* kLookKind = "an operation that only looks at it";
constexpr const char* kArrivalKind = "the token's arrival: the send's last operation plus the run's latency";
constexpr const char* kDecidingKind = "the deciding pair's operations";

Lane lane_of(const ScheduleRecord& schedule, TargetRole role, const char* name) {
  Lane lane{.name = name, .spans = {}, .marks = {}};
  int number = 0;
  for (const Step& step : schedule.steps) {
    ++number;
    if (step.role != role) continue;
    // The path is the target's: shown as every text it wrote is.
    const std::string what = std::string(text(step.call)) + " " + common::shown(step.path);
    if (step.waited_ms > 0.05) {
      lane.spans.push_back({.from = step.at_ms - step.waited_ms,
                            .to = step.at_ms,
                            .label = "held: " + what + " (" + text(step.reason) + ")",
                            .colour = kHeldColour,
                            .kind = kHeldKind});
    }
    const bool looks = step.effect == Effect::look;
    lane.marks.push_back({.at = step.at_ms,
                          .label = "step " + std::to_string(number) + ": " + what,
                          .kind = looks ? kLookKind : kChangeKind,
                          .hollow = looks});
  }
  return lane;
}

std::optional<double> send_done_ms(const ScheduleRecord& schedule) {
  std::optional<double> last;
  for (const Step& step : schedule.steps) {
    if (step.role == TargetRole::send) last = step.at_ms;
  }
  return last;
}

// A copy's start-up (the listener's session, its polls) takes most of a
// run; the race lies after the send's first operation. When that is less
// than this share of the whole, the page draws it closer too.
constexpr double kFocusShare = 0.7;

// From the send's first operation (its hold's start) to the last thing
// drawn, when that is a small part of the run.
std::optional<LaneWindow> race_focus(const ScheduleRecord& schedule, const LaneChart& chart) {
  std::optional<double> send_from;
  double earliest = schedule.steps.front().at_ms - schedule.steps.front().waited_ms;
  double latest = earliest;
  for (const Step& step : schedule.steps) {
    const double from = step.at_ms - step.waited_ms;
    if (step.role == TargetRole::send && !send_from) send_from = from;
    earliest = std::min(earliest, from);
    latest = std::max(latest, step.at_ms);
  }
  for (const LaneMark& line : chart.lines) latest = std::max(latest, line.at);
  if (!send_from || latest - *send_from >= kFocusShare * (latest - earliest)) return std::nullopt;
  return LaneWindow{.from = *send_from, .to = latest};
}

}  // namespace

std::optional<LaneChart> failure_timeline(const KeptFailureRecord& record, std::optional<std::size_t> deciding_choice) {
  if (!record.scheduled || record.scheduled->steps.empty()) return std::nullopt;
  const ScheduleRecord& schedule = *record.scheduled;
  LaneChart chart{.title = "Mailbox operations of run " + std::to_string(record.run) + ", ms since its copy started",
                  .unit = "ms since the copy started",
                  .lanes = {lane_of(schedule, TargetRole::send, kSendLane),
                            lane_of(schedule, TargetRole::listener, kListenerLane),
                            lane_of(schedule, TargetRole::hook_check, kHookCheckLane),
                            lane_of(schedule, TargetRole::stop, kStopLane)},
                  .lines = {},
                  .focus = std::nullopt};
  const auto send_done = send_done_ms(schedule);
  if (send_done && record.delivery_latency_ms) {
    chart.lines.push_back({.at = *send_done + *record.delivery_latency_ms,
                           .label = kTokenArrived,
                           .kind = kArrivalKind,
                           .hollow = false});
  }
  if (deciding_choice) {
    if (const auto pair = pair_at_choice(schedule, *deciding_choice)) {
      for (const int step : {pair->first, pair->second}) {
        chart.lines.push_back({.at = schedule.steps.at(static_cast<std::size_t>(step)).at_ms,
                               .label = "deciding pair: step " + std::to_string(step + 1),
                               .kind = kDecidingKind,
                               .hollow = false});
      }
    }
  }
  chart.focus = race_focus(schedule, chart);
  return chart;
}

}  // namespace shr::tools
