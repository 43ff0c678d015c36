// `vesk send <session> <sender>`: queues one message for a session.
#pragma once

#include <string>

namespace vesk {

// Reads the message from standard input (one trailing line feed removed) and
// queues it, from sender, for the session, whose listener need not run.
// Throws Failure when the session does not exist or the message breaks the
// rules of a message; nothing is queued then.
int run_send(const std::string& session, const std::string& sender);

}  // namespace vesk
