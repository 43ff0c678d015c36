/*
 * Completion is tracked apart from the std::thread, which has no timed join: the thread marks a
 * shared flag as its last act, and a deadline join waits on that flag first.
 */
#include "common/background_thread.hpp"

namespace shr::common {

void BackgroundThread::Ending::mark() {
  const std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool BackgroundThread::Ending::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return ended_; });
}

BackgroundThread& BackgroundThread::operator=(BackgroundThread&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread would call std::terminate.
    detach_if_running();
    thread_ = std::move(other.thread_);
    ending_ = std::move(other.ending_);
  }
  return *this;
}

BackgroundThread::~BackgroundThread() { detach_if_running(); }

void BackgroundThread::detach_if_running() noexcept {
  if (thread_.joinable()) thread_.detach();
}

void BackgroundThread::join() {
  if (thread_.joinable()) thread_.join();
}

bool BackgroundThread::join_until(std::chrono::steady_clock::time_point deadline) {
  // After a move ending_ is null, so this test must come before its use.
  if (!thread_.joinable()) return true;
  if (!ending_->wait_until(deadline)) return false;
  thread_.join();  // the body has ended; only the thread's last steps remain
  return true;
}

}  // namespace shr::common
