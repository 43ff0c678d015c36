// The double's call log, read back: what each process of the double was
// given, for tests to compare with what the check should have sent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk_double::testing {

struct LoggedCall {
  pid_t pid = 0;
  pid_t ppid = 0;
  std::vector<std::string> args;  // empty for a listener's orphan and for a pulse's pickup
  std::optional<std::string> home;
  std::optional<std::string> userprofile;
  std::optional<std::string> nrv_home;
  std::optional<std::string> session_id;   // VESK_SESSION_ID
  std::optional<std::string> stdin_bytes;  // only send and hook-check read it
  std::optional<pid_t> orphan_of;          // set on a helper left behind: its parent
  // Set on a helper too: when it started (/proc/<pid>/stat field 22), which
  // tells it from a later process given its pid once it has been reaped.
  std::optional<unsigned long long> start_ticks;
  std::optional<bool> deliver_both;        // the listener's soak coin
  std::optional<std::string> made_session_id;  // the id a listener made
  // Set on the line a listener working at its pulse logs at each pickup: the
  // pulse's number (1 for the first), whether the pickup delivered, and the
  // steady clock's time at it (CLOCK_MONOTONIC, in ns).
  std::optional<unsigned long long> pulse;
  std::optional<bool> delivered;
  std::optional<long long> monotonic_ns;

  // The first argument, or "" for an orphan or a pickup.
  std::string command() const { return args.empty() ? std::string() : args.front(); }
};

// Every line of the log in order; no file reads as no calls. Throws on a line
// that is not a call record.
std::vector<LoggedCall> read_call_log(const std::filesystem::path& path);

// The calls whose first argument is `command`.
std::vector<LoggedCall> calls_of(const std::vector<LoggedCall>& calls, const std::string& command);

// Reads the log, which only grows, again and again until it shows a call of
// `command`, and returns the first; nothing once the deadline has passed.
std::optional<LoggedCall> wait_for_call(const std::filesystem::path& log, const std::string& command,
                                        std::chrono::steady_clock::time_point deadline);

}  // namespace vesk_double::testing
