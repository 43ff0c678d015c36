/*
 * Tests a name against each rule in turn and reports the first one broken; require_session_name
 * turns that report into an exception.
 */
#include "session_name.hpp"

#include "failure.hpp"

namespace vesk {

std::optional<std::string> session_name_problem(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name.size() > max_session_name_bytes)
    return "it is longer than " + std::to_string(max_session_name_bytes) + " bytes";
  if (name == "." || name == "..") return "it is \".\" or \"..\"";
  if (name.find('/') != std::string_view::npos) return "it holds a \"/\"";
  // A NUL would end the path early once it is passed as a C string.
  if (name.find('\0') != std::string_view::npos) return "it holds a NUL byte";
  return std::nullopt;
}

void require_session_name(std::string_view name) {
  if (auto problem = session_name_problem(name))
    throw Failure("invalid session name " + in_quotes(name) + ": " + *problem);
}

}  // namespace vesk
