// stream_hook_race: proves that vesk delivers a message sent to a session
// while its streaming listener runs, with the hook-check consulted shortly
// afterwards, exactly once across the two paths; never on both, never on
// neither.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "process/child.hpp"
#include "runner/failure.hpp"
#include "runner/runner.hpp"
#include "toolkit/hook_check.hpp"
#include "toolkit/isolated_home.hpp"
#include "common/read_file.hpp"
#include "toolkit/step_bound.hpp"
#include "toolkit/stream_buffer.hpp"
#include "toolkit/stream_collector.hpp"
#include "toolkit/target_launcher.hpp"
#include "common/tail_collector.hpp"
#include "common/text.hpp"
#include "common/unique_name.hpp"
#include "step_limits.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using shr::process::Child;
using shr::process::Command;
using shr::process::Stdio;
using shr::runner::Failure;
using shr::runner::expect_eq;
using shr::runner::fail;
using shr::runner::or_fail;
using shr::runner::or_fail_generic;
using shr::toolkit::HookCheckOutcome;
using shr::toolkit::describe_limit;
using shr::toolkit::kill_and_fail;

constexpr std::string_view kSessionPrefix = "stream_hook_race";
constexpr std::string_view kTokenTextPrefix = "RACE_TOKEN_";
constexpr std::string_view kTokenNamePrefix = "body";
constexpr std::string_view kSender = "racesender";
constexpr std::string_view kPulseInterval = "10";

constexpr auto kSettleDelay = 500ms;
constexpr auto kSendPause = 50ms;
constexpr auto kDeliveryWindow = 2s;
constexpr auto kDeliveryPollInterval = 100ms;
constexpr auto kExitWindow = 12s;
constexpr auto kExitPollInterval = 200ms;
constexpr std::size_t kExpectedTotal = 1;

// How much of the listener's standard error a failure shows as context.
constexpr std::size_t kStderrTailBytes = 4096;

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A listener must not outlive a failed check: it would run on with its home
// removed under it. Until the listener has been waited for on the passing
// path, releasing this kills and reaps it.
struct ListenerReaper {
  Child& listener;
  bool armed = true;

  ~ListenerReaper() {
    if (!armed) return;
    try {
      listener.kill();
      listener.wait_until(Clock::now() + shr::check::kStepLimit);
    } catch (...) {  // a failure is already on its way; this is cleanup only
    }
  }
};

Command target_command(const std::filesystem::path& home, std::vector<std::string> args,
                       Stdio in) {
  return Command{.program = shr::toolkit::target_path().string(),
                 .args = std::move(args),
                 .env = shr::toolkit::isolated_env(home),
                 .in = in,
                 .out = Stdio::pipe,
                 .err = Stdio::pipe};
}

// Reads a child's output to its ends, both at once, until the deadline.
void drain_or_kill(Child& child, std::string_view step, std::string& out, std::string& err,
                   Clock::time_point deadline) {
  const bool ended = or_fail_generic([&] {
    return shr::process::drain(child.stdout_pipe(), child.stderr_pipe(), out, err, deadline);
  });
  if (!ended) kill_and_fail(child, step, shr::check::kStepLimit);
}

std::string read_text_file(const std::filesystem::path& path) {
  std::string bytes = shr::common::read_file(path);
  if (!shr::common::is_valid_utf8(bytes)) {
    throw std::runtime_error(path.string() + ": stream did not contain valid UTF-8");
  }
  return bytes;
}

std::string read_session_id(const std::filesystem::path& info_path) {
  const std::string info_text = or_fail("info.json missing", [&] { return read_text_file(info_path); });
  const nlohmann::json info = or_fail("info.json parse", [&] { return nlohmann::json::parse(info_text); });
  if (!info.is_object()) fail("session_id field missing");
  const auto member = info.find("session_id");
  if (member == info.end() || !member->is_string()) fail("session_id field missing");
  return member->get<std::string>();
}

void send_token(const std::filesystem::path& home, const std::string& session_name,
                const std::string& token) {
  Child send = or_fail("spawn send failed", [&] {
    return Child::spawn(target_command(home, {"send", session_name, std::string(kSender)}, Stdio::pipe));
  });
  if (!send.stdin_pipe()) fail("deliver stdin missing");
  or_fail("write to deliver stdin failed", [&] { send.write_stdin(token + "\n"); });
  send.close_stdin();
  std::string out, err;
  const auto deadline = Clock::now() + shr::check::kStepLimit;
  drain_or_kill(send, "send command", out, err, deadline);
  const auto status = or_fail("wait send failed", [&] { return send.wait_until(deadline); });
  if (!status) kill_and_fail(send, "send command", shr::check::kStepLimit);
  expect_eq(status->code, 0, "send must exit 0; stderr: " + shr::common::decode_utf8_lossy(err));
}

// Looks for the token until it shows on either path or the window ends; only
// the verdict counts, so running out of time is no failure here.
void poll_for_delivery(const shr::toolkit::StreamBuffer& buffer, const HookCheckOutcome& hook,
                       const std::string& token) {
  const auto deadline = Clock::now() + kDeliveryWindow;
  while (Clock::now() < deadline) {
    const std::string copy = shr::toolkit::stream_snapshot(buffer);
    if (copy.find(token) != std::string::npos) return;
    if (hook.stdout.find(token) != std::string::npos) return;
    std::this_thread::sleep_for(kDeliveryPollInterval);
  }
}

// The stop command's outcome is ignored, but for a failure to read its output.
void run_stop(const std::filesystem::path& home, const std::string& session_name) {
  std::optional<Child> stop;
  try {
    stop.emplace(Child::spawn(target_command(home, {"stop", session_name}, Stdio::null)));
  } catch (const shr::process::ProcessError&) {
    return;
  }
  std::string out, err;
  const auto deadline = Clock::now() + shr::check::kStepLimit;
  drain_or_kill(*stop, "stop command", out, err, deadline);
  std::optional<shr::process::ExitStatus> status;
  try {
    status = stop->wait_until(deadline);
  } catch (const shr::process::ProcessError&) {
    return;
  }
  if (!status) kill_and_fail(*stop, "stop command", shr::check::kStepLimit);
}

void wait_for_exit(Child& listener) {
  const auto deadline = Clock::now() + kExitWindow;
  while (Clock::now() < deadline) {
    try {
      if (listener.try_wait()) return;
    } catch (const shr::process::ProcessError&) {
      return;
    }
    std::this_thread::sleep_for(kExitPollInterval);
  }
}

void terminate_and_reap(Child& listener) {
  try {
    listener.kill();
    if (listener.wait_until(Clock::now() + shr::check::kStepLimit)) return;
  } catch (const shr::process::ProcessError&) {
    return;
  }
  fail("listener did not exit within " + describe_limit(shr::check::kStepLimit) +
       " of being killed");
}

std::string delivered_on(std::size_t stream_count, std::size_t hook_count) {
  if (stream_count > 0 && hook_count > 0) return "both";
  if (stream_count > 0) return "stream";
  if (hook_count > 0) return "hook-check";
  return "neither";
}

std::string verdict_message(std::size_t stream_count, std::size_t hook_count,
                            const std::string& stream_text, const std::string& hook_text) {
  return "exactly-once invariant violated: stream_count=" + std::to_string(stream_count) +
         " hook_count=" + std::to_string(hook_count) + " (expected total=1)\nstream stdout: " +
         shr::common::quoted(stream_text) + "\nhook stdout: " + shr::common::quoted(hook_text);
}

// The listener's standard error is context for whoever reads a failure.
Failure with_listener_stderr(const Failure& failure, const std::string& tail) {
  if (tail.empty()) return failure;
  return Failure(failure.message() + "\n---- listener stderr (last " +
                     std::to_string(kStderrTailBytes) + " bytes at most) ----\n" +
                     shr::common::decode_utf8_lossy(tail),
                 failure.where());
}

void record_phase(std::string_view phase, Clock::time_point start) {
  shr::runner::record_property(std::string("ms_") + std::string(phase), ms_since(start));
}

void race(const std::filesystem::path& home, const std::string& session_name, Child& listener,
          ListenerReaper& reaper, const std::shared_ptr<shr::toolkit::StreamBuffer>& buffer,
          shr::toolkit::CollectorHandle& collector, Clock::time_point listener_start) {
  std::this_thread::sleep_for(kSettleDelay);

  const auto info_path = home / ".nrv" / "tolvery" / session_name / "info.json";
  const std::string session_id = read_session_id(info_path);
  record_phase("session_id", listener_start);

  const std::string token = std::string(kTokenTextPrefix) + shr::common::unique_name(kTokenNamePrefix);
  auto phase_start = Clock::now();
  send_token(home, session_name, token);
  record_phase("send", phase_start);
  std::this_thread::sleep_for(kSendPause);

  phase_start = Clock::now();
  const HookCheckOutcome hook = shr::toolkit::run_hook_check(home, session_id, shr::check::kStepLimit);
  expect_eq(hook.exit_code, 0, "hook-check must always exit 0");
  record_phase("hook_check", phase_start);

  phase_start = Clock::now();
  poll_for_delivery(*buffer, hook, token);
  record_phase("delivery_poll", phase_start);

  phase_start = Clock::now();
  run_stop(home, session_name);
  wait_for_exit(listener);
  terminate_and_reap(listener);
  reaper.armed = false;
  if (!collector.join_until(Clock::now() + shr::check::kStepLimit)) {
    fail("stream collector did not end within " + describe_limit(shr::check::kStepLimit) +
         " of the listener's exit: its output is still held open by a process it started");
  }
  record_phase("shutdown", phase_start);

  const std::string stream_text = shr::toolkit::stream_snapshot(*buffer);
  const std::size_t stream_count = shr::common::count_occurrences(stream_text, token);
  const std::size_t hook_count = shr::common::count_occurrences(hook.stdout, token);
  const std::size_t total = stream_count + hook_count;
  shr::runner::record_property("delivered_on", delivered_on(stream_count, hook_count));
  shr::runner::record_property("stream_count", static_cast<long long>(stream_count));
  shr::runner::record_property("hook_count", static_cast<long long>(hook_count));
  expect_eq(total, kExpectedTotal, verdict_message(stream_count, hook_count, stream_text, hook.stdout));
}

}  // namespace

constexpr unsigned kCheckLine = __LINE__ + 1;
void stream_and_hook_check_deliver_exactly_once() {
  const shr::toolkit::IsolatedHome home = shr::toolkit::setup_home();
  const std::string session_name = shr::common::unique_name(kSessionPrefix);

  const std::string_view listen_args[] = {"poll", session_name, "listen", "--setup", "--pulse-interval", kPulseInterval};
  const auto listener_start = Clock::now();
  Child listener = shr::toolkit::spawn_target(home.path(), listen_args, {});
  ListenerReaper reaper{listener};

  if (!listener.stdout_pipe()) fail("stream child stdout missing");
  shr::process::Fd listener_stdout = std::move(*listener.stdout_pipe());
  listener.stdout_pipe().reset();
  auto buffer = std::make_shared<shr::toolkit::StreamBuffer>();
  shr::toolkit::CollectorHandle collector = shr::toolkit::start_stream_collector(buffer, std::move(listener_stdout));

  // Nothing reads the listener's standard error otherwise; a listener that
  // fills that pipe would block and stop delivering.
  shr::process::Fd listener_stderr = std::move(*listener.stderr_pipe());
  listener.stderr_pipe().reset();
  const shr::common::TailCollector stderr_tail = shr::common::start_tail_collector(std::move(listener_stderr), kStderrTailBytes);

  try {
    race(home.path(), session_name, listener, reaper, buffer, collector, listener_start);
  } catch (const Failure& failure) {
    throw with_listener_stderr(failure, stderr_tail.tail());
  }
}

namespace {

constexpr shr::runner::CheckDescriptor kChecks[] = {{
    .name = "stream_and_hook_check_deliver_exactly_once",
    .source_file = "check/stream_hook_race.cpp",
    .start_line = kCheckLine,
    .start_column = 6,
    .end_line = kCheckLine,
    .end_column = 6 + 42,
    .ignored = false,
    .ignore_message = {},
    .should_fail = shr::runner::ShouldFail::no,
    .expected_message = {},
    .kind = shr::runner::CheckKind::integration,
    .run = stream_and_hook_check_deliver_exactly_once,
}};

}  // namespace

int main(int argc, char** argv) { return shr::runner::run_checks(kChecks, argc, argv); }
