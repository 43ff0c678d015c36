// hook-check: prints the session's message when the script says this path
// delivers it.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <string>

#include "call_log.hpp"
#include "claim.hpp"
#include "commands.hpp"
#include "files.hpp"
#include "look_then_act.hpp"
#include "session_files.hpp"

namespace vesk_double {
namespace {

bool delivers(const Script& script, const SessionFiles& files) {
  // The soak's coin was tossed by the listener, which left its outcome here.
  if (script.deliver_both_one_in != 0) return std::filesystem::exists(files.deliver_both());
  return script.hook == HookMode::once;
}

}  // namespace

int hook_check(const Script& script, const Args& args) {
  if (script.hook == HookMode::hang_unread) {
    log_record(script, call_record(args, std::nullopt));
    std::this_thread::sleep_for(kHang);
    return script.hook_exit;
  }
  const std::string input = read_to_end(STDIN_FILENO);
  log_record(script, call_record(args, input));
  write_all(STDOUT_FILENO, script.hook_prelude);
  // The session is found by the id in the environment only: a check that
  // passes a wrong id gets nothing delivered here.
  if (const char* id = std::getenv("VESK_SESSION_ID")) {
    const auto files = SessionFiles::find_by_id(data_home(), id);
    if (files && script.claim) {
      claim_and_deliver(*files);
    } else if (files && script.look_then_act_ms) {
      look_then_act(*files, std::chrono::milliseconds(*script.look_then_act_ms));
    } else if (files && delivers(script, *files)) {
      if (const auto message = read_file(files->message())) write_all(STDOUT_FILENO, *message + "\n");
    }
  }
  if (script.hook_signal != 0) {
    const rlimit no_core{0, 0};  // a crash scripted for a test leaves no core file
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::raise(script.hook_signal);
  }
  return script.hook_exit;
}

}  // namespace vesk_double
