#include "soak/check_copy.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/bounded_capture.hpp"
#include "common/kept_text.hpp"
#include "forcing/copy_launcher.hpp"
#include "forcing/descriptor_passing.hpp"
#include "forcing/process_tree.hpp"

namespace shr::tools {
namespace {

// How long a launcher may take to hand over the filter's descriptor: it
// only loads the filter, so a copy that takes longer is refused as broken.
constexpr int kHandOverMs = 30'000;

shr::process::Child start(const std::string& check, const std::filesystem::path& tmpdir,
                          const std::filesystem::path& report, const std::optional<std::filesystem::path>& launcher,
                          int socket) {
  const std::string report_option = "--gtest_output=json:" + report.string();
  shr::process::Command command{.program = check,
                                .args = {report_option},
                                .env = {{"TMPDIR", tmpdir.string()}},
                                .in = shr::process::Stdio::null,
                                .out = shr::process::Stdio::pipe,
                                .err = shr::process::Stdio::pipe};
  if (launcher) {
    command.program = launcher->string();
    command.args = {std::to_string(::getpid()), check, report_option};
    command.descriptor_3 = socket;
  }
  return shr::process::Child::spawn(command);
}

// Ours first, the launcher's second; none without a launcher.
std::pair<shr::process::Fd, shr::process::Fd> socket_pair(bool wanted) {
  if (!wanted) return {};
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) throw shr::process::ProcessError(errno);
  return {shr::process::Fd(fds[0]), shr::process::Fd(fds[1])};
}

// The launcher's message: the filter's descriptor, or why there is none.
shr::process::Fd received(const shr::process::Fd& socket, std::string& refused, pid_t& check) {
  pollfd ready{socket.get(), POLLIN, 0};
  if (::poll(&ready, 1, kHandOverMs) != 1) {
    refused = "the copy's launcher handed over no filter in time";
    return {};
  }
  LauncherMessage told;
  int fd = -1;
  if (!receive_with_descriptor(socket.get(), &told, sizeof told, fd)) {
    if (fd >= 0) ::close(fd);
    refused = "the copy's launcher ended before it handed over the filter";
    return {};
  }
  check = told.check;
  shr::process::Fd notifications(fd);
  if (told.error != 0 || !notifications.valid()) {
    refused = std::string("the kernel refused the mailbox filter: ") +
              std::strerror(told.error != 0 ? told.error : EINVAL);
    return {};
  }
  return notifications;
}

shr::process::Fd pidfd_of(shr::process::Child& child) {
  shr::process::Fd fd = open_pidfd(child.id());
  if (!fd.valid()) {
    const int error = errno;
    // Not reaped yet, so the pid is still the copy's; without a pidfd the
    // copy could not be told of an interruption, so it does not run at all.
    child.kill();
    child.wait();
    throw shr::process::ProcessError(error);
  }
  return fd;
}

}  // namespace

CheckCopy::CheckCopy(const std::string& check, const std::filesystem::path& tmpdir,
                     const std::filesystem::path& report, const std::optional<std::filesystem::path>& launcher)
    : CheckCopy(check, tmpdir, report, launcher, socket_pair(launcher.has_value())) {}

CheckCopy::CheckCopy(const std::string& check, const std::filesystem::path& tmpdir,
                     const std::filesystem::path& report, const std::optional<std::filesystem::path>& launcher,
                     std::pair<shr::process::Fd, shr::process::Fd> sockets)
    : child_(start(check, tmpdir, report, launcher, sockets.second.get())),
      pidfd_(pidfd_of(child_)),
      check_(child_.id()) {
  if (!launcher) return;
  sockets.second = shr::process::Fd();  // the launcher's end is the launcher's alone
  notifications_ = received(sockets.first, refused_, check_);
}

CheckCopy::~CheckCopy() {
  try {
    if (!child_.try_wait()) {
      child_.kill();
      child_.wait();
    }
  } catch (const shr::process::ProcessError&) {
    // Reaped already or never ours: nothing is left to end.
  }
}

void CheckCopy::signal(int signal) const noexcept {
  // Refused once the copy has ended: there is no one left to tell.
  send_signal(pidfd_, signal);
}

std::optional<shr::process::Output> CheckCopy::wait_until(std::chrono::steady_clock::time_point deadline) {
  shr::common::BoundedCapture out(kKeptOutputBytes, kKeptOutputBytes);
  shr::common::BoundedCapture err(kKeptOutputBytes, kKeptOutputBytes);
  const auto status = child_.wait_with_output_until(
      deadline, [&](std::string_view bytes) { out.append(bytes); }, [&](std::string_view bytes) { err.append(bytes); });
  if (!status) return std::nullopt;
  return shr::process::Output{.status = *status,
                              .out = shr::common::plain_kept(out.kept()),
                              .err = shr::common::plain_kept(err.kept())};
}

}  // namespace shr::tools
