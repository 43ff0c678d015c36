#include "forced_race.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "process/system_error.hpp"
#include "process_tree.hpp"

namespace shr::tools {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// "1 s", or "250 ms" for a bound that is not whole seconds.
std::string bound_text(std::chrono::milliseconds bound) {
  if (bound % 1s == 0ms) return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s";
  return std::to_string(bound.count()) + " ms";
}

// How often the copy's children are read: seldom until the listener is
// found, often while a stop is near or held, so that the send's and the
// hook-check's starts are seen within a fraction of a millisecond.
constexpr auto kFindListenerEvery = 5ms;
constexpr auto kAwaitSendEvery = 1ms;
constexpr auto kWhileStoppedEvery = 250us;

constexpr int kInterrupted = 1;
constexpr int kFinished = 2;

shr::process::Fd make_wake() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) shr::process::throw_errno();
  return shr::process::Fd(fd);
}

shr::process::Fd open_copy(pid_t copy) {
  shr::process::Fd fd = open_pidfd(copy);
  if (!fd.valid()) shr::process::throw_errno();
  return fd;
}

}  // namespace

// The listener while it may be stopped: resumed when released, whatever ends
// the watch.
class ForcedRace::Hold {
 public:
  Hold() = default;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { resume(); }

  bool found() const { return pidfd_.valid(); }
  void take(shr::process::Fd pidfd) { pidfd_ = std::move(pidfd); }
  bool stop() {
    stopped_ = send_signal(pidfd_, SIGSTOP);
    return stopped_;
  }
  void resume() noexcept {
    if (stopped_) send_signal(pidfd_, SIGCONT);
    stopped_ = false;
  }

 private:
  shr::process::Fd pidfd_;
  bool stopped_ = false;
};

ForcedRace::ForcedRace(pid_t copy, Clock::time_point copy_start, double offset_ms,
                       std::chrono::milliseconds longest_stop)
    : copy_(copy),
      copy_start_(copy_start),
      offset_ms_(offset_ms),
      longest_stop_(longest_stop),
      copy_pidfd_(open_copy(copy)),
      wake_(make_wake()),
      record_{.chosen_offset_ms = offset_ms,
              .stopped_at_ms = std::nullopt,
              .hook_check_started_at_ms = std::nullopt,
              .resumed_at_ms = std::nullopt,
              .resumed_because = {},
              .not_stopped_because = {}},
      thread_([this] { watch(); }) {}

ForcedRace::~ForcedRace() { stop_watching(kFinished); }

void ForcedRace::interrupt() noexcept { stop_watching(kInterrupted); }

ForcedRaceRecord ForcedRace::finish() {
  stop_watching(kFinished);
  return record_;
}

void ForcedRace::stop_watching(int cause) noexcept {
  int none = 0;
  release_.compare_exchange_strong(none, cause);
  const std::uint64_t one = 1;
  // A full counter means a wake is pending anyway.
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  const std::lock_guard lock(joining_);
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> ForcedRace::release_cause() const {
  switch (release_.load()) {
    case kInterrupted: return "the soak was interrupted";
    case kFinished: return "the copy ended";
    default: return std::nullopt;
  }
}

double ForcedRace::ms_at(Clock::time_point time) const {
  return std::chrono::duration<double, std::milli>(time - copy_start_).count();
}

void ForcedRace::watch() noexcept {
  Hold listener;
  try {
    watch_steps(listener);
  } catch (const std::exception& error) {
    const std::string cause = std::string("the soak's watch failed: ") + error.what();
    if (!record_.stopped_at_ms) {
      record_.not_stopped_because = cause;
    } else if (!record_.resumed_at_ms) {
      listener.resume();
      record_.resumed_at_ms = ms_at(Clock::now());
      record_.resumed_because = cause;
    }
  }
}

void ForcedRace::watch_steps(Hold& listener) {
  shr::process::Fd send;
  if (!await_send(listener, send)) return;
  if (!listener.stop()) {
    record_.not_stopped_because = "the listener could not be stopped";
    return;
  }
  record_.stopped_at_ms = ms_at(Clock::now());
  hold_until_resume(listener, send);
  if (!record_.hook_check_started_at_ms) await_hook_check_start();
}

bool ForcedRace::await_send(Hold& listener, shr::process::Fd& send) {
  for (;;) {
    if (const auto cause = release_cause()) {
      record_.not_stopped_because = *cause == "the copy ended" ? "the copy ended before its send was seen" : *cause;
      return false;
    }
    if (has_ended(copy_pidfd_)) {
      record_.not_stopped_because = "the copy ended before its send was seen";
      return false;
    }
    for (const Seen& seen : newly_seen()) {
      const TargetRole role = seen.process.role;
      if (role == TargetRole::listener && !listener.found()) {
        shr::process::Fd pidfd = verified_pidfd(seen.pid);
        if (!pidfd.valid()) continue;
        listener.take(std::move(pidfd));
        session_ = seen.process.session;
      } else if (role == TargetRole::send && listener.found() && seen.process.session == session_) {
        // A send that has ended already has left its message, and the
        // listener may have taken it: a stop now would force nothing.
        send = open_pidfd(seen.pid);
        if (send.valid() && !has_ended(send)) return true;
        record_.not_stopped_because = "the send was over before it was seen";
        return false;
      } else if (role == TargetRole::hook_check || role == TargetRole::stop) {
        record_.not_stopped_because =
            listener.found() ? "the send was over before it was seen" : "the listener was never seen";
        return false;
      }
    }
    wait_until(Clock::now() + (listener.found() ? kAwaitSendEvery : kFindListenerEvery), nullptr, nullptr);
  }
}

void ForcedRace::hold_until_resume(Hold& listener, shr::process::Fd& send) {
  const Clock::time_point stopped = Clock::now();
  const Clock::time_point bound = stopped + longest_stop_;
  const auto offset =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(offset_ms_));
  std::optional<Clock::time_point> resume_at;
  shr::process::Fd hook;
  bool send_over = false;
  for (;;) {
    const Clock::time_point now = Clock::now();
    std::optional<std::string> cause = release_cause();
    if (!cause && !send_over && has_ended(send)) {
      send_over = true;
      if (offset_ms_ < 0 && !hook.valid()) resume_at = now + kSendPause + offset;
    }
    for (const Seen& seen : cause ? std::vector<Seen>{} : newly_seen()) {
      if (seen.process.role == TargetRole::hook_check && !record_.hook_check_started_at_ms) {
        record_.hook_check_started_at_ms = ms_at(now);
        hook = open_pidfd(seen.pid);
        if (offset_ms_ < 0) cause = "the hook-check started";
        if (offset_ms_ == 0) cause = kAtOffset;
        resume_at = now + offset;
      } else if (seen.process.role == TargetRole::stop && seen.process.session == session_) {
        cause = "the stop command started";
      }
    }
    if (!cause && hook.valid() && has_ended(hook)) cause = "the hook-check exited";
    if (!cause && has_ended(copy_pidfd_)) cause = "the copy ended";
    if (!cause && resume_at && now >= *resume_at) cause = kAtOffset;
    if (!cause && now >= bound) cause = "the " + bound_text(longest_stop_) + " bound ran out";
    if (cause) {
      listener.resume();
      record_.resumed_at_ms = ms_at(Clock::now());
      record_.resumed_because = *cause;
      return;
    }
    Clock::time_point next = std::min(now + kWhileStoppedEvery, bound);
    if (resume_at) next = std::min(next, *resume_at);
    wait_until(next, send_over ? nullptr : &send, hook.valid() ? &hook : nullptr);
  }
}

// After a resume before the hook-check started: its start is still wanted,
// to measure the offset the resume really had.
void ForcedRace::await_hook_check_start() {
  const Clock::time_point bound = Clock::now() + longest_stop_;
  while (!release_cause() && !has_ended(copy_pidfd_) && Clock::now() < bound) {
    for (const Seen& seen : newly_seen()) {
      if (seen.process.role == TargetRole::hook_check) {
        record_.hook_check_started_at_ms = ms_at(Clock::now());
        return;
      }
      if (seen.process.role == TargetRole::stop) return;
    }
    wait_until(Clock::now() + kWhileStoppedEvery, nullptr, nullptr);
  }
}

// Children of the copy not seen before that run one of the target's
// commands. Any other child is looked at again next time: one seen before
// its exec still shows the copy's command line, or none while the exec is
// under way.
std::vector<ForcedRace::Seen> ForcedRace::newly_seen() {
  std::vector<Seen> seen;
  for (const pid_t pid : children_of(copy_)) {
    if (known_.contains(pid)) continue;
    const auto command_line = command_line_of(pid);
    const auto process = command_line ? target_role(*command_line) : std::nullopt;
    if (!process) continue;
    known_.emplace(pid, *process);
    seen.push_back({pid, *process});
  }
  return seen;
}

// A pidfd for `pid` once it is known to be the copy's child: checked after
// the pidfd is open, and with the copy not ended after the check, so neither
// pid can have been taken over by another process meanwhile.
shr::process::Fd ForcedRace::verified_pidfd(pid_t pid) const {
  shr::process::Fd pidfd = open_pidfd(pid);
  if (!pidfd.valid() || parent_of(pid) != copy_ || has_ended(copy_pidfd_)) return {};
  return pidfd;
}

void ForcedRace::wait_until(Clock::time_point until, const shr::process::Fd* a,
                                        const shr::process::Fd* b) const {
  pollfd entries[3] = {{wake_.get(), POLLIN, 0}, {a ? a->get() : -1, POLLIN, 0}, {b ? b->get() : -1, POLLIN, 0}};
  const auto left = std::max(Clock::duration::zero(), until - Clock::now());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  const timespec timeout{.tv_sec = static_cast<time_t>(ns / 1'000'000'000),
                         .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
  if (::ppoll(entries, 3, &timeout, nullptr) < 0 && errno != EINTR) shr::process::throw_errno();
}

}  // namespace shr::tools
