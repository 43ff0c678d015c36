#include "toolkit/hook_check.hpp"

#include <optional>

#include "process/child.hpp"
#include "runner/failure.hpp"
#include "toolkit/step_bound.hpp"
#include "toolkit/target_launcher.hpp"
#include "common/text.hpp"

namespace shr::toolkit {
namespace {

using Clock = std::chrono::steady_clock;

process::Command hook_check_command(const std::filesystem::path& home, std::string_view session_id) {
  process::Command command;
  command.program = target_path().string();
  command.args = {"hook-check"};
  command.env = isolated_env(home);
  command.env.emplace_back("VESK_SESSION_ID", session_id);
  command.in = process::Stdio::pipe;
  command.out = process::Stdio::pipe;
  command.err = process::Stdio::pipe;
  return command;
}

}  // namespace

std::string hook_check_payload(std::string_view session_id) {
  std::string payload = R"({"session_id":")";
  payload += session_id;
  payload += R"("})";
  return payload;
}

HookCheckOutcome run_hook_check(const std::filesystem::path& home, std::string_view session_id,
                                std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const std::string payload = hook_check_payload(session_id);
  process::Child child = runner::or_fail("spawn hook-check failed", [&] {
    return process::Child::spawn(hook_check_command(home, session_id));
  });
  runner::or_fail_generic([&] { child.write_stdin(payload); });
  child.close_stdin();

  std::string out;
  std::string err;  // read so the hook-check never blocks on it, then dropped
  const bool drained = runner::or_fail_generic([&] {
    return process::drain(child.stdout_pipe(), child.stderr_pipe(), out, err, deadline);
  });
  if (!drained) kill_and_fail(child, "hook-check", limit);
  const std::optional<process::ExitStatus> status =
      runner::or_fail("wait hook-check failed", [&] { return child.wait_until(deadline); });
  if (!status) kill_and_fail(child, "hook-check", limit);

  return HookCheckOutcome{common::decode_utf8_lossy(out), status->code};
}

}  // namespace shr::toolkit
