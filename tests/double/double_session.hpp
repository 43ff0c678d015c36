// What the double's own tests share: one session of the double, driven the
// way the check drives the target, and a look at its processes through
// /proc, so that a test sees the condition it relies on before relying on it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_dir.hpp"
#include "process/child.hpp"

namespace vesk_double::testing {

using Env = std::vector<std::pair<std::string, std::string>>;

// How long a test waits for anything before it fails: far beyond what each
// step takes, even on a loaded machine.
constexpr std::chrono::seconds kBound{10};

// The arguments the check starts the listener with, for session "s1".
const std::vector<std::string>& listen_args();
// The same with another --pulse-interval, in seconds.
std::vector<std::string> listen_args(const std::string& pulse_interval);

class DoubleSession {
 public:
  // Every command runs `program`: by default the double, else a shape of it.
  explicit DoubleSession(Env script);
  DoubleSession(Env script, std::string program);

  std::filesystem::path log() const { return scratch_.path() / "calls.log"; }
  // The pending message of session "s1", as send leaves it.
  std::filesystem::path message() const;
  // Session "s1"'s info.json, as the listener writes it.
  std::filesystem::path info() const;

  // The listener, started with `args` (by default the check's).
  shr::process::Child start_listener() const;
  shr::process::Child start_listener(std::vector<std::string> args) const;
  // The session id from info.json, once the listener has written it.
  std::string wait_for_session_id() const;

  // Runs `program` (by default the session's) to its end, within kBound.
  shr::process::Output run(std::vector<std::string> args, const std::string& input,
                           const Env& extra = {}, const std::string& program = {}) const;
  // What the hook-check prints for the session with this id.
  std::string hook_check(const std::string& id) const;
  int send(const std::string& message) const;
  int stop() const;

 private:
  shr::common::TempDir scratch_;
  Env env_;
  std::string program_;
};

// Polls until `holds` does, for up to kBound; false if it never did.
bool eventually(const std::function<bool()>& holds);

// The state letter of /proc/<pid>/stat; nullopt once the process is gone.
std::optional<char> state_of(pid_t pid);
// Whether the process has ended: gone, or a zombie nobody reaped yet.
bool has_ended(pid_t pid);
// The system call the process is blocked in (/proc/<pid>/syscall), or
// nullopt while it runs or once it is gone.
std::optional<long> syscall_of(pid_t pid);
// Where a process sits among the others, from one reading of
// /proc/<pid>/stat: its parent, process group and session, and its start
// time, which tells it from a later process given the same pid.
struct ProcessTies {
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  unsigned long long start_ticks = 0;  // as shr::process::boot_ticks_now() counts
};
// nullopt once the process is gone, or when its stat cannot be parsed.
std::optional<ProcessTies> ties_of(pid_t pid);

// /proc/<pid>/cmdline as it is, NUL bytes and all.
std::string raw_command_line(pid_t pid);
// Its arguments: the raw command line split at NUL bytes, empty ones left out.
std::vector<std::string> command_line(pid_t pid);

// A process held stopped by SIGSTOP, as the soak holds a listener: it is
// seen stopped (state T) before the constructor returns, and runs again
// (SIGCONT) when resumed or released, however the test ends.
class HeldStopped {
 public:
  explicit HeldStopped(pid_t pid);
  HeldStopped(const HeldStopped&) = delete;
  HeldStopped& operator=(const HeldStopped&) = delete;
  ~HeldStopped() { resume(); }

  void resume();

 private:
  pid_t pid_;
  bool held_ = true;
};

}  // namespace vesk_double::testing
