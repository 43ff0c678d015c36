// The double's four commands. Each takes the whole argument list after the
// program (already matched to its shape), logs its call, acts out the script
// and returns the exit code.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "script.hpp"

namespace vesk_double {

using Args = std::vector<std::string_view>;

// How long a scripted hang lasts: longer than any bound the check puts on a
// command, yet not forever, so that a check that fails to kill a hung command
// leaves nothing behind for good.
constexpr auto kHang = std::chrono::seconds(120);

// poll <session> listen --setup --pulse-interval <n>
// `listening`, when given, is called once the listener has set its session
// up (info.json written, unless scripted late or missing) and starts to look
// for the message.
int listen(const Script& script, const Args& args, const std::function<void()>& listening = {});
// What the listener writes to standard error, and the code it exits with,
// when its epoll pause fails with EINTR: it was stopped and resumed there.
constexpr std::string_view kInterruptedPauseText =
    "vesk_double listener: epoll_wait: Interrupted system call\n";
constexpr int kInterruptedPauseExit = 3;
// send <session> <sender>
int send(const Script& script, const Args& args);
// hook-check
int hook_check(const Script& script, const Args& args);
// stop <session>
int stop(const Script& script, const Args& args);

}  // namespace vesk_double
