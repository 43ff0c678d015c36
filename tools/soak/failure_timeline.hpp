// A kept failure's timeline as lanes (lane_chart.hpp), from what the soak
// recorded of the run (forced_race_record.hpp), in ms since the copy
// started:
//   listener     held stopped, from the stop to the resume; its exit on its
//                own after the resume, when it left so
//   send         from the stop (made when the send was seen to start) to its
//                exit, as seen while the listener was held
//   hook-check   seen to start; its first look at its mailbox
//   stop/resume  each SIGSTOP and SIGCONT of the record's ledger, with whom
// and, across every lane, the token's arrival: the send's exit plus the
// run's delivery latency (the check measures it from the send's exit).
// Only what was recorded is drawn.
#pragma once

#include <optional>

#include "kept_failure_record.hpp"
#include "lane_chart.hpp"

namespace shr::tools {

// The lanes' names, in their order.
inline constexpr const char* kListenerLane = "listener";
inline constexpr const char* kSendLane = "send";
inline constexpr const char* kHookCheckLane = "hook-check";
inline constexpr const char* kStopLane = "stop/resume";
inline constexpr const char* kTokenArrived = "token arrived";

// nullopt for a plain run, or one whose record holds no time at all.
std::optional<LaneChart> failure_timeline(const KeptFailureRecord& record);

}  // namespace shr::tools
