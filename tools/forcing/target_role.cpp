#include "forcing/target_role.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include "toolkit/race_scenario.hpp"

namespace shr::tools {
namespace {

// The role's arguments as they end the command line (race_scenario.hpp);
// "" stands for the session, which may be any text.
struct RoleArguments {
  TargetRole role;
  std::span<const std::string_view> tail;
};

const RoleArguments kRoles[] = {
    {TargetRole::listener, shr::toolkit::kListenerArgs},
    {TargetRole::send, shr::toolkit::kSendArgs},
    {TargetRole::stop, shr::toolkit::kStopArgs},
    {TargetRole::hook_check, shr::toolkit::kHookCheckArgs},
};

bool ends_with(std::span<const std::string> args, std::span<const std::string_view> tail) {
  if (args.size() < tail.size()) return false;
  const auto end = args.last(tail.size());
  return std::equal(tail.begin(), tail.end(), end.begin(),
                    [](std::string_view want, const std::string& got) { return want.empty() || got == want; });
}

}  // namespace

std::optional<TargetProcess> target_role(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  const std::span<const std::string> args = std::span(argv).subspan(1);
  for (const RoleArguments& role : kRoles) {
    if (!ends_with(args, role.tail)) continue;
    const auto session = std::find_if(role.tail.begin(), role.tail.end(), [](std::string_view arg) { return arg.empty(); });
    const std::size_t first = args.size() - role.tail.size();
    return TargetProcess{.role = role.role,
                         .session = session == role.tail.end()
                                        ? std::string()
                                        : args[first + static_cast<std::size_t>(session - role.tail.begin())]};
  }
  return std::nullopt;
}

}  // namespace shr::tools
