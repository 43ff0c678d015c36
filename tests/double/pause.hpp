// The listener's pause between two looks at its files, which is also where
// SIGTERM reaches it: SIGTERM is blocked while a pause object lives and taken
// as a message, never by a handler, so no global flag is needed.
#pragma once

#include <chrono>

namespace vesk_double {

enum class PauseEnd {
  look_again,   // the time is up, or something may have changed
  terminated,   // SIGTERM arrived, before or during the pause
  interrupted,  // the wait failed with EINTR
};

class Pause {
 public:
  Pause() = default;
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;
  virtual ~Pause() = default;

  // Waits at most `longest`, and less when the kind of pause says so.
  virtual PauseEnd wait(std::chrono::milliseconds longest) = 0;
};

}  // namespace vesk_double
