// What the scheduler did to one copy's mailbox operations (scheduler.hpp),
// kept with the run: the operations in the order they ran, each with who
// made it and why it went when it did, the choices that made the order, and
// whether the two consumers really met at the mailbox. A kept failure
// carries it; a replay re-imposes its choices.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "forcing/target_role.hpp"

namespace shr::tools {

// The two that compete for the message.
enum class Consumer { listener, hook_check };

// Whether an operation only reads the mailbox or may change it.
enum class Effect { look, change };

// The system calls the supervisor holds, by what they do.
enum class MailboxCall { open, create, rename, link, unlink, mkdir, rmdir, symlink, list, read, write, lock };

// --schedule: how the turns are chosen when both consumers wait.
enum class ScheduleKind {
  looks_first,  // an operation that only reads goes before one that changes; the seed breaks ties
  random,       // seeded priorities with change points
  exhaustive,   // every order up to a preemption bound, one per run
};

// Why an operation ran when it did.
enum class ReleaseReason {
  free,              // no race in play: before the send, or not a consumer's
  chosen,            // both consumers waited; the schedule chose this one
  other_blocked,     // the other consumer was blocked outside the mailbox
  other_ended,       // the other consumer had ended
  listener_looked,   // the hook-check's change waited for this look of the listener's
  send_blocked,      // the send was blocked outside the mailbox, maybe waiting for the listener
  bound,             // it waited its longest
  budget,            // its consumer had waited its whole budget
  hook_check_ended,  // the race was over
  copy_ended,
  interrupted,       // the soak was interrupted
};

struct Step {
  TargetRole role = TargetRole::listener;
  MailboxCall call = MailboxCall::open;
  Effect effect = Effect::look;
  std::string path;  // relative to NRV_HOME
  double at_ms = 0;  // released, since the copy started
  double waited_ms = 0;
  ReleaseReason reason = ReleaseReason::free;
};

// A record holds at most this many steps; further ones are counted.
inline constexpr std::size_t kMostSteps = 2000;

struct ScheduleRecord {
  ScheduleKind kind = ScheduleKind::looks_first;
  std::uint64_t seed = 0;
  int run = 0;
  std::optional<double> send_started_ms;
  std::optional<double> message_there_ms;  // the send's first change of the mailbox
  std::optional<double> hook_check_arrived_ms;  // its first mailbox operation
  // Both consumers waited at the mailbox at once while the send's message
  // was there, or the hook-check's change waited for the listener's look
  // and got it: the race was staged.
  bool met = false;
  // At every decision where both waited, who went, in order; and for each,
  // whether it was a preemption (a switch away from the consumer released
  // last, which could have gone on), and whether the other would have been.
  std::vector<Consumer> choices;
  std::vector<bool> preempted;
  std::vector<bool> other_preempts;
  // The step each choice released (an index into steps), -1 past kMostSteps.
  std::vector<int> choice_steps;
  int preemptions = 0;  // choices that switched away from a consumer that could go on
  int holds_ran_out = 0;
  double held_ms = 0;  // what the holds added up to, over both consumers
  std::vector<Step> steps;
  int steps_left_out = 0;
  // Filled in by the supervisor.
  int notifications = 0;  // every call the filter sent, the check's own among them
  std::string not_scheduled_because;  // set when the scheduler never ran

  bool staged() const { return met && not_scheduled_because.empty(); }
};

const char* text(Consumer consumer);
const char* text(Effect effect);
const char* text(MailboxCall call);
const char* text(ScheduleKind kind);
const char* text(ReleaseReason reason);
const char* text(TargetRole role);
std::optional<ScheduleKind> schedule_kind_named(const std::string& name);
std::optional<Consumer> consumer_named(const std::string& name);

// Why the consumers never met, for a record that is not staged:
//   "the send was not seen", "the send changed nothing under NRV_HOME",
//   "the hook-check made no mailbox operation", "the listener made no
//   mailbox operation while the hook-check was at the mailbox", or what
//   kept the run from being scheduled (not_scheduled_because).
std::string why_not_staged(const ScheduleRecord& record);
// One line for a kept failure and the summary:
//   "the listener and the hook-check met at the mailbox: 12 operations in
//    the order of looks-first (seed 7, run 3), 4 choices, 0 holds ran out"
//   "the consumers never met at the mailbox: the hook-check made no mailbox operation"
std::string describe(const ScheduleRecord& record);
// The pair of operations a choice ordered: the other consumer's first
// change after the step the choice released, which the other consumer, had
// it gone ahead, would have made first, and the chosen consumer's first
// operation on the file that change names, made before it (else the step
// the choice released); without such a change, the other's next step. As
// indices into steps; nullopt when the record does not hold them.
std::optional<std::pair<int, int>> pair_at_choice(const ScheduleRecord& record, std::size_t choice);
// That pair in words, steps counted from 1:
//   "the listener's read double/S/message (step 7) went before the
//    hook-check's unlink double/S/message (step 8)"
std::string pair_text(const ScheduleRecord& record, std::pair<int, int> pair);

// The steps as lines, one each:
//   "  step 7   +612.4 ms  listener    open    tolvery/S/pending/X  look, chosen"
std::string steps_text(const ScheduleRecord& record);

nlohmann::json record_json(const ScheduleRecord& record);
// Reads a record that may have been edited or crafted since: every count a
// whole number within what a run can make, every time within an hour, every
// name one of the known ones. Throws std::runtime_error("not a schedule
// record: <why>"), <why> naming the key, otherwise.
ScheduleRecord record_from_json(const nlohmann::json& json);

}  // namespace shr::tools
