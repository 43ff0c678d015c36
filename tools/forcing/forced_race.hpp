// The soak's forced race on one copy of the check. It watches the copy's
// children, learning of them from the kernel's process events where they are
// delivered (process_events.hpp) and from /proc otherwise (process_tree.hpp),
// tells the target's commands apart by the arguments the check gave them
// (target_role.hpp), stops the listener's whole process tree
// (stopped_tree.hpp) when the copy's send starts (with events, at the fork of
// the copy's next child, lifted at once when its exec shows it is not the
// send), and resumes it at a chosen offset from the hook-check's own look at
// its mailbox, a negative one before the hook-check's start. The look is the
// first open under the copy's NRV_HOME by a process of the hook-check, where
// the soak may see opens (mailbox_looks.hpp): a target behind env, an
// interpreter or a wrapper starts the program that looks later than its
// first exec, by a delay that grows with the load. Where opens cannot be
// seen, the offset counts from the hook-check's start, and the record's
// offset_origin says which. A hook-check that never opens anything there is
// held until it exits, or until the bound. A stopped listener cannot take
// the message the send leaves, so the hook-check finds it pending, and near
// the right offset both consumers look at it at once.
//
// The watching threads run above the copies where permitted
// (watcher_priority.hpp), so that a busy machine does not make them late.
//
// Fair to a correct target: the stop lies between the send's start and the
// resume, lasts at most kLongestStop (the watch resumes it kOwnBoundLead
// before, and the stop guard, at a real-time priority where permitted,
// resumes what a starved watch did not), and ends at once when the hook-check
// exits or the stop command starts, whichever comes first. The check's own
// settle delay, stop command and exit wait are never touched. The listener is
// resumed on every path: at the offset, at the bound, when the copy ends,
// when the soak is interrupted, when the watch fails, and when this object is
// destroyed, whatever the reason.
//
// Honest: the record says the run was forced only when the whole tree was
// seen stopped and still was at the resume; otherwise it says why not. After
// the resume the watch goes on until the stop command starts, so that a
// listener that leaves on its own once resumed is named in the record.
//
// The invariant: every SIGSTOP the soak sends to a target process is
// matched by a SIGCONT, or by the process's end, on every path.
//   - A stop of the listener's tree by the watch (StoppedTree) is undone by
//     lift(), the one named resume, called at the offset, at the bound, when
//     the hook-check exits or the stop command starts, when the copy ends,
//     when the soak is interrupted, and when the watch fails. A stop that
//     does not take resumes what it held before it returns.
//   - A stop the events' reader makes at the copy's fork (the listener
//     alone) is either taken into the watch's tree, and undone with it, or
//     lifted by lift_reader_stop() as soon as the watch sees it cannot take
//     it, and in any case when the watch leaves the send's phase: whether
//     events were lost (their batch is still read), the following ended,
//     the stop failed, or the copy ended.
//   - A StopGuard is told of every process before it is stopped and
//     released once it is resumed, so that a soak killed outright leaves
//     nothing stopped.
// The record's ledger lists every stop and every resume, in order.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "forced_race_record.hpp"
#include "mailbox_looks.hpp"
#include "process_events.hpp"
#include "process/fd.hpp"
#include "stop_guard.hpp"
#include "target_role.hpp"
#include "wake_event.hpp"

namespace shr::tools {

class StoppedTree;

// The phases of one forced race, in order; a race may end in any of them,
// and always goes to `released`, with nothing left stopped.
enum class RacePhase {
  awaiting_listener,  // no child of the copy has shown the listener's arguments yet
  awaiting_send,      // the listener is known; the reader may stop it at the copy's next fork
  held,               // the listener's whole tree holds still for the send
  resumed,            // the tree was lifted; watching for the listener's own exit
  released,           // the watch is over
};

// The watch's own bound on a stop is kLongestStop less this: the guard
// resumes what it has seen stopped for kLongestStop less two ticks, and must
// find nothing to do while the watch keeps its time.
inline constexpr auto kOwnBoundLead = 6 * kGuardTick;
// The check's pause between the send's exit and the hook-check's start: a
// negative offset is counted from the send's exit plus this pause.
inline constexpr auto kSendPause = std::chrono::milliseconds(50);

struct ForcedRaceAids {
  // Told of every process stopped, when not null.
  StopGuard* guard = nullptr;
  // Where the copy's children are learnt of, when not null; else /proc is
  // read every fraction of a millisecond while the race is near.
  ProcessEvents* events = nullptr;
  // Where the hook-check's own look at its mailbox is seen, when not null:
  // offsets then count from that look (the record's offset_origin says
  // so); else from the hook-check's start.
  MailboxLooks* looks = nullptr;
  // kLongestStop but in tests whose subject is not the bound, where a busy
  // machine must not make it run out first.
  std::chrono::milliseconds longest_stop = kLongestStop;
};

class ForcedRace {
 public:
  // Starts watching the copy `copy`, a child of this process that has not
  // been reaped, started at `copy_start`. Throws shr::process::ProcessError
  // when it cannot be watched.
  ForcedRace(pid_t copy, std::chrono::steady_clock::time_point copy_start, double offset_ms,
             const ForcedRaceAids& aids = {});
  ForcedRace(const ForcedRace&) = delete;
  ForcedRace& operator=(const ForcedRace&) = delete;
  // Resumes a listener still stopped and stops watching.
  ~ForcedRace();

  // The soak was interrupted: the listener is resumed now, before the copy
  // is told, and stays running. Safe from any thread.
  void interrupt() noexcept;
  // The copy has ended: stops watching, resumes a listener still stopped,
  // and says what was done. Call once.
  ForcedRaceRecord finish();

  // Whether the listener's tree is held for the send now: from the moment
  // the send is known and the whole tree holds still until the resume.
  // A stop at a fork whose child has not shown what it is yet is not. Safe
  // from any thread.
  bool holds_for_send() const noexcept { return phase_.load() == RacePhase::held; }
  // Where the race is now. Safe from any thread.
  RacePhase phase() const noexcept { return phase_.load(); }

 private:
  struct Seen {
    pid_t pid;
    TargetProcess process;
    std::chrono::steady_clock::time_point at;  // when it was started, or first seen
  };

  // The copy's child that the listener's tree was stopped for at its fork,
  // until its exec shows whether it is the send.
  struct PresumedSend {
    pid_t pid = 0;
    shr::process::Fd pidfd;
    bool execed = false;
    bool shown = false;   // its exec's arguments were read: it is known not to be the send
    bool exited = false;  // as the events tell, after any exec of it
  };
  using ChangeHandler = std::function<void(const ProcessEvents::Change&)>;

  void watch() noexcept;
  void watch_steps(std::optional<StoppedTree>& tree);
  bool await_send(shr::process::Fd& send, std::optional<StoppedTree>& tree);
  std::optional<std::string> stop_at_fork(const ProcessEvents::Change& fork, std::optional<StoppedTree>& tree,
                                          PresumedSend& presumed);
  void drop_presumed(std::optional<StoppedTree>& tree, PresumedSend& presumed);
  std::optional<std::string> stop_tree(std::optional<StoppedTree>& tree, std::chrono::steady_clock::time_point since);
  void lift(StoppedTree& tree);
  void lift_reader_stop();
  void note(LedgerEntry::Action action, const char* whom, int processes, std::chrono::steady_clock::time_point at);
  void end_following();
  void stop_at_next_fork();
  void settle_stops_at_fork(const std::optional<StoppedTree>& tree) noexcept;
  std::uint64_t guard_id() const;
  void hold_until_resume(StoppedTree& tree, shr::process::Fd& send, std::chrono::steady_clock::time_point bound);
  void look_for_the_hook_check();
  void resume(StoppedTree& tree, const std::string& because);
  void watch_after_resume();
  std::vector<Seen> newly_seen(const ChangeHandler& on_change = nullptr);
  std::vector<Seen> seen_among(const std::vector<pid_t>& children, std::chrono::steady_clock::time_point at);
  std::vector<Seen> told_by_events(const ChangeHandler& on_change);
  std::optional<Seen> seen_as(pid_t pid, const std::optional<std::vector<std::string>>& command_line,
                              std::chrono::steady_clock::time_point at);
  std::chrono::steady_clock::duration every(std::chrono::steady_clock::duration reading_proc) const;
  shr::process::Fd verified_pidfd(pid_t pid) const;
  void wait_until(std::chrono::steady_clock::time_point until, const shr::process::Fd* a,
                  const shr::process::Fd* b) const;
  std::optional<std::string> release_cause() const;
  double ms_at(std::chrono::steady_clock::time_point time) const;
  std::chrono::milliseconds own_bound() const;
  void note_news(const ProcessEvents::News& news);
  void stop_watching(int cause) noexcept;

  const pid_t copy_;
  const std::chrono::steady_clock::time_point copy_start_;
  const double offset_ms_;
  StopGuard* const guard_;
  MailboxLooks* const looks_;
  const std::chrono::milliseconds longest_stop_;
  const shr::process::Fd copy_pidfd_;
  const WakeEvent wake_;
  std::optional<ProcessEvents::Following> following_;
  std::optional<MailboxLooks::Watching> looking_;  // from the send's exit to the resume
  bool caught_up_ = false;  // /proc was read once since the following began
  bool catching_up_ = false;  // events were lost and the reader has not caught up
  int reader_stops_ = 0;    // the stops the events' reader made at a fork, as last counted
  int stops_noted_ = 0;     // of those, the ones whose fork the watch read
  bool guard_told_ = false; // of the listener, which the reader may stop
  std::atomic<RacePhase> phase_ = RacePhase::awaiting_listener;
  // The copy's children seen to run the target's commands, each by its pid
  // and start time: a pid freed and given to a later child names another.
  std::map<pid_t, std::optional<unsigned long long>> known_;
  pid_t listener_ = 0;
  shr::process::Fd listener_pidfd_;
  std::string session_;
  std::chrono::steady_clock::time_point send_due_;
  std::chrono::steady_clock::time_point stopped_at_;
  std::chrono::steady_clock::time_point stop_bound_;
  std::atomic<int> release_ = 0;
  std::mutex joining_;  // the interruption and the copy's end may come at once
  ForcedRaceRecord record_;
  std::jthread thread_;  // last: it starts once everything else is set
};

}  // namespace shr::tools
