#include "orphan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "call_log.hpp"

namespace vesk_double {
namespace {

// Long past any check run, yet not forever.
constexpr auto kOrphanLife = std::chrono::seconds(60);

// Leaves the parent's session and lets go of its standard streams.
void detach() {
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) return;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
  if (null > STDERR_FILENO) ::close(null);
}

}  // namespace

void start_orphan(const Script& script, bool detached) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid > 0) return;
  if (detached) detach();
  try {
    log_record(script, {{"pid", ::getpid()}, {"orphan_of", ::getppid()}});
  } catch (const std::exception&) {
    // Unlogged, it still ends by itself after its sleep.
  }
  std::this_thread::sleep_for(kOrphanLife);
  ::_exit(0);
}

}  // namespace vesk_double
