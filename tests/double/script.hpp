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
// of the file; directory: a directory in its place; latin1: the object with a
// byte that is not UTF-8; huge: a sparse file of 8 GiB; long_id: a session id
// of 80 KiB, more than a pipe holds; late: written info_delay after the start.
enum class InfoMode {
  ok, missing, late, not_json, trailing, nul_trailing, fifo, directory, latin1, huge, long_id, number, array
};
// What the listener prints once it sees the message.
enum class StreamMode { once, none, twice_on_line, after_stop };
// Whether the hook-check prints the message; hang_unread: it never reads its
// input and sleeps until it is killed.
enum class HookMode { none, once, hang_unread };
// Whether the listener leaves when asked to stop; obey_later: it does, but
// stop returns at once instead of waiting for it to have left.
enum class StopMode { obey, obey_later, ignore };
// How the listener ends other than by stop: after_delivery: it exits with 0
// once it has printed the message; killed_after_delivery: it sends itself
// SIGKILL then.
enum class ListenerExit { on_stop, after_delivery, killed_after_delivery };
// A process the listener starts: holds_output keeps the listener's standard
// output open; nested does too, and starts a child of its own that keeps it
// open as well; detached starts a session of its own with its standard
// streams on /dev/null, as a daemon would; kills_adopters does so too, and
// once adopted kills its adopter and the processes of the run above it.
enum class ListenerOrphan { none, holds_output, nested, detached, kills_adopters };

// How the listener pauses between looks. sigtimedwait: a short wait for
// SIGTERM, after which it looks again, whatever ended the wait. epoll: an
// epoll_wait on SIGTERM (a signalfd) and on changes in the session's
// directory (inotify), up to the next thing it must do by time; it fails with
// EINTR when the listener is stopped and resumed in it (signal(7)), and the
// listener then dies. pulse: the sigtimedwait pause, but the listener picks
// its mailbox up only once per pulse interval (mailbox_pickups.hpp); between
// pulses it looks at the stop request alone.
enum class ListenerWait { sigtimedwait, epoll, pulse };

// Whether the listener forks. waits: the child listens and the parent waits
// for it (forked.hpp); detached: a grandchild in a session of its own
// listens, and the started process exits once it listens (detached.hpp).
enum class ListenerFork { none, waits, detached };

// How send hangs: not at all, with its output open, after closing it (so
// that only a bound on the wait for its exit ends it), or not itself: it
// exits, leaving a grandchild that holds its output open.
enum class SendHang { no, holding_output, after_closing_output, orphan_holds_output };

struct Script {
  std::optional<std::string> log_path;  // VESK_DOUBLE_LOG
  InfoMode info = InfoMode::ok;
  unsigned info_delay_ms = 1500;
  StreamMode stream = StreamMode::once;
  HookMode hook = HookMode::none;
  int hook_exit = 0;
  // Printed by the hook-check before anything else, byte for byte.
  std::string hook_prelude;
  // 0: none; else the hook-check raises this signal once it has printed.
  int hook_signal = 0;
  // 0: off; N: the listener delivers on both paths with probability 1/N.
  unsigned deliver_both_one_in = 0;
  int send_exit = 0;
  std::string send_stderr;
  SendHang send_hang = SendHang::no;
  // How long send stays after it has stored the message.
  unsigned send_linger_ms = 0;
  // How long send takes before it stores the message, as one behind a slow
  // interpreter's start would.
  unsigned send_start_ms = 0;
  StopMode stop = StopMode::obey;
  ListenerExit listener_exit = ListenerExit::on_stop;
  // A line the listener prints first, byte for byte, with a line feed.
  std::optional<std::string> listener_prelude;
  // A line of this many bytes the listener prints before the message.
  std::size_t listener_stdout_bytes = 0;
  std::size_t listener_stderr_bytes = 0;
  ListenerOrphan listener_orphan = ListenerOrphan::none;
  // Written to standard error as the listener's last act, however it leaves,
  // after a burst of listener_last_burst_bytes of filler.
  std::string listener_last_words;
  std::size_t listener_last_burst_bytes = 0;
  // Unset: off; N: the listener and the hook-check both deliver by
  // look_then_act.hpp, spending N ms between the look and the act (none for
  // 0); overrides STREAM, HOOK and DELIVER_BOTH_ONE_IN.
  std::optional<unsigned> look_then_act_ms;
  // The listener and the hook-check each claim the pending message by
  // renaming it (claim.hpp): exactly one of them delivers it. Overrides
  // STREAM, HOOK and DELIVER_BOTH_ONE_IN; refused with LOOK_THEN_ACT_MS.
  bool claim = false;
  ListenerFork listener_fork = ListenerFork::none;
  ListenerWait listener_wait = ListenerWait::sigtimedwait;
  // The listener overwrites its argument list, so that its command line no
  // longer shows them (command_line_title.hpp).
  bool listener_rename = false;
};

// Reads the VESK_DOUBLE_* variables; an unset variable keeps its default.
// Throws std::invalid_argument naming the variable and the value it refused,
// so that a mistyped script fails loudly instead of running a correct target;
// so too for CLAIM=1 with LOOK_THEN_ACT_MS, two ways of delivering at once:
//   VESK_DOUBLE_CLAIM=1 and VESK_DOUBLE_LOOK_THEN_ACT_MS=<n>: expected one way to deliver, not both
Script read_script();

}  // namespace vesk_double
