/*
 * Compares the end of a command line with a table of argument tails; the first that fits gives the
 * role, and its empty slot marks where the session is read.
 */
#include "target_role.hpp"

#include <algorithm>
#include <span>

namespace shr::tools {
namespace {

// The role's arguments as they end the command line; "" stands for the
// session, which may be any text.
struct RoleArguments {
  TargetRole role;
  std::vector<const char*> tail;
};

const RoleArguments kRoles[] = {
    {TargetRole::listener, {"poll", "", "listen", "--setup", "--pulse-interval", "10"}},
    {TargetRole::send, {"send", "", "racesender"}},
    {TargetRole::stop, {"stop", ""}},
    {TargetRole::hook_check, {"hook-check"}},
};

bool ends_with(std::span<const std::string> args, const std::vector<const char*>& tail) {
  // Must come first: last() is undefined for a count above the span's size.
  if (args.size() < tail.size()) return false;
  const auto end = args.last(tail.size());
  return std::equal(tail.begin(), tail.end(), end.begin(),
                    [](const char* want, const std::string& got) { return *want == '\0' || got == want; });
}

}  // namespace

std::optional<TargetProcess> target_role(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  // Without the program, an argv of just "hook-check" matches no role.
  const std::span<const std::string> args = std::span(argv).subspan(1);
  for (const RoleArguments& role : kRoles) {
    if (!ends_with(args, role.tail)) continue;
    const auto session = std::find_if(role.tail.begin(), role.tail.end(), [](const char* arg) { return *arg == '\0'; });
    // For "python3 vesk send s1 racesender", args holds 4 and the tail 3, so first is 1; the
    // slot's offset 1 then picks args[2], "s1".
    const std::size_t first = args.size() - role.tail.size();
    return TargetProcess{.role = role.role,
                         .session = session == role.tail.end()
                                        ? std::string()
                                        : args[first + static_cast<std::size_t>(session - role.tail.begin())]};
  }
  return std::nullopt;
}

}  // namespace shr::tools
