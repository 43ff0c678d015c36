// A consumer that looks, then acts: it reads the pending message, spends a
// while on it, then prints it and removes it, with no atomic step that would
// make it the only one to deliver. Alone it delivers exactly once; when the
// listener and the hook-check look at the same message within that while,
// both deliver it.
#pragma once

#include <chrono>

#include "session_files.hpp"

namespace vesk_double {

// True when a message was pending and has been printed on standard output.
// A `spent` of zero acts right after the look, with no pause between.
bool look_then_act(const SessionFiles& files, std::chrono::milliseconds spent);

}  // namespace vesk_double
