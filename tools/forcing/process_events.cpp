#include "process_events.hpp"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "process/system_error.hpp"
#include "process_tree.hpp"

namespace shr::tools {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Room for the bursts of a machine that starts hundreds of processes a
// second; root may go past the system's default limit.
constexpr int kReceiveBuffer = 8 << 20;
// The kernel queues a fork's event before fork() returns, so the proof's
// event is there at once wherever events are delivered at all.
constexpr auto kProofWait = 250ms;

constexpr std::size_t aligned(std::size_t length) { return (length + NLMSG_ALIGNTO - 1) & ~std::size_t{NLMSG_ALIGNTO - 1}; }
constexpr std::size_t kHeaderLength = aligned(sizeof(nlmsghdr));

bool subscribe(const shr::process::Fd& socket) {
  const proc_cn_mcast_op op = PROC_CN_MCAST_LISTEN;
  cn_msg message{};
  message.id = {CN_IDX_PROC, CN_VAL_PROC};
  message.len = sizeof op;
  nlmsghdr header{};
  header.nlmsg_len = static_cast<__u32>(kHeaderLength + sizeof message + sizeof op);
  header.nlmsg_type = NLMSG_DONE;
  header.nlmsg_pid = static_cast<__u32>(::getpid());
  char request[kHeaderLength + sizeof message + sizeof op] = {};
  std::memcpy(request, &header, sizeof header);
  std::memcpy(request + kHeaderLength, &message, sizeof message);
  std::memcpy(request + kHeaderLength + sizeof message, &op, sizeof op);
  return ::send(socket.get(), request, sizeof request, 0) == static_cast<ssize_t>(sizeof request);
}

std::optional<shr::process::Fd> subscribed_socket() {
  shr::process::Fd socket(::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_CONNECTOR));
  if (!socket.valid()) return std::nullopt;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = CN_IDX_PROC;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) return std::nullopt;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) < 0) {
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
  }
  if (!subscribe(socket)) return std::nullopt;
  return socket;
}

// One datagram, taken only from the kernel: a process that could send on the
// connector's group must not be able to make up a fork or an exec. 0 when
// there is nothing to read, -1 with errno set on an error.
ssize_t receive_from_kernel(const shr::process::Fd& socket, char* buffer, std::size_t size) {
  for (;;) {
    sockaddr_nl sender{};
    socklen_t length = sizeof sender;
    const ssize_t got = ::recvfrom(socket.get(), buffer, size, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&sender), &length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (got < 0) return -1;
    if (sender.nl_pid == 0) return got;
  }
}

// Calls `each` with every process event of the datagram. The events sit
// unaligned behind the headers, so each is copied out first.
template <typename F>
void for_each_event(const char* bytes, std::size_t size, F each) {
  for (std::size_t at = 0; at + kHeaderLength <= size;) {
    nlmsghdr header{};
    std::memcpy(&header, bytes + at, sizeof header);
    if (header.nlmsg_len < kHeaderLength || header.nlmsg_len > size - at) return;
    const char* message = bytes + at + kHeaderLength;
    const std::size_t length = header.nlmsg_len - kHeaderLength;
    at += aligned(header.nlmsg_len);
    if (header.nlmsg_type == NLMSG_ERROR || header.nlmsg_type == NLMSG_NOOP) continue;
    cn_msg head{};
    if (length < sizeof head + sizeof(proc_event)) continue;
    std::memcpy(&head, message, sizeof head);
    if (head.id.idx != CN_IDX_PROC || head.id.val != CN_VAL_PROC || head.len < sizeof(proc_event)) continue;
    proc_event event{};
    std::memcpy(&event, message + sizeof head, sizeof event);
    each(event);
  }
}

// The kernel stamps events with its monotonic clock, the steady clock's.
Clock::time_point time_of(const proc_event& event) {
  return Clock::time_point(std::chrono::nanoseconds(event.timestamp_ns));
}

// Nothing when the kernel tells of a child forked now, as it must before
// fork() returns in the parent; else why not.
std::optional<std::string> undelivered(const shr::process::Fd& socket) {
  constexpr const char* kMute = "the kernel's process events were not delivered here";
  const pid_t child = ::fork();
  if (child < 0) return std::string("no child to prove them with: ") + std::strerror(errno);
  if (child == 0) ::_exit(0);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  const Clock::time_point deadline = Clock::now() + kProofWait;
  bool seen = false;
  bool refused = false;
  char buffer[8192];
  while (!seen && !refused) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd readable{socket.get(), POLLIN, 0};
    if (left <= 0ms || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return kMute;
    const ssize_t got = receive_from_kernel(socket, buffer, sizeof buffer);
    if (got < 0) return std::string("the kernel's process events could not be read: ") + std::strerror(errno);
    for_each_event(buffer, static_cast<std::size_t>(got), [&](const proc_event& event) {
      if (event.what == proc_event::PROC_EVENT_NONE && event.event_data.ack.err != 0) refused = true;
      if (event.what == proc_event::PROC_EVENT_FORK && event.event_data.fork.child_tgid == child) seen = true;
    });
  }
  if (seen) return std::nullopt;
  return std::string("the kernel's process events are refused to this user");
}

}  // namespace

struct ProcessEvents::Follower {
  WakeEvent wake;
  std::mutex mutex;
  News news;
  // Forks before this are not told, though read after the following began.
  Clock::time_point since = Clock::now();
  // Under the events' mutex, which the reader holds for a batch.
  shr::process::Fd to_stop;
  int stops = 0;

  void tell(const Change& change) {
    {
      const std::lock_guard lock(mutex);
      news.changes.push_back(change);
    }
    wake.signal();
  }

  void tell_lost(bool for_good) {
    {
      const std::lock_guard lock(mutex);
      news.lost = true;
      news.catching_up = true;
      news.ended = news.ended || for_good;
    }
    wake.signal();
  }

  // Tells no change, so wakes nobody.
  void tell_late(Clock::duration late_by) {
    const std::lock_guard lock(mutex);
    news.late_by = std::max(news.late_by, late_by);
  }

  void tell_caught_up() {
    {
      const std::lock_guard lock(mutex);
      news.catching_up = false;
    }
    wake.signal();
  }
};

std::unique_ptr<ProcessEvents> ProcessEvents::open() {
  std::string ignored;
  return open(ignored);
}

std::unique_ptr<ProcessEvents> ProcessEvents::open(std::string& why_not) {
  auto socket = subscribed_socket();
  if (!socket) {
    why_not = std::string("the kernel's process events are refused to this user: ") + std::strerror(errno);
    return nullptr;
  }
  if (auto why = undelivered(*socket)) {
    why_not = std::move(*why);
    return nullptr;
  }
  return std::unique_ptr<ProcessEvents>(new ProcessEvents(std::move(*socket)));
}

ProcessEvents::ProcessEvents(shr::process::Fd socket)
    : socket_(std::move(socket)), reader_([this] { read_events(); }) {}

ProcessEvents::~ProcessEvents() {
  stopping_.store(true);
  stop_.signal();
  if (reader_.joinable()) reader_.join();
}

ProcessEvents::Following ProcessEvents::follow(pid_t parent) {
  auto follower = std::make_shared<Follower>();
  const std::lock_guard lock(mutex_);
  if (ended_) follower->tell_lost(true);
  parents_.emplace(parent, follower);
  return Following(*this, parent, std::move(follower));
}

void ProcessEvents::unfollow(const std::shared_ptr<Follower>& follower) {
  const std::lock_guard lock(mutex_);
  std::erase_if(parents_, [&](const auto& entry) { return entry.second == follower; });
  std::erase_if(children_, [&](const auto& entry) { return entry.second == follower; });
}

int ProcessEvents::losses() const {
  const std::lock_guard lock(mutex_);
  return losses_;
}

std::uint32_t ProcessEvents::port() const {
  sockaddr_nl address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) < 0) shr::process::throw_errno();
  return address.nl_pid;
}

void ProcessEvents::read_events() noexcept {
  char buffer[8192];
  for (;;) {
    pollfd entries[2] = {{socket_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0 && errno != EINTR) {
      tell_all_lost(true);
      return;
    }
    if (entries[1].revents != 0) return;
    for (;;) {
      // Told to stop while events keep coming (a flood): the socket may
      // never be found empty.
      if (stopping_.load()) return;
      // Timed before the read: an event the kernel sends after the read
      // found the socket empty must come after the time noted for it, however
      // long this thread waits between the two.
      const Clock::time_point reading = Clock::now();
      const ssize_t got = receive_from_kernel(socket_, buffer, sizeof buffer);
      if (got == 0) {
        pause_for_tests();
        drained_at_.store(reading.time_since_epoch().count());
        tell_all_caught_up();
        break;
      }
      if (got < 0 && errno == ENOBUFS) {
        tell_all_lost(false);
        continue;
      }
      if (got < 0) {
        tell_all_lost(true);
        return;
      }
      if (pause_every_read_.load()) pause_for_tests();
      take_batch(buffer, static_cast<std::size_t>(got));
    }
  }
}

void ProcessEvents::take_batch(const char* bytes, std::size_t size) {
  const std::lock_guard lock(mutex_);
  std::optional<Clock::time_point> oldest;
  // A test's pause (pause_after_reads) comes before the batch's first news
  // for a follower, unless the read was paused already.
  bool paused = pause_every_read_.load();
  const auto tell = [this, &paused](Follower& follower, const Change& change) {
    if (!paused) pause_for_tests();
    paused = true;
    follower.tell(change);
  };
  for_each_event(bytes, size, [this, &oldest, &tell](const proc_event& event) {
    if (!oldest) oldest = time_of(event);
    switch (event.what) {
      case proc_event::PROC_EVENT_FORK: {
        const auto& fork = event.event_data.fork;
        if (fork.child_pid != fork.child_tgid) return;  // a thread
        const auto [first, last] = parents_.equal_range(fork.parent_tgid);
        for (auto parent = first; parent != last; ++parent) {
          if (time_of(event) < parent->second->since) continue;
          Follower& follower = *parent->second;
          children_[fork.child_tgid] = parent->second;
          Change change{Change::Kind::fork, fork.child_tgid, time_of(event), std::nullopt, std::nullopt};
          if (follower.to_stop.valid()) {
            if (send_signal(follower.to_stop, SIGSTOP)) {
              change.stopped_at = Clock::now();
              ++follower.stops;
            }
            follower.to_stop.reset();
          }
          tell(follower, change);
        }
        return;
      }
      case proc_event::PROC_EVENT_EXEC: {
        const auto child = children_.find(event.event_data.exec.process_tgid);
        if (child == children_.end()) return;
        tell(*child->second,
             {Change::Kind::exec, child->first, time_of(event), command_line_of(child->first), std::nullopt});
        return;
      }
      case proc_event::PROC_EVENT_EXIT: {
        const auto& exit = event.event_data.exit;
        if (exit.process_pid != exit.process_tgid) return;  // a thread
        const auto child = children_.find(exit.process_tgid);
        if (child == children_.end()) return;
        tell(*child->second, {Change::Kind::exit, child->first, time_of(event), std::nullopt, std::nullopt});
        children_.erase(child);
        return;
      }
      default:
        return;
    }
  });
  if (oldest) late_for_all(Clock::now() - *oldest);
}

void ProcessEvents::pause_after_reads(Clock::duration pause, PausedReads which) {
  pause_every_read_.store(which == PausedReads::every);
  pause_after_read_.store(pause.count());
}

void ProcessEvents::pause_for_tests() const noexcept {
  if (const auto pause = pause_after_read_.load(); pause > 0) std::this_thread::sleep_for(Clock::duration(pause));
}

void ProcessEvents::tell_all_late(Clock::duration late_by) {
  const std::lock_guard lock(mutex_);
  late_for_all(late_by);
}

// With the mutex held.
void ProcessEvents::late_for_all(Clock::duration late_by) {
  for (const auto& [parent, follower] : parents_) follower->tell_late(late_by);
}

void ProcessEvents::tell_all_lost(bool for_good) {
  const std::lock_guard lock(mutex_);
  ended_ = ended_ || for_good;
  catching_up_ = true;
  ++losses_;
  for (const auto& [parent, follower] : parents_) follower->tell_lost(for_good);
}

// Whatever the kernel dropped was dropped before the socket went empty.
void ProcessEvents::tell_all_caught_up() {
  const std::lock_guard lock(mutex_);
  if (!catching_up_ || ended_) return;
  catching_up_ = false;
  for (const auto& [parent, follower] : parents_) follower->tell_caught_up();
}

ProcessEvents::Following::Following(ProcessEvents& events, pid_t parent, std::shared_ptr<Follower> follower)
    : events_(&events), parent_(parent), follower_(std::move(follower)) {}

ProcessEvents::Following::Following(Following&& other) noexcept
    : events_(std::exchange(other.events_, nullptr)),
      parent_(other.parent_),
      follower_(std::move(other.follower_)) {}

ProcessEvents::Following::~Following() {
  if (events_) events_->unfollow(follower_);
}

int ProcessEvents::Following::wake_fd() const { return follower_->wake.fd(); }

bool ProcessEvents::Following::drained_since(Clock::time_point moment) const {
  return events_->drained_at_.load() > moment.time_since_epoch().count();
}

ProcessEvents::News ProcessEvents::Following::take() {
  follower_->wake.drain();
  const std::lock_guard lock(follower_->mutex);
  News taken = std::exchange(follower_->news, News{});
  follower_->news.catching_up = taken.catching_up;  // a state, not news: it lasts until caught up
  return taken;
}

void ProcessEvents::Following::stop_at_next_fork(const shr::process::Fd& process) {
  shr::process::Fd copy = duplicate(process);
  const std::lock_guard lock(events_->mutex_);
  follower_->to_stop = std::move(copy);
}

int ProcessEvents::Following::disarm() {
  const std::lock_guard lock(events_->mutex_);
  follower_->to_stop.reset();
  return follower_->stops;
}

void ProcessEvents::Following::add_child(pid_t child) {
  const std::lock_guard lock(events_->mutex_);
  // Found in /proc as the followed process's child now: an entry left by
  // an exit that was lost names a process that is gone.
  const bool followed = std::any_of(events_->parents_.begin(), events_->parents_.end(),
                                    [&](const auto& entry) { return entry.second == follower_; });
  if (followed) events_->children_[child] = follower_;
}

}  // namespace shr::tools
