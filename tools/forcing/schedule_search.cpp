#include "forcing/schedule_search.hpp"

#include <algorithm>

namespace shr::tools {

ScheduleSearch::ScheduleSearch(int max_preemptions) : max_preemptions_(max_preemptions) {
  waiting_.push_back({});
}

std::optional<std::vector<Consumer>> ScheduleSearch::next() {
  if (waiting_.empty()) return std::nullopt;
  Schedule schedule = std::move(waiting_.front());
  waiting_.pop_front();
  ++run_;
  return std::move(schedule.prefix);
}

void ScheduleSearch::ran(const std::vector<Consumer>& prefix, const ScheduleRecord& record) {
  // A run whose choices left its prefix did not follow its schedule (the
  // target took another course): nothing past it is known to be reachable.
  if (record.choices.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), record.choices.begin())) {
    return;
  }
  const std::size_t made = std::min({record.choices.size(), record.preempted.size(), record.other_preempts.size()});
  int before = 0;  // the preemptions of the choices before choice i
  for (std::size_t i = 0; i < made; ++i) {
    const int with_other = before + (record.other_preempts[i] ? 1 : 0);
    if (i >= prefix.size() && with_other <= max_preemptions_) {
      std::vector<Consumer> other(record.choices.begin(), record.choices.begin() + static_cast<long>(i));
      other.push_back(record.choices[i] == Consumer::listener ? Consumer::hook_check : Consumer::listener);
      waiting_.push_back({std::move(other), with_other});
      ++found_;
    }
    if (record.preempted[i]) ++before;
  }
}

}  // namespace shr::tools
