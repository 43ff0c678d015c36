// What this process must undo when it is interrupted (SIGINT, SIGTERM,
// SIGHUP) before it ends as the signal asks: children to kill and reap,
// directories to remove. Signals reach the process as a whole, so this list is
// process-wide; it is the one piece of shared state here. Nothing runs it but
// the check runner's interruption watch (runner/runner.cpp); in a program
// without one, registering costs a lock and nothing else.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace shr::process::interruption {

// Thrown when a resource would be acquired after the cleanup has run: the
// process is about to end, and what it acquired now would be left behind.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted: the process is ending on a signal") {}
};

// Keeps one cleanup action listed until it is released.
class Registration {
 public:
  Registration() = default;
  Registration(Registration&& other) noexcept;
  Registration& operator=(Registration&& other) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  // Unlists the action; it never runs after this returns.
  ~Registration();

 private:
  friend class Hold;
  explicit Registration(std::uint64_t id) : id_(id) {}
  void release() noexcept;

  std::uint64_t id_ = 0;  // 0: nothing listed
};

// Holds off the cleanup while a resource is acquired and listed, so that a
// signal cannot fall between the two and leave the resource unlisted.
class Hold {
 public:
  // Throws Interrupted when the cleanup has already run.
  Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // Lists `action` (it must not throw); actions run newest first. An action
  // that ends a child names it in `child`, so that the child counts as owned
  // (owned_children) while it is listed.
  [[nodiscard]] Registration add(std::function<void()> action, pid_t child = 0);

 private:
  std::unique_lock<std::mutex> lock_;
};

// Runs every listed action, newest first, once; later Holds throw
// Interrupted. Called by the interruption watcher only.
void run_cleanup() noexcept;

// The children whose handles are still listed: started here and owned by
// someone who will wait for them, as opposed to strays that came to this
// process as their subreaper.
std::vector<pid_t> owned_children();

}  // namespace shr::process::interruption
