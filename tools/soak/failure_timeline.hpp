// A kept failure's timeline as lanes (lane_chart.hpp), from the scheduler's
// record of the run (schedule_record.hpp), in ms since the copy started:
// one lane for each target command (send, listener, hook-check, stop), each
// of its mailbox operations a mark where it ran (hollow for one that only
// looks, filled for one that changes the mailbox), each hold a span from the
// operation's arrival to its release; and, across every lane, the token's
// arrival (the send's last operation plus the run's delivery latency, which
// the check measures from the send's exit). Only what was recorded is drawn.
// When the send's first operation comes late in the run (after the
// listener's start-up), the chart's focus is the stretch from it to the
// end, where the race lies.
#pragma once

#include <optional>

#include "soak/kept_failure_record.hpp"
#include "figures/lane_chart.hpp"

namespace shr::tools {

// The lanes' names, in their order.
inline constexpr const char* kSendLane = "send";
inline constexpr const char* kListenerLane = "listener";
inline constexpr const char* kHookCheckLane = "hook-check";
inline constexpr const char* kStopLane = "stop";
inline constexpr const char* kTokenArrived = "token arrived";

// nullopt for a plain run, or one whose record holds no operation. With
// `deciding_choice` (a replay's, ReplayOf), the pair of operations that
// choice ordered in this run (pair_at_choice) is marked by a line across
// the lanes at each ("deciding pair: step 7").
std::optional<LaneChart> failure_timeline(const KeptFailureRecord& record,
                                          std::optional<std::size_t> deciding_choice = std::nullopt);

}  // namespace shr::tools
