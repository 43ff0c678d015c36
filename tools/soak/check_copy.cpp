#include "check_copy.hpp"

#include <cerrno>

#include "process_tree.hpp"

namespace shr::tools {
namespace {

shr::process::Child start(const std::string& check, const std::filesystem::path& tmpdir,
                          const std::filesystem::path& report) {
  return shr::process::Child::spawn({.program = check,
                                     .args = {"--gtest_output=json:" + report.string()},
                                     .env = {{"TMPDIR", tmpdir.string()}},
                                     .in = shr::process::Stdio::null,
                                     .out = shr::process::Stdio::pipe,
                                     .err = shr::process::Stdio::pipe});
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
                     const std::filesystem::path& report)
    : child_(start(check, tmpdir, report)), pidfd_(pidfd_of(child_)) {}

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
  return child_.wait_with_output_until(deadline);
}

}  // namespace shr::tools
