// The listener: makes the session's id, writes info.json as scripted, then
// looks for the message and for a stop request after each pause: every few
// milliseconds, or, with the epoll pause, whenever the session's files change;
// a listener working at its pulse picks the message up at its pulses only.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "call_log.hpp"
#include "claim.hpp"
#include "commands.hpp"
#include "epoll_pause.hpp"
#include "files.hpp"
#include "look_then_act.hpp"
#include "mailbox_pickups.hpp"
#include "orphan.hpp"
#include "random.hpp"
#include "session_files.hpp"
#include "termination_wait.hpp"

namespace vesk_double {
namespace {

using namespace std::chrono_literals;

// Long past any check run: a listener nobody stops still goes away by itself.
constexpr auto kSafetyNet = 60s;

// The alive mark: written at start, removed as the listener's last act, so
// that stop can tell when the listener has left.
class AliveMark {
 public:
  explicit AliveMark(std::filesystem::path path) : path_(std::move(path)) {
    write_atomically(path_, std::to_string(::getpid()));
  }
  AliveMark(const AliveMark&) = delete;
  AliveMark& operator=(const AliveMark&) = delete;
  ~AliveMark() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

constexpr std::size_t kLongIdBytes = 80 * 1024;

std::string make_session_id(InfoMode mode) {
  char random[9];
  std::snprintf(random, sizeof random, "%08x", random_u32());
  std::string id = "dbl-" + std::to_string(::getpid()) + "-" + random;
  if (mode == InfoMode::long_id) id.resize(kLongIdBytes, 'x');
  return id;
}

// Blocking writes, as a chatty target would make them: a reader that never
// drains the pipe stalls the listener here, before it delivers anything.
void write_stderr_filler(std::size_t bytes) {
  static constexpr std::string_view kLine = "vesk_double listener: stderr filler\n";
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += kLine;
  while (bytes > 0) {
    const std::size_t part = std::min(bytes, chunk.size());
    write_all(STDERR_FILENO, std::string_view(chunk).substr(0, part));
    bytes -= part;
  }
}

// Its last act, after everything else has been released: a reader that
// stops reading at the listener's exit misses these bytes.
class LastWords {
 public:
  LastWords(std::size_t burst, std::string text) : burst_(burst), text_(std::move(text)) {}
  LastWords(const LastWords&) = delete;
  LastWords& operator=(const LastWords&) = delete;
  ~LastWords() {
    try {
      write_stderr_filler(burst_);
      write_all(STDERR_FILENO, text_);
    } catch (const std::exception&) {  // nobody left to tell
    }
  }

 private:
  std::size_t burst_;
  std::string text_;
};

// The text of info.json for the mode; nullopt when none is written.
std::optional<std::string> info_text(InfoMode mode, const std::string& id) {
  const std::string object = R"({"session_id":")" + id + R"("})";
  switch (mode) {
    case InfoMode::ok:
    case InfoMode::late:
    case InfoMode::long_id:
      return object;
    case InfoMode::nul_trailing:
      return object + std::string(1, '\0') + "extra";
    case InfoMode::fifo:
    case InfoMode::directory:
    case InfoMode::huge:
      return std::nullopt;
    case InfoMode::latin1:
      return R"({"session_id":")" + id + "\xE9\"}";
    case InfoMode::missing:
      return std::nullopt;
    case InfoMode::not_json:
      return "session_id: nope";
    case InfoMode::trailing:
      return object + " extra";
    case InfoMode::number:
      return R"({"session_id":42})";
    case InfoMode::array:
      return "[" + object + "]";
  }
  return std::nullopt;
}

constexpr off_t kHugeInfoBytes = off_t{8} << 30;

// Something other than a small regular file in info.json's place.
void plant_info(const std::filesystem::path& info, InfoMode mode) {
  std::filesystem::create_directories(info.parent_path());
  int made = 0;
  if (mode == InfoMode::fifo) made = ::mkfifo(info.c_str(), 0600);
  if (mode == InfoMode::directory) made = ::mkdir(info.c_str(), 0700);
  if (mode == InfoMode::huge) made = ::truncate(info.c_str(), kHugeInfoBytes);
  if (made != 0) throw std::system_error(errno, std::generic_category(), "plant " + info.string());
}

void write_info(const SessionFiles& files, InfoMode mode, const std::string& id) {
  if (mode == InfoMode::huge) write_atomically(files.info(), "");
  if (mode == InfoMode::fifo || mode == InfoMode::directory || mode == InfoMode::huge) {
    plant_info(files.info(), mode);
    return;
  }
  if (const auto text = info_text(mode, id)) write_atomically(files.info(), *text);
}

std::string delivery(StreamMode mode, const std::string& message) {
  switch (mode) {
    case StreamMode::once:
    case StreamMode::after_stop:
      return message + "\n";
    case StreamMode::twice_on_line:
      return message + " " + message + "\n";
    case StreamMode::none:
      return "";
  }
  return "";
}

bool decide_deliver_both(const Script& script) {
  return script.deliver_both_one_in != 0 && random_u32() % script.deliver_both_one_in == 0;
}

// What the listener prints before any message: the scripted first line and a
// long line of filler.
void write_preamble(const Script& script) {
  if (script.listener_prelude) write_all(STDOUT_FILENO, *script.listener_prelude + "\n");
  if (script.listener_stdout_bytes > 0) {
    write_all(STDOUT_FILENO, std::string(script.listener_stdout_bytes, 'x') + "\n");
  }
}

// After it has delivered: as scripted, leave at once, or die by a kill.
bool leaves_after_delivery(ListenerExit exit) {
  if (exit == ListenerExit::killed_after_delivery) ::kill(::getpid(), SIGKILL);
  return exit == ListenerExit::after_delivery;
}

// A listener working at its pulse pauses as the plain one does: it must
// still see a stop request within a few milliseconds.
std::unique_ptr<Pause> make_pause(ListenerWait wait, const SessionFiles& files) {
  if (wait == ListenerWait::epoll) return std::make_unique<EpollPause>(files.directory());
  return std::make_unique<TerminationWait>();
}

// Picks the mailbox up the scripted way: looking, then acting; claiming; or
// reading the message, which stays, into `message`. True when this pickup
// printed a message.
bool pick_up(const Script& script, const SessionFiles& files, StreamMode stream, bool delivered,
             std::optional<std::string>& message) {
  if (script.look_then_act_ms) {
    return !delivered && look_then_act(files, std::chrono::milliseconds(*script.look_then_act_ms));
  }
  if (script.claim) return claim_and_deliver(files);
  message = read_file(files.message());
  if (!message || delivered || stream == StreamMode::after_stop) return false;
  write_all(STDOUT_FILENO, delivery(stream, *message));
  return true;
}

// One line of the call log per pickup at a pulse, so that a test can tell
// when the listener picked its mailbox up and whether that delivered: its
// time is the steady clock's (CLOCK_MONOTONIC, which every process on the
// machine reads alike) at the pickup's start.
nlohmann::json pulse_record(unsigned long long pulse, bool delivered, MailboxPickups::Clock::time_point at) {
  return {{"pid", ::getpid()},
          {"ppid", ::getppid()},
          {"pulse", pulse},
          {"delivered", delivered},
          {"monotonic_ns", std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count()}};
}

// What is left of the pause until `next`, rounded up so that the listener
// never wakes just before it and spins.
std::chrono::milliseconds until(std::chrono::steady_clock::time_point next) {
  return std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
}

// The shape of the helper a listener scripted to leave one behind starts.
OrphanShape orphan_shape(ListenerOrphan orphan) {
  if (orphan == ListenerOrphan::detached) return OrphanShape::detached;
  if (orphan == ListenerOrphan::nested) return OrphanShape::nested;
  if (orphan == ListenerOrphan::kills_adopters) return OrphanShape::kills_adopters;
  return OrphanShape::holds_output;
}

// The listener's exit code when the pause ends it: by SIGTERM, or by an
// interrupted epoll_wait, which it reports as an event loop would.
std::optional<int> exit_code_after(PauseEnd end) {
  if (end == PauseEnd::terminated) return 0;
  if (end != PauseEnd::interrupted) return std::nullopt;
  write_all(STDERR_FILENO, kInterruptedPauseText);
  return kInterruptedPauseExit;
}

}  // namespace

int listen(const Script& script, const Args& args, const std::function<void()>& listening) {
  // Refused before the listener has done anything.
  const auto pulse = script.listener_wait == ListenerWait::pulse
                         ? std::optional(pulse_interval(args[5]))
                         : std::nullopt;
  const LastWords last_words(script.listener_last_burst_bytes, script.listener_last_words);
  const bool both = decide_deliver_both(script);
  const std::string id = make_session_id(script.info);
  nlohmann::json record = call_record(args, std::nullopt);
  record["made_session_id"] = id;
  if (script.deliver_both_one_in != 0) record["deliver_both"] = both;
  log_record(script, record);
  if (script.listener_orphan != ListenerOrphan::none) start_orphan(script, orphan_shape(script.listener_orphan));

  const SessionFiles files(data_home(), args[1]);
  // Before any file it looks at can change, so that the epoll pause misses none.
  const auto pause = make_pause(script.listener_wait, files);
  const auto start = std::chrono::steady_clock::now();
  MailboxPickups pickups = pulse ? MailboxPickups(start, *pulse) : MailboxPickups();
  write_atomically(files.session_id(), id);
  write_atomically(files.listener_pid(), std::to_string(::getpid()));
  if (both) write_atomically(files.deliver_both(), "");
  const AliveMark alive(files.alive());
  if (script.info != InfoMode::late) write_info(files, script.info, id);
  write_stderr_filler(script.listener_stderr_bytes);
  write_preamble(script);
  if (listening) listening();

  const bool stream_overridden = both || script.claim || script.look_then_act_ms;
  const StreamMode stream = stream_overridden ? StreamMode::once : script.stream;
  bool info_pending = script.info == InfoMode::late;
  const auto info_due = start + std::chrono::milliseconds(script.info_delay_ms);
  const auto safety_net = start + kSafetyNet;
  bool delivered = false;
  // As last picked up, for a listener that prints it on the stop request.
  std::optional<std::string> message;
  for (auto now = std::chrono::steady_clock::now(); now < safety_net; now = std::chrono::steady_clock::now()) {
    if (info_pending && now >= info_due) {
      write_info(files, script.info, id);
      info_pending = false;
    }
    // Read before the message, so that a message sent before the stop request
    // is never missed on the way out.
    const bool stop_requested = std::filesystem::exists(files.stop());
    if (pickups.due(now)) {
      const bool printed = pick_up(script, files, stream, delivered, message);
      delivered = delivered || printed;
      if (pickups.pulsed()) log_record(script, pulse_record(pickups.pulse(), printed, now));
      // LISTENER_EXIT leaves a listener that looks, then acts, to the stop request.
      if (printed && !script.look_then_act_ms && leaves_after_delivery(script.listener_exit)) return 0;
    }
    if (stop_requested && stream == StreamMode::after_stop) {
      if (message) write_all(STDOUT_FILENO, delivery(stream, *message));
      return 0;
    }
    if (stop_requested && script.stop != StopMode::ignore) return 0;
    const auto next = std::min({info_pending ? info_due : safety_net, safety_net, pickups.next()});
    if (const auto code = exit_code_after(pause->wait(until(next)))) return *code;
  }
  return 0;
}

}  // namespace vesk_double
