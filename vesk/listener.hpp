// The session's streaming listener: `vesk poll <session> listen`.
#pragma once

#include <chrono>
#include <string>

namespace vesk {

struct ListenOptions {
  std::string session;
  // Create the session when it does not exist yet, instead of refusing.
  bool setup = false;
  // How often the queue is read even when no change has been signalled; the
  // safety net under the file-system notifications that drive delivery.
  std::chrono::seconds pulse_interval{10};
};

// Publishes a fresh session id in info.json, then prints every message queued
// for the session as one line on standard output, until a stop request,
// SIGTERM or SIGINT, or until standard output is closed; each of these ends it
// with status 0. A message that could not be printed stays queued. Throws
// Failure when another listener runs for the session.
int run_listener(const ListenOptions& options);

}  // namespace vesk
