#include "toolkit/target_step.hpp"

#include <cerrno>

#include "runner/failure.hpp"
#include "toolkit/output_capture.hpp"
#include "toolkit/target_launcher.hpp"

namespace shr::toolkit {
namespace {

using Clock = std::chrono::steady_clock;

process::Command command_for(const std::filesystem::path& home, const StepCommand& step) {
  process::Command command;
  command.program = target_path().string();
  command.args = step.args;
  command.env = isolated_env(home);
  command.env.insert(command.env.end(), step.extra_env.begin(), step.extra_env.end());
  // With the null device, a command that reads its input sees the end at once instead of taking
  // the check's own input.
  command.in = step.input ? process::Stdio::pipe : process::Stdio::null;
  command.out = process::Stdio::pipe;
  command.err = process::Stdio::pipe;
  return command;
}

// A step that outran its bound: the child is killed and reaped (within one
// more bound, so that not even a child stuck in the kernel hangs the check),
// then the check fails with `what`.
[[noreturn]] void kill_and_fail(process::Child& child, std::chrono::milliseconds limit,
                                const std::string& what, std::source_location where) {
  try {  // errors on the way out would only hide the failure that follows
    child.kill();
    // Counted from now, because the step's own deadline has already passed and would leave no time
    // to reap.
    child.wait_until(Clock::now() + limit);
  } catch (const process::ProcessError&) {
  }
  runner::fail(what, where);
}

std::string did_not_exit(const StepTexts& texts, std::chrono::milliseconds limit) {
  return std::string(texts.step) + " did not exit within " + describe_limit(limit) + "; killed it";
}

// The command has closed its input: most likely it ended, or never reads it.
[[noreturn]] void fail_write(const StepTexts& texts, const process::ProcessError& error,
                             std::size_t bytes, std::source_location where) {
  std::string message = std::string(texts.write_failed) + ": " + error.what();
  // Only EPIPE shows that the reading end is gone, so other errors keep the plain system text.
  // `bytes` is the size of the whole input, not the part that was written.
  if (error.error() == EPIPE) {
    message += " (the " + std::string(texts.step) + " closed its standard input before taking all " +
               std::to_string(bytes) + " bytes)";
  }
  runner::fail(message, where);
}

void feed(process::Child& child, const std::string& input, const StepTexts& texts,
          std::chrono::milliseconds limit, Clock::time_point deadline, std::source_location where) {
  if (!child.stdin_pipe()) runner::fail(texts.stdin_missing, where);
  bool taken = false;
  try {
    taken = child.write_stdin_until(input, deadline);
  } catch (const process::ProcessError& error) {
    fail_write(texts, error, input.size(), where);
  }
  // False means the deadline came with input still unwritten, so the child is alive or stuck and
  // has to be killed.
  if (!taken) {
    kill_and_fail(child, limit,
                  std::string(texts.step) + " did not take its standard input within " +
                      describe_limit(limit) + "; killed it",
                  where);
  }
  // Closing sends the end of file, without which a command that reads its input to the end would
  // wait until the deadline.
  child.close_stdin();
}

// The output stayed open past the bound: either the command still runs, or
// a process it started holds the output after it has gone.
[[noreturn]] void fail_held_output(process::Child& child, const StepTexts& texts,
                                   std::chrono::milliseconds limit, std::source_location where) {
  std::optional<process::ExitStatus> status;
  try {
    status = child.try_wait();
  } catch (const process::ProcessError&) {
  }
  // A try_wait that threw also leaves the status empty and is handled like a child still running.
  if (!status) kill_and_fail(child, limit, did_not_exit(texts, limit), where);
  // The child itself is already reaped here, so there is nothing of it to kill, and its status
  // goes into the text to tell this case from a hang.
  runner::fail(std::string(texts.step) + " exited (" + describe_status(*status) +
                   "), but a process it started still held its output open " +
                   describe_limit(limit) + " after it started",
               where);
}

}  // namespace

std::string describe_limit(std::chrono::milliseconds limit) {
  // 30000 ms leaves no remainder and gives "30 s"; 1500 ms leaves 500 and gives "1500 ms".
  if (limit % std::chrono::seconds(1) == std::chrono::milliseconds::zero()) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
  }
  return std::to_string(limit.count()) + " ms";
}

std::string describe_status(const process::ExitStatus& status) {
  // Tested first because a process ended by a signal has no exit code of its own to show.
  if (status.signalled) return "killed by signal " + std::to_string(status.signal);
  return "exit code " + std::to_string(status.code);
}

std::optional<StepRun> run_target_step(const std::filesystem::path& home,
                                       const StepCommand& command, const StepTexts& texts,
                                       std::chrono::milliseconds limit,
                                       std::source_location where) {
  StepRun run;
  run.started = Clock::now();
  const auto deadline = run.started + limit;
  std::optional<process::Child> child;
  try {
    child.emplace(process::Child::spawn(command_for(home, command)));
  } catch (const process::ProcessError& error) {
    if (texts.spawn_failed.empty()) return std::nullopt;
    runner::fail(texts.spawn_failed, error, where);
  }
  if (command.input) feed(*child, *command.input, texts, limit, deadline, where);

  OutputCapture out(command.counted);
  OutputCapture err;
  const bool drained = runner::or_fail_generic(
      [&] {
        return process::drain(
            child->stdout_pipe(), child->stderr_pipe(), [&](std::string_view bytes) { out.add(bytes); },
            [&](std::string_view bytes) { err.add(bytes); }, deadline);
      },
      where);
  if (!drained) fail_held_output(*child, texts, limit, where);
  out.finish();
  err.finish();
  run.out = out.kept();
  run.err = err.kept();
  run.out_tokens = out.token_count();
  run.out_printed_bytes = out.printed_bytes();

  std::optional<process::ExitStatus> status;
  try {
    status = child->wait_until(deadline);
  } catch (const process::ProcessError& error) {
    if (texts.wait_failed.empty()) return std::nullopt;
    runner::fail(texts.wait_failed, error, where);
  }
  if (!status) kill_and_fail(*child, limit, did_not_exit(texts, limit), where);
  run.status = *status;
  run.exited = Clock::now();
  return run;
}

}  // namespace shr::toolkit
