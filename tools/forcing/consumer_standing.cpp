#include "forcing/consumer_standing.hpp"

#include <dirent.h>

#include <cstdlib>
#include <fstream>

namespace shr::tools {
namespace {

std::vector<pid_t> threads_of(pid_t pid) {
  std::vector<pid_t> threads;
  const std::string path = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return threads;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long tid = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0') threads.push_back(static_cast<pid_t>(tid));
  }
  ::closedir(dir);
  return threads;
}

// The thread's state letter, from its stat line after the name.
char state_of(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 'X' : line[close + 2];
}

std::string call_of(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

ConsumerState ConsumerStanding::look(const std::vector<pid_t>& processes, const std::set<pid_t>& held) {
  if (processes.empty()) {
    asleep_.reset();
    return ConsumerState::ended;
  }
  std::string asleep;
  for (const pid_t pid : processes) {
    for (const pid_t tid : threads_of(pid)) {
      if (held.count(tid) != 0) {
        asleep_.reset();
        return ConsumerState::running;  // it waits at the mailbox: not blocked outside it
      }
      const char state = state_of(pid, tid);
      if (state == 'Z' || state == 'X') continue;
      // 'D' is a wait the thread comes out of by itself; 'R' runs.
      if (state != 'S' && state != 't' && state != 'T') {
        asleep_.reset();
        return ConsumerState::running;
      }
      const std::string call = call_of(pid, tid);
      if (call.empty() || call == "running" || call.front() == '-') {
        asleep_.reset();
        return ConsumerState::running;
      }
      asleep += std::to_string(tid) + ":" + call + ";";
    }
  }
  const bool steady = asleep_ && *asleep_ == asleep;
  asleep_ = asleep;
  return steady ? ConsumerState::blocked_outside : ConsumerState::running;
}

}  // namespace shr::tools
