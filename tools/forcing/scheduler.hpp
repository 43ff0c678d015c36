// The soak's scheduler of one copy's mailbox operations: a pure state
// machine, fed events as values (step), that says which held operations to
// release (its actions). It never decides what an operation does, only when
// it runs; the supervisor (mailbox_supervisor.hpp) holds the operations and
// carries out what it says.
//
// The race it stages: from the send's start, the listener's mailbox
// operations wait; the hook-check runs until its first mailbox operation;
// from then on, whenever both consumers wait at an operation, the schedule
// (Strategy) chooses which goes, so the two consumers take turns at the
// mailbox in an order named by the seed alone. A consumer that runs outside
// the mailbox is waited for; one blocked outside it (in a sleep, a poll, a
// wait on inotify) or ended does not hold the other back, so the order does
// not depend on how fast the machine is. One hold makes the race for a
// listener that looks only on its own clock: while the send's message is in
// the mailbox and the listener has not looked since the send started, the
// hook-check's first change of the mailbox waits for the listener's look,
// for up to the listener's pulse interval. And one release keeps a send
// that waits for the listener (on a lock the listener holds, as a
// database's writer waits for its readers) from waiting for good: while the
// send is blocked outside the mailbox, the listener's held operations go
// on, one each time the send is seen so.
//
// Bounded: an operation waits at most HoldBounds::longest_ms, and each
// consumer's holds add up to at most HoldBounds::budget_ms, well inside the
// check's own bounds on its steps; a hold that ran out is counted in the
// record.
//
// The invariant, checked by finish(): every operation that arrived is
// released exactly once, whatever ended the run (the hook-check's end, the
// copy's end, an interruption): finish() releases whatever still waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "forcing/schedule_record.hpp"
#include "forcing/seeded_random.hpp"
#include "forcing/target_role.hpp"
#include "toolkit/race_scenario.hpp"

namespace shr::tools {

// The check's pulse interval for its listener (its --pulse-interval).
inline constexpr double kPulseMs = std::chrono::duration<double, std::milli>(shr::toolkit::kPulseInterval).count();
inline constexpr double kLongestHold = kPulseMs;
inline constexpr double kConsumerBudget = 12'000;

// The bounds on holds, in ms: by default the ones above, which lie well
// inside the check's 30 s bound on each step; a check with a shorter bound
// gets bounds in proportion (HoldBounds::within).
struct HoldBounds {
  double longest_ms = kLongestHold;  // one operation's wait
  double budget_ms = kConsumerBudget;  // all of one consumer's waits in a run
  double pulse_ms = kPulseMs;  // the hook-check's wait for the listener's look

  // For a check that bounds each step at `step_limit_ms`: at most a third of
  // it for one wait and the pulse wait, and two fifths for a budget.
  static HoldBounds within(double step_limit_ms);
};

// How one consumer stands, as the supervisor last saw it.
enum class ConsumerState {
  running,          // on a processor or ready to be: its next step may be a mailbox operation
  blocked_outside,  // every thread waits in a call outside the mailbox
  ended,            // none of its processes is left
};

// Which consumer goes when both wait. Each choice follows from the seed,
// the run and what went before in the run alone.
class Strategy {
 public:
  // `prefix`: choices to impose first, in order (a replay, or a schedule of
  // --schedule exhaustive); past them the strategy's own rule applies.
  Strategy(ScheduleKind kind, std::uint64_t seed, int run, std::vector<Consumer> prefix = {});

  // `listener` and `hook` are the effects of the operations at the front.
  // `last` is the consumer released last, if any.
  Consumer choose(Effect listener, Effect hook, std::optional<Consumer> last);
  ScheduleKind kind() const { return kind_; }

  // From its `from`th choice on (counted from 0), every choice goes to
  // `consumer`, which the other waits for even while it is blocked outside
  // the mailbox (up to the bounds): how a replay finds the choice that
  // decides a failure.
  void put_ahead(std::size_t from, Consumer consumer) { ahead_ = std::pair{from, consumer}; }
  // The consumer put ahead, once its first choice has come.
  std::optional<Consumer> ahead() const;
  std::uint64_t seed() const { return seed_; }
  int run() const { return run_; }

 private:
  Consumer own_choice(Effect listener, Effect hook, std::optional<Consumer> last);

  ScheduleKind kind_;
  std::uint64_t seed_;
  int run_;
  SeededRandom random_;
  std::vector<Consumer> prefix_;
  std::size_t made_ = 0;
  std::optional<std::pair<std::size_t, Consumer>> ahead_;
  // random: each consumer's priority, and the decisions at which the
  // higher one drops below the other (probabilistic concurrency testing).
  bool listener_first_ = true;
  std::vector<std::size_t> change_points_;
};

// A mailbox operation of a target process. Only the two consumers' are ever
// held; the send's and the stop command's run at once, and are recorded.
struct Operation {
  std::uint64_t id = 0;  // the supervisor's name for it: a notification's id
  TargetRole role = TargetRole::listener;
  Effect effect = Effect::look;
  MailboxCall call = MailboxCall::open;
  std::string path;  // relative to NRV_HOME
};

namespace event {
struct SendStarted {};
struct Arrived {
  Operation operation;
};
struct Stands {
  Consumer consumer;
  ConsumerState state;
};
struct SendStands {
  ConsumerState state;
};
struct Tick {};  // time passed: bounds may have run out
struct Finish {
  ReleaseReason reason = ReleaseReason::copy_ended;
};
}  // namespace event

struct Release {
  std::uint64_t id = 0;
  ReleaseReason reason = ReleaseReason::free;
};

class Scheduler {
 public:
  explicit Scheduler(Strategy strategy, HoldBounds bounds = {});

  // Each takes the time, in ms since the copy started, and returns what to
  // release now, in order.
  std::vector<Release> step(const event::SendStarted&, double now_ms);
  std::vector<Release> step(const event::Arrived& arrived, double now_ms);
  std::vector<Release> step(const event::Stands& stands, double now_ms);
  std::vector<Release> step(const event::SendStands& stands, double now_ms);
  std::vector<Release> step(const event::Tick&, double now_ms);
  // Releases everything still held, and stops holding; the record is then
  // complete. Throws std::logic_error when an operation was not released
  // exactly once.
  std::vector<Release> finish(const event::Finish& finish, double now_ms);

  // When a bound runs out next, if anything is held.
  std::optional<double> next_deadline_ms() const;
  // The consumer whose standing the scheduler waits on, if any: the
  // supervisor watches it and tells of a change.
  std::optional<Consumer> waiting_on() const;
  // Whether the scheduler waits on the send's standing: while it holds the
  // listener for the send, a send blocked outside the mailbox may be
  // waiting for the listener (a lock it holds), which then goes on, one
  // operation for each time the send is seen blocked.
  bool waiting_on_send() const;
  const ScheduleRecord& record() const { return record_; }

 private:
  struct Held {
    Operation operation;
    double arrived_ms = 0;
  };
  enum class Phase { before_send, send, met, after_hook_check, finished };

  std::vector<Release> settle(double now_ms);
  bool settle_once(double now_ms, std::vector<Release>& out);
  void release_front(Consumer consumer, ReleaseReason reason, double now_ms, std::vector<Release>& out);
  void note_step(const Held& held, ReleaseReason reason, double now_ms);
  bool pulse_wait(double now_ms) const;
  std::deque<Held>& queue(Consumer consumer);
  const std::deque<Held>& queue(Consumer consumer) const;
  ConsumerState& state(Consumer consumer);
  double& spent(Consumer consumer);

  Strategy strategy_;
  const HoldBounds bounds_;
  Phase phase_ = Phase::before_send;
  std::deque<Held> listener_;
  std::deque<Held> hook_;
  ConsumerState listener_state_ = ConsumerState::running;
  ConsumerState hook_state_ = ConsumerState::running;
  ConsumerState send_state_ = ConsumerState::running;
  double listener_spent_ = 0;
  double hook_spent_ = 0;
  bool message_there_ = false;
  bool listener_looked_ = false;  // a listener operation ran since the send started
  bool pulse_waiting_ = false;    // the hook-check's first change waits for the listener's look
  bool hook_changed_ = false;     // a change of the hook-check's ran
  std::optional<Consumer> last_;
  std::uint64_t arrived_ = 0;
  std::uint64_t released_ = 0;
  ScheduleRecord record_;
};

}  // namespace shr::tools
