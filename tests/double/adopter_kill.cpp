#include "adopter_kill.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files.hpp"

namespace vesk_double {
namespace {

std::optional<pid_t> parent_of(pid_t pid) {
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The name, in parentheses, may hold anything: the fields follow its last ')'.
  const auto after_name = stat->rfind(')');
  if (after_name == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(after_name + 1));
  char state = 0;
  pid_t parent = 0;
  if (!(fields >> state >> parent)) return std::nullopt;
  return parent;
}

// Whether the process started with `entry` ("TMPDIR=...") in its environment.
bool started_with(pid_t pid, const std::string& entry) {
  const auto environ = read_file("/proc/" + std::to_string(pid) + "/environ");
  if (!environ) return false;
  std::istringstream entries(*environ);
  for (std::string each; std::getline(entries, each, '\0');) {
    if (each == entry) return true;
  }
  return false;
}

bool still_runs(int pidfd) {
  pollfd ended{pidfd, POLLIN, 0};
  return ::poll(&ended, 1, 0) == 0;
}

}  // namespace

void kill_adopters() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string same_run = std::string("TMPDIR=") + (tmpdir != nullptr ? tmpdir : "");
  std::vector<int> held;
  for (pid_t next = ::getppid(); next > 1;) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, next, 0));
    if (pidfd < 0) break;
    // Read while the held process still ran: what /proc showed was its own.
    const bool of_the_run = held.empty() || started_with(next, same_run);
    const auto parent = parent_of(next);
    if (!of_the_run || !still_runs(pidfd)) {
      ::close(pidfd);
      break;
    }
    held.push_back(pidfd);
    if (!parent || tmpdir == nullptr) break;
    next = *parent;
  }
  for (const int pidfd : held) {
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    ::close(pidfd);
  }
}

}  // namespace vesk_double
