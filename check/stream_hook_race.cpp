// stream_hook_race: proves that vesk delivers a message sent to a session
// while its streaming listener runs, with the hook-check consulted shortly
// afterwards, exactly once across the two paths; never on both, never on
// neither.
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/kept_text.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"
#include "common/timeline.hpp"
#include "common/unique_name.hpp"
#include "process/strays.hpp"
#include "runner/failure.hpp"
#include "runner/runner.hpp"
#include "toolkit/hook_check.hpp"
#include "toolkit/isolated_home.hpp"
#include "toolkit/listener.hpp"
#include "toolkit/race_scenario.hpp"
#include "toolkit/stream_buffer.hpp"
#include "toolkit/target_launcher.hpp"
#include "toolkit/target_step.hpp"
#include "readme_path.hpp"
#include "step_limits.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using shr::check::readme_path;
using shr::check::step_limit;
using shr::common::Timeline;
using shr::runner::Failure;
using shr::runner::expect_eq;
using shr::runner::fail;
using shr::runner::or_fail;
using shr::toolkit::HookCheckOutcome;
using shr::toolkit::Listener;
using shr::toolkit::describe_limit;
using shr::toolkit::describe_status;

constexpr std::string_view kSessionPrefix = "stream_hook_race";
constexpr std::string_view kTokenTextPrefix = "RACE_TOKEN_";
constexpr std::string_view kTokenNamePrefix = "body";
using shr::toolkit::kSendPause;
using shr::toolkit::kSettleDelay;
constexpr auto kDeliveryWindow = 2s;
constexpr auto kDeliveryPollInterval = 100ms;
constexpr auto kExitWindow = 12s;
constexpr auto kExitPollInterval = 200ms;
constexpr std::size_t kExpectedTotal = 1;

// How much of the listener's standard error a failure shows as context, and
// how long a failure waits for its reader to reach the end of the pipe.
constexpr std::size_t kStderrTailBytes = 4096;
constexpr auto kStderrTailWait = 5s;
// How much of a session id or a listener line the timeline shows.
constexpr std::size_t kTimelineTextBytes = 48;
// The most an info.json may hold: a session id is a few dozen bytes, and a
// file the size of a disk must not be read into memory.
constexpr std::size_t kInfoMaxBytes = 1024 * 1024;
// After info.json was found missing, how long the listener keeps running
// while the check looks whether the file comes late, and how often it looks:
// a slow target and a missing file call for different fixes.
constexpr auto kLateInfoWatch = 2s;
constexpr auto kLateInfoLook = 5ms;
// Where /proc shows nothing of this process, what the target left cannot be
// found, nor ended: a run that may leave a process behind has not passed.
constexpr std::string_view kUnseenStrays =
    "cannot see the processes the target started (no usable /proc): some may still run";

// What the run has learnt so far, for the context of a failure.
struct RunStory {
  RunStory(Timeline t, std::filesystem::path info) : timeline(std::move(t)), info_path(std::move(info)) {}

  Timeline timeline;
  std::filesystem::path info_path;
  // When info.json was looked for; set once it was found absent.
  std::optional<Clock::time_point> info_absent_at;
  std::string token;                    // empty until made
  std::optional<Clock::time_point> send_exited;
  std::optional<Clock::time_point> hook_delivered;  // when a hook-check that printed the token exited
  bool stream_noted = false;
  bool listener_end_noted = false;
  bool unseen_noted = false;
};

long long ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The text's opening, and its length when it goes on: `text` may itself be
// the opening of a longer line, `bytes` long in all.
std::string shortened(std::string_view text, std::uint64_t bytes) {
  if (bytes <= kTimelineTextBytes) return shr::common::quoted(text);
  return shr::common::quoted(text.substr(0, kTimelineTextBytes)) + "... (" + std::to_string(bytes) + " bytes)";
}

std::string shortened(std::string_view text) { return shortened(text, text.size()); }

// Only white space may follow the JSON value. The parser takes a NUL byte for
// the end of its input and would accept whatever follows one; a NUL is never
// valid in JSON text, so it is refused wherever it stands.
nlohmann::json parse_exactly(const std::string& text) {
  if (const auto nul = text.find('\0'); nul != std::string::npos) {
    throw std::runtime_error("syntax error at byte " + std::to_string(nul + 1) +
                             ": a NUL byte is not JSON text");
  }
  return nlohmann::json::parse(text);
}

std::string read_text_file(const std::filesystem::path& path) {
  std::string bytes = shr::common::read_regular_file(path, kInfoMaxBytes);
  if (!shr::common::is_valid_utf8(bytes)) {
    throw std::runtime_error(path.string() + ": " + std::to_string(bytes.size()) +
                             " bytes, not valid UTF-8");
  }
  return bytes;
}

bool is_absence(const std::exception& error) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  return system != nullptr && system->code() == std::errc::no_such_file_or_directory;
}

std::optional<std::chrono::system_clock::time_point> modified_at(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const auto since_epoch = std::chrono::seconds(info.st_mtim.tv_sec) +
                           std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

std::string read_session_id(RunStory& story) {
  const auto looked = Clock::now();
  const std::string info_text = or_fail("info.json missing", [&] {
    try {
      return read_text_file(story.info_path);
    } catch (const std::exception& error) {
      if (is_absence(error)) story.info_absent_at = looked;
      throw;
    }
  });
  if (const auto written = modified_at(story.info_path)) {
    story.timeline.note_wall("info.json written (its modification time)", *written);
  }
  const nlohmann::json info = or_fail("info.json parse", [&] { return parse_exactly(info_text); });
  if (!info.is_object()) fail("session_id field missing");
  const auto member = info.find("session_id");
  if (member == info.end() || !member->is_string()) fail("session_id field missing");
  std::string session_id = member->get<std::string>();
  story.timeline.note("info.json read: session id " + shortened(session_id));
  return session_id;
}

void send_token(const std::filesystem::path& home, const std::string& session_name,
                RunStory& story) {
  const shr::toolkit::StepCommand command{
      .args = {std::string(shr::toolkit::kSendArgs[0]), session_name, std::string(shr::toolkit::kSendArgs[2])},
      .extra_env = {},
      .input = story.token + "\n"};
  const shr::toolkit::StepTexts texts{.step = "send command",
                                      .spawn_failed = "spawn send failed",
                                      .stdin_missing = "deliver stdin missing",
                                      .write_failed = "write to deliver stdin failed",
                                      .wait_failed = "wait send failed"};
  story.timeline.note("send started");
  const auto send = *shr::toolkit::run_target_step(home, command, texts, step_limit());
  story.send_exited = send.exited;
  story.timeline.note("send exited: " + describe_status(send.status), send.exited);
  expect_eq(send.status.code, 0, "send must exit 0; stderr: " + shr::common::plain_kept(send.err));
}

shr::toolkit::HookCheckRun hook_check(const std::filesystem::path& home, const std::string& session_id,
                                      RunStory& story) {
  story.timeline.note("hook-check started");
  shr::toolkit::HookCheckRun run = shr::toolkit::probe_hook_check(home, session_id, story.token, step_limit());
  const HookCheckOutcome& hook = run.outcome;
  const bool delivered = run.token_count > 0;
  if (delivered) story.hook_delivered = Clock::now();
  story.timeline.note(std::string(run.status.signalled ? "hook-check " : "hook-check exited: ") +
                      describe_status(run.status) + ", printed " + std::to_string(run.printed_bytes) +
                      " bytes, " + (delivered ? "the token among them" : "without the token"));
  expect_eq(hook.exit_code, 0, "hook-check must always exit 0");
  return run;
}

// Looks for the token until it shows on either path or the window ends; only
// the verdict counts, so running out of time is no failure here.
void poll_for_delivery(const shr::toolkit::StreamBuffer& buffer, const shr::toolkit::HookCheckRun& hook) {
  const auto deadline = Clock::now() + kDeliveryWindow;
  while (Clock::now() < deadline) {
    if (shr::toolkit::stream_snapshot(buffer).token_count > 0) return;
    if (hook.token_count > 0) return;
    std::this_thread::sleep_for(kDeliveryPollInterval);
  }
}

// The stop command's outcome is ignored, but for a failure to read its output
// (and a bound that runs out, which names the step).
void run_stop(const std::filesystem::path& home, const std::string& session_name, RunStory& story) {
  const shr::toolkit::StepCommand command{
      .args = {std::string(shr::toolkit::kStopArgs[0]), session_name}, .extra_env = {}, .input = {}};
  const shr::toolkit::StepTexts texts{.step = "stop command",
                                      .spawn_failed = {},
                                      .stdin_missing = {},
                                      .write_failed = {},
                                      .wait_failed = {}};
  story.timeline.note("stop command started");
  const auto stop = shr::toolkit::run_target_step(home, command, texts, step_limit());
  story.timeline.note(stop ? "stop command exited: " + describe_status(stop->status)
                           : std::string("stop command could not be started or waited for"));
}

void wait_for_exit(Listener& listener) {
  const auto deadline = Clock::now() + kExitWindow;
  while (Clock::now() < deadline) {
    if (listener.exited()) return;
    std::this_thread::sleep_for(kExitPollInterval);
  }
}

// The listener's end, placed when it ended rather than when it was reaped.
void note_listener_end(Listener& listener, RunStory& story, bool killed) {
  story.listener_end_noted = true;
  const auto status = listener.status();
  if (!status) {
    story.timeline.note("listener killed; it did not exit within " + describe_limit(step_limit()));
  } else {
    story.timeline.note(std::string(killed ? "listener killed: " : "listener exited: ") +
                            describe_status(*status),
                        listener.exited_at().value_or(Clock::now()));
  }
}

// Ends what the target started and left behind. One that still held the
// listener's output would keep the stream open without end: it is killed,
// and the stream ends with what was written to it. False when this process
// cannot see what the target left (process/strays.hpp).
bool end_strays(shr::process::StrayReaper& strays, const Listener& listener, RunStory& story) {
  const auto found = Clock::now();
  const auto sweep = strays.end_strays(listener.output_pipes(), found + step_limit());
  if (sweep.held_watched) {
    story.timeline.note("a process the listener started still held its output: killed", found);
  }
  if (sweep.unseen && !std::exchange(story.unseen_noted, true)) story.timeline.note(std::string(kUnseenStrays), found);
  return !sweep.unseen;
}

// Terminates the listener unless it has exited, and waits for it; the wait
// after the kill is bounded, once.
void terminate_and_reap(Listener& listener, RunStory& story) {
  const bool exited_by_itself = listener.exited();
  if (listener.kill_and_reap()) {
    note_listener_end(listener, story, !exited_by_itself);
    return;
  }
  note_listener_end(listener, story, true);
  fail("listener did not exit within " + describe_limit(step_limit()) + " of being killed");
}

std::string delivered_on(std::size_t stream_count, std::size_t hook_count) {
  if (stream_count > 0 && hook_count > 0) return "both";
  if (stream_count > 0) return "stream";
  if (hook_count > 0) return "hook-check";
  return "neither";
}

// Each output whole in quoted form, or its opening and its end with the
// bytes left out between them named (common/kept_text.hpp).
std::string verdict_message(std::size_t stream_count, std::size_t hook_count,
                            const shr::common::KeptText& stream_text, const shr::common::KeptText& hook_text) {
  return "exactly-once invariant violated: stream_count=" + std::to_string(stream_count) +
         " hook_count=" + std::to_string(hook_count) + " (expected total=1)\nstream stdout: " +
         shr::common::quoted_kept(stream_text) + "\nhook stdout: " + shr::common::quoted_kept(hook_text);
}

// Adds to the timeline what the stream buffer knows: each of the first lines
// that hold the token and when it arrived, how many more there were, and
// when the output ended. Returns when the token first arrived on the stream.
std::optional<Clock::time_point> note_stream(const shr::toolkit::StreamBuffer::Snapshot& stream,
                                             RunStory& story) {
  std::optional<Clock::time_point> first;
  if (std::exchange(story.stream_noted, true)) return first;
  for (const auto& line : stream.token_lines) {
    story.timeline.note("listener line with the token arrived: " + shortened(line.opening, line.bytes),
                        line.arrived);
    if (!first) first = line.arrived;
  }
  if (stream.lines_with_token > stream.token_lines.size()) {
    story.timeline.note("and " + std::to_string(stream.lines_with_token - stream.token_lines.size()) +
                            " more listener lines with the token",
                        stream.token_lines.back().arrived);
  }
  if (stream.ended) story.timeline.note("listener output ended", *stream.ended);
  return first;
}

void record_delivery_latency(const RunStory& story, std::optional<Clock::time_point> on_stream) {
  std::optional<Clock::time_point> first = on_stream;
  if (story.hook_delivered && (!first || *story.hook_delivered < *first)) first = story.hook_delivered;
  if (!first || !story.send_exited) return;
  shr::runner::record_property("ms_delivery_latency", ms_between(*story.send_exited, *first));
}

void record_phase(std::string_view phase, Clock::time_point start) {
  shr::runner::record_property(std::string("ms_") + std::string(phase), ms_between(start, Clock::now()));
}

void race(const std::filesystem::path& home, const std::string& session_name, const std::string& token,
          Listener& listener, shr::process::StrayReaper& strays, RunStory& story) {
  std::this_thread::sleep_for(kSettleDelay);
  const std::string session_id = read_session_id(story);
  record_phase("session_id", listener.started());

  story.token = token;
  auto phase_start = Clock::now();
  send_token(home, session_name, story);
  record_phase("send", phase_start);
  std::this_thread::sleep_for(kSendPause);

  phase_start = Clock::now();
  const shr::toolkit::HookCheckRun hook = hook_check(home, session_id, story);
  record_phase("hook_check", phase_start);

  phase_start = Clock::now();
  poll_for_delivery(*listener.buffer(), hook);
  record_phase("delivery_poll", phase_start);

  phase_start = Clock::now();
  run_stop(home, session_name, story);
  wait_for_exit(listener);
  terminate_and_reap(listener, story);
  if (!end_strays(strays, listener, story)) fail(std::string(kUnseenStrays));
  if (!listener.join_output()) {
    fail("stream collector did not end within " + describe_limit(step_limit()) +
         " of the listener's exit, after every process the listener started had been ended");
  }
  record_phase("shutdown", phase_start);

  // The buffer and the hook-check's capture counted the token in every byte
  // as it was read; they keep only the ends of a long output.
  const auto stream = shr::runner::or_fail_generic([&] { return listener.buffer()->snapshot(); });
  const auto first_on_stream = note_stream(stream, story);
  record_delivery_latency(story, first_on_stream);
  const std::size_t stream_count = stream.token_count;
  const std::size_t hook_count = hook.token_count;
  const std::size_t total = stream_count + hook_count;
  shr::runner::record_property("delivered_on", delivered_on(stream_count, hook_count));
  shr::runner::record_property("stream_count", static_cast<long long>(stream_count));
  shr::runner::record_property("hook_count", static_cast<long long>(hook_count));
  if (total != kExpectedTotal) {
    expect_eq(total, kExpectedTotal,
              verdict_message(stream_count, hook_count, stream.text, hook.outcome.stdout));
  }
}

// A listener that writes info.json too late is a slow target, not one that
// never writes it: while it still runs, look a little longer, and say which.
std::string late_info_note(Listener& listener, RunStory& story, Clock::time_point absent_at) {
  const auto give_up = Clock::now() + kLateInfoWatch;
  for (;;) {
    std::error_code ignored;
    if (std::filesystem::symlink_status(story.info_path, ignored).type() !=
        std::filesystem::file_type::not_found) {
      const auto seen = Clock::now();
      return "info.json appeared " + std::to_string(ms_between(absent_at, seen)) +
             " ms after the deadline (at " + std::to_string(story.timeline.ms_at(seen)) + " ms)\n";
    }
    if (listener.exited()) {
      return "info.json never appeared: the listener exited without writing it\n";
    }
    if (Clock::now() >= give_up) {
      return "info.json never appeared, though the listener ran " +
             std::to_string(ms_between(absent_at, Clock::now())) + " ms past the deadline\n";
    }
    std::this_thread::sleep_for(kLateInfoLook);
  }
}

// The failure message first, byte for byte; then what the listener wrote to
// its standard error and the run's timeline.
Failure with_context(const Failure& failure, Listener& listener, shr::process::StrayReaper& strays,
                     RunStory& story) {
  std::string late_info;
  if (story.info_absent_at) late_info = late_info_note(listener, story, *story.info_absent_at);
  if (!story.listener_end_noted) {
    const bool exited_by_itself = listener.exited();
    listener.kill_and_reap();
    note_listener_end(listener, story, !exited_by_itself);
  }
  end_strays(strays, listener, story);
  std::string context;
  const std::string tail = listener.stderr_tail(kStderrTailWait);
  if (!tail.empty()) {
    context += "\n---- listener stderr (last " + std::to_string(kStderrTailBytes) +
               " bytes at most) ----\n" + shr::common::decode_utf8_lossy(tail);
    if (!tail.ends_with('\n')) context += '\n';
  } else {
    context += '\n';
  }
  context += late_info;
  try {
    note_stream(listener.buffer()->snapshot(), story);
  } catch (const std::exception&) {  // a poisoned buffer: the lines are lost to the timeline
  }
  std::string timeline = story.timeline.render();
  shr::runner::record_property("timeline", timeline);
  if (timeline.ends_with('\n')) timeline.pop_back();  // the report ends the message's line
  return Failure(failure.message() + context + "timeline (ms since the listener started):\n" + timeline,
                 failure.where());
}

}  // namespace

constexpr unsigned kCheckLine = __LINE__ + 1;
void stream_and_hook_check_deliver_exactly_once() {
  const shr::toolkit::IsolatedHome home = shr::toolkit::setup_home();
  const std::string session_name = shr::common::unique_name(kSessionPrefix);
  // Whatever the target starts comes back to this process, and is ended with
  // the run (process/strays.hpp).
  const auto strays = shr::runner::or_fail_generic([] { return std::make_unique<shr::process::StrayReaper>(); });

  std::vector<std::string_view> listen_args(std::begin(shr::toolkit::kListenerArgs), std::end(shr::toolkit::kListenerArgs));
  listen_args[1] = session_name;
  // Made before the listener starts, so that the stream buffer counts it in
  // every byte the listener prints; no output can hold it before the send.
  const std::string token = std::string(kTokenTextPrefix) + shr::common::unique_name(kTokenNamePrefix);
  Listener listener(home.path(), listen_args, token, kStderrTailBytes, step_limit());
  RunStory story{Timeline(listener.started(), listener.started_wall()),
                 home.path() / shr::toolkit::kMailboxDirectory / "tolvery" / session_name / "info.json"};
  story.timeline.note("listener started", listener.started());

  try {
    race(home.path(), session_name, token, listener, *strays, story);
  } catch (const Failure& failure) {
    throw with_context(failure, listener, *strays, story);
  }
  shr::runner::record_property("timeline", story.timeline.render());
}

namespace {

constexpr shr::runner::CheckDescriptor kChecks[] = {{
    .name = "stream_and_hook_check_deliver_exactly_once",
    .source_file = "check/stream_hook_race.cpp",
    .start_line = kCheckLine,
    .start_column = 6,
    .end_line = kCheckLine,
    .end_column = 6 + 42,
    .ignored = false,
    .ignore_message = {},
    .should_fail = shr::runner::ShouldFail::no,
    .expected_message = {},
    .kind = shr::runner::CheckKind::integration,
    .run = stream_and_hook_check_deliver_exactly_once,
}};

}  // namespace

shr::runner::ProgramHelp program_help() {
  const auto ms = [](auto duration) { return std::to_string(duration.count()) + " ms"; };
  return shr::runner::ProgramHelp{
      .about = {"stream_hook_race proves that vesk delivers a message sent to a session while its "
                "streaming listener runs, with the hook-check consulted shortly afterwards, "
                "exactly once across the two paths: on the listener's standard output or on the "
                "hook-check's, never on both and never on neither. It starts the listener in an "
                "isolated home (a fresh temporary directory), gives it " + ms(kSettleDelay) +
                    " to publish its session id, sends one run-unique token, runs the hook-check "
                    + ms(kSendPause) +
                    " after the send, stops the listener and counts the token in both outputs. "
                    "It prints nothing of its own when all is well; a failure names the broken "
                    "expectation, where it was raised, and both outputs.",
                "The vesk it checks, fixed when it was built: " +
                    shr::toolkit::target_path().string(),
                "Each step whose length the target decides (the send, the hook-check, the stop command) is "
                "bounded by " + std::to_string(step_limit().count()) + " s."},
      .readme = readme_path()};
}

int main(int argc, char** argv) {
  return shr::runner::run_checks(kChecks, program_help(), argc, argv);
}
