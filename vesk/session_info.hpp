// A session's identity: the id its listener publishes in info.json, by which
// the hook-check finds the session. An id is only ever compared, never used
// to build a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "session_dir.hpp"

namespace vesk {

// 128 bits from the kernel's random source, as 32 lowercase hex digits.
std::string new_session_id();

// Writes info.json, {"session_id": "<id>"}, atomically.
void publish_session_id(const SessionPaths& paths, const std::string& id);

// The session whose info.json carries id, or nullopt when none does.
// Directories that are not sessions, and unreadable info files, are skipped.
std::optional<SessionPaths> find_session_by_id(std::string_view id);

}  // namespace vesk
