// What the soak did to the processes of one forced run (forced_race.hpp),
// kept with the run: for its record if it fails, and for learning where to
// aim the next ones.
#pragma once

#include <optional>
#include <string>

namespace shr::tools {

// The resume's cause when it came at the offset chosen for the run.
inline constexpr const char* kAtOffset = "the chosen offset";

// What the soak did to one copy. Times are in ms since the copy started.
struct ForcedRaceRecord {
  double chosen_offset_ms = 0;
  std::optional<double> stopped_at_ms;
  std::optional<double> hook_check_started_at_ms;  // when it was first seen
  std::optional<double> resumed_at_ms;
  // Why the listener was resumed when it was: "the chosen offset", "the
  // hook-check started" (before the time a negative offset aimed at), "the
  // hook-check exited", "the stop command started", "the 1 s bound ran out",
  // "the copy ended", "the soak was interrupted", "the soak's watch failed:
  // <what>".
  std::string resumed_because;
  // Why it was never stopped, when it was not: "the listener was never
  // seen", "the send was over before it was seen", "the copy ended before its
  // send was seen", "the soak was interrupted", "the listener could not be
  // stopped", "the soak's watch failed: <what>".
  std::string not_stopped_because;

  // The resume's time minus the hook-check's start, when both happened.
  std::optional<double> offset_ms() const;
};

// One line for a kept failure and the summary:
//   "listener stopped at 516 ms (send started), resumed 3.2 ms after the hook-check started"
//   "listener stopped at 516 ms (send started), resumed 1.5 ms before the hook-check started"
//   "listener stopped at 516 ms (send started), resumed 0.4 ms after the hook-check started (the hook-check exited)"
//   "listener stopped at 516 ms (send started), resumed at 1516 ms (the 1 s bound ran out); the hook-check was not seen"
//   "listener not stopped: the send was over before it was seen"
std::string describe(const ForcedRaceRecord& record);

}  // namespace shr::tools
