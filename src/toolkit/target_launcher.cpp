#include "toolkit/target_launcher.hpp"

#include "runner/failure.hpp"
#include "toolkit/race_scenario.hpp"

namespace shr::toolkit {

std::vector<std::pair<std::string, std::string>> isolated_env(const std::filesystem::path& home) {
  return {{"HOME", home.string()},
          {"USERPROFILE", home.string()},
          {std::string(kMailboxVariable), (home / kMailboxDirectory).string()}};
}

process::Child spawn_target(const std::filesystem::path& home,
                            std::span<const std::string_view> args,
                            std::span<const std::pair<std::string_view, std::string_view>> extra_env,
                            std::source_location where) {
  process::Command command;
  command.program = target_path().string();
  command.args.assign(args.begin(), args.end());
  command.env = isolated_env(home);
  // Appended after the isolated pairs, because the later pair for a name is the one meant to win.
  for (const auto& [name, value] : extra_env) command.env.emplace_back(name, value);
  command.in = process::Stdio::inherit;
  command.out = process::Stdio::pipe;
  command.err = process::Stdio::pipe;
  return runner::or_fail("spawn failed", [&] { return process::Child::spawn(command); }, where);
}

}  // namespace shr::toolkit
