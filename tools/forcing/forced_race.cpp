#include "forced_race.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "process/process_stat.hpp"
#include "process/system_error.hpp"
#include "process_tree.hpp"
#include "stop_guard.hpp"
#include "stopped_tree.hpp"
#include "watcher_priority.hpp"

namespace shr::tools {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// "1 s", or "250 ms" for a bound that is not whole seconds.
std::string bound_text(std::chrono::milliseconds bound) {
  if (bound % 1s == 0ms) return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) + " s";
  return std::to_string(bound.count()) + " ms";
}

// How often the copy's children are read: seldom until the listener is
// found and until the send is due (nothing the watch acts on comes before
// the send), often while the send is due and while a
// stop is held, so that the send's and the hook-check's starts are seen
// within a fraction of a millisecond, and less often once the hook-check has
// been seen, while only the stop command's start is awaited. A quick send
// lives for a millisecond or two: read only every millisecond, it was often
// over before it was seen.
constexpr auto kFindListenerEvery = 5ms;
constexpr auto kAwaitSendEvery = 10ms;
constexpr auto kWhileSendDueEvery = 100us;
constexpr auto kWhileStoppedEvery = 250us;
constexpr auto kAwaitStopCommandEvery = 1ms;
// How long the events may take to tell what came before the listener's or
// the copy's end, once its pidfd shows it.
constexpr auto kEndToldWithin = 1s;
// With the kernel's events nothing needs reading but what they tell of.
constexpr auto kWithEventsEvery = 100ms;
// The check sends once its 500 ms settle after the listener's start are
// over; from this long after the listener was first seen the send is due.
// The listener is seen after its start, never before, so the send cannot
// come earlier than this after it was seen, but for the few milliseconds it
// took to be seen.
constexpr auto kSendDueAfterListener = 480ms;

constexpr int kInterrupted = 1;
constexpr int kFinished = 2;

constexpr const char* kNoListener = "no child of the copy carried the listener's arguments";
constexpr const char* kSendOver = "the send was over before it was seen";
constexpr const char* kCopyEndedFirst = "the copy ended before its send was seen";
constexpr const char* kStopStarted = "the stop command started";
constexpr const char* kStopDidNotHold = "the stop did not hold: a stopped process ran before its resume";
constexpr const char* kEventsLost = "the kernel lost process events while the run was watched";
// Added to the three reasons above when the events came late: the command
// was seen late, or not at all, perhaps for that, perhaps for the target.
constexpr const char* kEventsLate = "; the kernel's process events reached the soak 10 ms or more late";
// A reader this far behind tells of a send only once it is over: the
// reference vesk's lasts a fraction of a millisecond.
constexpr auto kLateEvents = 10ms;
// The ledger's names for the two kinds of stop.
constexpr const char* kReaderStop = "the listener, at the copy's fork";
constexpr const char* kTreeStop = "the listener's tree";

// Whether `pid` is the hook-check the copy started, or a descendant of it:
// its ancestor just below the copy carries the hook-check's arguments. A
// chain deeper than any wrapper makes is not followed. An opener gone
// before it could be looked at (a `cat` lives for a millisecond) is taken
// as the hook-check's: the look is asked for only while the listener's
// tree is held and the send is over, when nothing else of the copy's runs
// but what the send may have left behind.
bool runs_under_hook_check(pid_t copy, pid_t pid) {
  constexpr int kDeepestChain = 16;
  for (int depth = 0; depth < kDeepestChain && pid > 1; ++depth) {
    const auto parent = parent_of(pid);
    if (!parent) return depth == 0;
    if (*parent == copy) {
      const auto argv = command_line_of(pid);
      const auto process = argv ? target_role(*argv) : std::nullopt;
      return process && process->role == TargetRole::hook_check;
    }
    pid = *parent;
  }
  return false;
}

shr::process::Fd open_copy(pid_t copy) {
  shr::process::Fd fd = open_pidfd(copy);
  if (!fd.valid()) shr::process::throw_errno();
  return fd;
}

}  // namespace

ForcedRace::ForcedRace(pid_t copy, Clock::time_point copy_start, double offset_ms, const ForcedRaceAids& aids)
    : copy_(copy),
      copy_start_(copy_start),
      offset_ms_(offset_ms),
      guard_(aids.guard),
      looks_(aids.looks),
      longest_stop_(aids.longest_stop),
      copy_pidfd_(open_copy(copy)),
      following_(aids.events ? std::optional(aids.events->follow(copy)) : std::nullopt),
      record_(aimed_at(offset_ms)),
      thread_([this] { watch(); }) {}

ForcedRace::~ForcedRace() { stop_watching(kFinished); }

void ForcedRace::interrupt() noexcept { stop_watching(kInterrupted); }

ForcedRaceRecord ForcedRace::finish() {
  stop_watching(kFinished);
  return record_;
}

void ForcedRace::stop_watching(int cause) noexcept {
  int none = 0;
  release_.compare_exchange_strong(none, cause);
  wake_.signal();
  const std::lock_guard lock(joining_);
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> ForcedRace::release_cause() const {
  switch (release_.load()) {
    case kInterrupted: return "the soak was interrupted";
    case kFinished: return "the copy ended";
    default: return std::nullopt;
  }
}

// What the events tell of the run itself: whether some were lost, and how
// late they came.
void ForcedRace::note_news(const ProcessEvents::News& news) {
  record_.events_lost = record_.events_lost || news.lost;
  record_.events_late_ms =
      std::max(record_.events_late_ms, std::chrono::duration<double, std::milli>(news.late_by).count());
}

// A bound too short to leave the lead (a test's) is the watch's alone.
std::chrono::milliseconds ForcedRace::own_bound() const {
  return longest_stop_ > 2 * kOwnBoundLead ? longest_stop_ - kOwnBoundLead : longest_stop_;
}

double ForcedRace::ms_at(Clock::time_point time) const {
  return std::chrono::duration<double, std::milli>(time - copy_start_).count();
}

void ForcedRace::watch() noexcept {
  raise_watcher_priority();
  std::optional<StoppedTree> tree;
  try {
    watch_steps(tree);
  } catch (const std::exception& error) {
    settle_stops_at_fork(tree);
    const std::string cause = std::string("the soak's watch failed: ") + error.what();
    if (tree && !record_.resumed_at_ms) resume(*tree, cause);
    if (!record_.forced() && record_.not_stopped_because.empty()) record_.not_stopped_because = cause;
  }
  if (tree) lift(*tree);
  // A loss told after the watch last looked still touched the run.
  if (following_) note_news(following_->take());
  phase_ = RacePhase::released;
  // A command seen late, or not at all, for want of its events: the loss,
  // not the target, is why the run was not forced. Events that came late
  // may be why, and the reason says they did.
  const std::string& why = record_.not_stopped_because;
  if (why == kNoListener || why == kSendOver || why == kCopyEndedFirst) {
    if (record_.events_lost) {
      record_.not_stopped_because = kEventsLost;
    } else if (record_.events_late_ms >= std::chrono::duration<double, std::milli>(kLateEvents).count()) {
      record_.not_stopped_because += kEventsLate;
    }
  }
}

void ForcedRace::watch_steps(std::optional<StoppedTree>& tree) {
  shr::process::Fd send;
  const bool send_seen = await_send(send, tree);
  settle_stops_at_fork(tree);
  if (!send_seen) return;
  if (!tree) {
    if (const auto why = stop_tree(tree, Clock::now())) {
      record_.not_stopped_because = *why;
      return;
    }
    stopped_at_ = Clock::now();
  }
  record_.stopped_at_ms = ms_at(stopped_at_);
  record_.stopped_processes = static_cast<int>(tree->size());
  phase_ = RacePhase::held;
  hold_until_resume(*tree, send, stop_bound_);
  // Resumed at the stop command's start, the listener ran on only once it
  // was seen: whatever ends it now, it did not leave on its own.
  if (record_.resumed_because != kStopStarted) watch_after_resume();
}

// With the kernel's events, the listener is stopped as soon as the copy
// forks a child once the listener runs, by the events' reader as it reads
// the fork: the check's next command is the send, and a send seen only at
// its exec, or later, may be over already (the reference vesk's lives for a
// fraction of a millisecond). The stop is lifted again at once when that
// child turns out to be something else.
bool ForcedRace::await_send(shr::process::Fd& send, std::optional<StoppedTree>& tree) {
  PresumedSend presumed;
  std::optional<std::string> refused;
  const auto on_change = [&](const ProcessEvents::Change& change) {
    using Kind = ProcessEvents::Change::Kind;
    if (change.kind == Kind::exec && change.pid == presumed.pid) {
      presumed.execed = true;
      presumed.shown = change.command_line.has_value();
    }
    if (change.kind == Kind::exit && change.pid == presumed.pid) presumed.exited = true;
    if (change.kind != Kind::fork || !change.stopped_at) return;
    // Only the fork the reader stopped the listener at is taken: it was
    // armed for the send's; any other fork may be the hook-check's, which
    // a stop must not delay.
    note(LedgerEntry::Action::stop, kReaderStop, 1, *change.stopped_at);
    ++stops_noted_;
    if (!tree && !refused && listener_pidfd_.valid()) refused = stop_at_fork(change, tree, presumed);
    if (!tree) lift_reader_stop();
  };
  for (;;) {
    const int release = release_.load();
    if (release == kInterrupted) {
      record_.not_stopped_because = *release_cause();
      return false;
    }
    if (release == kFinished || has_ended(copy_pidfd_)) {
      record_.not_stopped_because =
          listener_pidfd_.valid() ? kCopyEndedFirst : kNoListener;
      return false;
    }
    for (const Seen& seen : newly_seen(on_change)) {
      const TargetRole role = seen.process.role;
      if (role == TargetRole::listener && !listener_pidfd_.valid()) {
        shr::process::Fd pidfd = verified_pidfd(seen.pid);
        if (!pidfd.valid()) continue;
        listener_ = seen.pid;
        listener_pidfd_ = std::move(pidfd);
        session_ = seen.process.session;
        send_due_ = Clock::now() + kSendDueAfterListener;
        phase_ = RacePhase::awaiting_send;
        stop_at_next_fork();
      } else if (role == TargetRole::send && listener_pidfd_.valid() && seen.process.session == session_) {
        // Stopped at its fork, while it was running: held since its start.
        if (tree && seen.pid == presumed.pid) {
          send = std::move(presumed.pidfd);
          return true;
        }
        drop_presumed(tree, presumed);
        // A send that has ended already has left its message, and the
        // listener may have taken it: a stop now would force nothing.
        send = verified_pidfd(seen.pid);
        if (send.valid() && !has_ended(send)) return true;
        record_.not_stopped_because = kSendOver;
        return false;
      } else if (role == TargetRole::hook_check || role == TargetRole::stop) {
        record_.not_stopped_because = listener_pidfd_.valid() ? kSendOver : kNoListener;
        return false;
      }
    }
    if (refused) {
      record_.not_stopped_because = *refused;
      return false;
    }
    // Not the send: its exec showed none, it exited without one, or the stop
    // reached its bound. Its exit is taken from the events, which tell of
    // its exec first, not from its pidfd, which may tell of it earlier. The
    // next fork is stopped at only when this child showed what else it is:
    // one gone before its arguments were read may have been the send, and
    // the next fork then the hook-check's, which a stop must not delay.
    if (tree && (presumed.execed || presumed.exited || Clock::now() >= stop_bound_)) {
      const bool something_else = presumed.shown;
      drop_presumed(tree, presumed);
      if (something_else) stop_at_next_fork();
    }
    const Clock::time_point now = Clock::now();
    const Clock::duration reading_proc = !listener_pidfd_.valid() ? Clock::duration(kFindListenerEvery)
                                         : now < send_due_        ? Clock::duration(kAwaitSendEvery)
                                                                  : Clock::duration(kWhileSendDueEvery);
    Clock::time_point next = now + every(reading_proc);
    if (tree) next = std::min(next, stop_bound_);
    wait_until(next, nullptr, nullptr);
  }
}

// Stops the listener's tree for the copy's child that `fork` tells of. The
// reader may have stopped the listener as it read the fork: when that held
// the whole tree (a listener without children), it was held from the
// child's start. Otherwise the stop counts only when the child still ran as
// it began, as at a send seen by its exec. Why not, when the stop was
// refused; nothing stays stopped then.
std::optional<std::string> ForcedRace::stop_at_fork(const ProcessEvents::Change& fork, std::optional<StoppedTree>& tree,
                                                    PresumedSend& presumed) {
  // The events name the copy's child; an exit of it that was lost could
  // have freed its pid, so the parent is checked as for any other pid.
  shr::process::Fd child = verified_pidfd(fork.pid);
  const bool running = child.valid() && !has_ended(child);
  if (auto why = stop_tree(tree, fork.stopped_at.value_or(Clock::now()))) return why;
  const bool held_since_fork = fork.stopped_at && tree->size() == 1;
  if (!held_since_fork && !running) {
    lift(*tree);
    tree.reset();
    return std::nullopt;
  }
  stopped_at_ = held_since_fork ? *fork.stopped_at : Clock::now();
  presumed = PresumedSend{.pid = fork.pid, .pidfd = std::move(child), .execed = false, .shown = false, .exited = false};
  return std::nullopt;
}

// Stops the listener's whole tree, bounded from `since`, when the stop began.
// Why not, when it did not take; nothing stays stopped then.
std::optional<std::string> ForcedRace::stop_tree(std::optional<StoppedTree>& tree, Clock::time_point since) {
  tree.emplace(listener_, duplicate(listener_pidfd_), guard_);
  stop_bound_ = since + own_bound();
  auto why = tree->stop(stop_bound_);
  if (why) {
    tree.reset();  // nothing of it stays stopped: stop() resumed what it held
    return why;
  }
  note(LedgerEntry::Action::stop, kTreeStop, static_cast<int>(tree->size()), Clock::now());
  return why;
}

// The one way a tree the watch held is resumed, whatever the path.
void ForcedRace::lift(StoppedTree& tree) {
  if (!tree.held()) return;
  const int processes = static_cast<int>(tree.size());
  const Clock::time_point at = Clock::now();
  tree.resume();
  note(LedgerEntry::Action::resume, kTreeStop, processes, at);
}

// The reader's stop at a fork that no tree of the watch holds: lifted. A
// SIGCONT to a process not stopped is discarded by the kernel, so lifting
// one that ran on (its stop failed, or another resumed it) does no harm.
void ForcedRace::lift_reader_stop() {
  send_signal(listener_pidfd_, SIGCONT);
  note(LedgerEntry::Action::resume, kReaderStop, 1, Clock::now());
}

void ForcedRace::note(LedgerEntry::Action action, const char* whom, int processes, Clock::time_point at) {
  record_.ledger.push_back({.at_ms = ms_at(at), .action = action, .whom = whom, .processes = processes});
}

// With events, a guard is told of the listener before the reader may stop
// it: the stop is the soak's from the moment it is made.
void ForcedRace::stop_at_next_fork() {
  if (!following_) return;
  if (guard_ != nullptr && !guard_told_) guard_told_ = guard_->hold(guard_id(), listener_pidfd_);
  following_->stop_at_next_fork(listener_pidfd_);
}

// Once the send is seen, or the run is not to be forced: the reader stops
// nothing more, and a stop it made that the watch never took (its fork not
// read yet) is lifted, unless a tree held by the watch holds the listener.
//
// Whatever ended the phase: events lost (their batch is still read), the
// following ended (its stops were counted as it ended), a stop of the tree
// that failed, or the copy's end.
void ForcedRace::settle_stops_at_fork(const std::optional<StoppedTree>& tree) noexcept {
  if (following_) reader_stops_ = following_->disarm();
  if (reader_stops_ > stops_noted_ && !tree && listener_pidfd_.valid()) lift_reader_stop();
  stops_noted_ = reader_stops_;
  if (guard_told_) guard_->release(guard_id());
  guard_told_ = false;
}

std::uint64_t ForcedRace::guard_id() const { return reinterpret_cast<std::uintptr_t>(this); }

void ForcedRace::drop_presumed(std::optional<StoppedTree>& tree, PresumedSend& presumed) {
  if (tree) lift(*tree);
  tree.reset();
  presumed = PresumedSend{};
}

void ForcedRace::hold_until_resume(StoppedTree& tree, shr::process::Fd& send, Clock::time_point bound) {
  const auto offset =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(offset_ms_));
  std::optional<Clock::time_point> resume_at;
  shr::process::Fd hook;
  bool send_over = false;
  for (;;) {
    const Clock::time_point now = Clock::now();
    std::optional<std::string> cause = release_cause();
    if (!cause && !send_over && has_ended(send)) {
      send_over = true;
      record_.send_exited_at_ms = ms_at(now);
      if (offset_ms_ < 0 && !hook.valid()) resume_at = now + kSendPause + offset;
      // The message is stored: from now on, the first look at the mailbox
      // by a process of the copy outside the listener's tree is the
      // hook-check's own.
      if (offset_ms_ >= 0) look_for_the_hook_check();
    }
    for (const Seen& seen : cause ? std::vector<Seen>{} : newly_seen()) {
      if (seen.process.role == TargetRole::hook_check && !record_.hook_check_started_at_ms) {
        record_.hook_check_started_at_ms = ms_at(seen.at);
        hook = verified_pidfd(seen.pid);
        if (offset_ms_ < 0) {
          cause = "the hook-check started";
        } else if (!looking_) {
          record_.offset_origin = kFromExec;
          if (offset_ms_ == 0) cause = kAtOffset;
          resume_at = seen.at + offset;
        }
      } else if (seen.process.role == TargetRole::stop && seen.process.session == session_) {
        cause = kStopStarted;
      }
    }
    if (!cause && looking_ && !record_.hook_check_looked_at_ms) {
      if (const auto look = looking_->first_look()) {
        record_.hook_check_looked_at_ms = ms_at(look->at);
        record_.offset_origin = kFromLook;
        if (offset_ms_ == 0) cause = kAtOffset;
        resume_at = look->at + offset;
      }
      record_.events_lost = record_.events_lost || looking_->lost();
    }
    if (!cause && hook.valid() && has_ended(hook)) cause = "the hook-check exited";
    if (!cause && has_ended(copy_pidfd_)) cause = "the copy ended";
    if (resume_at) record_.resume_aimed_at_ms = ms_at(*resume_at);
    if (!cause && resume_at && now >= *resume_at) cause = kAtOffset;
    if (!cause && now >= bound) cause = "the " + bound_text(own_bound()) + " bound ran out";
    if (cause) {
      resume(tree, *cause);
      return;
    }
    Clock::time_point next = std::min(now + every(kWhileStoppedEvery), bound);
    if (resume_at) next = std::min(next, *resume_at);
    wait_until(next, send_over ? nullptr : &send, hook.valid() ? &hook : nullptr);
  }
}

// Where the soak may see opens (mailbox_looks.hpp): watches the copy's
// NRV_HOME, as the listener was given it, for the first open by a process
// whose topmost ancestor below the copy carries the hook-check's
// arguments. Nothing, and the offset counts from the hook-check's start,
// where the home cannot be learnt or watched.
void ForcedRace::look_for_the_hook_check() {
  if (looks_ == nullptr || looking_) return;
  const auto home = environment_value(listener_, "NRV_HOME");
  if (!home || home->empty() || !home->starts_with('/')) return;
  const pid_t copy = copy_;
  try {
    looking_.emplace(looks_->watch(*home, [copy](pid_t opener) { return runs_under_hook_check(copy, opener); }));
  } catch (const std::exception&) {
    looking_.reset();
  }
}

void ForcedRace::resume(StoppedTree& tree, const std::string& because) {
  looking_.reset();
  if (record_.offset_origin.empty()) record_.offset_origin = record_.hook_check_looked_at_ms ? kFromLook : kFromExec;
  // Looked at before the resume: a process that ran meanwhile, resumed by
  // someone else, means the tree was not held for the whole stop.
  if (!tree.still_stopped()) {
    // Past the guard's bound, the guard has resumed it for a late watch.
    const Clock::time_point guard_due = stop_bound_ - own_bound() + longest_stop_ - 2 * kGuardTick;
    record_.not_stopped_because = kStopDidNotHold;
    if (Clock::now() >= guard_due) {
      record_.not_stopped_because += ", which came after the " + bound_text(longest_stop_) + " bound (the watch was late)";
    }
  }
  // The resume's time is when it began: the first process resumed may end
  // before the last is.
  record_.resumed_at_ms = ms_at(Clock::now());
  lift(tree);
  phase_ = RacePhase::resumed;
  record_.resumed_because = because;
}

// After the resume: the hook-check's start, if not seen yet, to measure the
// offset the resume really had, and whether the listener leaves before the
// stop command is seen. A stop command that came and went between two looks
// would go unseen, so they stay frequent.
//
// Once the listener or the copy has ended, what the events tell of the time
// before is read first: a reader behind a busy machine may not have told
// yet of the hook-check or of a stop command that started before the end.
// It waits until the reader has emptied its socket since the end (up to
// kEndToldWithin, and not after a loss); and the kernel's times tell a stop
// command that started before the listener's exit from one after it.
void ForcedRace::watch_after_resume() {
  const Clock::time_point hook_bound = Clock::now() + longest_stop_;
  std::optional<Clock::time_point> listener_exit;  // the kernel's time of it, as the events told
  const auto on_change = [&](const ProcessEvents::Change& change) {
    if (change.kind == ProcessEvents::Change::Kind::exit && change.pid == listener_) listener_exit = change.at;
  };
  std::optional<Clock::time_point> ended_at;  // when the listener or the copy was first seen ended
  bool listener_ended = false;
  while (!release_cause()) {
    const Clock::time_point now = Clock::now();
    listener_ended = listener_ended || has_ended(listener_pidfd_);
    if (!ended_at && (listener_ended || has_ended(copy_pidfd_))) ended_at = now;
    const bool all_told = !ended_at || !following_ || record_.events_lost || following_->drained_since(*ended_at) ||
                          now >= *ended_at + kEndToldWithin;
    for (const Seen& seen : newly_seen(on_change)) {
      if (seen.process.role == TargetRole::hook_check && !record_.hook_check_started_at_ms &&
          seen.at < hook_bound) {
        record_.hook_check_started_at_ms = ms_at(seen.at);
      }
      if (seen.process.role == TargetRole::stop && seen.process.session == session_ &&
          (!listener_exit || seen.at < *listener_exit)) {
        return;
      }
    }
    if (ended_at && all_told) {
      if (listener_ended) record_.listener_exited_at_ms = ms_at(listener_exit ? *listener_exit : *ended_at);
      return;
    }
    const Clock::duration reading_proc = record_.hook_check_started_at_ms ? Clock::duration(kAwaitStopCommandEvery)
                                                                          : Clock::duration(kWhileStoppedEvery);
    if (ended_at) {
      wait_until(Clock::now() + kAwaitStopCommandEvery, nullptr, nullptr);
    } else {
      wait_until(Clock::now() + every(reading_proc), &listener_pidfd_, &copy_pidfd_);
    }
  }
}

// Children of the copy not seen before that run one of the target's
// commands. `on_change`, when given, hears of every fork and exec the
// kernel's events tell, before the roles are read.
std::vector<ForcedRace::Seen> ForcedRace::newly_seen(const ChangeHandler& on_change) {
  if (following_) return told_by_events(on_change);
  return seen_among(children_of(copy_), Clock::now());
}

// Any child that runs none of the target's commands is looked at again next
// time: one seen before its exec still shows the copy's command line, or
// none while the exec is under way.
std::vector<ForcedRace::Seen> ForcedRace::seen_among(const std::vector<pid_t>& children, Clock::time_point at) {
  std::vector<Seen> seen;
  for (const pid_t pid : children) {
    if (auto one = seen_as(pid, command_line_of(pid), at)) seen.push_back(std::move(*one));
  }
  return seen;
}

std::optional<ForcedRace::Seen> ForcedRace::seen_as(pid_t pid, const std::optional<std::vector<std::string>>& command_line,
                                                    Clock::time_point at) {
  // A start that cannot be read (the process is gone) is taken for the
  // known one's: only a start seen to differ tells of a new process.
  const auto stat = shr::process::process_stat(pid);
  const auto started = stat ? std::optional(stat->start_ticks) : std::nullopt;
  const auto known = known_.find(pid);
  if (known != known_.end() && (!started || !known->second || *started == *known->second)) return std::nullopt;
  const auto process = command_line ? target_role(*command_line) : std::nullopt;
  if (!process) return std::nullopt;
  known_.insert_or_assign(pid, started);
  return Seen{pid, *process, at};
}

// From the kernel's events: the children that exec'd since last time, at
// the time of their exec, with the arguments read as the event came. /proc
// is read at the start, for the children the copy started before the
// following began, and whenever events were lost; each child found there is
// followed before its command line is read, so that an exec after the read
// is told. An exec is told only of a child the copy forked (or that /proc
// showed as its child), and before the child's exit, so its pid cannot be
// another process's.
//
// A batch that came with a loss is read all the same, before /proc: a fork
// the reader stopped the listener at must be taken or lifted. While the
// reader catches up, /proc is read as often as without events.
std::vector<ForcedRace::Seen> ForcedRace::told_by_events(const ChangeHandler& on_change) {
  ProcessEvents::News news = following_->take();
  note_news(news);
  catching_up_ = news.catching_up;
  std::vector<Seen> seen;
  for (const ProcessEvents::Change& change : news.changes) {
    if (on_change) on_change(change);
    if (change.kind != ProcessEvents::Change::Kind::exec) continue;
    // A pid known to be another's now was freed by an exit the kernel lost.
    const auto parent = parent_of(change.pid);
    if (parent && *parent != copy_) continue;
    if (auto one = seen_as(change.pid, change.command_line, change.at)) seen.push_back(std::move(*one));
  }
  if (!caught_up_ || news.lost || news.catching_up) {
    caught_up_ = true;
    const std::vector<pid_t> children = children_of(copy_);
    for (const pid_t child : children) following_->add_child(child);
    if (news.ended) end_following();
    for (Seen& one : seen_among(children, Clock::now())) seen.push_back(std::move(one));
  }
  return seen;
}

// The reader's stops for this following are counted before it goes, so
// that one not taken is still lifted.
void ForcedRace::end_following() {
  reader_stops_ = following_->disarm();
  following_.reset();
  catching_up_ = false;
}

// How long to wait before the children are looked at again: with events,
// only when they tell of something, or after a while as a safeguard.
Clock::duration ForcedRace::every(Clock::duration reading_proc) const {
  return following_ && !catching_up_ ? Clock::duration(kWithEventsEvery) : reading_proc;
}

// A pidfd for `pid` once it is known to be the copy's child: every process
// of the copy the watch acts on is opened so (process_tree.hpp).
shr::process::Fd ForcedRace::verified_pidfd(pid_t pid) const { return child_pidfd(pid, copy_, copy_pidfd_); }

void ForcedRace::wait_until(Clock::time_point until, const shr::process::Fd* a, const shr::process::Fd* b) const {
  // A look already taken keeps its wake-up readable: left out then.
  const bool look_awaited = looking_ && !record_.hook_check_looked_at_ms;
  pollfd entries[6] = {{wake_.fd(), POLLIN, 0},
                       {following_ ? following_->wake_fd() : -1, POLLIN, 0},
                       {copy_pidfd_.get(), POLLIN, 0},
                       {a ? a->get() : -1, POLLIN, 0},
                       {b ? b->get() : -1, POLLIN, 0},
                       {look_awaited ? looking_->wake_fd() : -1, POLLIN, 0}};
  const auto left = std::max(Clock::duration::zero(), until - Clock::now());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  const timespec timeout{.tv_sec = static_cast<time_t>(ns / 1'000'000'000),
                         .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
  if (::ppoll(entries, 6, &timeout, nullptr) < 0 && errno != EINTR) shr::process::throw_errno();
}

}  // namespace shr::tools
