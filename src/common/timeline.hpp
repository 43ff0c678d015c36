// A run's timeline: what happened and when, in milliseconds since the run's
// origin, for whoever reads a failure. Events may be noted out of order (a
// line's arrival is known only later); they are shown in time order.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace shr::common {

class Timeline {
 public:
  using Clock = std::chrono::steady_clock;
  using WallClock = std::chrono::system_clock;

  // `wall_origin` is the wall-clock reading taken together with `origin`; it
  // places events known only by a wall-clock time, such as a file's
  // modification time.
  Timeline(Clock::time_point origin, WallClock::time_point wall_origin)
      : origin_(origin), wall_origin_(wall_origin) {}

  void note(std::string event, Clock::time_point at = Clock::now());
  void note_wall(std::string event, WallClock::time_point at);

  // Milliseconds from the origin to `at` (negative before it).
  long long ms_at(Clock::time_point at) const;
  long long ms_at_wall(WallClock::time_point at) const;

  // One line per event in time order (events noted at the same millisecond
  // keep the order they were noted in): the offset right-aligned, two
  // blanks, the event, a line feed.
  std::string render() const;

 private:
  struct Event {
    long long ms;
    std::string what;
  };

  Clock::time_point origin_;
  WallClock::time_point wall_origin_;
  std::vector<Event> events_;
};

}  // namespace shr::common
