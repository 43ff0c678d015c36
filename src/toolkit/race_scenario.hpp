// The facts of the race scenario that the check acts out and that the soak,
// which schedules the target under the check, relies on: the commands the
// check gives the target, its pauses, and the variable that names the
// target's mailbox. One definition, so that the two cannot drift apart.
#pragma once

#include <chrono>
#include <string_view>

namespace shr::toolkit {

// The listener runs as `poll <session> listen --setup --pulse-interval 10`,
// the send as `send <session> racesender`, the hook-check as `hook-check`,
// the stop command as `stop <session>`; a session stands where these leave
// an empty word.
inline constexpr std::string_view kListenerArgs[] = {"poll", "", "listen", "--setup", "--pulse-interval", "10"};
inline constexpr std::string_view kSendArgs[] = {"send", "", "racesender"};
inline constexpr std::string_view kHookCheckArgs[] = {"hook-check"};
inline constexpr std::string_view kStopArgs[] = {"stop", ""};

// The listener's pulse: how often it is told to look at its mailbox even
// when nothing signalled a change (the value of --pulse-interval above).
inline constexpr std::chrono::seconds kPulseInterval{10};

// How long the listener has to publish its session id before the send, and
// the pause between the send's exit and the hook-check's start.
inline constexpr std::chrono::milliseconds kSettleDelay{500};
inline constexpr std::chrono::milliseconds kSendPause{50};

// The environment variable that names the target's mailbox, and the
// directory of the isolated home it names.
inline constexpr std::string_view kMailboxVariable = "NRV_HOME";
inline constexpr std::string_view kMailboxDirectory = ".nrv";

}  // namespace shr::toolkit
