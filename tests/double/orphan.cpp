#include "orphan.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <stdexcept>
#include <thread>

#include "adopter_kill.hpp"
#include "call_log.hpp"
#include "detached.hpp"
#include "start_ticks.hpp"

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

// One line of the call log for this helper, naming its parent.
void log_self(const Script& script) {
  try {
    nlohmann::json record{{"pid", ::getpid()}, {"orphan_of", ::getppid()}};
    if (const auto ticks = own_start_ticks()) record["start_ticks"] = *ticks;
    log_record(script, record);
  } catch (const std::exception&) {
    // Unlogged, it still ends by itself after its sleep.
  }
}

// A daemon in a session of its own, adopted once its middle process has
// gone, that kills its adopter and those above it of the same run, and then
// outlives them. The listener goes on once the helper has logged itself.
void start_adopter_killer(const Script& script) {
  const int started = in_detached_grandchild([&](const Ready& ready) -> int {
    detach();
    log_self(script);
    ready();
    kill_adopters();
    std::this_thread::sleep_for(kOrphanLife);
    ::_exit(0);
  });
  if (started != 0) throw std::runtime_error("the helper that kills its adopter ended before it logged itself");
}

}  // namespace

// The parent goes on only once every helper has logged itself, so that a
// test that reads the log after the run always finds them, however busy the
// machine: each helper holds the write end of `logged` until it has, and the
// parent waits for the end of the pipe.
void start_orphan(const Script& script, OrphanShape shape) {
  if (shape == OrphanShape::kills_adopters) {
    start_adopter_killer(script);
    return;
  }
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
  if (shape == OrphanShape::detached) detach();
  log_self(script);
  // Logged after its parent, so the log lists the chain in order. A failed
  // fork leaves one helper fewer, which a test counting them sees.
  if (shape == OrphanShape::nested && ::fork() == 0) log_self(script);
  ::close(logged[1]);
  std::this_thread::sleep_for(kOrphanLife);
  ::_exit(0);
}

}  // namespace vesk_double
