// A thread that runs one body in the background and can be joined, with or
// without a deadline. Releasing a handle whose thread still runs detaches it:
// it never blocks and never ends the process. The body must therefore own
// everything it touches, since it may outlive the handle and its creator.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace shr::common {

class BackgroundThread {
 public:
  // Starts `body` (any callable, move-only ones included) on a new thread with
  // the default settings. Throws std::system_error when the thread cannot be
  // started; `body` and what it owns are released then. An exception that
  // escapes `body` ends the thread quietly: nobody joins for its outcome.
  template <typename F>
  static BackgroundThread start(F body);

  BackgroundThread(BackgroundThread&& other) noexcept = default;
  BackgroundThread& operator=(BackgroundThread&& other) noexcept;
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;
  ~BackgroundThread();

  // Waits until the body has returned and everything it owned is released.
  void join();
  // As join, but only until the deadline: true when the thread ended (and was
  // joined) in time, false while it still runs.
  bool join_until(std::chrono::steady_clock::time_point deadline);

 private:
  // Set by the thread once its body and the body's belongings are gone.
  class Ending {
   public:
    void mark();
    bool wait_until(std::chrono::steady_clock::time_point deadline);

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;  // guarded by mutex_
  };

  BackgroundThread(std::thread thread, std::shared_ptr<Ending> ending)
      : thread_(std::move(thread)), ending_(std::move(ending)) {}
  void detach_if_running() noexcept;

  std::thread thread_;
  std::shared_ptr<Ending> ending_;
};

template <typename F>
BackgroundThread BackgroundThread::start(F body) {
  auto ending = std::make_shared<Ending>();
  std::thread thread([ending, body = std::move(body)]() mutable {
    {
      F owned = std::move(body);  // released at the end of this scope
      try {
        owned();
      } catch (...) {  // how the thread ended is discarded
      }
    }
    ending->mark();
  });
  return BackgroundThread(std::move(thread), std::move(ending));
}

}  // namespace shr::common
