// send: stores the message for the listener and the hook-check to find.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "call_log.hpp"
#include "commands.hpp"
#include "files.hpp"
#include "orphan.hpp"
#include "session_files.hpp"

namespace vesk_double {

// The call is logged before either sleep, so a send that is killed while it waits still shows in
// the log, with its input as it was read.
int send(const Script& script, const Args& args) {
  const std::string input = read_to_end(STDIN_FILENO);
  log_record(script, call_record(args, input));
  std::this_thread::sleep_for(std::chrono::milliseconds(script.send_start_ms));
  std::string_view message = input;
  // One line feed at most is dropped: "hi\n\n" is stored as "hi\n", and input without one is
  // stored whole.
  if (message.ends_with('\n')) message.remove_suffix(1);
  write_atomically(SessionFiles(data_home(), args[1]).message(), message);
  write_all(STDERR_FILENO, script.send_stderr);
  std::this_thread::sleep_for(std::chrono::milliseconds(script.send_linger_ms));
  if (script.send_hang == SendHang::orphan_holds_output) {
    start_orphan(script);
    return script.send_exit;
  }
  if (script.send_hang == SendHang::after_closing_output) {
    // A reader of these pipes now gets end of file although the process lives on for kHang.
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
  }
  if (script.send_hang != SendHang::no) std::this_thread::sleep_for(kHang);
  return script.send_exit;
}

}  // namespace vesk_double
