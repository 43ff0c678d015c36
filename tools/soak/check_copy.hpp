// One run of the check as the soak makes it, itself or through the launcher
// that runs it under the mailbox filter (copy_launcher.cpp), which passes
// the soak's signals on and ends as the check did: the soak's scratch directory as
// TMPDIR (so that leftovers can be counted there), a JSON report file of its
// own, standard input from the null device, and both outputs kept for the
// record of a failing run. The rest of the environment is passed on, so a
// test double's script applies.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "process/child.hpp"
#include "process/fd.hpp"

namespace shr::tools {

// How much of the opening and of the end of each of a copy's outputs the soak
// keeps: a failing check prints a few hundred KiB at most (it bounds what it
// shows of the target's outputs), and a kept run's run-N.txt stays far below
// what a replay reads (kept_run.hpp) whatever a copy prints.
inline constexpr std::size_t kKeptOutputBytes = 1 << 20;

class CheckCopy {
 public:
  // Starts the check; with a `launcher` (soak_copy, copy_launcher.cpp),
  // through it, under the mailbox filter, whose descriptor is then taken.
  // Throws shr::process::ProcessError with the system's description when
  // it cannot be started.
  CheckCopy(const std::string& check, const std::filesystem::path& tmpdir, const std::filesystem::path& report,
            const std::optional<std::filesystem::path>& launcher = std::nullopt);
  CheckCopy(const CheckCopy&) = delete;
  CheckCopy& operator=(const CheckCopy&) = delete;
  // Kills and reaps a copy that is still running (its wait was cut short by
  // an error), so that none outlives the soak.
  ~CheckCopy();

  // The copy's process id; it names the copy until wait_until has returned.
  // Started through the launcher, the copy is the launcher, which stays the
  // check's parent; check_id() is then the check's own.
  pid_t id() const { return child_.id(); }
  pid_t check_id() const { return check_; }

  // The mailbox filter's descriptor, for the one who serves it: invalid for
  // a copy started without the launcher, or where the kernel refused the
  // filter, and then refused() says why ("the kernel refused the mailbox
  // filter: Invalid argument").
  shr::process::Fd take_notifications() { return std::move(notifications_); }
  const std::string& refused() const { return refused_; }

  // Sends `signal` to the copy unless it has ended and been reaped: the
  // signal goes through a pidfd, which never names a process that took over
  // the pid. Safe from any thread, also while another waits for the copy.
  void signal(int signal) const noexcept;

  // Drains both outputs and waits for the end; at the deadline the copy is
  // killed and reaped, and nullopt is returned. Of each output, the first
  // and the last kKeptOutputBytes are kept, with a line that names the
  // bytes left out between them (common/kept_text.hpp: plain_kept).
  std::optional<shr::process::Output> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  CheckCopy(const std::string& check, const std::filesystem::path& tmpdir, const std::filesystem::path& report,
            const std::optional<std::filesystem::path>& launcher, std::pair<shr::process::Fd, shr::process::Fd> sockets);

  shr::process::Child child_;
  shr::process::Fd pidfd_;
  pid_t check_;
  shr::process::Fd notifications_;
  std::string refused_;
};

}  // namespace shr::tools
