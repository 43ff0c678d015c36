// `vesk stop <session>`: ends the session's listener.
#pragma once

#include <chrono>
#include <string>

namespace vesk {

inline constexpr std::chrono::seconds stop_timeout{10};

// Asks the session's listener to stop and returns once it has ended: once the
// kernel reports the process exited, so that its parent can reap it at once.
// A session with no listener running is left as it is (status 0, a note on
// standard error). Throws Failure when the session does not exist or the
// listener has not ended within stop_timeout.
int run_stop(const std::string& session);

}  // namespace vesk
