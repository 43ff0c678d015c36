// Runs the vesk binary under test as real processes in a temporary home.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/child.hpp"
#include "common/temp_dir.hpp"

namespace vesk_test {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

// No wait in these tests is meant to come near this; it only keeps a broken
// vesk from hanging a test.
inline constexpr auto generous = std::chrono::seconds(30);

// A fresh directory under the temporary directory, removed with its contents.
class TempHome {
 public:
  TempHome() = default;

  const std::string& path() const { return path_; }
  std::string nrv_home() const { return path_ + "/.nrv"; }
  std::string session_dir(std::string_view session) const;
  // Every path below the home, relative to it, sorted.
  std::vector<std::string> contents() const;

 private:
  shr::common::TempDir dir_{"vesk-test-"};
  std::string path_ = dir_.path().string();
};

struct Outcome {
  shr::process::ExitStatus status;
  std::string out;
  std::string err;
};

// A started listener, killed and reaped if the test ends while it runs.
class Listener {
 public:
  explicit Listener(shr::process::Child child) : child_(std::move(child)) {}
  Listener(Listener&&) = default;
  Listener& operator=(Listener&&) = delete;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  shr::process::Child& child() { return child_; }
  pid_t pid() const { return child_.id(); }
  // The next line of the listener's standard output, or nullopt when none
  // comes within the wait.
  std::optional<std::string> next_line(std::chrono::milliseconds wait = generous_ms());
  // Everything it prints until its output ends.
  std::string rest_of_output();
  // Its exit status; throws when it has not exited within generous.
  shr::process::ExitStatus wait_for_exit();

  static std::chrono::milliseconds generous_ms() { return generous; }

 private:
  shr::process::Child child_;
  std::string buffered_;
};

class Vesk {
 public:
  explicit Vesk(const TempHome& home) : home_(home) {}

  // Runs vesk to its end with input on standard input; throws when it does
  // not end within generous.
  Outcome run(const std::vector<std::string>& args, std::string_view input = {}, const Env& extra = {}) const;
  // Starts vesk with every standard stream piped and returns at once.
  shr::process::Child start(const std::vector<std::string>& args, const Env& extra = {}) const;

  Outcome send(const std::string& session, const std::string& message, const std::string& sender = "tester",
               const Env& extra = {}) const;
  Outcome stop(const std::string& session) const;
  // The hook-check with a well-formed request for id.
  Outcome hook_check(const std::string& id, const Env& extra = {}) const;

  // Starts `poll <session> listen --setup --pulse-interval 10`; standard
  // output piped unless said otherwise.
  Listener listen(const std::string& session,
                  shr::process::Stdio out = shr::process::Stdio::pipe) const;
  // Waits for the session's info.json to name an id other than previous, and
  // returns that id.
  std::string session_id(const std::string& session, const std::string& previous = {}) const;

  // Creates the session through a listener that is stopped again, so that
  // messages can be queued while no listener runs.
  void create_session(const std::string& session) const;

  Env environment(const Env& extra = {}) const;

 private:
  const TempHome& home_;
};

// Closes the input of a started vesk and waits for the end of its output and
// of the process; throws "<what> did not finish" when that takes longer than
// generous.
Outcome outcome_of(shr::process::Child& child, const std::string& what);

// Lines of text, without their line feeds.
std::vector<std::string> lines_of(std::string_view text);

}  // namespace vesk_test
