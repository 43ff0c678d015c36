// The hook-check probe: runs the target's hook-check for a session once, in
// the isolated environment, and brings back what it printed and how it ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace shr::toolkit {

struct HookCheckOutcome {
  // The whole standard output, decoded as UTF-8 with one U+FFFD for each
  // maximal ill-formed subsequence.
  std::string stdout;
  // The exit code; -1 for a hook-check ended by a signal.
  std::int32_t exit_code = 0;
};

// How long the hook-check may take before it is killed: the check must never
// wait for a hung target without end.
inline constexpr std::chrono::seconds kHookCheckLimit{30};

// The standard-input payload: {"session_id":"<id>"} with the id byte for byte
// unchanged, no escaping, no line end.
std::string hook_check_payload(std::string_view session_id);

// Runs "<target> hook-check" with VESK_SESSION_ID laid over the isolated
// environment of `home`, writes the payload to its standard input and closes
// it, reads its standard output and error together to their ends (dropping
// the error) and waits for it. Fails the check with "spawn hook-check failed:
// ..." when it cannot be started, generically when writing the payload or
// reading the output fails, with "wait hook-check failed: ..." when the wait
// fails, and with "hook-check did not exit within <limit>; killed it" when it
// has not ended within `limit` (it is killed and reaped then). A non-zero exit
// code is no failure.
HookCheckOutcome run_hook_check(const std::filesystem::path& home, std::string_view session_id,
                                std::chrono::milliseconds limit = kHookCheckLimit);

}  // namespace shr::toolkit
