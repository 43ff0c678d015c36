#include "exit_hold.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "process/fd.hpp"

namespace vesk_test {
namespace {

// What waitid reports for a system-call stop once PTRACE_O_TRACESYSGOOD is set.
constexpr int syscall_stop = SIGTRAP | 0x80;

std::string why() { return std::generic_category().message(errno); }

}  // namespace

ExitHold::ExitHold(pid_t pid, std::string lock_path) : pid_(pid), lock_path_(std::move(lock_path)) {
  tracer_ = std::thread([this] { trace(); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return state_ != State::attaching; });
  if (state_ == State::done) {
    const std::string problem = problem_.value_or("");
    lock.unlock();
    tracer_.join();
    throw std::runtime_error(problem);
  }
}

ExitHold::~ExitHold() {
  {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
    // The tracer waits for the process's next stop, and only its end is
    // sure to come: a child not yet reaped keeps its pid, so this reaches it.
    if (state_ == State::tracing) ::kill(pid_, SIGKILL);
  }
  tracer_.join();
}

void ExitHold::wait_until_held(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const bool settled =
      changed_.wait_until(lock, deadline, [this] { return state_ == State::held || state_ == State::done; });
  if (!settled)
    throw std::runtime_error("pid " + std::to_string(pid_) + " did not let go of " + lock_path_ + " in time");
  if (state_ == State::done)
    throw std::runtime_error(problem_.value_or("pid " + std::to_string(pid_) + " was let go before it was held"));
}

void ExitHold::release() {
  std::unique_lock lock(mutex_);
  let_go_ = true;
  changed_.notify_all();
  if (state_ != State::held) return;
  changed_.wait(lock, [this] { return state_ == State::done; });
  if (problem_) throw std::runtime_error(*problem_);
}

void ExitHold::trace() {
  const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL;
  if (::ptrace(PTRACE_SEIZE, pid_, nullptr, options) != 0)
    return finish("cannot trace pid " + std::to_string(pid_) + ": " + why());
  // Only a stopped tracee can be resumed into system-call tracing.
  if (::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0) {
    const std::string problem = "cannot trace pid " + std::to_string(pid_) + ": " + why();
    ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
    return finish(problem);
  }
  {
    std::lock_guard lock(mutex_);
    state_ = State::tracing;
    changed_.notify_all();
  }
  follow();
}

void ExitHold::follow() {
  const std::string who = "pid " + std::to_string(pid_);
  for (;;) {
    // Look without reaping: an exit is left for the process's Child.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WSTOPPED | __WALL | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return finish("cannot wait for " + who + ": " + why());
    }
    if (info.si_code != CLD_TRAPPED) return finish(who + " ended while it was traced");
    // Take the stop, so that no other wait for the process reports it.
    siginfo_t taken{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &taken, WSTOPPED | __WALL) != 0 && errno == EINTR) {
    }
    const int signal = info.si_status & 0xff;
    const int event = info.si_status >> 8;
    int deliver = 0;
    if (signal == syscall_stop) {
      if (lock_is_free()) return hold();
    } else if (event == PTRACE_EVENT_EXIT) {
      if (lock_is_free()) return hold();
      ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
      return finish(who + " began to exit while it still held " + lock_path_);
    } else if (event == 0) {
      // A signal on its way to the process: it gets it as if untraced.
      deliver = signal;
    }
    if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, deliver) != 0)
      return finish("cannot trace " + who + ": " + why());
  }
}

void ExitHold::hold() {
  {
    std::unique_lock lock(mutex_);
    if (!let_go_) {
      state_ = State::held;
      changed_.notify_all();
      changed_.wait(lock, [this] { return let_go_; });
    }
  }
  if (::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr) != 0)
    return finish("cannot let pid " + std::to_string(pid_) + " go: " + why());
  finish(std::nullopt);
}

bool ExitHold::lock_is_free() const {
  const shr::process::Fd file(::open(lock_path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return false;
  flock probe{};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(file.get(), F_GETLK, &probe) != 0) return false;
  return probe.l_type == F_UNLCK || probe.l_pid != pid_;
}

void ExitHold::finish(std::optional<std::string> problem) {
  std::lock_guard lock(mutex_);
  problem_ = std::move(problem);
  state_ = State::done;
  changed_.notify_all();
}

}  // namespace vesk_test
