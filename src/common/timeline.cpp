/*
 * Events from both clocks are turned into millisecond offsets as they are noted, each against its
 * own origin, so render can sort them on one scale. Sorting works on a copy, which leaves the
 * stored events in the order they were noted.
 */
#include "common/timeline.hpp"

#include <algorithm>
#include <utility>

namespace shr::common {

void Timeline::note(std::string event, Clock::time_point at) {
  events_.push_back(Event{ms_at(at), std::move(event)});
}

void Timeline::note_wall(std::string event, WallClock::time_point at) {
  events_.push_back(Event{ms_at_wall(at), std::move(event)});
}

long long Timeline::ms_at(Clock::time_point at) const {
  // The cast truncates toward zero, so a moment 0.4 ms before the origin gives 0, not -1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - origin_).count();
}

long long Timeline::ms_at_wall(WallClock::time_point at) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - wall_origin_).count();
}

std::string Timeline::render() const {
  std::vector<Event> ordered = events_;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Event& a, const Event& b) { return a.ms < b.ms; });
  std::string text;
  for (const Event& event : ordered) {
    std::string ms = std::to_string(event.ms);
    // Pads to six columns, so 1234 gets two blanks. Without the test, a longer number would make
    // the unsigned 6 - size() wrap around.
    if (ms.size() < 6) ms.insert(0, 6 - ms.size(), ' ');
    text += ms + "  " + event.what + "\n";
  }
  return text;
}

}  // namespace shr::common
