#include "soak/failure_timeline.hpp"

#include <string>

#include "common/text.hpp"

namespace shr::tools {
namespace {

// Held operations, waiting for their turn.
constexpr const char* kHeldColour = "#c0392b";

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
                            .colour = kHeldColour});
    }
    lane.marks.push_back({.at = step.at_ms, .label = "step " + std::to_string(number) + ": " + what});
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
                  .lines = {}};
  const auto send_done = send_done_ms(schedule);
  if (send_done && record.delivery_latency_ms) {
    chart.lines.push_back({.at = *send_done + *record.delivery_latency_ms, .label = kTokenArrived});
  }
  if (deciding_choice) {
    if (const auto pair = pair_at_choice(schedule, *deciding_choice)) {
      for (const int step : {pair->first, pair->second}) {
        chart.lines.push_back({.at = schedule.steps.at(static_cast<std::size_t>(step)).at_ms,
                               .label = "deciding pair: step " + std::to_string(step + 1)});
      }
    }
  }
  return chart;
}

}  // namespace shr::tools
