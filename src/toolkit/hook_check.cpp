#include "toolkit/hook_check.hpp"

#include "toolkit/race_scenario.hpp"

#include "toolkit/target_step.hpp"

namespace shr::toolkit {

std::string hook_check_payload(std::string_view session_id) {
  std::string payload = R"({"session_id":")";
  payload += session_id;
  payload += R"("})";
  return payload;
}

HookCheckOutcome run_hook_check(const std::filesystem::path& home, std::string_view session_id,
                                std::chrono::milliseconds limit, std::source_location where) {
  return probe_hook_check(home, session_id, {}, limit, where).outcome;
}

HookCheckRun probe_hook_check(const std::filesystem::path& home, std::string_view session_id,
                              std::string_view token, std::chrono::milliseconds limit,
                              std::source_location where) {
  const StepCommand command{.args = {std::string(kHookCheckArgs[0])},
                            .extra_env = {{"VESK_SESSION_ID", std::string(session_id)}},
                            .input = hook_check_payload(session_id),
                            .counted = std::string(token)};
  const StepTexts texts{.step = kHookCheckStep,
                        .spawn_failed = kHookCheckSpawnFailed,
                        .stdin_missing = "hook-check stdin missing",
                        .write_failed = kHookCheckWriteFailed,
                        .wait_failed = kHookCheckWaitFailed};
  // Both failure texts are set, so a run always yields an outcome.
  const StepRun run = *run_target_step(home, command, texts, limit, where);
  return HookCheckRun{.outcome = HookCheckOutcome{.stdout = run.out, .exit_code = run.status.code},
                      .status = run.status,
                      .printed_bytes = run.out_printed_bytes,
                      .token_count = run.out_tokens};
}

}  // namespace shr::toolkit
