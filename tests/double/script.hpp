// What the double is told to do: read once from its environment, so that one
// test can script every process of one check run through the check's own
// environment, which the check hands on to each of them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vesk_double {

// How the listener writes info.json.
// nul_trailing: the object, a NUL byte, then more text; fifo: a FIFO in place
// of the file; long_id: a session id of 80 KiB, more than a pipe holds.
enum class InfoMode { ok, missing, late, not_json, trailing, nul_trailing, fifo, long_id, number, array };
// What the listener prints once it sees the message.
enum class StreamMode { once, none, twice_on_line, after_stop };
// Whether the hook-check prints the message; hang_unread: it never reads its
// input and sleeps until it is killed.
enum class HookMode { none, once, hang_unread };
// Whether the listener leaves when asked to stop.
enum class StopMode { obey, ignore };

// How send hangs: not at all, with its output open, after closing it (so
// that only a bound on the wait for its exit ends it), or not itself: it
// exits, leaving a grandchild that holds its output open.
enum class SendHang { no, holding_output, after_closing_output, orphan_holds_output };

struct Script {
  std::optional<std::string> log_path;  // VESK_DOUBLE_LOG
  InfoMode info = InfoMode::ok;
  StreamMode stream = StreamMode::once;
  HookMode hook = HookMode::none;
  int hook_exit = 0;
  // 0: off; N: the listener delivers on both paths with probability 1/N.
  unsigned deliver_both_one_in = 0;
  int send_exit = 0;
  std::string send_stderr;
  SendHang send_hang = SendHang::no;
  StopMode stop = StopMode::obey;
  std::size_t listener_stderr_bytes = 0;
  bool listener_orphan = false;
  // Written to standard error as the listener's last act, however it leaves.
  std::string listener_last_words;
  // 0: off; N: the listener and the hook-check both deliver by
  // look_then_act.hpp, spending N ms between the look and the act; overrides
  // STREAM, HOOK and DELIVER_BOTH_ONE_IN.
  unsigned look_then_act_ms = 0;
};

// Reads the VESK_DOUBLE_* variables; an unset variable keeps its default.
// Throws std::invalid_argument naming the variable and the value it refused,
// so that a mistyped script fails loudly instead of running a correct target.
Script read_script();

}  // namespace vesk_double
