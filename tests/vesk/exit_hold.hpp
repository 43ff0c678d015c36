// Keeps a listener from exiting once it has let go of its lock.
//
// A dying process loses its fcntl lock while its files are closed, and the
// reference listener lets go of it even earlier, on its way out of main; it
// becomes reapable only after that. On an idle machine the two are
// microseconds apart, so a `stop` that waited for the lock alone would
// nearly always look right. An ExitHold traces the listener (ptrace) and
// stops it at the first system call after which the lock is free, for as
// long as the test wants: a caller that is told "exited" while the listener
// is held was told too early, every time.
//
// The tracing runs on a thread of its own (the kernel takes every request
// for a tracee from the one thread that attached), and that thread waits for
// the tracee without reaping it, so the listener's Child still reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vesk_test {

class ExitHold {
 public:
  // Starts tracing pid, whose lock is the fcntl lock on lock_path, and
  // returns once it is traced. Throws std::runtime_error
  // "cannot trace pid <pid>: <why>" when the process cannot be traced.
  ExitHold(pid_t pid, std::string lock_path);
  ExitHold(const ExitHold&) = delete;
  ExitHold& operator=(const ExitHold&) = delete;
  // Lets a held process go; a process never held is killed, so that the
  // tracing thread can end (the Child still reaps it).
  ~ExitHold();

  // Returns once the process is held with its lock free. Throws
  // std::runtime_error that says why that cannot come:
  // "pid <pid> began to exit while it still held <lock_path>",
  // "pid <pid> ended while it was traced",
  // "pid <pid> was let go before it was held",
  // "cannot trace pid <pid>: <why>", "cannot wait for pid <pid>: <why>",
  // or, at the deadline, "pid <pid> did not let go of <lock_path> in time".
  void wait_until_held(std::chrono::steady_clock::time_point deadline);
  // Lets the held process go on to exit and returns once it is no longer
  // traced; throws std::runtime_error "cannot let pid <pid> go: <why>" when
  // the kernel refuses. Before the process is held it only means "do not
  // hold it".
  void release();

 private:
  enum class State { attaching, tracing, held, done };

  void trace();
  void follow();
  void hold();
  bool lock_is_free() const;
  void finish(std::optional<std::string> problem);

  pid_t pid_;
  std::string lock_path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::attaching;
  bool let_go_ = false;
  std::optional<std::string> problem_;
  std::thread tracer_;
};

}  // namespace vesk_test
