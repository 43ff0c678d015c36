// Which texts can name a session. A session name becomes one directory name
// under the data root, so it must never reach outside that root.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr std::size_t max_session_name_bytes = 200;

// Why name cannot name a session, or nullopt when it can.
std::optional<std::string> session_name_problem(std::string_view name);

// Throws Failure naming the problem when name cannot name a session.
void require_session_name(std::string_view name);

}  // namespace vesk
