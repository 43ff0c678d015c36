// The soak's scheduler of the two consumers' mailbox operations
// (tools/forcing/scheduler.hpp), fed events as values and times as numbers:
// what it releases, in what order and why, and what its record keeps of it.
// Every run a test starts is finished when the test ends, and must by then
// have released each operation that arrived exactly once, and none before it
// arrived.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "forcing/scheduler.hpp"
#include "forcing/seeded_random.hpp"

namespace shr::tools {
// The consumers by name in what a failure prints.
void PrintTo(Consumer consumer, std::ostream* out) { *out << text(consumer); }
}  // namespace shr::tools

namespace {

using shr::tools::Consumer;
using shr::tools::ConsumerState;
using shr::tools::Effect;
using shr::tools::HoldBounds;
using shr::tools::kConsumerBudget;
using shr::tools::kLongestHold;
using shr::tools::kPulseMs;
using shr::tools::MailboxCall;
using shr::tools::Operation;
using shr::tools::ReleaseReason;
using shr::tools::ScheduleKind;
using shr::tools::ScheduleRecord;
using shr::tools::Scheduler;
using shr::tools::SeededRandom;
using shr::tools::Step;
using shr::tools::Strategy;
using shr::tools::TargetRole;
namespace event = shr::tools::event;

constexpr Consumer kListener = Consumer::listener;
constexpr Consumer kHook = Consumer::hook_check;
constexpr Effect kLook = Effect::look;
constexpr Effect kChange = Effect::change;

struct Released {
  std::uint64_t id = 0;
  ReleaseReason reason = ReleaseReason::free;

  friend bool operator==(const Released&, const Released&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Released& released) {
    return out << "#" << released.id << " (" << shr::tools::text(released.reason) << ")";
  }
};
using Releases = std::vector<Released>;

std::string path_of(std::uint64_t id) { return "tolvery/S/pending/" + std::to_string(id); }

Operation op(std::uint64_t id, TargetRole role, Effect effect) {
  return {.id = id,
          .role = role,
          .effect = effect,
          .call = effect == kLook ? MailboxCall::open : MailboxCall::rename,
          .path = path_of(id)};
}

TargetRole role_of(Consumer consumer) {
  return consumer == kListener ? TargetRole::listener : TargetRole::hook_check;
}

Consumer other(Consumer consumer) { return consumer == kListener ? kHook : kListener; }

// At each choice of a run whose every release was a choice: whether it
// switched away from the consumer that went last, or the other would have.
void expect_preemptions_marked(const ScheduleRecord& record) {
  ASSERT_EQ(record.preempted.size(), record.choices.size());
  ASSERT_EQ(record.other_preempts.size(), record.choices.size());
  for (std::size_t i = 0; i < record.choices.size(); ++i) {
    SCOPED_TRACE("choice " + std::to_string(i + 1));
    const bool switched = i > 0 && record.choices[i] != record.choices[i - 1];
    EXPECT_EQ(record.preempted[i], switched);
    EXPECT_EQ(record.other_preempts[i], i > 0 && !switched);
  }
}

int switches(const std::vector<Consumer>& choices) {
  int count = 0;
  for (std::size_t i = 1; i < choices.size(); ++i) count += choices[i] != choices[i - 1] ? 1 : 0;
  return count;
}

std::string named(const std::vector<Consumer>& choices) {
  std::string text;
  for (const Consumer choice : choices) text += choice == kListener ? 'L' : 'H';
  return text;
}

// One copy's scheduler, fed events, that keeps every id that arrived and how often
// each was released.
class Copy {
 public:
  Copy(Strategy strategy, HoldBounds bounds) : scheduler_(std::move(strategy), bounds) {}

  Releases send_started(double now_ms) { return kept(scheduler_.step(event::SendStarted{}, now_ms), now_ms); }
  Releases arrive(std::uint64_t id, TargetRole role, Effect effect, double now_ms) {
    EXPECT_TRUE(arrived_.insert(id).second) << "the test gave #" << id << " twice";
    return kept(scheduler_.step(event::Arrived{op(id, role, effect)}, now_ms), now_ms);
  }
  Releases stands(Consumer consumer, ConsumerState state, double now_ms) {
    return kept(scheduler_.step(event::Stands{consumer, state}, now_ms), now_ms);
  }
  Releases send_stands(ConsumerState state, double now_ms) {
    return kept(scheduler_.step(event::SendStands{state}, now_ms), now_ms);
  }
  Releases tick(double now_ms) { return kept(scheduler_.step(event::Tick{}, now_ms), now_ms); }
  Releases finish(double now_ms, ReleaseReason reason = ReleaseReason::copy_ended) {
    finished_ = true;
    return kept(scheduler_.finish({.reason = reason}, now_ms), now_ms);
  }

  bool finished() const { return finished_; }
  double last_ms() const { return last_ms_; }
  const Scheduler& scheduler() const { return scheduler_; }
  const ScheduleRecord& record() const { return scheduler_.record(); }

  void expect_each_released_once() const {
    for (const std::uint64_t id : arrived_) {
      const auto found = released_.find(id);
      EXPECT_EQ(found == released_.end() ? 0 : found->second, 1) << "#" << id << " released";
    }
  }

 private:
  Releases kept(const std::vector<shr::tools::Release>& releases, double now_ms) {
    last_ms_ = now_ms;
    Releases out;
    for (const auto& release : releases) {
      EXPECT_TRUE(arrived_.contains(release.id)) << "#" << release.id << " released before it arrived";
      EXPECT_EQ(++released_[release.id], 1) << "#" << release.id << " released again";
      out.push_back({release.id, release.reason});
    }
    return out;
  }
  Scheduler scheduler_;
  std::set<std::uint64_t> arrived_;
  std::map<std::uint64_t, int> released_;
  double last_ms_ = 0;
  bool finished_ = false;
};

class SchedulerTest : public ::testing::Test {
 protected:
  Copy& start(ScheduleKind kind = ScheduleKind::looks_first, std::uint64_t seed = 1, int run = 0,
             std::vector<Consumer> prefix = {}) {
    return start_bounded({}, Strategy(kind, seed, run, std::move(prefix)));
  }
  Copy& start_bounded(HoldBounds bounds, Strategy strategy = Strategy(ScheduleKind::looks_first, 1, 0)) {
    runs_.push_back(std::make_unique<Copy>(std::move(strategy), bounds));
    return *runs_.back();
  }

  void TearDown() override {
    for (const auto& run : runs_) {
      if (!run->finished()) {
        EXPECT_NO_THROW(run->finish(run->last_ms()));
      }
      run->expect_each_released_once();
    }
  }

 private:
  std::vector<std::unique_ptr<Copy>> runs_;
};

// The send starts at 0 and its first change, #90, puts its message in the
// mailbox at 2.
void message_there(Copy& run) {
  EXPECT_TRUE(run.send_started(0).empty());
  EXPECT_EQ(run.arrive(90, TargetRole::send, kChange, 2), (Releases{{90, ReleaseReason::free}}));
}

// `decisions` turns at which both consumers wait, with no message there: from
// the send's start the listener's operation waits, the hook-check's arrives,
// and each consumer released comes back at once with its next. Returns who
// went, in order.
std::vector<Consumer> contest(Copy& run, std::size_t decisions, Effect listener, Effect hook) {
  std::map<std::uint64_t, Consumer> whose;
  std::uint64_t next_id = 1;
  double now_ms = 0;
  const auto arrive = [&](Consumer consumer) {
    const std::uint64_t id = next_id++;
    whose[id] = consumer;
    now_ms += 1;
    return run.arrive(id, role_of(consumer), consumer == kListener ? listener : hook, now_ms);
  };
  run.send_started(now_ms);
  EXPECT_TRUE(arrive(kListener).empty());
  Releases released = arrive(kHook);
  std::vector<Consumer> order;
  while (true) {
    if (released.size() != 1 || released[0].reason != ReleaseReason::chosen) {
      ADD_FAILURE() << "decision " << order.size() << " released " << testing::PrintToString(released);
      break;
    }
    order.push_back(whose.at(released[0].id));
    if (order.size() == decisions) break;
    released = arrive(order.back());
  }
  return order;
}

// What runs at once, whatever else waits.

using SchedulerAtOnce = SchedulerTest;

TEST_F(SchedulerAtOnce, BeforeTheSendEveryOperationIsFree) {
  Copy& run = start();
  std::uint64_t id = 0;
  for (const TargetRole role : {TargetRole::listener, TargetRole::hook_check, TargetRole::stop}) {
    for (const Effect effect : {kLook, kChange}) {
      SCOPED_TRACE(std::string(text(role)) + " " + text(effect));
      ++id;
      const double at = 10.0 * static_cast<double>(id);
      EXPECT_EQ(run.arrive(id, role, effect, at), (Releases{{id, ReleaseReason::free}}));
      ASSERT_EQ(run.record().steps.size(), id);
      const Step& step = run.record().steps.back();
      EXPECT_EQ(step.role, role);
      EXPECT_EQ(step.effect, effect);
      EXPECT_EQ(step.at_ms, at);
      EXPECT_EQ(step.waited_ms, 0);
      EXPECT_EQ(step.reason, ReleaseReason::free);
    }
  }
  EXPECT_FALSE(run.scheduler().next_deadline_ms());
  EXPECT_FALSE(run.record().send_started_ms);
  EXPECT_TRUE(run.record().choices.empty());
  EXPECT_FALSE(run.record().met);
  EXPECT_EQ(run.record().held_ms, 0);
}

TEST_F(SchedulerAtOnce, TheSendsAndTheStopsOperationsAreNeverHeld) {
  const struct {
    const char* name;
    std::function<void(Copy&)> hold;  // leaves one consumer's operation held
  } situations[] = {
      {"the listener waits for the hook-check",
       [](Copy& run) {
         run.send_started(0);
         EXPECT_TRUE(run.arrive(1, TargetRole::listener, kLook, 5).empty());
       }},
      {"the hook-check waits while the listener runs",
       [](Copy& run) {
         run.send_started(0);
         EXPECT_TRUE(run.arrive(11, TargetRole::hook_check, kLook, 5).empty());
       }},
      {"the hook-check's change waits for the listener's look",
       [](Copy& run) {
         message_there(run);
         EXPECT_TRUE(run.arrive(11, TargetRole::hook_check, kChange, 5).empty());
         EXPECT_TRUE(run.stands(kListener, ConsumerState::blocked_outside, 6).empty());
       }},
  };
  for (const auto& situation : situations) {
    for (const TargetRole role : {TargetRole::send, TargetRole::stop}) {
      for (const Effect effect : {kLook, kChange}) {
        SCOPED_TRACE(std::string(situation.name) + ": " + text(role) + " " + text(effect));
        Copy& run = start();
        situation.hold(run);
        EXPECT_EQ(run.arrive(50, role, effect, 100), (Releases{{50, ReleaseReason::free}}));
        ASSERT_FALSE(run.record().steps.empty());
        EXPECT_EQ(run.record().steps.back().reason, ReleaseReason::free);
        EXPECT_TRUE(run.tick(101).empty()) << "what was held is held still";
      }
    }
  }
}

TEST_F(SchedulerAtOnce, TheMessageIsThereFromTheSendsFirstChange) {
  Copy& run = start();
  run.send_started(5);
  run.send_started(7);
  EXPECT_EQ(run.record().send_started_ms, 5);
  run.arrive(1, TargetRole::send, kLook, 10);
  run.arrive(2, TargetRole::stop, kChange, 20);
  run.arrive(3, TargetRole::listener, kChange, 25);
  EXPECT_FALSE(run.record().message_there_ms) << "a look, the stop's change or a consumer's is no message";
  run.arrive(4, TargetRole::send, kChange, 30);
  run.arrive(5, TargetRole::send, kChange, 40);
  EXPECT_EQ(run.record().message_there_ms, 30);
}

// From the send's start to the hook-check's first mailbox operation.

using SchedulerSendPhase = SchedulerTest;

TEST_F(SchedulerSendPhase, TheListenerWaitsForTheHookChecksFirstOperation) {
  Copy& run = start();
  run.send_started(0);
  EXPECT_TRUE(run.arrive(1, TargetRole::listener, kLook, 10).empty());
  EXPECT_TRUE(run.arrive(2, TargetRole::listener, kLook, 20).empty());
  EXPECT_TRUE(run.stands(kHook, ConsumerState::blocked_outside, 30).empty());
  EXPECT_TRUE(run.stands(kListener, ConsumerState::blocked_outside, 31).empty());
  EXPECT_TRUE(run.tick(5000).empty());
  EXPECT_FALSE(run.scheduler().waiting_on()) << "no standing frees the listener before the hook-check comes";
  EXPECT_FALSE(run.record().hook_check_arrived_ms);

  // Both now wait: the listener's looks go before the hook-check's change.
  EXPECT_EQ(run.arrive(11, TargetRole::hook_check, kChange, 5010),
            (Releases{{1, ReleaseReason::chosen}, {2, ReleaseReason::chosen}}));
  EXPECT_EQ(run.record().hook_check_arrived_ms, 5010);
  EXPECT_EQ(run.record().choices, (std::vector<Consumer>{kListener, kListener}));
  EXPECT_FALSE(run.record().met) << "no message was there";
  ASSERT_EQ(run.record().steps.size(), 2u);
  EXPECT_EQ(run.record().steps[0].waited_ms, 5000);
  EXPECT_EQ(run.record().steps[1].waited_ms, 4990);
  EXPECT_EQ(run.record().held_ms, 9990);
  // The released listener runs: the hook-check's change waits on it.
  EXPECT_EQ(run.scheduler().waiting_on(), kListener);
}

// A send blocked outside the mailbox may wait for the listener, as a
// database's writer waits for a reader's lock: the listener goes on one
// operation each time the send is seen blocked, and no longer once the
// send has ended.
TEST_F(SchedulerSendPhase, ASendBlockedOutsideLetsTheListenerGoOnAStepAtATime) {
  Copy& run = start();
  run.send_started(0);
  EXPECT_TRUE(run.arrive(1, TargetRole::listener, kLook, 10).empty());
  EXPECT_TRUE(run.arrive(2, TargetRole::listener, kLook, 11).empty());
  EXPECT_TRUE(run.scheduler().waiting_on_send());
  EXPECT_TRUE(run.send_stands(ConsumerState::running, 20).empty());
  EXPECT_EQ(run.send_stands(ConsumerState::blocked_outside, 30), (Releases{{1, ReleaseReason::send_blocked}}));
  EXPECT_EQ(run.send_stands(ConsumerState::blocked_outside, 31), (Releases{{2, ReleaseReason::send_blocked}}));
  EXPECT_FALSE(run.scheduler().waiting_on_send()) << "nothing of the listener's is held";
  EXPECT_TRUE(run.arrive(3, TargetRole::listener, kLook, 40).empty());
  EXPECT_TRUE(run.send_stands(ConsumerState::ended, 50).empty());
  EXPECT_FALSE(run.scheduler().waiting_on_send());
  EXPECT_TRUE(run.tick(60).empty()) << "once the send has ended the listener waits for the hook-check";
}

// Both consumers at the mailbox, the looks-first schedule.

using SchedulerLooksFirst = SchedulerTest;

TEST_F(SchedulerLooksFirst, ALookGoesBeforeAChange) {
  const struct {
    const char* name;
    bool message;
    bool hook_first;  // the hook-check's operation waited before the listener's came
    Effect listener, hook;
    Consumer goes;
  } cases[] = {
      {"the listener looks, the hook-check changes", false, false, kLook, kChange, kListener},
      {"the listener changes, the hook-check looks", false, false, kChange, kLook, kHook},
      {"the listener changes, the hook-check's look came first", false, true, kChange, kLook, kHook},
      {"the listener looks, the hook-check's change came first", false, true, kLook, kChange, kListener},
      {"the message there, the listener changes, the hook-check looks", true, false, kChange, kLook, kHook},
      {"the message there, the hook-check's look came first", true, true, kChange, kLook, kHook},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Copy& run = start();
    if (c.message) {
      message_there(run);
    } else {
      run.send_started(0);
    }
    Releases released;
    if (c.hook_first) {
      EXPECT_TRUE(run.arrive(11, TargetRole::hook_check, c.hook, 5).empty());
      released = run.arrive(1, TargetRole::listener, c.listener, 6);
    } else {
      EXPECT_TRUE(run.arrive(1, TargetRole::listener, c.listener, 5).empty());
      released = run.arrive(11, TargetRole::hook_check, c.hook, 6);
    }
    EXPECT_EQ(released, (Releases{{c.goes == kListener ? 1u : 11u, ReleaseReason::chosen}}));
    EXPECT_EQ(run.record().choices, std::vector<Consumer>{c.goes});
    EXPECT_EQ(run.record().met, c.message);
    EXPECT_EQ(run.record().staged(), c.message);
    EXPECT_EQ(run.record().preemptions, 0);
    // The one that went runs; the other waits on it.
    EXPECT_EQ(run.scheduler().waiting_on(), c.goes);
  }
}

TEST_F(SchedulerLooksFirst, ATieFollowsTheSeedAndTheRun) {
  for (const Effect effect : {kLook, kChange}) {
    SCOPED_TRACE(std::string("both ") + text(effect));
    std::set<Consumer> first_goes;
    std::set<std::string> of_seed_0, of_run_0;
    for (std::uint64_t seed = 0; seed < 16; ++seed) {
      for (int run_number = 0; run_number < 4; ++run_number) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run_number));
        Copy& run = start(ScheduleKind::looks_first, seed, run_number);
        const auto order = contest(run, 12, effect, effect);
        Copy& again = start(ScheduleKind::looks_first, seed, run_number);
        EXPECT_EQ(contest(again, 12, effect, effect), order);
        EXPECT_EQ(run.record().choices, order);
        EXPECT_EQ(run.record().preemptions, switches(order));
      expect_preemptions_marked(run.record());
        expect_preemptions_marked(run.record());
        if (order.empty()) continue;
        first_goes.insert(order.front());
        if (seed == 0) of_seed_0.insert(named(order));
        if (run_number == 0) of_run_0.insert(named(order));
      }
    }
    EXPECT_EQ(first_goes.size(), 2u) << "some seed and run let each consumer go first";
    EXPECT_GT(of_seed_0.size(), 1u) << "the run changes the choices";
    EXPECT_GT(of_run_0.size(), 1u) << "the seed changes the choices";
  }
}

// One consumer waits at the mailbox alone.

using SchedulerAlone = SchedulerTest;

TEST_F(SchedulerAlone, TheOtherConsumersStandingDecides) {
  const struct {
    Consumer waits;
    ConsumerState other;
    std::optional<ReleaseReason> released;  // none: held
  } cases[] = {
      {kHook, ConsumerState::blocked_outside, ReleaseReason::other_blocked},
      {kHook, ConsumerState::ended, ReleaseReason::other_ended},
      {kHook, ConsumerState::running, std::nullopt},
      {kListener, ConsumerState::blocked_outside, ReleaseReason::other_blocked},
      {kListener, ConsumerState::ended, ReleaseReason::hook_check_ended},
      {kListener, ConsumerState::running, std::nullopt},
  };
  const char* const states[] = {"running", "blocked outside", "ended"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(text(c.waits)) + " waits, the other " + states[static_cast<int>(c.other)]);
    Copy& run = start();
    run.send_started(0);
    EXPECT_TRUE(run.arrive(11, TargetRole::hook_check, kLook, 10).empty());
    std::uint64_t waiting = 11;
    if (c.waits == kListener) {
      EXPECT_EQ(run.stands(kListener, ConsumerState::blocked_outside, 11),
                (Releases{{11, ReleaseReason::other_blocked}}));
      // The hook-check, released, runs: the listener's operation waits on it.
      EXPECT_TRUE(run.arrive(1, TargetRole::listener, kLook, 20).empty());
      waiting = 1;
    }
    EXPECT_EQ(run.scheduler().waiting_on(), other(c.waits));
    const Releases released = run.stands(other(c.waits), c.other, 30);
    if (c.released) {
      EXPECT_EQ(released, (Releases{{waiting, *c.released}}));
      EXPECT_FALSE(run.scheduler().waiting_on());
    } else {
      EXPECT_TRUE(released.empty());
      EXPECT_TRUE(run.tick(10 + kLongestHold - 1).empty());
      EXPECT_EQ(run.scheduler().waiting_on(), other(c.waits));
    }
    EXPECT_TRUE(run.record().choices.empty());
    EXPECT_EQ(run.record().holds_ran_out, 0);
  }
}

// The hook-check's first change and the listener that looks on its own clock.

using SchedulerPulseWait = SchedulerTest;

TEST_F(SchedulerPulseWait, TheHookChecksFirstChangeWaitsForTheListener) {
  const struct {
    const char* name;
    std::function<Releases(Copy&)> end;
    Releases released;
    bool met;
    int holds_ran_out;
  } cases[] = {
      {"the pulse went by", [](Copy& run) { return run.tick(10 + kPulseMs); }, {{11, ReleaseReason::bound}}, false, 1},
      {"the listener looked",
       [](Copy& run) { return run.arrive(1, TargetRole::listener, kLook, 3000); },
       {{1, ReleaseReason::listener_looked}},
       true,
       0},
      {"the listener ended",
       [](Copy& run) { return run.stands(kListener, ConsumerState::ended, 3000); },
       {{11, ReleaseReason::other_ended}},
       false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Copy& run = start();
    message_there(run);
    EXPECT_TRUE(run.arrive(11, TargetRole::hook_check, kChange, 10).empty());
    // The listener asleep on its clock does not free the change.
    EXPECT_TRUE(run.stands(kListener, ConsumerState::blocked_outside, 12).empty());
    EXPECT_EQ(run.scheduler().waiting_on(), kListener);
    EXPECT_EQ(run.scheduler().next_deadline_ms(), 10 + kPulseMs);
    EXPECT_TRUE(run.tick(10 + kPulseMs - 1).empty());

    EXPECT_EQ(c.end(run), c.released);
    EXPECT_EQ(run.record().met, c.met);
    EXPECT_EQ(run.record().staged(), c.met);
    EXPECT_EQ(run.record().holds_ran_out, c.holds_ran_out);
    EXPECT_TRUE(run.record().choices.empty()) << "the wait is no choice of the schedule";
    if (c.met) {
      // The listener, released, runs; once it sleeps again the change goes.
      EXPECT_TRUE(run.tick(3001).empty());
      EXPECT_EQ(run.stands(kListener, ConsumerState::blocked_outside, 3002),
                (Releases{{11, ReleaseReason::other_blocked}}));
    }
  }
}

TEST_F(SchedulerPulseWait, AListenerWaitingSinceTheSendGoesFirst) {
  Copy& run = start();
  message_there(run);
  EXPECT_TRUE(run.arrive(1, TargetRole::listener, kLook, 4).empty());
  EXPECT_EQ(run.arrive(11, TargetRole::hook_check, kChange, 10), (Releases{{1, ReleaseReason::listener_looked}}));
  EXPECT_TRUE(run.record().met);
  EXPECT_TRUE(run.record().choices.empty());
  EXPECT_EQ(run.stands(kListener, ConsumerState::blocked_outside, 20), (Releases{{11, ReleaseReason::other_blocked}}));
}

// A listener that comes to change the mailbox, not to look, is no look the
// change waited for: the schedule orders the two, and the wait is over.
TEST_F(SchedulerPulseWait, AListenerComingToChangeMeetsTheHookCheckAtTheSchedule) {
  for (const bool listener_first : {true, false}) {
    for (const Consumer goes : {kListener, kHook}) {
      SCOPED_TRACE(std::string(listener_first ? "the listener waited first" : "the hook-check's change waited first") +
                   ", the schedule lets the " + text(goes) + " go");
      Copy& run = start(ScheduleKind::looks_first, 1, 0, {goes});
      message_there(run);
      Releases released;
      if (listener_first) {
        EXPECT_TRUE(run.arrive(1, TargetRole::listener, kChange, 4).empty());
        released = run.arrive(11, TargetRole::hook_check, kChange, 10);
      } else {
        EXPECT_TRUE(run.arrive(11, TargetRole::hook_check, kChange, 10).empty());
        EXPECT_TRUE(run.stands(kListener, ConsumerState::blocked_outside, 12).empty());
        released = run.arrive(1, TargetRole::listener, kChange, 3000);
      }
      EXPECT_EQ(released, (Releases{{goes == kListener ? 1u : 11u, ReleaseReason::chosen}}));
      EXPECT_EQ(run.record().choices, std::vector<Consumer>{goes});
      EXPECT_TRUE(run.record().met);
      // The other waits on the one that went, and on nothing else.
      EXPECT_EQ(run.stands(goes, ConsumerState::blocked_outside, 3010),
                (Releases{{goes == kListener ? 11u : 1u, ReleaseReason::other_blocked}}));
      EXPECT_EQ(run.record().holds_ran_out, 0);
    }
  }
}

TEST_F(SchedulerPulseWait, NoWaitWithoutItsConditions) {
  const struct {
    const char* name;
    std::function<void(Copy&)> before;  // leaves the listener blocked outside, or ended
    Effect hook;
    std::optional<ReleaseReason> released;  // none: the change waits out the pulse
  } cases[] = {
      {"the message there, the listener not looked",
       [](Copy& run) {
         message_there(run);
         run.stands(kListener, ConsumerState::blocked_outside, 3);
       },
       kChange, std::nullopt},
      {"the listener looked only before the send",
       [](Copy& run) {
         EXPECT_EQ(run.arrive(1, TargetRole::listener, kLook, 0), (Releases{{1, ReleaseReason::free}}));
         message_there(run);
         run.stands(kListener, ConsumerState::blocked_outside, 3);
       },
       kChange, std::nullopt},
      {"no message there",
       [](Copy& run) {
         run.send_started(0);
         run.stands(kListener, ConsumerState::blocked_outside, 3);
       },
       kChange, ReleaseReason::other_blocked},
      {"the hook-check only looks",
       [](Copy& run) {
         message_there(run);
         run.stands(kListener, ConsumerState::blocked_outside, 3);
       },
       kLook, ReleaseReason::other_blocked},
      {"the listener ended",
       [](Copy& run) {
         message_there(run);
         run.stands(kListener, ConsumerState::ended, 3);
       },
       kChange, ReleaseReason::other_ended},
      {"the listener looked since the send started",
       [](Copy& run) {
         message_there(run);
         EXPECT_TRUE(run.arrive(1, TargetRole::listener, kLook, 5).empty());
         EXPECT_EQ(run.arrive(10, TargetRole::hook_check, kLook, 6), (Releases{{1, ReleaseReason::chosen}}));
         EXPECT_EQ(run.stands(kListener, ConsumerState::blocked_outside, 7),
                   (Releases{{10, ReleaseReason::other_blocked}}));
       },
       kChange, ReleaseReason::other_blocked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The listener goes first at the one choice of the last case.
    Copy& run = start(ScheduleKind::looks_first, 1, 0, {kListener});
    c.before(run);
    Releases released = run.arrive(20, TargetRole::hook_check, c.hook, 100);
    if (c.released && released.empty()) {
      // A standing seen before the operation arrived is looked at again.
      released = run.stands(kListener, ConsumerState::blocked_outside, 101);
    }
    if (c.released) {
      EXPECT_EQ(released, (Releases{{20, *c.released}}));
      EXPECT_EQ(run.record().holds_ran_out, 0);
    } else {
      EXPECT_TRUE(released.empty());
      EXPECT_TRUE(run.tick(100 + kPulseMs - 1).empty());
      EXPECT_EQ(run.tick(100 + kPulseMs), (Releases{{20, ReleaseReason::bound}}));
      EXPECT_EQ(run.record().holds_ran_out, 1);
    }
  }
}

// After the hook-check's first change waited out the pulse, nothing of that
// wait is left to hold or reorder what comes next.
TEST_F(SchedulerPulseWait, AWaitThatRanOutLeavesNothingBehind) {
  const struct {
    const char* name;
    std::function<Releases(Copy&, double)> next;
    Releases released;
    std::vector<Consumer> choices;
  } cases[] = {
      {"the hook-check's look, the listener asleep",
       [](Copy& run, double at) {
         EXPECT_TRUE(run.arrive(12, TargetRole::hook_check, kLook, at).empty()) << "the listener is looked at again";
         return run.stands(kListener, ConsumerState::blocked_outside, at + 1);
       },
       {{12, ReleaseReason::other_blocked}},
       {}},
      {"the hook-check's next change, the listener asleep",
       [](Copy& run, double at) {
         EXPECT_TRUE(run.arrive(12, TargetRole::hook_check, kChange, at).empty()) << "the listener is looked at again";
         return run.stands(kListener, ConsumerState::blocked_outside, at + 1);
       },
       {{12, ReleaseReason::other_blocked}},
       {}},
      {"the listener's look, then the hook-check's look",
       [](Copy& run, double at) {
         EXPECT_TRUE(run.stands(kListener, ConsumerState::running, at).empty());
         EXPECT_TRUE(run.arrive(1, TargetRole::listener, kLook, at + 1).empty());
         return run.arrive(12, TargetRole::hook_check, kLook, at + 2);
       },
       {{12, ReleaseReason::chosen}},
       {kHook}},
  };
  const struct {
    const char* name;
    HoldBounds bounds;
  } bounds[] = {
      {"the default bounds: the longest hold ends the wait", {}},
      {"a pulse shorter than the longest hold", {.longest_ms = 3000, .budget_ms = 4000, .pulse_ms = 2000}},
  };
  for (const auto& b : bounds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(b.name) + ": " + c.name);
      // At a choice, the hook-check goes.
      Copy& run = start_bounded(b.bounds, Strategy(ScheduleKind::looks_first, 1, 0, {kHook}));
      message_there(run);
      EXPECT_TRUE(run.arrive(11, TargetRole::hook_check, kChange, 10).empty());
      EXPECT_TRUE(run.stands(kListener, ConsumerState::blocked_outside, 12).empty());
      const double ran_out = 10 + b.bounds.pulse_ms;
      EXPECT_EQ(run.scheduler().next_deadline_ms(), ran_out);
      ASSERT_EQ(run.tick(ran_out), (Releases{{11, ReleaseReason::bound}}));
      EXPECT_EQ(c.next(run, ran_out + 10), c.released);
      EXPECT_EQ(run.record().choices, c.choices);
      EXPECT_EQ(run.record().holds_ran_out, 1) << "only the first change's hold ran out";
    }
  }
}

// The send's first change may come after the hook-check has been at the
// mailbox: the message is there from then on all the same.
TEST_F(SchedulerPulseWait, TheMessageCountsWhenTheHookCheckCameBeforeIt) {
  Copy& run = start();
  run.send_started(0);
  EXPECT_TRUE(run.arrive(10, TargetRole::hook_check, kLook, 5).empty());
  EXPECT_EQ(run.stands(kListener, ConsumerState::blocked_outside, 6), (Releases{{10, ReleaseReason::other_blocked}}));
  EXPECT_EQ(run.arrive(90, TargetRole::send, kChange, 20), (Releases{{90, ReleaseReason::free}}));
  EXPECT_EQ(run.record().message_there_ms, 20);
  EXPECT_TRUE(run.arrive(11, TargetRole::hook_check, kChange, 30).empty()) << "the change waits for the listener";
  EXPECT_EQ(run.arrive(1, TargetRole::listener, kLook, 40), (Releases{{1, ReleaseReason::listener_looked}}));
  EXPECT_TRUE(run.record().met);
  EXPECT_TRUE(run.record().staged());
}

// How long anything is held.

using SchedulerBounds = SchedulerTest;

TEST_F(SchedulerBounds, AHoldEndsAtTheLongest) {
  const struct {
    const char* name;
    std::function<void(Copy&)> hold;  // holds #5 from 100
  } cases[] = {
      {"the listener waits for the hook-check",
       [](Copy& run) {
         run.send_started(0);
         EXPECT_TRUE(run.arrive(5, TargetRole::listener, kLook, 100).empty());
       }},
      {"the hook-check waits while the listener runs",
       [](Copy& run) {
         run.send_started(0);
         EXPECT_TRUE(run.arrive(5, TargetRole::hook_check, kLook, 100).empty());
       }},
      {"the listener waits while the hook-check runs",
       [](Copy& run) {
         run.send_started(0);
         run.arrive(11, TargetRole::hook_check, kLook, 10);
         run.stands(kListener, ConsumerState::blocked_outside, 11);
         EXPECT_TRUE(run.arrive(5, TargetRole::listener, kLook, 100).empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Copy& run = start();
    EXPECT_FALSE(run.scheduler().next_deadline_ms());
    c.hold(run);
    EXPECT_EQ(run.scheduler().next_deadline_ms(), 100 + kLongestHold);
    EXPECT_TRUE(run.tick(100 + kLongestHold - 1).empty());
    ASSERT_EQ(run.tick(100 + kLongestHold), (Releases{{5, ReleaseReason::bound}}));
    EXPECT_EQ(run.record().holds_ran_out, 1);
    EXPECT_EQ(run.record().steps.back().waited_ms, kLongestHold);
    EXPECT_FALSE(run.scheduler().next_deadline_ms());
  }
}

TEST_F(SchedulerBounds, EachConsumerHoldsNoLongerThanItsBudget) {
  Copy& run = start();
  run.send_started(0);
  // The hook-check never comes: the listener's holds run out.
  run.arrive(1, TargetRole::listener, kLook, 10);
  EXPECT_EQ(run.tick(10 + kLongestHold), (Releases{{1, ReleaseReason::bound}}));
  const double second = 100 + kLongestHold;
  run.arrive(2, TargetRole::listener, kLook, second);
  const double left = kConsumerBudget - kLongestHold;
  EXPECT_EQ(run.scheduler().next_deadline_ms(), second + left);
  EXPECT_TRUE(run.tick(second + left - 1).empty());
  EXPECT_EQ(run.tick(second + left), (Releases{{2, ReleaseReason::budget}}));
  // Spent: the listener is held no more.
  EXPECT_EQ(run.arrive(3, TargetRole::listener, kLook, second + left + 10), (Releases{{3, ReleaseReason::budget}}));
  EXPECT_EQ(run.record().holds_ran_out, 3);
  EXPECT_EQ(run.record().held_ms, kConsumerBudget);

  // The hook-check's budget is its own.
  const double hook_at = second + left + 20;
  EXPECT_TRUE(run.arrive(11, TargetRole::hook_check, kLook, hook_at).empty());
  EXPECT_EQ(run.scheduler().next_deadline_ms(), hook_at + kLongestHold);
  EXPECT_TRUE(run.tick(hook_at + kLongestHold - 1).empty());
  EXPECT_EQ(run.tick(hook_at + kLongestHold), (Releases{{11, ReleaseReason::bound}}));
}

TEST_F(SchedulerBounds, EveryHoldCountsAgainstTheBudget) {
  Copy& run = start();
  run.send_started(0);
  run.arrive(1, TargetRole::listener, kLook, 0);
  EXPECT_EQ(run.arrive(11, TargetRole::hook_check, kChange, 4000), (Releases{{1, ReleaseReason::chosen}}));
  EXPECT_EQ(run.stands(kListener, ConsumerState::blocked_outside, 4001),
            (Releases{{11, ReleaseReason::other_blocked}}));
  // 4000 of the listener's budget went on its chosen look.
  EXPECT_TRUE(run.arrive(2, TargetRole::listener, kLook, 5000).empty());
  const double deadline = 5000 + kConsumerBudget - 4000;
  ASSERT_LT(deadline, 5000 + kLongestHold);
  EXPECT_EQ(run.scheduler().next_deadline_ms(), deadline);
  EXPECT_TRUE(run.tick(deadline - 1).empty());
  EXPECT_EQ(run.tick(deadline), (Releases{{2, ReleaseReason::budget}}));
}

TEST_F(SchedulerBounds, TheBoundsGivenAreTheOnesKept) {
  const HoldBounds bounds{.longest_ms = 3000, .budget_ms = 4000, .pulse_ms = 2000};
  {
    SCOPED_TRACE("the pulse wait");
    Copy& run = start_bounded(bounds);
    message_there(run);
    EXPECT_TRUE(run.arrive(11, TargetRole::hook_check, kChange, 10).empty());
    EXPECT_EQ(run.scheduler().next_deadline_ms(), 10 + bounds.pulse_ms);
    EXPECT_TRUE(run.tick(10 + bounds.pulse_ms - 1).empty());
    EXPECT_EQ(run.tick(10 + bounds.pulse_ms), (Releases{{11, ReleaseReason::bound}}));
    EXPECT_EQ(run.record().holds_ran_out, 1);
  }
  {
    SCOPED_TRACE("the longest hold and the budget");
    Copy& run = start_bounded(bounds);
    run.send_started(0);
    run.arrive(1, TargetRole::listener, kLook, 10);
    EXPECT_EQ(run.scheduler().next_deadline_ms(), 10 + bounds.longest_ms);
    EXPECT_TRUE(run.tick(10 + bounds.longest_ms - 1).empty());
    EXPECT_EQ(run.tick(10 + bounds.longest_ms), (Releases{{1, ReleaseReason::bound}}));
    run.arrive(2, TargetRole::listener, kLook, 5000);
    const double left = bounds.budget_ms - bounds.longest_ms;
    EXPECT_EQ(run.scheduler().next_deadline_ms(), 5000 + left);
    EXPECT_TRUE(run.tick(5000 + left - 1).empty());
    EXPECT_EQ(run.tick(5000 + left), (Releases{{2, ReleaseReason::budget}}));
  }
}

TEST_F(SchedulerBounds, BoundsWithinAStepLimitFitInsideIt) {
  for (const double limit : {30'000.0, 60'000.0, 9'000.0, 1'500.0}) {
    SCOPED_TRACE("a step limit of " + std::to_string(limit) + " ms");
    const HoldBounds bounds = HoldBounds::within(limit);
    // One wait, then a consumer's every wait, leave the step room to run.
    EXPECT_LT(bounds.longest_ms, limit / 2);
    EXPECT_LT(bounds.pulse_ms, limit / 2);
    EXPECT_LT(bounds.budget_ms, limit / 2);
    EXPECT_LE(bounds.longest_ms, bounds.budget_ms);
    // Never longer than the check's own 30 s allow.
    EXPECT_LE(bounds.longest_ms, kLongestHold);
    EXPECT_LE(bounds.pulse_ms, kPulseMs);
    EXPECT_LE(bounds.budget_ms, kConsumerBudget);
    EXPECT_GT(bounds.longest_ms, 0);
  }
  // The check's own step limit gives the bounds a scheduler has by default.
  const HoldBounds own = HoldBounds::within(30'000);
  EXPECT_EQ(own.longest_ms, kLongestHold);
  EXPECT_EQ(own.budget_ms, kConsumerBudget);
  EXPECT_EQ(own.pulse_ms, kPulseMs);
}

// The hook-check's end and the copy's end.

struct Situation {
  const char* name;
  std::function<void(Copy&)> hold;
  std::vector<std::uint64_t> held;
};

const Situation kSituations[] = {
    {"before the send", [](Copy&) {}, {}},
    {"the listener waits for the hook-check",
     [](Copy& run) {
       run.send_started(0);
       run.arrive(1, TargetRole::listener, kLook, 5);
       run.arrive(2, TargetRole::listener, kChange, 6);
     },
     {1, 2}},
    {"the hook-check waits while the listener runs",
     [](Copy& run) {
       run.send_started(0);
       run.arrive(11, TargetRole::hook_check, kLook, 5);
     },
     {11}},
    {"the hook-check's change waits for the listener's look",
     [](Copy& run) {
       message_there(run);
       run.arrive(11, TargetRole::hook_check, kChange, 5);
       run.stands(kListener, ConsumerState::blocked_outside, 6);
     },
     {11}},
    {"the listener waits while the hook-check runs",
     [](Copy& run) {
       run.send_started(0);
       run.arrive(10, TargetRole::hook_check, kLook, 3);
       run.stands(kListener, ConsumerState::blocked_outside, 4);
       run.arrive(1, TargetRole::listener, kLook, 5);
       run.arrive(2, TargetRole::listener, kLook, 6);
     },
     {1, 2}},
};

Releases all(const std::vector<std::uint64_t>& ids, ReleaseReason reason) {
  Releases out;
  for (const std::uint64_t id : ids) out.push_back({id, reason});
  return out;
}

using SchedulerEnd = SchedulerTest;

TEST_F(SchedulerEnd, TheHookChecksEndReleasesEverythingAndHoldsNothingAfter) {
  for (const auto& situation : kSituations) {
    SCOPED_TRACE(situation.name);
    Copy& run = start();
    situation.hold(run);
    EXPECT_TRUE(run.tick(50).empty());
    EXPECT_EQ(run.stands(kHook, ConsumerState::ended, 100), all(situation.held, ReleaseReason::hook_check_ended));
    run.send_started(101);
    EXPECT_FALSE(run.scheduler().next_deadline_ms());
    EXPECT_FALSE(run.scheduler().waiting_on());
    std::uint64_t id = 30;
    for (const TargetRole role : {TargetRole::listener, TargetRole::hook_check, TargetRole::send, TargetRole::stop}) {
      SCOPED_TRACE(text(role));
      ++id;
      EXPECT_EQ(run.arrive(id, role, kChange, 110), (Releases{{id, ReleaseReason::hook_check_ended}}));
    }
    EXPECT_TRUE(run.stands(kListener, ConsumerState::running, 120).empty());
    EXPECT_TRUE(run.finish(130).empty());
  }
}

TEST_F(SchedulerEnd, FinishReleasesEverythingStillHeld) {
  for (const auto& situation : kSituations) {
    for (const ReleaseReason reason : {ReleaseReason::copy_ended, ReleaseReason::interrupted}) {
      SCOPED_TRACE(std::string(situation.name) + ", " + text(reason));
      Copy& run = start();
      situation.hold(run);
      EXPECT_TRUE(run.tick(50).empty());
      EXPECT_EQ(run.finish(100, reason), all(situation.held, reason));
      ASSERT_GE(run.record().steps.size(), situation.held.size());
      for (std::size_t i = 0; i < situation.held.size(); ++i) {
        const Step& step = run.record().steps[run.record().steps.size() - situation.held.size() + i];
        EXPECT_EQ(step.path, path_of(situation.held[i]));
        EXPECT_EQ(step.reason, reason);
        EXPECT_EQ(step.at_ms, 100);
      }
      // Nothing is held from now on.
      std::uint64_t id = 30;
      for (const TargetRole role : {TargetRole::listener, TargetRole::hook_check, TargetRole::send}) {
        SCOPED_TRACE(text(role));
        ++id;
        const Releases released = run.arrive(id, role, kChange, 110);
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(released[0].id, id);
      }
      EXPECT_TRUE(run.stands(kHook, ConsumerState::ended, 120).empty());
      EXPECT_TRUE(run.tick(200 + kLongestHold).empty());
      EXPECT_FALSE(run.scheduler().next_deadline_ms());
    }
  }
}

// How long a consumer was held back by holds from..to: the time in which at
// least one of its operations (of its threads, held at once) was held.
double held_back_ms(std::vector<std::pair<double, double>> holds) {
  std::sort(holds.begin(), holds.end());
  double total = 0;
  std::optional<std::pair<double, double>> span;
  for (const auto& [from, to] : holds) {
    if (span && from <= span->second) {
      span->second = std::max(span->second, to);
      continue;
    }
    if (span) total += span->second - span->first;
    span = {from, to};
  }
  return span ? total + span->second - span->first : total;
}

// Whatever comes, in whatever order, with a tick at every deadline as the
// supervisor gives one: each operation is released once, no hold outlasts
// its bound and no consumer is held back longer than its budget.
TEST_F(SchedulerEnd, EveryOperationIsReleasedOnceWhateverTheEvents) {
  const ScheduleKind kinds[] = {ScheduleKind::looks_first, ScheduleKind::random, ScheduleKind::exhaustive};
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SeededRandom draw(seed);
    const HoldBounds bounds = seed % 4 == 0   ? HoldBounds::within(9'000)
                              : seed % 4 == 1 ? HoldBounds{.longest_ms = 3000, .budget_ms = 4000, .pulse_ms = 2000}
                                              : HoldBounds{};
    Copy& run = start_bounded(bounds, Strategy(kinds[seed % 3], seed, static_cast<int>(seed % 5)));
    double now_ms = 0;
    std::uint64_t id = 0;
    bool send_started = false;
    for (int i = 0; i < 80; ++i) {
      const double until = now_ms + static_cast<double>(draw.next() % 4000);
      for (int ticks = 0; ticks < 100; ++ticks) {
        const auto deadline = run.scheduler().next_deadline_ms();
        if (!deadline || *deadline > until) break;
        now_ms = std::max(now_ms, *deadline);
        EXPECT_FALSE(run.tick(now_ms).empty()) << "a deadline at " << *deadline << " released nothing";
      }
      now_ms = until;
      const auto effect = (draw.next() & 1U) != 0 ? kLook : kChange;
      const auto state = static_cast<ConsumerState>(draw.next() % 3);
      switch (draw.next() % 9) {
        case 0:
        case 1:
        case 2:
          run.arrive(++id, TargetRole::listener, effect, now_ms);
          break;
        case 3:
        case 4:
          run.arrive(++id, TargetRole::hook_check, effect, now_ms);
          break;
        case 5:
          if (!send_started) run.send_started(now_ms);
          send_started = true;
          run.arrive(++id, TargetRole::send, effect, now_ms);
          break;
        case 6:
          run.arrive(++id, TargetRole::stop, effect, now_ms);
          break;
        case 7:
          run.stands(kListener, state, now_ms);
          break;
        case 8:
          // The hook-check ends at most once, and late in a run.
          run.stands(kHook, i < 60 && state == ConsumerState::ended ? ConsumerState::blocked_outside : state, now_ms);
          break;
      }
    }
    run.finish(now_ms, (seed & 1U) != 0 ? ReleaseReason::copy_ended : ReleaseReason::interrupted);
    ASSERT_EQ(run.record().steps.size(), id);
    std::map<TargetRole, std::vector<std::pair<double, double>>> holds;
    for (const Step& step : run.record().steps) {
      EXPECT_LE(step.waited_ms, bounds.longest_ms) << text(step.role) << " at " << step.at_ms;
      if (step.waited_ms > 0) holds[step.role].emplace_back(step.at_ms - step.waited_ms, step.at_ms);
    }
    EXPECT_LE(held_back_ms(holds[TargetRole::listener]), bounds.budget_ms);
    EXPECT_LE(held_back_ms(holds[TargetRole::hook_check]), bounds.budget_ms);
    EXPECT_TRUE(holds[TargetRole::send].empty());
    EXPECT_TRUE(holds[TargetRole::stop].empty());
  }
}

// What the record says.

using SchedulerRecord = SchedulerTest;

TEST_F(SchedulerRecord, StagedOnlyWhenTheConsumersMetWithTheMessageThere) {
  const struct {
    const char* name;
    std::function<void(Copy&)> events;
    bool staged;
  } cases[] = {
      {"the hook-check never reached the mailbox",
       [](Copy& run) {
         message_there(run);
         run.arrive(1, TargetRole::listener, kLook, 10);
         run.tick(10 + kLongestHold);
         run.arrive(2, TargetRole::listener, kLook, 20 + kLongestHold);
       },
       false},
      {"the hook-check came before the send",
       [](Copy& run) {
         run.arrive(11, TargetRole::hook_check, kChange, 0);
         message_there(run);
         run.arrive(1, TargetRole::listener, kLook, 10);
       },
       false},
      {"both waited with no message there",
       [](Copy& run) {
         run.send_started(0);
         run.arrive(1, TargetRole::listener, kLook, 5);
         run.arrive(11, TargetRole::hook_check, kChange, 6);
       },
       false},
      {"the hook-check's change waited out the pulse",
       [](Copy& run) {
         message_there(run);
         run.arrive(11, TargetRole::hook_check, kChange, 5);
         run.tick(5 + kPulseMs);
       },
       false},
      {"both waited with the message there",
       [](Copy& run) {
         message_there(run);
         run.arrive(1, TargetRole::listener, kLook, 5);
         run.arrive(11, TargetRole::hook_check, kLook, 6);
       },
       true},
      {"the hook-check's change got the listener's look",
       [](Copy& run) {
         message_there(run);
         run.arrive(11, TargetRole::hook_check, kChange, 5);
         run.arrive(1, TargetRole::listener, kLook, 6);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Copy& run = start();
    c.events(run);
    run.finish(run.last_ms());
    EXPECT_EQ(run.record().met, c.staged);
    EXPECT_EQ(run.record().staged(), c.staged);
    ScheduleRecord not_scheduled = run.record();
    not_scheduled.not_scheduled_because = "the filter could not be loaded";
    EXPECT_FALSE(not_scheduled.staged());
  }
}

TEST_F(SchedulerRecord, StepsTellWhoWentWhenAndWhy) {
  Copy& run = start(ScheduleKind::random, 7, 3);
  run.arrive(1, TargetRole::listener, kLook, 0);
  run.send_started(100);
  run.arrive(90, TargetRole::send, kChange, 110);
  run.arrive(2, TargetRole::listener, kLook, 120);
  EXPECT_EQ(run.arrive(11, TargetRole::hook_check, kChange, 200), (Releases{{2, ReleaseReason::listener_looked}}));
  EXPECT_EQ(run.stands(kListener, ConsumerState::blocked_outside, 250), (Releases{{11, ReleaseReason::other_blocked}}));

  const ScheduleRecord& record = run.record();
  EXPECT_EQ(record.kind, ScheduleKind::random);
  EXPECT_EQ(record.seed, 7u);
  EXPECT_EQ(record.run, 3);
  EXPECT_EQ(record.send_started_ms, 100);
  EXPECT_EQ(record.message_there_ms, 110);
  EXPECT_EQ(record.hook_check_arrived_ms, 200);
  const struct {
    TargetRole role;
    MailboxCall call;
    Effect effect;
    std::uint64_t id;
    double at_ms, waited_ms;
    ReleaseReason reason;
  } expected[] = {
      {TargetRole::listener, MailboxCall::open, kLook, 1, 0, 0, ReleaseReason::free},
      {TargetRole::send, MailboxCall::rename, kChange, 90, 110, 0, ReleaseReason::free},
      {TargetRole::listener, MailboxCall::open, kLook, 2, 200, 80, ReleaseReason::listener_looked},
      {TargetRole::hook_check, MailboxCall::rename, kChange, 11, 250, 50, ReleaseReason::other_blocked},
  };
  ASSERT_EQ(record.steps.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& step = record.steps[i];
    EXPECT_EQ(step.role, expected[i].role);
    EXPECT_EQ(step.call, expected[i].call);
    EXPECT_EQ(step.effect, expected[i].effect);
    EXPECT_EQ(step.path, path_of(expected[i].id));
    EXPECT_EQ(step.at_ms, expected[i].at_ms);
    EXPECT_EQ(step.waited_ms, expected[i].waited_ms);
    EXPECT_EQ(step.reason, expected[i].reason);
  }
  EXPECT_EQ(record.held_ms, 130);
}

// The schedules.

using SchedulerStrategy = SchedulerTest;

TEST_F(SchedulerStrategy, APrefixIsImposedFirst) {
  const std::vector<Consumer> prefix{kHook, kHook, kListener, kHook};
  const struct {
    ScheduleKind kind;
    std::vector<Consumer> order;
    int preemptions;
  } cases[] = {
      // Past the prefix the listener's look goes before the hook-check's change...
      {ScheduleKind::looks_first, {kHook, kHook, kListener, kHook, kListener, kListener, kListener, kListener}, 3},
      // ...or the hook-check, which went last, goes on.
      {ScheduleKind::exhaustive, {kHook, kHook, kListener, kHook, kHook, kHook, kHook, kHook}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text(c.kind));
    Copy& run = start(c.kind, 1, 0, prefix);
    EXPECT_EQ(contest(run, 8, kLook, kChange), c.order);
    EXPECT_EQ(run.record().choices, c.order);
    EXPECT_EQ(run.record().preemptions, c.preemptions);
    expect_preemptions_marked(run.record());
  }
}

TEST_F(SchedulerStrategy, AReplayOfTheChoicesRepeatsTheRun) {
  bool hook_went = false;
  for (const ScheduleKind kind : {ScheduleKind::looks_first, ScheduleKind::random}) {
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
      SCOPED_TRACE(std::string(text(kind)) + ", seed " + std::to_string(seed));
      Copy& original = start(kind, seed, 2);
      const auto order = contest(original, 20, kLook, kLook);
      // Another schedule, seed and run: the choices alone make the order.
      Copy& replay = start(ScheduleKind::exhaustive, seed + 1000, 9, original.record().choices);
      EXPECT_EQ(contest(replay, 20, kLook, kLook), order);
      EXPECT_EQ(replay.record().choices, original.record().choices);
      EXPECT_EQ(replay.record().preemptions, original.record().preemptions);
      EXPECT_EQ(replay.record().preempted, original.record().preempted);
      for (const Consumer consumer : order) hook_went = hook_went || consumer == kHook;
    }
  }
  EXPECT_TRUE(hook_went) << "some replay differs from what the exhaustive schedule would choose alone";
}

TEST_F(SchedulerStrategy, ExhaustiveGoesOnWithTheLastReleased) {
  const struct {
    Effect listener, hook;
    std::optional<Consumer> first;  // none: either
  } cases[] = {
      {kLook, kChange, kListener},
      {kChange, kLook, kHook},
      {kLook, kLook, std::nullopt},
      {kChange, kChange, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("the listener ") + text(c.listener) + "s, the hook-check " + text(c.hook) + "s");
    Copy& run = start(ScheduleKind::exhaustive, 5, 1);
    const auto order = contest(run, 10, c.listener, c.hook);
    ASSERT_EQ(order.size(), 10u);
    if (c.first) {
      EXPECT_EQ(order.front(), *c.first);
    }
    EXPECT_EQ(order, std::vector<Consumer>(10, order.front()));
    EXPECT_EQ(run.record().preemptions, 0);
    expect_preemptions_marked(run.record());
  }
}

TEST_F(SchedulerStrategy, ExhaustiveGoesOnWithAConsumerReleasedForItsStanding) {
  Copy& run = start(ScheduleKind::exhaustive, 5, 1);
  run.send_started(0);
  run.arrive(10, TargetRole::hook_check, kLook, 5);
  EXPECT_EQ(run.stands(kListener, ConsumerState::blocked_outside, 6), (Releases{{10, ReleaseReason::other_blocked}}));
  EXPECT_TRUE(run.arrive(1, TargetRole::listener, kLook, 7).empty());
  // Looks-first would let the listener's look go before the change.
  EXPECT_EQ(run.arrive(11, TargetRole::hook_check, kChange, 8), (Releases{{11, ReleaseReason::chosen}}));
  EXPECT_EQ(run.record().preemptions, 0);
}

TEST_F(SchedulerStrategy, RandomFollowsTheSeedAndTheRun) {
  std::set<Consumer> first_goes;
  std::set<std::string> of_seed_0, of_run_0;
  bool switched = false;
  for (std::uint64_t seed = 0; seed < 16; ++seed) {
    for (int run_number = 0; run_number < 4; ++run_number) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run_number));
      Copy& run = start(ScheduleKind::random, seed, run_number);
      const auto order = contest(run, 20, kLook, kChange);
      Copy& again = start(ScheduleKind::random, seed, run_number);
      EXPECT_EQ(contest(again, 20, kLook, kChange), order);
      EXPECT_EQ(run.record().choices, order);
      EXPECT_EQ(run.record().preemptions, switches(order));
      expect_preemptions_marked(run.record());
      if (order.empty()) continue;
      first_goes.insert(order.front());
      switched = switched || switches(order) > 0;
      if (seed == 0) of_seed_0.insert(named(order));
      if (run_number == 0) of_run_0.insert(named(order));
    }
  }
  EXPECT_EQ(first_goes.size(), 2u) << "some seed and run let each consumer go first";
  EXPECT_TRUE(switched) << "the priorities change within some run";
  EXPECT_GT(of_seed_0.size(), 1u) << "the run changes the choices";
  EXPECT_GT(of_run_0.size(), 1u) << "the seed changes the choices";
}

}  // namespace

namespace {

using SchedulerAhead = SchedulerTest;

// How a replay finds the deciding choice: from its choice on, the consumer
// put ahead gets every choice, and the other waits for it even while it is
// blocked outside the mailbox, up to the bounds.
TEST_F(SchedulerAhead, TheConsumerPutAheadGoesFirstAndIsWaitedFor) {
  Strategy strategy(ScheduleKind::looks_first, 1, 0);
  strategy.put_ahead(0, kHook);
  Copy& run = start_bounded({}, std::move(strategy));
  message_there(run);
  EXPECT_TRUE(run.arrive(1, TargetRole::listener, kLook, 10).empty());
  // Looks-first would take the listener's look: the hook-check is ahead.
  EXPECT_EQ(run.arrive(11, TargetRole::hook_check, kChange, 20), (Releases{{11, ReleaseReason::chosen}}));
  EXPECT_EQ(run.record().choices, (std::vector<Consumer>{kHook}));
  EXPECT_TRUE(run.stands(kHook, ConsumerState::blocked_outside, 21).empty()) << "the listener waits for it";
  EXPECT_EQ(run.tick(10 + kLongestHold), (Releases{{1, ReleaseReason::bound}}));
}

// Only a look made while the message was there counts for the pulse wait:
// one the send's wait let go before it stored the message found nothing.
TEST_F(SchedulerPulseWait, ALookBeforeTheMessageWasThereDoesNotCount) {
  Copy& run = start();
  run.send_started(0);
  EXPECT_TRUE(run.arrive(1, TargetRole::listener, kLook, 1).empty());
  EXPECT_EQ(run.send_stands(ConsumerState::blocked_outside, 2), (Releases{{1, ReleaseReason::send_blocked}}));
  EXPECT_EQ(run.arrive(90, TargetRole::send, kChange, 3), (Releases{{90, ReleaseReason::free}}));
  EXPECT_TRUE(run.stands(kListener, ConsumerState::blocked_outside, 4).empty());
  EXPECT_TRUE(run.arrive(11, TargetRole::hook_check, kChange, 10).empty()) << "the change waits for a look";
  EXPECT_TRUE(run.stands(kListener, ConsumerState::blocked_outside, 11).empty());
  EXPECT_EQ(run.arrive(2, TargetRole::listener, kLook, 20), (Releases{{2, ReleaseReason::listener_looked}}));
  EXPECT_TRUE(run.record().met);
}

}  // namespace
