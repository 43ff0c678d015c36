// The one owner of a copy's held mailbox operations. It reads the calls the
// copy's filter (mailbox_filter.hpp) sends, on a thread of its own; lets
// every call run at once that is not a target process's operation on the
// copy's mailbox (the check's own calls above all: its timing and output are
// never touched); tells the roles apart (process_roles.hpp) and the
// operations' paths (call_paths.hpp); feeds the scheduler (scheduler.hpp)
// with what it sees, the consumers' standing (consumer_standing.hpp) and
// the time; and releases each held call when the scheduler says, unchanged
// (SECCOMP_USER_NOTIF_FLAG_CONTINUE).
//
// Every held call is released on every path: when the scheduler says, when
// its bound runs out, when the soak is interrupted (interrupt(): everything
// at once, and every later call runs at once), when the copy has ended
// (finish()), and when this object is destroyed. A call whose thread died
// meanwhile needs no answer.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "forcing/consumer_standing.hpp"
#include "process/fd.hpp"
#include "forcing/process_roles.hpp"
#include "forcing/call_paths.hpp"
#include "forcing/schedule_record.hpp"
#include "forcing/scheduler.hpp"

struct seccomp_notif;

namespace shr::tools {

class MailboxSupervisor {
 public:
  // `notifications` is the copy's filter descriptor; `copy` the check's
  // process, started at `copy_start`.
  MailboxSupervisor(shr::process::Fd notifications, pid_t copy, std::chrono::steady_clock::time_point copy_start,
                    Strategy strategy, HoldBounds bounds = {});
  MailboxSupervisor(const MailboxSupervisor&) = delete;
  MailboxSupervisor& operator=(const MailboxSupervisor&) = delete;
  ~MailboxSupervisor();

  // The soak was interrupted: every held call runs now, and every later
  // one at once. Safe from any thread.
  void interrupt() noexcept;
  // The copy has ended: stops serving, releases what is still held, and
  // says what was done. Call once.
  ScheduleRecord finish();

 private:
  void serve() noexcept;
  void serve_one();
  void take(const seccomp_notif& call);
  std::optional<Operation> mailbox_operation(const seccomp_notif& call, TargetRole role);
  void look_at_consumers();
  // How the processes of `role` stand, as `standing` sees them.
  ConsumerState standing_of(ConsumerStanding& standing, TargetRole role, const std::set<pid_t>& held) const;
  void apply(const std::vector<Release>& releases);
  void answer(std::uint64_t id) const;
  int wait_ms() const;
  double now_ms() const;

  const shr::process::Fd notifications_;
  const pid_t copy_;
  const std::chrono::steady_clock::time_point copy_start_;
  const shr::process::Fd wake_;
  std::atomic<bool> interrupted_ = false;
  std::atomic<bool> finishing_ = false;

  // The serving thread's own, and then finish()'s.
  Scheduler scheduler_;
  ProcessRoles roles_;
  std::optional<MailboxHome> home_;
  bool home_looked_for_ = false;
  bool send_seen_ = false;
  bool hook_check_ended_ = false;
  std::map<std::uint64_t, pid_t> held_;  // by the call's id: its thread
  ConsumerStanding listener_standing_;
  ConsumerStanding hook_standing_;
  ConsumerStanding send_standing_;
  int notifications_seen_ = 0;
  std::string trouble_;
  std::jthread thread_;  // last: it starts once everything else is set
};

}  // namespace shr::tools
