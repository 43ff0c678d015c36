#include "forcing/scheduler.hpp"

#include <algorithm>
#include <stdexcept>

namespace shr::tools {
namespace {

// How many decisions of a run the random schedule's change points may fall
// among: a run of the check rarely has more turns than this.
constexpr std::uint64_t kChangePointSpan = 16;
constexpr int kChangePoints = 2;

Consumer other_consumer(Consumer consumer) {
  return consumer == Consumer::listener ? Consumer::hook_check : Consumer::listener;
}

std::uint64_t run_seed(std::uint64_t seed, int run) {
  // Each run's draws are its own, whatever the order the copies ran in.
  SeededRandom mix(seed ^ (0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(run + 1)));
  return mix.next();
}

std::optional<Consumer> consumer_of(TargetRole role) {
  if (role == TargetRole::listener) return Consumer::listener;
  if (role == TargetRole::hook_check) return Consumer::hook_check;
  return std::nullopt;
}

}  // namespace

Strategy::Strategy(ScheduleKind kind, std::uint64_t seed, int run, std::vector<Consumer> prefix)
    : kind_(kind), seed_(seed), run_(run), random_(run_seed(seed, run)), prefix_(std::move(prefix)) {
  if (kind_ == ScheduleKind::random) {
    listener_first_ = (random_.next() & 1U) != 0;
    for (int i = 0; i < kChangePoints; ++i) change_points_.push_back(random_.next() % kChangePointSpan);
  }
}

std::optional<Consumer> Strategy::ahead() const {
  if (!ahead_ || made_ < ahead_->first) return std::nullopt;
  return ahead_->second;
}

Consumer Strategy::choose(Effect listener, Effect hook, std::optional<Consumer> last) {
  const std::size_t index = made_++;
  if (ahead_ && index >= ahead_->first) return ahead_->second;
  if (index < prefix_.size()) return prefix_[index];
  return own_choice(listener, hook, last);
}

Consumer Strategy::own_choice(Effect listener, Effect hook, std::optional<Consumer> last) {
  switch (kind_) {
    case ScheduleKind::looks_first:
      if (listener != hook) return listener == Effect::look ? Consumer::listener : Consumer::hook_check;
      return (random_.next() & 1U) != 0 ? Consumer::listener : Consumer::hook_check;
    case ScheduleKind::random:
      if (std::find(change_points_.begin(), change_points_.end(), made_ - 1) != change_points_.end()) {
        listener_first_ = !listener_first_;
      }
      return listener_first_ ? Consumer::listener : Consumer::hook_check;
    case ScheduleKind::exhaustive:
      // Past its prefix a schedule preempts no one: the consumer that went
      // last goes on, and the first turn is the looks-first one.
      if (last) return *last;
      if (listener != hook) return listener == Effect::look ? Consumer::listener : Consumer::hook_check;
      return Consumer::listener;
  }
  return Consumer::listener;
}

HoldBounds HoldBounds::within(double step_limit_ms) {
  HoldBounds bounds;
  bounds.longest_ms = std::min(kLongestHold, step_limit_ms / 3);
  bounds.pulse_ms = std::min(kPulseMs, step_limit_ms / 3);
  bounds.budget_ms = std::min(kConsumerBudget, step_limit_ms * 2 / 5);
  return bounds;
}

Scheduler::Scheduler(Strategy strategy, HoldBounds bounds) : strategy_(std::move(strategy)), bounds_(bounds) {
  record_.kind = strategy_.kind();
  record_.seed = strategy_.seed();
  record_.run = strategy_.run();
}

std::deque<Scheduler::Held>& Scheduler::queue(Consumer consumer) {
  return consumer == Consumer::listener ? listener_ : hook_;
}
const std::deque<Scheduler::Held>& Scheduler::queue(Consumer consumer) const {
  return consumer == Consumer::listener ? listener_ : hook_;
}
ConsumerState& Scheduler::state(Consumer consumer) {
  return consumer == Consumer::listener ? listener_state_ : hook_state_;
}
double& Scheduler::spent(Consumer consumer) { return consumer == Consumer::listener ? listener_spent_ : hook_spent_; }

std::vector<Release> Scheduler::step(const event::SendStarted&, double now_ms) {
  if (phase_ == Phase::before_send) {
    phase_ = Phase::send;
    record_.send_started_ms = now_ms;
  }
  return settle(now_ms);
}

std::vector<Release> Scheduler::step(const event::Arrived& arrived, double now_ms) {
  const Operation& operation = arrived.operation;
  ++arrived_;
  const auto consumer = consumer_of(operation.role);
  if (!consumer || phase_ == Phase::before_send || phase_ == Phase::after_hook_check || phase_ == Phase::finished) {
    if (operation.role == TargetRole::send && operation.effect == Effect::change &&
        (phase_ == Phase::send || phase_ == Phase::met) && !message_there_) {
      message_there_ = true;
      record_.message_there_ms = now_ms;
    }
    // Not a consumer's, or no race in play: it runs at once.
    const ReleaseReason reason = phase_ == Phase::after_hook_check ? ReleaseReason::hook_check_ended
                                 : phase_ == Phase::finished       ? ReleaseReason::copy_ended
                                                                   : ReleaseReason::free;
    ++released_;
    note_step({operation, now_ms}, reason, now_ms);
    return {{operation.id, reason}};
  }
  if (*consumer == Consumer::hook_check && phase_ == Phase::send) {
    phase_ = Phase::met;
    record_.hook_check_arrived_ms = now_ms;
  }
  queue(*consumer).push_back({operation, now_ms});
  // How the other stands was seen before this arrived: it is looked at again
  // before this goes for its sake.
  ConsumerState& other = state(other_consumer(*consumer));
  if (other != ConsumerState::ended) other = ConsumerState::running;
  return settle(now_ms);
}

std::vector<Release> Scheduler::step(const event::Stands& stands, double now_ms) {
  state(stands.consumer) = stands.state;
  if (stands.consumer == Consumer::hook_check && stands.state == ConsumerState::ended &&
      phase_ != Phase::finished) {
    phase_ = Phase::after_hook_check;
  }
  return settle(now_ms);
}

std::vector<Release> Scheduler::step(const event::SendStands& stands, double now_ms) {
  send_state_ = stands.state;
  return settle(now_ms);
}

std::vector<Release> Scheduler::step(const event::Tick&, double now_ms) { return settle(now_ms); }

bool Scheduler::waiting_on_send() const {
  return phase_ == Phase::send && !listener_.empty() && send_state_ != ConsumerState::ended;
}

std::vector<Release> Scheduler::finish(const event::Finish& finish, double now_ms) {
  std::vector<Release> out;
  for (const Consumer consumer : {Consumer::listener, Consumer::hook_check}) {
    while (!queue(consumer).empty()) release_front(consumer, finish.reason, now_ms, out);
  }
  phase_ = Phase::finished;
  if (released_ != arrived_) {
    throw std::logic_error("the scheduler released " + std::to_string(released_) + " of the " +
                           std::to_string(arrived_) + " operations that arrived");
  }
  return out;
}

std::vector<Release> Scheduler::settle(double now_ms) {
  std::vector<Release> out;
  while (settle_once(now_ms, out)) {
  }
  return out;
}

bool Scheduler::pulse_wait(double now_ms) const {
  // A consumer put ahead goes ahead: the wait would turn the order round.
  if (strategy_.ahead()) return false;
  if (hook_.empty() || hook_.front().operation.effect != Effect::change) return false;
  if (!message_there_ || listener_looked_ || hook_changed_ || listener_state_ == ConsumerState::ended) return false;
  return now_ms - hook_.front().arrived_ms < bounds_.pulse_ms;
}

// One release, or none; true when something was released.
bool Scheduler::settle_once(double now_ms, std::vector<Release>& out) {
  if (phase_ == Phase::before_send || phase_ == Phase::after_hook_check) {
    for (const Consumer consumer : {Consumer::listener, Consumer::hook_check}) {
      if (!queue(consumer).empty()) {
        release_front(consumer, phase_ == Phase::before_send ? ReleaseReason::free : ReleaseReason::hook_check_ended,
                      now_ms, out);
        return true;
      }
    }
    return false;
  }
  // Bounds first: no hold outlasts its bound, whatever the order.
  for (const Consumer consumer : {Consumer::listener, Consumer::hook_check}) {
    if (queue(consumer).empty()) continue;
    const double waited = now_ms - queue(consumer).front().arrived_ms;
    const bool budget_spent = spent(consumer) + waited >= bounds_.budget_ms;
    if (budget_spent || waited >= bounds_.longest_ms) {
      if (consumer == Consumer::hook_check) pulse_waiting_ = false;
      release_front(consumer, budget_spent ? ReleaseReason::budget : ReleaseReason::bound, now_ms, out);
      ++record_.holds_ran_out;
      return true;
    }
  }
  if (phase_ == Phase::send && !listener_.empty() && send_state_ == ConsumerState::blocked_outside) {
    // The send may wait for the listener: it goes one step, and the send is
    // looked at again before the next.
    send_state_ = ConsumerState::running;
    release_front(Consumer::listener, ReleaseReason::send_blocked, now_ms, out);
    return true;
  }
  if (phase_ != Phase::met) return false;  // in the send's phase the listener waits for the hook-check
  const bool listener_waits = !listener_.empty();
  const bool hook_waits = !hook_.empty();
  if (listener_waits && hook_waits) {
    const bool listener_looks = listener_.front().operation.effect == Effect::look;
    if ((pulse_waiting_ || pulse_wait(now_ms)) && listener_looks) {
      // The hook-check's change waited for the listener's look: it comes now.
      if (message_there_) record_.met = true;
      pulse_waiting_ = false;
      release_front(Consumer::listener, ReleaseReason::listener_looked, now_ms, out);
      return true;
    }
    // A listener that comes to change the mailbox has met the hook-check
    // there: the schedule orders the two.
    pulse_waiting_ = false;
    const Consumer chosen =
        strategy_.choose(listener_.front().operation.effect, hook_.front().operation.effect, last_);
    if (last_ && chosen != *last_) ++record_.preemptions;
    record_.choices.push_back(chosen);
    record_.preempted.push_back(last_ && chosen != *last_);
    record_.other_preempts.push_back(last_ && chosen == *last_);
    if (message_there_) record_.met = true;
    release_front(chosen, ReleaseReason::chosen, now_ms, out);
    record_.choice_steps.push_back(record_.steps_left_out > 0 ? -1 : static_cast<int>(record_.steps.size()) - 1);
    return true;
  }
  if (!listener_waits && !hook_waits) return false;
  const Consumer waiting = listener_waits ? Consumer::listener : Consumer::hook_check;
  if (waiting == Consumer::hook_check && pulse_wait(now_ms)) {
    pulse_waiting_ = true;
    return false;
  }
  if (waiting == Consumer::hook_check && pulse_waiting_) {
    // The wait ran its course: the listener ended, or its pulse went by.
    pulse_waiting_ = false;
    const bool ended = listener_state_ == ConsumerState::ended;
    if (!ended) ++record_.holds_ran_out;
    release_front(waiting, ended ? ReleaseReason::other_ended : ReleaseReason::bound, now_ms, out);
    return true;
  }
  // The consumer put ahead is waited for even while it is blocked outside.
  if (strategy_.ahead() == other_consumer(waiting) && state(other_consumer(waiting)) != ConsumerState::ended) {
    return false;
  }
  switch (state(other_consumer(waiting))) {
    case ConsumerState::ended:
      release_front(waiting, ReleaseReason::other_ended, now_ms, out);
      return true;
    case ConsumerState::blocked_outside:
      release_front(waiting, ReleaseReason::other_blocked, now_ms, out);
      return true;
    case ConsumerState::running:
      return false;
  }
  return false;
}

void Scheduler::release_front(Consumer consumer, ReleaseReason reason, double now_ms, std::vector<Release>& out) {
  Held held = std::move(queue(consumer).front());
  queue(consumer).pop_front();
  const double waited = now_ms - held.arrived_ms;
  spent(consumer) += waited;
  record_.held_ms += waited;
  ++released_;
  // A look before the message was there does not count: it found nothing.
  if (consumer == Consumer::listener && message_there_ && (phase_ == Phase::send || phase_ == Phase::met)) {
    listener_looked_ = true;
  }
  if (consumer == Consumer::hook_check && held.operation.effect == Effect::change) hook_changed_ = true;
  if (reason != ReleaseReason::free && reason != ReleaseReason::hook_check_ended) last_ = consumer;
  // A released consumer runs until it is seen to wait again.
  state(consumer) = ConsumerState::running;
  note_step(held, reason, now_ms);
  out.push_back({held.operation.id, reason});
}

void Scheduler::note_step(const Held& held, ReleaseReason reason, double now_ms) {
  if (record_.steps.size() >= kMostSteps) {
    ++record_.steps_left_out;
    return;
  }
  const Operation& operation = held.operation;
  record_.steps.push_back({.role = operation.role,
                           .call = operation.call,
                           .effect = operation.effect,
                           .path = operation.path,
                           .at_ms = now_ms,
                           .waited_ms = now_ms - held.arrived_ms,
                           .reason = reason});
}

std::optional<double> Scheduler::next_deadline_ms() const {
  std::optional<double> next;
  for (const Consumer consumer : {Consumer::listener, Consumer::hook_check}) {
    const auto& held = queue(consumer);
    if (held.empty()) continue;
    const double spent_so_far = consumer == Consumer::listener ? listener_spent_ : hook_spent_;
    double bound = held.front().arrived_ms + std::min(bounds_.longest_ms, bounds_.budget_ms - spent_so_far);
    if (consumer == Consumer::hook_check && pulse_waiting_) {
      bound = std::min(bound, held.front().arrived_ms + bounds_.pulse_ms);
    }
    next = next ? std::min(*next, bound) : bound;
  }
  return next;
}

std::optional<Consumer> Scheduler::waiting_on() const {
  if (phase_ != Phase::met) return std::nullopt;
  if (listener_.empty() == hook_.empty()) return std::nullopt;
  const Consumer waiting = listener_.empty() ? Consumer::hook_check : Consumer::listener;
  return other_consumer(waiting);
}

}  // namespace shr::tools
