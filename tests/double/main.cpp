// vesk_double: a vesk that follows a script in its environment, so that tests
// can make the race check meet every way a target can go wrong.
#include <exception>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "call_log.hpp"
#include "command_line_title.hpp"
#include "commands.hpp"
#include "detached.hpp"
#include "forked.hpp"
#include "interpreter.hpp"

namespace {

using vesk_double::Args;

constexpr const char* kUsage =
    "usage: vesk_double poll <session> listen --setup --pulse-interval <n>\n"
    "       vesk_double send <session> <sender>\n"
    "       vesk_double hook-check\n"
    "       vesk_double stop <session>\n"
    "As a script's interpreter, the script's path may come first.\n";

// The listener as scripted: renamed, forked, detached, or as started.
int start_listener(const vesk_double::Script& script, const Args& args, std::span<char*> argv) {
  using vesk_double::ListenerFork;
  if (script.listener_rename) vesk_double::overwrite_command_line(argv, vesk_double::kListenerTitle);
  if (script.listener_fork == ListenerFork::waits) {
    return vesk_double::in_forked_child([&] { return vesk_double::listen(script, args); });
  }
  if (script.listener_fork == ListenerFork::detached) {
    return vesk_double::in_detached_grandchild(
        [&](const vesk_double::Ready& ready) { return vesk_double::listen(script, args, ready); });
  }
  return vesk_double::listen(script, args);
}

int run(const vesk_double::Script& script, const Args& args, std::span<char*> argv) {
  const auto shape = [&](std::size_t size, std::string_view first) {
    return args.size() == size && args[0] == first;
  };
  if (shape(6, "poll") && args[2] == "listen" && args[3] == "--setup" &&
      args[4] == "--pulse-interval") {
    return start_listener(script, args, argv);
  }
  if (shape(3, "send")) return vesk_double::send(script, args);
  if (shape(1, "hook-check")) return vesk_double::hook_check(script, args);
  if (shape(2, "stop")) return vesk_double::stop(script, args);
  // Logged all the same, so that a test sees what the check asked for.
  vesk_double::log_record(script, vesk_double::call_record(args, std::nullopt));
  std::cerr << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Copies, which stay intact when the listener writes over argv's strings.
    const std::vector<std::string> given(argv + 1, argv + argc);
    const auto acted_on = vesk_double::without_script_path(given);
    const Args args(acted_on.begin(), acted_on.end());
    return run(vesk_double::read_script(), args, std::span<char*>(argv, static_cast<std::size_t>(argc)));
  } catch (const std::exception& error) {
    std::cerr << "vesk_double: " << error.what() << '\n';
    return 2;
  }
}
