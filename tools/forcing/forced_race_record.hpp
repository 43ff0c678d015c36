// What the soak did to the processes of one run chosen for forcing
// (forced_race.hpp), kept with the run: for its record if it fails, for
// learning where to aim the next ones, and for replaying it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace shr::tools {

// The resume's cause when it came at the offset chosen for the run.
inline constexpr const char* kAtOffset = "the chosen offset";
// What a resume's offset counts from.
inline constexpr const char* kFromLook = "the hook-check's first look under NRV_HOME";
inline constexpr const char* kFromExec = "the hook-check's start";

// One SIGSTOP or SIGCONT the soak sent in a forced run.
struct LedgerEntry {
  double at_ms = 0;  // since the copy started
  enum class Action { stop, resume } action = Action::stop;
  // Whom: "the listener, at the copy's fork" (the events' reader's stop),
  // "the listener's tree" (the watch's), with how many processes.
  std::string whom;
  int processes = 1;
};

// What the soak did to one copy. Times are in ms since the copy started.
struct ForcedRaceRecord {
  double chosen_offset_ms = 0;
  // When the listener's whole tree was seen stopped.
  std::optional<double> stopped_at_ms;
  int stopped_processes = 0;
  // When the send was seen to exit while the listener was held.
  std::optional<double> send_exited_at_ms;
  std::optional<double> hook_check_started_at_ms;  // when it was first seen
  // When a process of the hook-check first opened anything under the copy's
  // NRV_HOME (mailbox_looks.hpp): its own program's look at the mailbox,
  // after whatever wrapper, interpreter or env ran first.
  std::optional<double> hook_check_looked_at_ms;
  // What the resume's offset counts from: kFromLook where the soak could see
  // the hook-check's look and saw it, else kFromExec.
  std::string offset_origin;
  std::optional<double> resumed_at_ms;
  // When the watch aimed to resume the listener, once the offset's origin
  // was seen: the resume follows as soon as the watch runs, later by as
  // long as the machine kept it waiting.
  std::optional<double> resume_aimed_at_ms;
  // Why the listener was resumed when it was: "the chosen offset", "the
  // hook-check started" (before the time a negative offset aimed at), "the
  // hook-check exited", "the stop command started", "the 940 ms bound ran out",
  // "the copy ended", "the soak was interrupted", "the soak's watch failed:
  // <what>".
  std::string resumed_because;
  // Set when the run was not forced, with why; such a run is counted apart
  // from the forced ones:
  //   "no child of the copy carried the listener's arguments"
  //   "the send was over before it was seen"
  //   "the copy ended before its send was seen"
  //   "the kernel lost process events while the run was watched", in
  //   place of any of the three above when it happened in the run; else
  //   any of them may end in "; the kernel's process events reached the
  //   soak 10 ms or more late" when they did
  //   "the stop was refused: <what>", "the listener had ended",
  //   "the listener's processes did not all stop within the bound"
  //   "the stop did not hold: a stopped process ran before its resume[,
  //   which came after the 1 s bound (the watch was late)]"
  //   "the soak was interrupted", "the soak could not watch the copy: <what>",
  //   "the soak's watch failed: <what>"
  std::string not_stopped_because;
  // When the listener exited on its own after its resume, before the stop
  // command started.
  std::optional<double> listener_exited_at_ms;
  // The kernel lost process events while the run was watched: the watch
  // read /proc until it had caught up, and may have seen a command late.
  bool events_lost = false;
  // How late, at most, the soak read an event the kernel stamped while the
  // run was watched, in ms: the lag of its reader behind the kernel.
  double events_late_ms = 0;
  // Every stop the soak made in this run and every resume that undid one,
  // in order: what the invariant of forced_race.hpp is checked against.
  std::vector<LedgerEntry> ledger;

  // Whether the listener's tree was held stopped from the send's start to
  // the resume: only such runs count as forced.
  bool forced() const { return stopped_at_ms && resumed_at_ms && not_stopped_because.empty(); }
  // The resume's time minus its origin (the hook-check's look, or else its
  // start), when both happened.
  std::optional<double> offset_ms() const;
};

// A record of a run aimed at `offset_ms`, before anything was done to it.
ForcedRaceRecord aimed_at(double offset_ms);

// One line for a kept failure and the summary:
//   "listener stopped at 516 ms (send started), resumed 3.2 ms after the hook-check started"
//   "listener stopped at 516 ms (send started), resumed 1.5 ms before the hook-check started"
//   "listener stopped at 516 ms (send started), resumed 0.4 ms after the hook-check started (the hook-check exited)"
//   "listener stopped at 516 ms (send started), resumed at 1516 ms (the 940 ms bound ran out); the hook-check was not seen"
//   "listener not stopped: the send was over before it was seen"
// A tree of more than one process says so ("listener's 2 processes stopped
// at ..."), and a listener that left on its own after its resume is named:
//   "...; then the listener exited on its own 0.4 ms after its resume, before the stop command was seen"
std::string describe(const ForcedRaceRecord& record);

// Where a resume lay: "resumed 3.2 ms after the hook-check started", or
// "resumed 1.5 ms before the hook-check started"; counted from the look
// (`from_look`), "... after the hook-check looked at its mailbox".
std::string resumed_at_offset(double offset_ms, bool from_look = false);

// The record as the members of a kept run's "soak" object: stopped_at_ms,
// stopped_processes, send_exited_at_ms, hook_check_started_at_ms,
// hook_check_looked_at_ms, offset_origin, resumed_at_ms, resume_aimed_at_ms,
// resumed_because, offset_ms, not_stopped_because, listener_exited_at_ms,
// chosen_offset_ms, events_lost, events_late_ms and ledger (a list of {"at_ms", "action":
// "stop" or "resume", "whom", "processes"}); absent times are null.
nlohmann::json record_json(const ForcedRaceRecord& record);

}  // namespace shr::tools
