// The hook-check probe: runs the target's hook-check for a session once, in
// the isolated environment, and brings back what it printed and how it ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "common/kept_text.hpp"
#include "process/child.hpp"

namespace shr::toolkit {

struct HookCheckOutcome {
  // The standard output, decoded as UTF-8 with one U+FFFD for each maximal
  // ill-formed subsequence: whole, or its opening and end when it is longer
  // than those (toolkit/output_capture.hpp).
  common::KeptText stdout;
  // The exit code; -1 for a hook-check ended by a signal.
  std::int32_t exit_code = 0;
};

// One run of the hook-check with what a failure's context tells of it.
struct HookCheckRun {
  HookCheckOutcome outcome;
  process::ExitStatus status;
  // What it printed on standard output, in bytes as it printed them (before
  // decoding).
  std::uint64_t printed_bytes = 0;
  // How often the token asked for occurs in the whole decoded standard
  // output, the part left out included.
  std::size_t token_count = 0;
};

// How long the hook-check may take before it is killed: the check must never
// wait for a hung target without end.
inline constexpr std::chrono::seconds kHookCheckLimit{30};

// The standard-input payload: {"session_id":"<id>"} with the id byte for byte
// unchanged, no escaping, no line end.
std::string hook_check_payload(std::string_view session_id);

// The texts of the hook-check's failures (toolkit/target_step.hpp).
inline constexpr std::string_view kHookCheckStep = "hook-check";
inline constexpr std::string_view kHookCheckSpawnFailed = "spawn hook-check failed";
inline constexpr std::string_view kHookCheckWriteFailed = "write to hook-check stdin failed";
inline constexpr std::string_view kHookCheckWaitFailed = "wait hook-check failed";

// Runs "<target> hook-check" with VESK_SESSION_ID laid over the isolated
// environment of `home`, writes the payload to its standard input and closes
// it, reads its standard output and error together to their ends (dropping
// the error) and waits for it, all within `limit`. Fails the check, at
// `where`, with "spawn hook-check failed: ..." when it cannot be started,
// "write to hook-check stdin failed: ..." when writing the payload fails (a
// hook-check that closed its input is named as the likely cause), generically
// when reading its output fails, with "wait hook-check failed: ..." when the
// wait fails, and with "hook-check did not ... within <limit>; killed it"
// when the bound runs out (toolkit/target_step.hpp). A non-zero exit code is
// no failure.
HookCheckOutcome run_hook_check(const std::filesystem::path& home, std::string_view session_id,
                                std::chrono::milliseconds limit = kHookCheckLimit,
                                std::source_location where = std::source_location::current());

// As run_hook_check, with how it ended, how many bytes it printed and how
// often `token` (none when empty) occurs in its standard output.
HookCheckRun probe_hook_check(const std::filesystem::path& home, std::string_view session_id,
                              std::string_view token, std::chrono::milliseconds limit = kHookCheckLimit,
                              std::source_location where = std::source_location::current());

}  // namespace shr::toolkit
