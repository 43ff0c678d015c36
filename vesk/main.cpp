// vesk: a message queue per session, delivered exactly once either by the
// session's streaming listener or by the hook-check, whichever takes it first.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "failure.hpp"
#include "hook_check.hpp"
#include "listener.hpp"
#include "send.hpp"
#include "stop.hpp"

namespace {

// Visitor for Command with one overload for each alternative; an alternative added to the variant
// without an overload here does not compile.
struct Run {
  int operator()(const vesk::ListenOptions& options) const { return vesk::run_listener(options); }
  int operator()(const vesk::SendCommand& send) const { return vesk::run_send(send.session, send.sender); }
  int operator()(const vesk::HookCheckCommand& check) const { return vesk::run_hook_check(check.stray_arguments); }
  int operator()(const vesk::StopCommand& stop) const { return vesk::run_stop(stop.session); }
  int operator()(const vesk::HelpCommand&) const {
    std::fputs(vesk::usage_text(), stdout);
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // argc may be 0, and then there is no program name to skip and the range is empty.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    // Parsing happens inside the try block, so a UsageError from it reaches the handler below.
    return std::visit(Run{}, vesk::parse_command_line(args));
  } catch (const vesk::UsageError& error) {
    // This handler has to stand before the one for std::exception, which is a base of UsageError
    // and would otherwise take it, giving status 1 and no usage text.
    std::fprintf(stderr, "vesk: %s\n%s", error.what(), vesk::usage_text());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vesk: %s\n", error.what());
    return 1;
  }
}
