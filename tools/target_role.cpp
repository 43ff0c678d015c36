/*
 * Recognises a target process, and the session it serves, by the exact shape of its argument list.
 * Any difference gives nullopt, so a listener with another pulse interval does not match.
 */
#include "target_role.hpp"

namespace shr::tools {

std::optional<TargetProcess> target_role(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  // The program's own name is dropped unchecked; the indexes below count from the command.
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  if (args.size() == 6 && args[0] == "poll" && args[2] == "listen" && args[3] == "--setup" &&
      args[4] == "--pulse-interval" && args[5] == "10") {
    return TargetProcess{.role = TargetRole::listener, .session = args[1]};
  }
  if (args.size() == 3 && args[0] == "send" && args[2] == "racesender") {
    return TargetProcess{.role = TargetRole::send, .session = args[1]};
  }
  if (args.size() == 1 && args[0] == "hook-check") return TargetProcess{.role = TargetRole::hook_check, .session = {}};
  if (args.size() == 2 && args[0] == "stop") return TargetProcess{.role = TargetRole::stop, .session = args[1]};
  return std::nullopt;
}

}  // namespace shr::tools
