// How the check reaches the target: its path, fixed when the check is built,
// and the isolated environment every target process runs in.
#pragma once

#include <filesystem>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/child.hpp"

namespace shr::toolkit {

// The absolute path of the target executable, never looked up at run time.
// Each executable links the definition made for it by the build
// (shr_add_target_path in CMake).
std::filesystem::path target_path();

// HOME and USERPROFILE set to the isolated home, NRV_HOME to its ".nrv", in
// this order; laid over the check's own environment for every launch.
std::vector<std::pair<std::string, std::string>> isolated_env(const std::filesystem::path& home);

// Starts the target with `args` in the isolated environment, `extra_env` laid
// over it in order (a pair may override an isolated variable). Standard input
// is the check's own; standard output and error are piped back. Does not wait.
// Fails the check with "spawn failed: <system description>" when the target
// cannot be started.
process::Child spawn_target(const std::filesystem::path& home,
                            std::span<const std::string_view> args,
                            std::span<const std::pair<std::string_view, std::string_view>> extra_env,
                            std::source_location where = std::source_location::current());

}  // namespace shr::toolkit
