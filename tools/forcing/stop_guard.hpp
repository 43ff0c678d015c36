// A guard process that resumes what the soak stopped when the soak goes away
// without resuming it itself: killed outright (SIGKILL), crashed, or ended
// on any path that skipped its own resume. A listener left stopped would
// hang its copy of the check and block whatever waits for that copy.
//
// The soak tells the guard of each process it stops (hold) and of each stop
// that is over (release) over a unix socket pair. The guard sees end-of-file
// on its end once the soak's end is closed, which the kernel does however
// the soak ends; it then sends SIGCONT through every pidfd it still holds,
// so that no pid taken over meanwhile is signalled, and exits.
//
// It also keeps the bound on every stop while the soak runs: it reads the
// state of each process it holds every kGuardTick, and resumes one it has
// seen stopped for longest_stop less two ticks (it was stopped up to a tick
// before it was seen so, and is resumed up to a tick late), so that no stop outlasts
// longest_stop even when the soak's own watch, which resumes first, is
// starved of the CPU (a flood of process starts does that). It runs at a
// real-time priority where permitted, else above the copies
// (watcher_priority.hpp), else at theirs, and priority() says which. It
// resumes a process and keeps it held: a later stop under the same hold is
// bounded again.
//
// Order of calls: hold(id, pidfd) before the process is stopped, release(id)
// after it is resumed. A soak that dies between the two steps then leaves at
// worst a SIGCONT to a running process, which changes nothing, never a
// process stopped behind the guard's back.
//
// How it starts: the constructor forks. The child closes every descriptor
// but its end of the socket, ignores the terminal's signals, and from then on
// makes only async-signal-safe calls (recvmsg, send, close,
// pidfd_send_signal, _exit and the like, and memcpy): no allocation, no lock,
// no stdio. It thus depends on nothing a thread of the parent could have held
// at the fork, and is sound even in a process that already runs threads.
// Still, construct the guard early in main, before any thread starts, so that
// the fork copies a small process whose copy-on-write pages stay shared.
// Re-executing /proc/self/exe in a hidden mode was the alternative; it would
// make every program that owns a guard, test programs included, dispatch on
// that mode first thing in main, for no gain over such a child.
//
// Footprint: the guard's whole state is a fixed table of kMostHeld entries
// on its stack (24 bytes each); it holds one descriptor per process held.
// While it holds any, it wakes every kGuardTick and reads one small /proc
// file per process held.
//
// Descriptors: both ends of the socket are close-on-exec, so no copy of the
// check inherits one; were one inherited, the guard would not see the end of
// the soak while that copy lived. The guard closes everything else it got
// from the fork, for the same reason: its copy of the soak's end, and the
// soak's ends of other guards of the same process.
//
// Signals: the guard ignores SIGINT, SIGTERM and SIGHUP, which a terminal or
// a CI sends to the whole process group: the soak resumes what it stopped
// when it is interrupted, and the guard must outlive that. It ignores SIGQUIT
// (^\) too: that one kills the soak without its resume, the very case the
// guard is for. They are blocked across the fork, so that one sent before
// the guard ignores them cannot end it either. Nothing but the end of the
// soak's socket (or SIGKILL) ends it.
//
// A guard that died, or a socket that failed once, makes every later hold and
// release return false at once; the soak's own resume does not depend on the
// guard and happens regardless. Sends use MSG_NOSIGNAL: a dead guard is an
// EPIPE error, never a SIGPIPE.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "process/fd.hpp"

namespace shr::tools {

// How many processes one guard holds at once: more than the soak ever stops
// at a time. A hold beyond it, or beyond the guard's descriptor limit, is
// refused (hold returns false) and the guard keeps the others.
inline constexpr std::size_t kMostHeld = 1024;

// The longest a soak keeps a target's process stopped.
inline constexpr std::chrono::milliseconds kLongestStop{1000};
// How often the guard reads the state of what it holds.
inline constexpr std::chrono::milliseconds kGuardTick{10};

// The scheduling the guard got, best first.
enum class GuardPriority { real_time, raised, ordinary };

class StopGuard {
 public:
  // Starts the guard process, which resumes a process it holds once it has
  // seen it stopped for `longest_stop` (a test of what the guard does when
  // its owner goes away gives a bound that cannot run out first). Throws
  // std::system_error when the socket pair or the fork fails, or the guard
  // never says it runs; what() is "cannot start the stop guard: <system's
  // description>".
  explicit StopGuard(std::chrono::milliseconds longest_stop = kLongestStop);
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;
  // Closes the socket and reaps the guard, which first resumes every process
  // still held. Call no hold or release while this runs.
  ~StopGuard();

  // Gives the guard its own copy of `pidfd` to resume the process by, under
  // `id`. Several processes may be held under one id (the processes of one
  // stopped tree); each is held until release(id). True once the guard holds
  // it; false when the guard refused it (full) or is gone, or `pidfd` is not
  // valid. Safe from several threads at once.
  bool hold(std::uint64_t id, const shr::process::Fd& pidfd);

  // Tells the guard that every process held under `id` is resumed: it drops
  // them and will not signal them. An id not held is ignored. True once the
  // guard has been told; false when it is gone. Safe from several threads at
  // once.
  bool release(std::uint64_t id);

  // The guard process: a child of this process that is not one of the
  // check's, to tell apart from what copies of the check leave behind.
  pid_t pid() const { return pid_; }

  // The scheduling the guard runs at.
  GuardPriority priority() const { return priority_; }

 private:
  bool send(char kind, std::uint64_t id, const shr::process::Fd* pidfd);

  std::mutex mutex_;  // one request and its answer at a time
  shr::process::Fd socket_;
  bool broken_ = false;
  pid_t pid_ = -1;
  GuardPriority priority_ = GuardPriority::ordinary;
};

// "a guard at real-time priority", "a guard above the copies' priority",
// "a guard at the copies' priority".
const char* guard_priority_text(GuardPriority priority);

}  // namespace shr::tools
