// The record of every call, one JSON object a line, which lets a test see
// exactly what the check handed each process.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "script.hpp"

namespace vesk_double {

// A call as seen from inside: pid and parent pid, arguments, the home variables,
// VESK_SESSION_ID (null when unset) and the standard-input bytes hex-encoded
// (null when the command does not read its input).
nlohmann::json call_record(const std::vector<std::string_view>& args,
                           std::optional<std::string_view> stdin_bytes);

// Appends the record to the script's log; does nothing without a log.
void log_record(const Script& script, const nlohmann::json& record);

}  // namespace vesk_double
