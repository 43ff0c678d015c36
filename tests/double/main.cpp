// vesk_double: a vesk that follows a script in its environment, so that tests
// can make the race check meet every way a target can go wrong.
#include <exception>
#include <iostream>

#include "call_log.hpp"
#include "commands.hpp"

namespace {

using vesk_double::Args;

constexpr const char* kUsage =
    "usage: vesk_double poll <session> listen --setup --pulse-interval <n>\n"
    "       vesk_double send <session> <sender>\n"
    "       vesk_double hook-check\n"
    "       vesk_double stop <session>\n";

int run(const vesk_double::Script& script, const Args& args) {
  const auto shape = [&](std::size_t size, std::string_view first) {
    return args.size() == size && args[0] == first;
  };
  if (shape(6, "poll") && args[2] == "listen" && args[3] == "--setup" &&
      args[4] == "--pulse-interval") {
    return vesk_double::listen(script, args);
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
  const Args args(argv + 1, argv + argc);
  try {
    return run(vesk_double::read_script(), args);
  } catch (const std::exception& error) {
    std::cerr << "vesk_double: " << error.what() << '\n';
    return 2;
  }
}
