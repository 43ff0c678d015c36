/*
 * Drops a leading script path from the arguments by testing the first one against the command
 * words and then against the file system.
 */
#include "interpreter.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vesk_double {
namespace {

constexpr std::array<std::string_view, 4> kCommands = {"poll", "send", "hook-check", "stop"};

}  // namespace

std::span<const std::string> without_script_path(std::span<const std::string> given) {
  // Tested before the disk, so that a file named "send" in the working directory does not swallow
  // the command.
  if (given.empty() || std::ranges::find(kCommands, given.front()) != kCommands.end()) return given;
  std::error_code unreadable;
  if (!std::filesystem::is_regular_file(given.front(), unreadable)) return given;
  return given.subspan(1);
}

}  // namespace vesk_double
