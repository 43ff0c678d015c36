// How a consumer stands, read from /proc: running, blocked in a call outside
// the mailbox (every thread of every one of its processes asleep in a call
// the supervisor does not hold: a sleep, a poll, a wait on inotify), or
// ended. A thread can sleep for a moment on its way (a page fault, a lock
// between two threads), so a consumer counts as blocked only when two looks
// in a row find every thread asleep in the very same call.
#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "forcing/scheduler.hpp"

namespace shr::tools {

class ConsumerStanding {
 public:
  // `processes`: the consumer's processes that still run; `held`: the
  // threads that wait in a call the supervisor holds.
  ConsumerState look(const std::vector<pid_t>& processes, const std::set<pid_t>& held);

 private:
  std::optional<std::string> asleep_;  // what every thread slept in, at the last look
};

}  // namespace shr::tools
