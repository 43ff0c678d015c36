// One bounded run of a target command, the same for the send command, the
// hook-check and the stop command: start it in the isolated environment,
// feed its standard input, read its standard output and error together to
// their ends, and wait for it, all within one bound. A hung target fails the
// check instead of hanging it, and the failure names the step and what held.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/kept_text.hpp"
#include "process/child.hpp"

namespace shr::toolkit {

// The texts a step's failures carry.
struct StepTexts {
  // Names the step in the failures of the bound: "<step> did not exit within
  // <limit>; killed it", "<step> did not take its standard input within
  // <limit>; killed it", "<step> exited (<status>), but a process it started
  // still held its output open <limit> after it started".
  std::string_view step;
  // "<spawn_failed>: <description>" when the command cannot be started; when
  // empty, a failure to start is no failure of the check and the run yields
  // nothing.
  std::string_view spawn_failed;
  // "<stdin_missing>" when the command was started without an input pipe.
  std::string_view stdin_missing;
  // "<write_failed>: <description>" when writing the input fails; a command
  // that closed its input is named as the likely cause.
  std::string_view write_failed;
  // "<wait_failed>: <description>" when waiting fails; when empty, a failed
  // wait is no failure of the check and the run yields nothing.
  std::string_view wait_failed;
};

struct StepCommand {
  std::vector<std::string> args;
  // Laid over the isolated environment of the home.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Written whole to standard input, which is then closed; without it,
  // standard input is the null device.
  std::optional<std::string> input;
  // Counted in the whole standard output (StepRun::out_tokens); nothing
  // when empty.
  std::string counted = {};
};

struct StepRun {
  process::ExitStatus status;
  // Both outputs decoded and kept in part (toolkit/output_capture.hpp).
  common::KeptText out;
  common::KeptText err;
  std::size_t out_tokens = 0;          // StepCommand::counted in all of standard output
  std::uint64_t out_printed_bytes = 0;  // standard output as printed, before decoding
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point exited;
};

// Runs the target with `command` in the isolated environment of `home`. The
// whole run, writing the input included, ends within `limit`; past it the
// command is killed and reaped and the check fails with the step's text. A
// failed read of its output fails the check generically. Failures are
// reported at `where`.
std::optional<StepRun> run_target_step(
    const std::filesystem::path& home, const StepCommand& command, const StepTexts& texts,
    std::chrono::milliseconds limit, std::source_location where = std::source_location::current());

// "30 s", or "250 ms" for a limit that is not whole seconds.
std::string describe_limit(std::chrono::milliseconds limit);

// "exit code 3", or "killed by signal 9".
std::string describe_status(const process::ExitStatus& status);

}  // namespace shr::toolkit
