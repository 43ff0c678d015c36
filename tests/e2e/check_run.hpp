// One run of the race check built against the test double, as a user runs it:
// a child process with the double's script in its environment, in a scratch
// directory of its own that stands in for the system's temporary directory
// and for the user's home.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "double/logged_call.hpp"
#include "common/temp_dir.hpp"
#include "support/run_program.hpp"
#include "process/child.hpp"

namespace shr::e2e {

using Env = std::vector<std::pair<std::string, std::string>>;
using vesk_double::testing::LoggedCall;

// The double's script for a target that delivers on both paths.
inline const Env kDeliversOnBoth = {{"VESK_DOUBLE_HOOK", "once"}};

// Signals the check is started with ignored (names without "SIG"), set by a
// helper that makes sure the kernel holds them ignored before it starts the
// check (a shell's `trap ''` does not pass SIGCHLD on ignored).
struct IgnoredAtStart {
  std::vector<std::string> signals;
};

// A signal sent to the check once the double's log shows a call of a command.
struct Interruption {
  std::string once_logged;  // first argument of the call to wait for
  int signal = 0;
};

// A program that sets up the world the check runs in and then execs it: it
// is started with `args`, then the check's path.
struct StartedThrough {
  std::string program;
  std::vector<std::string> args;
};

class CheckRun {
 public:
  // Runs the check to its end (bounded) with `script` laid over TMPDIR, HOME
  // and VESK_DOUBLE_LOG, which point into the run's scratch directory.
  explicit CheckRun(const Env& script, const std::vector<std::string>& args = {});
  // As above, but interrupts the check as `interruption` says; the run is
  // marked timed out if the call never shows.
  CheckRun(const Env& script, const Interruption& interruption);
  // As above, started by /bin/sh after `shell_setup` (say "trap '' HUP" or
  // "umask 0777"), which sets up what the check inherits; `interruption`
  // may name no signal.
  CheckRun(const Env& script, const std::string& shell_setup, const std::vector<std::string>& args,
           const Interruption& interruption = {});
  // As above, started with `ignored` signals ignored; a run whose helper
  // could not set them up ends with the helper's status 3 (see
  // tests/support/ignoring_signals.cpp).
  CheckRun(const Env& script, const IgnoredAtStart& ignored, const Interruption& interruption = {});
  // As above, started through `through`.
  CheckRun(const Env& script, const StartedThrough& through);
  CheckRun(const CheckRun&) = delete;
  CheckRun& operator=(const CheckRun&) = delete;
  // Ends whatever of the double is still running and came to us (a
  // listener's grandchild), so that no run leaves a process behind.
  ~CheckRun();

  const shr::testing::ProgramRun& program() const { return program_; }
  std::string report() const { return program_.report(); }
  const std::vector<LoggedCall>& calls() const { return calls_; }
  // Processes of the double that ended without the check reaping them: after
  // the check's exit they came to this process, which reaped them.
  const std::vector<pid_t>& adopted() const { return adopted_; }
  // Logged processes of the double that still run (or are zombies), not
  // counting processes that took a logged pid over after the run.
  std::vector<pid_t> still_running() const;

  // The TMPDIR the check ran with.
  std::filesystem::path temp_dir() const { return scratch_.path() / "tmp"; }
  // The HOME the check ran with: the user's real home as far as it knows.
  std::filesystem::path user_home() const { return scratch_.path() / "home"; }

 private:
  // Prepares the scratch directory; the check's environment over `script`.
  Env environment(const Env& script);
  std::filesystem::path log_path() const { return scratch_.path() / "calls.log"; }
  void collect_leftovers();
  void run(const std::string& program, const std::vector<std::string>& args, const Env& env,
           const Interruption& interruption);

  shr::common::TempDir scratch_;
  shr::testing::ProgramRun program_;
  std::vector<LoggedCall> calls_;
  std::vector<pid_t> adopted_;
  unsigned long long ended_ticks_ = 0;  // the boot-time clock when the run ended
};

// The race check built against the double.
std::string check_program();

// Fills the user home that every run gets with a few files to guard.
void seed_user_home(const std::filesystem::path& home);

}  // namespace shr::e2e
