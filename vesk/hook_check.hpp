// `vesk hook-check`: delivers a session's queued messages to the caller.
#pragma once

#include <string>
#include <vector>

namespace vesk {

// The session is named twice, by VESK_SESSION_ID and by the payload
// {"session_id":"<id>"} on standard input; both must agree. Its queued
// messages are printed on standard output, one line each, competing fairly
// with the session's listener for each of them. Always returns 0: every
// problem, including stray arguments, is reported on standard error and
// delivers nothing.
int run_hook_check(const std::vector<std::string>& stray_arguments);

}  // namespace vesk
