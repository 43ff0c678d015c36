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

// The parent goes on only once the grandchild has logged itself, so that a
// test that reads the log after the run always finds it, however busy the
// machine.
void start_orphan(const Script& script, bool detached) {
  int logged[2];
  if (::pipe2(logged, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid > 0) {
    ::close(logged[1]);
    char done = 0;
    while (::read(logged[0], &done, 1) < 0 && errno == EINTR) {
    }
    ::close(logged[0]);
    return;
  }
  ::close(logged[0]);
  if (detached) detach();
  try {
    log_record(script, {{"pid", ::getpid()}, {"orphan_of", ::getppid()}});
  } catch (const std::exception&) {
    // Unlogged, it still ends by itself after its sleep.
  }
  ::close(logged[1]);  // the parent reads the end of the pipe
  std::this_thread::sleep_for(kOrphanLife);
  ::_exit(0);
}

}  // namespace vesk_double
