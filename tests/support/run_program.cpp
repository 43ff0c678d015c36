/*
 * Runs one program as a child with no standard input and piped output. The deadline is counted
 * from just after the spawn, and finish, which also takes a child started elsewhere, turns the
 * collected result into a ProgramRun.
 */
#include "support/run_program.hpp"

#include "process/child.hpp"

namespace shr::testing {

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env,
                       std::chrono::seconds limit) {
  process::Command command{.program = program,
                           .args = args,
                           .env = env,
                           .in = process::Stdio::null,
                           .out = process::Stdio::pipe,
                           .err = process::Stdio::pipe};
  process::Child child = process::Child::spawn(command);
  return finish(child, std::chrono::steady_clock::now() + limit);
}

ProgramRun finish(process::Child& child, std::chrono::steady_clock::time_point deadline) {
  const auto output = child.wait_with_output_until(deadline);
  // Past the deadline whatever the child had printed is not reported. Signal 0 beside status -1
  // keeps this apart from a death by signal.
  if (!output) return ProgramRun{.status = -1, .signal = 0, .out = {}, .err = {}, .timed_out = true};
  return ProgramRun{.status = output->status.code,
                    .signal = output->status.signal,
                    .out = output->out,
                    .err = output->err,
                    .timed_out = false};
}

}  // namespace shr::testing
