// A mutex that remembers a holder failing while it held it. Whatever the
// holder was changing may be half done, so every later attempt to take the
// mutex reports the poisoning instead of succeeding silently.
#pragma once

#include <exception>
#include <mutex>

namespace shr::common {

class PoisonedError : public std::exception {
 public:
  const char* what() const noexcept override {
    return "lock poisoned: a thread failed while it held the lock";
  }
};

class PoisonableMutex {
 public:
  // Holds the mutex for a scope. Released while an exception unwinds the
  // stack through that scope, it marks the mutex poisoned.
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_on_entry_) mutex_.poisoned_ = true;
      mutex_.mutex_.unlock();
    }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& mutex)
        : mutex_(mutex), exceptions_on_entry_(std::uncaught_exceptions()) {}

    PoisonableMutex& mutex_;
    int exceptions_on_entry_;
  };

  // Waits for the mutex; throws PoisonedError, leaving it unheld, when it has
  // been poisoned.
  [[nodiscard]] Guard lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      throw PoisonedError();
    }
    return Guard(*this);
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace shr::common
