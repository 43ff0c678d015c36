// A consumer that claims before it acts: it renames the pending message to a
// name of its own, an atomic step that only one consumer can win, and only
// the winner prints it. However the listener and the hook-check interleave,
// each message is delivered exactly once: by whichever looks first.
#pragma once

#include "session_files.hpp"

namespace vesk_double {

// True when a message was pending, this process claimed it, and it has been
// printed on standard output (and its claimed copy removed). Throws
// std::system_error when the rename fails other than by the message's absence.
bool claim_and_deliver(const SessionFiles& files);

}  // namespace vesk_double
