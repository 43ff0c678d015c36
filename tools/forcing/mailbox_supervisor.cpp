#include "forcing/mailbox_supervisor.hpp"

#include <errno.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "forcing/mailbox_filter.hpp"
#include "process/child.hpp"
#include "forcing/process_tree.hpp"
#include "toolkit/race_scenario.hpp"

namespace shr::tools {
namespace {

// How often a consumer the scheduler waits on is looked at.
constexpr int kLookEveryMs = 1;
// How often the serving thread wakes with nothing to do, to see whether the
// hook-check has ended.
constexpr int kIdleMs = 2;

shr::process::Fd make_wake() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw shr::process::ProcessError(errno);
  return shr::process::Fd(fd);
}

TargetRole role_of_consumer(Consumer consumer) {
  return consumer == Consumer::listener ? TargetRole::listener : TargetRole::hook_check;
}

}  // namespace

MailboxSupervisor::MailboxSupervisor(shr::process::Fd notifications, pid_t copy,
                                     std::chrono::steady_clock::time_point copy_start, Strategy strategy,
                                     HoldBounds bounds)
    : notifications_(std::move(notifications)),
      copy_(copy),
      copy_start_(copy_start),
      wake_(make_wake()),
      scheduler_(std::move(strategy), bounds),
      roles_(copy),
      thread_([this] { serve(); }) {}

MailboxSupervisor::~MailboxSupervisor() {
  if (thread_.joinable()) {
    finishing_ = true;
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
    apply(scheduler_.finish({.reason = ReleaseReason::copy_ended}, now_ms()));
  }
}

void MailboxSupervisor::interrupt() noexcept {
  interrupted_ = true;
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

ScheduleRecord MailboxSupervisor::finish() {
  finishing_ = true;
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
  apply(scheduler_.finish({.reason = interrupted_ ? ReleaseReason::interrupted : ReleaseReason::copy_ended}, now_ms()));
  ScheduleRecord record = scheduler_.record();
  record.notifications = notifications_seen_;
  if (!trouble_.empty()) record.not_scheduled_because = trouble_;
  return record;
}

double MailboxSupervisor::now_ms() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - copy_start_).count();
}

void MailboxSupervisor::serve() noexcept {
  try {
    bool released_for_interrupt = false;
    while (!finishing_) {
      if (interrupted_ && !released_for_interrupt) {
        apply(scheduler_.finish({.reason = ReleaseReason::interrupted}, now_ms()));
        released_for_interrupt = true;
      }
      pollfd fds[2] = {{notifications_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, wait_ms());
      if (ready < 0 && errno != EINTR) throw shr::process::ProcessError(errno);
      if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake_.get(), &count, sizeof count);
      }
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) serve_one();
      // Every process under the filter has ended: nothing more can come.
      if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0 && (fds[0].revents & POLLIN) == 0) break;
      if (!released_for_interrupt) {
        look_at_consumers();
        apply(scheduler_.step(event::Tick{}, now_ms()));
      }
    }
  } catch (const std::exception& error) {
    trouble_ = std::string("the soak's supervisor failed: ") + error.what();
    try {
      apply(scheduler_.finish({.reason = ReleaseReason::copy_ended}, now_ms()));
    } catch (...) {
    }
    // Whatever comes now runs at once, until the copy ends.
    while (!finishing_) {
      pollfd fds[2] = {{notifications_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, 50) < 0 && errno != EINTR) return;
      if ((fds[0].revents & POLLIN) != 0) {
        seccomp_notif call{};
        if (::ioctl(notifications_.get(), SECCOMP_IOCTL_NOTIF_RECV, &call) == 0) answer(call.id);
      } else if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
        return;
      }
    }
  }
}

int MailboxSupervisor::wait_ms() const {
  if (scheduler_.waiting_on() || scheduler_.waiting_on_send()) return kLookEveryMs;
  int wait = kIdleMs;
  if (const auto deadline = scheduler_.next_deadline_ms()) {
    wait = std::min(wait, std::max(0, static_cast<int>(std::ceil(*deadline - now_ms()))));
  }
  return wait;
}

void MailboxSupervisor::serve_one() {
  seccomp_notif call{};
  if (::ioctl(notifications_.get(), SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
    // The calling thread died before the call could be taken.
    if (errno == ENOENT || errno == EINTR) return;
    throw shr::process::ProcessError(errno);
  }
  ++notifications_seen_;
  if (interrupted_) {
    answer(call.id);
    return;
  }
  take(call);
}

void MailboxSupervisor::take(const seccomp_notif& call) {
  const auto tid = static_cast<pid_t>(call.pid);
  switch (sent_kind(call.data)) {
    case SentKind::fork:
      roles_.forked(tid);
      answer(call.id);
      return;
    case SentKind::exit:
      roles_.exiting(tid);
      answer(call.id);
      return;
    case SentKind::other:
      answer(call.id);
      return;
    case SentKind::mailbox:
      break;
  }
  const auto role = roles_.role_of_thread(tid);
  if (!role) {
    answer(call.id);
    return;
  }
  if (*role == TargetRole::send && !send_seen_) {
    send_seen_ = true;
    apply(scheduler_.step(event::SendStarted{}, now_ms()));
  }
  if (!home_looked_for_) {
    home_looked_for_ = true;
    if (const auto home = environment_value(tid, shr::toolkit::kMailboxVariable); home && !home->empty()) home_.emplace(*home);
  }
  const auto operation = mailbox_operation(call, *role);
  // Read while the call waited: if it waits no more, what was read may not
  // be what it used, and there is nothing to answer.
  if (::ioctl(notifications_.get(), SECCOMP_IOCTL_NOTIF_ID_VALID, &call.id) != 0) return;
  if (!operation) {
    answer(call.id);
    return;
  }
  held_.emplace(call.id, tid);
  apply(scheduler_.step(event::Arrived{*operation}, now_ms()));
}

std::optional<Operation> MailboxSupervisor::mailbox_operation(const seccomp_notif& call, TargetRole role) {
  if (!home_) return std::nullopt;
  const auto shape = call_shape(call.data);
  if (!shape) return std::nullopt;
  const auto tid = static_cast<pid_t>(call.pid);
  Effect effect = shape->effect;
  std::string named;
  if (shape->fd_arg) {
    const auto path = descriptor_path(tid, static_cast<int>(call.data.args[*shape->fd_arg]));
    if (!path) return std::nullopt;
    const auto relative = home_->relative(*path);
    if (!relative) return std::nullopt;
    named = *relative;
  } else {
    bool under = false;
    for (const PathArgument& argument : shape->paths) {
      const auto text = read_string(tid, call.data.args[argument.path_arg]);
      if (!text) continue;
      const int dirfd = argument.dirfd_arg < 0 ? AT_FDCWD : static_cast<int>(call.data.args[argument.dirfd_arg]);
      const auto path = absolute_path(tid, dirfd, *text);
      const auto relative = path ? home_->relative(*path) : std::nullopt;
      std::error_code missing;
      if (shape->creates && relative && !std::filesystem::exists(*path, missing)) effect = Effect::change;
      if (!named.empty()) named += " -> ";
      named += relative ? *relative : (path ? path->string() : *text);
      under = under || relative.has_value();
    }
    if (!under) return std::nullopt;
  }
  if (shape->lock == CallShape::Lock::fcntl_struct) {
    // struct flock opens with its short l_type.
    const auto type = read_word(tid, call.data.args[2]);
    effect = type && static_cast<short>(*type & 0xffff) == F_WRLCK ? Effect::change : Effect::look;
  } else if (shape->lock == CallShape::Lock::flock_operation) {
    effect = (call.data.args[1] & LOCK_EX) != 0 ? Effect::change : Effect::look;
  }
  if (shape->open_how) {
    // struct open_how opens with its flags.
    const auto flags = read_word(tid, call.data.args[2]);
    effect = flags && (*flags & O_TRUNC) != 0 ? Effect::change : Effect::look;
  }
  return Operation{.id = call.id, .role = role, .effect = effect, .call = shape->call, .path = named};
}

ConsumerState MailboxSupervisor::standing_of(ConsumerStanding& standing, TargetRole role,
                                             const std::set<pid_t>& held) const {
  ConsumerState state = standing.look(roles_.running(role), held);
  // A thread asleep in a call the filter sent but that is not taken yet
  // waits at the mailbox, not outside it: the call is queued before the
  // thread sleeps, so a look at the queue after the look at the threads
  // finds it.
  pollfd queued{notifications_.get(), POLLIN, 0};
  if (state == ConsumerState::blocked_outside && ::poll(&queued, 1, 0) == 1 && (queued.revents & POLLIN) != 0) {
    state = ConsumerState::running;
  }
  return state;
}

void MailboxSupervisor::look_at_consumers() {
  std::set<pid_t> held;
  for (const auto& [id, tid] : held_) held.insert(tid);
  if (!hook_check_ended_ && roles_.seen(TargetRole::hook_check) && roles_.running(TargetRole::hook_check).empty()) {
    hook_check_ended_ = true;
    apply(scheduler_.step(event::Stands{Consumer::hook_check, ConsumerState::ended}, now_ms()));
  }
  if (scheduler_.waiting_on_send()) {
    apply(scheduler_.step(event::SendStands{standing_of(send_standing_, TargetRole::send, held)}, now_ms()));
  }
  const auto waited_on = scheduler_.waiting_on();
  if (!waited_on) return;
  ConsumerStanding& standing = *waited_on == Consumer::listener ? listener_standing_ : hook_standing_;
  const ConsumerState state = standing_of(standing, role_of_consumer(*waited_on), held);
  apply(scheduler_.step(event::Stands{*waited_on, state}, now_ms()));
}

void MailboxSupervisor::apply(const std::vector<Release>& releases) {
  for (const Release& release : releases) {
    held_.erase(release.id);
    answer(release.id);
  }
}

void MailboxSupervisor::answer(std::uint64_t id) const {
  seccomp_notif_resp response{};
  response.id = id;
  response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  // ENOENT: the thread died, or a fatal signal took it out of the call.
  (void)::ioctl(notifications_.get(), SECCOMP_IOCTL_NOTIF_SEND, &response);
}

}  // namespace shr::tools
