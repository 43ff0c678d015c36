// --schedule exhaustive: every order of the two consumers' turns at the
// mailbox with at most K preemptions, each run once (iterative context
// bounding, as CHESS does it). A schedule is a prefix of choices, which the
// run imposes (Strategy) and past which it preempts no one; each run tells
// which choices it made, and every choice past its prefix has an
// alternative, which joins the search as a schedule of its own when its
// preemptions stay within the bound. The search is over when no schedule
// waits and none runs: then every schedule within the bound was run once.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "forcing/schedule_record.hpp"

namespace shr::tools {

class ScheduleSearch {
 public:
  explicit ScheduleSearch(int max_preemptions);

  // The next schedule to run, if one waits.
  std::optional<std::vector<Consumer>> next();
  // A run of `prefix` made the choices of `record`.
  void ran(const std::vector<Consumer>& prefix, const ScheduleRecord& record);

  // Schedules found so far: those run and those waiting.
  int found() const { return found_; }
  int run() const { return run_; }
  bool waiting() const { return !waiting_.empty(); }

 private:
  struct Schedule {
    std::vector<Consumer> prefix;
    int preemptions = 0;
  };

  const int max_preemptions_;
  std::deque<Schedule> waiting_;
  int found_ = 1;  // the schedule of no choices at all
  int run_ = 0;
};

}  // namespace shr::tools
