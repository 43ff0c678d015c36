// The kernel's process events (the netlink process connector): when a
// followed process forks a child, and when each such child execs and exits,
// as it happens. A watch that learns of a copy's commands this way reads /proc only
// when told that something changed, instead of every fraction of a
// millisecond, and no longer competes with the target for the CPU.
//
// The connector is open to root alone (CAP_NET_ADMIN), and not every kernel
// delivers its events where the soak runs: a container in a network
// namespace of its own subscribes without complaint and then hears nothing.
// open() therefore proves delivery with a child of its own and gives nothing
// when it is not seen; the watch then reads /proc (process_tree.hpp).
//
// One reader thread takes every event of the machine from one socket and
// passes on only those of followed processes. An event the socket had no
// room for is lost (ENOBUFS); every follower is then told, and told again
// once the reader has emptied the socket: until then the kernel may go on
// dropping, and a follower reads /proc as if it had no events at all. The
// changes read before and after a loss are still passed on: a fork at which
// the reader stopped a process is never dropped. Should the socket fail for
// good, every follower is told to read /proc from then on.
//
// Each following is its own, even for a pid followed twice (a copy's pid
// taken over by a later copy before the first following was released).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process/fd.hpp"
#include "wake_event.hpp"

namespace shr::tools {

class ProcessEvents {
 public:
  // A child of the followed process was forked, finished an exec, or
  // exited. Each child's changes come in the order they happened.
  struct Change {
    enum class Kind { fork, exec, exit } kind;
    pid_t pid;  // the child's
    std::chrono::steady_clock::time_point at;  // the kernel's time of it
    // After an exec, the arguments /proc showed as soon as the event was
    // read: a command that lives for a fraction of a millisecond is often
    // gone by the time its follower looks. Nothing when it was gone already.
    std::optional<std::vector<std::string>> command_line;
    // A fork for which the follower asked a stop (stop_at_next_fork): when
    // the process was stopped, as the event was read.
    std::optional<std::chrono::steady_clock::time_point> stopped_at;
  };

  // What a follower has been told since it last asked.
  struct News {
    std::vector<Change> changes;  // oldest first
    bool lost = false;        // events were lost: read /proc to catch up
    // Events were lost and the reader has not emptied the socket since:
    // more may be lost, so read /proc as often as without events.
    bool catching_up = false;
    bool ended = false;       // no more will come: read /proc from now on
    // How far behind the kernel the reader was, at most, since the last
    // take: the time from an event to its reading. A machine that starves
    // the reader (a flood of process starts) tells of a send only after
    // it is over.
    std::chrono::steady_clock::duration late_by{};
  };

  class Following;

  // Subscribes, and proves that events arrive with a child of this process
  // that exits at once. Nothing when the connector is refused or mute. Call
  // while the process is small, before the copies start: the proof forks.
  static std::unique_ptr<ProcessEvents> open();
  // The same, and when it gives nothing, `why_not` says why, one of:
  //   "the kernel's process events are refused to this user[: <system's description>]"
  //   "the kernel's process events were not delivered here"
  //   "the kernel's process events could not be read: <system's description>"
  //   "no child to prove them with: <system's description>"
  static std::unique_ptr<ProcessEvents> open(std::string& why_not);
  ProcessEvents(const ProcessEvents&) = delete;
  ProcessEvents& operator=(const ProcessEvents&) = delete;
  // Stops the reader thread. Every Following must be gone first.
  ~ProcessEvents();

  // Starts telling of the children `parent` forks from now on (by the
  // kernel's time of the fork, though the reader may read it later), and of
  // their execs and exits. Children forked before this call are not known:
  // add them (children_of) after it.
  Following follow(pid_t parent);

  // Tells every follower what the reader tells when the socket had no room
  // for some events (`for_good` false: it catches up once the reader has
  // emptied the socket) or failed for good. The reader's own path, open to
  // tests that must see a watch through a loss the kernel makes only under
  // a flood.
  void tell_all_lost(bool for_good);
  // Tells every follower that the reader read an event `late_by` after the
  // kernel stamped it. The reader's own path, open to tests as above.
  void tell_all_late(std::chrono::steady_clock::duration late_by);
  // Makes the reader wait `pause` after reads, as a thread the machine keeps
  // from running would: open to tests that must see drained_since hold
  // however late the reader runs (reads that found the socket empty or
  // that tell a follower something, so that the reader still keeps up with
  // the rest of a busy machine), or see the reader stop behind a flood
  // (every read).
  enum class PausedReads { empty_or_telling_a_follower, every };
  void pause_after_reads(std::chrono::steady_clock::duration pause, PausedReads which);
  // How many times events were lost since open().
  int losses() const;
  // The socket's netlink port id, where a datagram addressed to this reader
  // arrives: open to tests that must prove that one sent by a process, not
  // the kernel, is never believed.
  std::uint32_t port() const;

 private:
  struct Follower;

  explicit ProcessEvents(shr::process::Fd socket);
  void read_events() noexcept;
  void take_batch(const char* bytes, std::size_t size);
  void pause_for_tests() const noexcept;
  void tell_all_caught_up();
  void late_for_all(std::chrono::steady_clock::duration late_by);
  void unfollow(const std::shared_ptr<Follower>& follower);

  shr::process::Fd socket_;
  // When the reader last began a read that found the socket empty, as
  // steady-clock ticks.
  std::atomic<std::chrono::steady_clock::rep> drained_at_{0};
  std::atomic<std::chrono::steady_clock::rep> pause_after_read_{0};
  std::atomic<bool> pause_every_read_{false};
  WakeEvent stop_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::multimap<pid_t, std::shared_ptr<Follower>> parents_;
  std::map<pid_t, std::shared_ptr<Follower>> children_;  // by the child's pid
  bool ended_ = false;  // the reader stopped on an error
  bool catching_up_ = false;  // events were lost since the socket was last empty
  int losses_ = 0;
  std::jthread reader_;  // last: it starts once everything else is set
};

// One followed process; unfollowed when released.
class ProcessEvents::Following {
 public:
  Following(Following&& other) noexcept;
  Following& operator=(Following&&) = delete;
  Following(const Following&) = delete;
  Following& operator=(const Following&) = delete;
  ~Following();

  // Readable when there is news; take() empties it.
  int wake_fd() const;
  News take();
  // Whether the reader has emptied the socket since `moment`: every event
  // the kernel made before it has been told by then, and the next take()
  // holds what this following was told of it.
  bool drained_since(std::chrono::steady_clock::time_point moment) const;
  // A child the follower found itself (forked before follow()): its execs
  // and its exit are told from now on.
  void add_child(pid_t child);

  // Has the reader stop `process` (SIGSTOP through its pidfd) as soon as it
  // reads the next fork of the followed process, once, and mark that fork's
  // change. The reader is awake when a fork is read; the follower's own
  // thread may take a vCPU's wake-up, half a millisecond, to run, by which
  // time a quick command has come and gone. Tell a StopGuard of `process`
  // first: the follower owns the stop as soon as it is made.
  void stop_at_next_fork(const shr::process::Fd& process);
  // No stop from now on. How many stops the reader made for this following.
  int disarm();

 private:
  friend class ProcessEvents;
  Following(ProcessEvents& events, pid_t parent, std::shared_ptr<Follower> follower);

  ProcessEvents* events_;
  pid_t parent_;
  std::shared_ptr<Follower> follower_;
};

}  // namespace shr::tools
