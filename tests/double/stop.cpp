// stop: asks the session's listener to leave and, when it obeys, waits a
// bounded while for it to have left.
#include <chrono>
#include <filesystem>
#include <thread>

#include "call_log.hpp"
#include "commands.hpp"
#include "files.hpp"
#include "session_files.hpp"

namespace vesk_double {
namespace {

using namespace std::chrono_literals;

constexpr auto kRecheck = 5ms;
constexpr auto kPatience = 5s;

}  // namespace

int stop(const Script& script, const Args& args) {
  log_record(script, call_record(args, std::nullopt));
  const SessionFiles files(data_home(), args[1]);
  write_atomically(files.stop(), "");
  if (script.stop != StopMode::obey) return 0;
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (!files.listener_has_exited() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(kRecheck);
  }
  return 0;
}

}  // namespace vesk_double
