#include "stopped_tree.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "process_tree.hpp"
#include "stop_guard.hpp"

namespace shr::tools {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a tree that has not yet settled is looked at again.
constexpr auto kSettleEvery = 100us;

bool is_held(pid_t pid, const auto& held) {
  return std::any_of(held.begin(), held.end(), [pid](const auto& h) { return h.pid == pid; });
}

}  // namespace

bool cannot_run(pid_t pid, const shr::process::Fd& pidfd) {
  if (has_ended(pidfd)) return true;
  const auto state = state_of(pid);
  // A process in uninterruptible sleep ('D') with its stop pending stops
  // before it runs a single instruction of its own again. One may never get
  // to 'T' while held: a shell that vforked waits so until its child, held
  // stopped before its exec, execs.
  return !state || *state == 'T' || *state == 't' || *state == 'D' || *state == 'Z' || *state == 'X';
}

StoppedTree::StoppedTree(pid_t root, shr::process::Fd root_pidfd, StopGuard* guard) : guard_(guard) {
  held_.push_back({root, std::move(root_pidfd)});
}

bool StoppedTree::hold(pid_t pid, shr::process::Fd pidfd) {
  tell_guard(pidfd);
  if (!send_signal(pidfd, SIGSTOP)) {
    // One that ended meanwhile needs no stop; one that refused it leaves
    // the tree running.
    if (!has_ended(pidfd) && errno != ESRCH) refused_ = std::strerror(errno);
    return false;
  }
  stopped_ = true;
  if (!is_held(pid, held_)) held_.push_back({pid, std::move(pidfd)});
  return true;
}

std::optional<std::string> StoppedTree::stop(Clock::time_point bound) {
  // held_ grows below: the root is always looked up afresh.
  tell_guard(held_.front().pidfd);
  if (!send_signal(held_.front().pidfd, SIGSTOP)) {
    const int error = errno;
    resume();  // the guard was told: its entry goes
    if (has_ended(held_.front().pidfd) || error == ESRCH) return "the listener had ended";
    return std::string("the stop was refused: ") + std::strerror(error);
  }
  stopped_ = true;
  for (;;) {
    const bool found_new = stop_new_children();
    if (refused_) {
      resume();
      return "the stop was refused: " + *refused_;
    }
    if (!found_new && still_stopped()) {
      if (!has_ended(held_.front().pidfd)) return std::nullopt;
      resume();
      return "the listener had ended";
    }
    if (Clock::now() >= bound) {
      resume();
      return "the listener's processes did not all stop within the bound";
    }
    std::this_thread::sleep_for(kSettleEvery);
  }
}

// One walk over the children of every process held; true when it stopped
// any process not held before.
bool StoppedTree::stop_new_children() {
  bool found = false;
  // held_ grows during the walk: a new child's own children are walked too.
  for (std::size_t i = 0; i < held_.size(); ++i) {
    const pid_t parent = held_[i].pid;
    for (const pid_t child : children_of(parent)) {
      if (is_held(child, held_)) continue;
      // A held process stopped cannot reap its child meanwhile; one that
      // ended may have had its own pid taken over, and its "children" are
      // then another's.
      shr::process::Fd pidfd = child_pidfd(child, parent, held_[i].pidfd);
      if (!pidfd.valid()) continue;
      found = hold(child, std::move(pidfd)) || found;
    }
  }
  return found;
}

// Before each stop, so that a soak killed between the two leaves at worst a
// running process resumed, never a stopped one unknown to the guard.
void StoppedTree::tell_guard(const shr::process::Fd& pidfd) {
  if (guard_ == nullptr) return;
  guard_->hold(guard_id(), pidfd);
  guard_told_ = true;
}

// Unique among the trees held at once: this object's address.
std::uint64_t StoppedTree::guard_id() const { return reinterpret_cast<std::uintptr_t>(this); }

bool StoppedTree::still_stopped() const {
  return std::all_of(held_.begin(), held_.end(), [](const Held& h) { return cannot_run(h.pid, h.pidfd); });
}


void StoppedTree::resume() noexcept {
  if (stopped_) {
    for (const Held& h : held_) send_signal(h.pidfd, SIGCONT);
  }
  stopped_ = false;
  if (guard_told_) guard_->release(guard_id());
  guard_told_ = false;
}

}  // namespace shr::tools
