// What the command line asks vesk to do.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "listener.hpp"

namespace vesk {

struct SendCommand {
  std::string session;
  std::string sender;
};
struct HookCheckCommand {
  std::vector<std::string> stray_arguments;
};
struct StopCommand {
  std::string session;
};
struct HelpCommand {};

using Command = std::variant<ListenOptions, SendCommand, HookCheckCommand, StopCommand, HelpCommand>;

// The command that args (without the program name) ask for. Throws UsageError
// for a command line that asks for nothing vesk knows. Session names are
// checked later, by the command that uses them.
Command parse_command_line(const std::vector<std::string>& args);

// The usage text, ending in a line feed.
const char* usage_text();

}  // namespace vesk
