#include "orphan.hpp"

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

}  // namespace

void start_orphan(const Script& script) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid > 0) return;
  try {
    log_record(script, {{"pid", ::getpid()}, {"orphan_of", ::getppid()}});
  } catch (const std::exception&) {
    // Unlogged, it still ends by itself after its sleep.
  }
  std::this_thread::sleep_for(kOrphanLife);
  ::_exit(0);
}

}  // namespace vesk_double
