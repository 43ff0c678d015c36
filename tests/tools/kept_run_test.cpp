// A kept failure's run-N.json read back for a replay: what the soak wrote is
// what a replay repeats, the kept run's own schedule and the choices that
// made its order; and a record edited or crafted since is refused with a
// line that names what is wrong, never read into an undefined conversion or
// a line of 300 digits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "soak/kept_run.hpp"
#include "forcing/schedule_record.hpp"

namespace {

namespace fs = std::filesystem;
using shr::tools::Consumer;
using shr::tools::KeptRun;
using shr::tools::read_replay;
using shr::tools::ScheduleRecord;
using shr::tools::Step;

// The schedule of a run in which the listener and the hook-check met at the
// mailbox, with three of its operations.
ScheduleRecord kept_met_schedule(shr::tools::ScheduleKind kind, std::uint64_t seed, int run,
                                 std::vector<Consumer> choices, int holds_ran_out) {
  using shr::tools::Effect;
  using shr::tools::MailboxCall;
  using shr::tools::ReleaseReason;
  using shr::tools::TargetRole;
  ScheduleRecord schedule;
  schedule.kind = kind;
  schedule.seed = seed;
  schedule.run = run;
  schedule.send_started_ms = 510.5;
  schedule.message_there_ms = 512;
  schedule.hook_check_arrived_ms = 571.25;
  schedule.met = true;
  schedule.choices = std::move(choices);
  // A switch from the consumer released last is a preemption; staying with
  // it would have been one for the other.
  for (std::size_t i = 0; i < schedule.choices.size(); ++i) {
    const bool switched = i > 0 && schedule.choices[i] != schedule.choices[i - 1];
    schedule.preempted.push_back(switched);
    schedule.other_preempts.push_back(i > 0 && !switched);
    schedule.preemptions += switched ? 1 : 0;
  }
  schedule.holds_ran_out = holds_ran_out;
  schedule.held_ms = 4.5;
  schedule.steps = {
      {.role = TargetRole::send, .call = MailboxCall::create, .effect = Effect::change,
       .path = "tolvery/S/pending/X", .at_ms = 512, .waited_ms = 0, .reason = ReleaseReason::free},
      {.role = TargetRole::hook_check, .call = MailboxCall::list, .effect = Effect::look,
       .path = "tolvery/S/pending", .at_ms = 573.5, .waited_ms = 2.25, .reason = ReleaseReason::chosen},
      {.role = TargetRole::listener, .call = MailboxCall::rename, .effect = Effect::change,
       .path = "tolvery/S/pending/X", .at_ms = 576, .waited_ms = 2.25, .reason = ReleaseReason::bound},
  };
  schedule.steps_left_out = 2;
  schedule.notifications = 41;
  return schedule;
}

// A run the soak scheduled in which the consumers never met: the hook-check
// never reached the mailbox, or the scheduler never ran at all.
ScheduleRecord kept_unmet_schedule(const std::string& not_scheduled_because) {
  ScheduleRecord schedule;
  schedule.kind = shr::tools::ScheduleKind::random;
  schedule.seed = 9;
  schedule.run = 4;
  schedule.send_started_ms = 500;
  schedule.message_there_ms = 503;
  schedule.not_scheduled_because = not_scheduled_because;
  return schedule;
}

KeptRun kept_scheduled(std::optional<ScheduleRecord> schedule) {
  return KeptRun{.run = 17, .seed = 7, .scheduled = std::move(schedule), .kind = shr::tools::FailureKind::both, .environment = {}};
}

fs::path write_kept(const fs::path& dir, const KeptRun& run) {
  const fs::path file = dir / ("run-" + std::to_string(run.run) + ".json");
  std::ofstream(file) << shr::tools::kept_report_text(std::string(R"({"testsuites": []})"), run);
  return file;
}

// Every member of the schedule a replay reads back against the one the soak kept.
void expect_same_schedule(const ScheduleRecord& read, const ScheduleRecord& kept) {
  EXPECT_EQ(read.kind, kept.kind);
  EXPECT_EQ(read.seed, kept.seed);
  EXPECT_EQ(read.run, kept.run);
  EXPECT_EQ(read.send_started_ms, kept.send_started_ms);
  EXPECT_EQ(read.message_there_ms, kept.message_there_ms);
  EXPECT_EQ(read.hook_check_arrived_ms, kept.hook_check_arrived_ms);
  EXPECT_EQ(read.met, kept.met);
  EXPECT_EQ(read.choices, kept.choices);
  EXPECT_EQ(read.preempted, kept.preempted);
  EXPECT_EQ(read.other_preempts, kept.other_preempts);
  EXPECT_EQ(read.preemptions, kept.preemptions);
  EXPECT_EQ(read.holds_ran_out, kept.holds_ran_out);
  EXPECT_EQ(read.held_ms, kept.held_ms);
  ASSERT_EQ(read.steps.size(), kept.steps.size());
  for (std::size_t i = 0; i < kept.steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& got = read.steps[i];
    const Step& want = kept.steps[i];
    EXPECT_EQ(got.role, want.role);
    EXPECT_EQ(got.call, want.call);
    EXPECT_EQ(got.effect, want.effect);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.at_ms, want.at_ms);
    EXPECT_EQ(got.waited_ms, want.waited_ms);
    EXPECT_EQ(got.reason, want.reason);
  }
  EXPECT_EQ(read.steps_left_out, kept.steps_left_out);
  EXPECT_EQ(read.notifications, kept.notifications);
  EXPECT_EQ(read.not_scheduled_because, kept.not_scheduled_because);
}

// A replay imposes the kept run's own choices, in their order, and says
// what the soak did to the run in the words of its schedule.
TEST(KeptRun, AReplayReadsBackTheKeptSchedulesChoices) {
  using shr::tools::ScheduleKind;
  const shr::common::TempDir dir;
  const struct {
    const char* name;
    KeptRun kept;
    bool forced;
    std::string forcing;
  } cases[] = {
      {"met under looks-first",
       kept_scheduled(kept_met_schedule(ScheduleKind::looks_first, 7, 3,
                                        {Consumer::hook_check, Consumer::listener, Consumer::listener}, 1)),
       true,
       "the listener and the hook-check met at the mailbox: 3 operations in the order of looks-first (seed 7, "
       "run 3), 3 choices, 1 hold ran out"},
      {"met under one random choice",
       kept_scheduled(kept_met_schedule(ScheduleKind::random, 11, 5, {Consumer::listener}, 2)), true,
       "the listener and the hook-check met at the mailbox: 3 operations in the order of random (seed 11, run 5), "
       "1 choice, 2 holds ran out"},
      {"met in an exhaustive order",
       kept_scheduled(kept_met_schedule(ScheduleKind::exhaustive, 0, 12, {Consumer::hook_check, Consumer::hook_check},
                                        0)),
       true,
       "the listener and the hook-check met at the mailbox: 3 operations in the order of exhaustive (seed 0, "
       "run 12), 2 choices, 0 holds ran out"},
      {"scheduled, the hook-check never at the mailbox", kept_scheduled(kept_unmet_schedule("")), true,
       "the consumers never met at the mailbox: the hook-check made no mailbox operation"},
      {"scheduled, the scheduler never ran",
       kept_scheduled(kept_unmet_schedule("the supervisor lost the copy's notifications")), true,
       "the consumers never met at the mailbox: the supervisor lost the copy's notifications"},
      {"a plain run", KeptRun{.run = 17, .seed = 7, .scheduled = std::nullopt, .kind = std::nullopt, .environment = {}}, false,
       "a plain run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto replay = read_replay(write_kept(dir.path(), c.kept));
    EXPECT_EQ(replay.run, 17);
    EXPECT_EQ(replay.forced, c.forced);
    EXPECT_EQ(replay.forcing, c.forcing);
    EXPECT_EQ(replay.kind, c.kept.kind);
    expect_same_schedule(replay.schedule, c.kept.scheduled.value_or(ScheduleRecord{}));
  }
}

// Each of these once replayed: as run -2147483648, beside a replay of
// another record, or refused as "Operation not supported".
TEST(KeptRun, RefusesRecordsNoSoakWrites) {
  const shr::common::TempDir dir;
  // A forced run's soak object as the soak writes it, with `patch` merged
  // into it (RFC 7386: a null removes the member).
  const auto soak = [](const std::string& patch) {
    nlohmann::json object = shr::tools::soak_object(kept_scheduled(
        kept_met_schedule(shr::tools::ScheduleKind::looks_first, 7, 3, {Consumer::listener}, 0)));
    object.merge_patch(nlohmann::json::parse(patch));
    return nlohmann::json{{"soak", object}}.dump();
  };
  const fs::path fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::optional<std::string> text;  // nullopt: `file` as it is
    fs::path file;
    std::string why;
    // When set, `why` is only how the refusal starts, and it names this.
    std::optional<std::string> naming = std::nullopt;
  } cases[] = {
      {"a run past any count", soak(R"({"run": 1e12})"), {},
       "its soak.run is 1000000000000.0, not a count from 1 to 1000000000"},
      {"a negative run", soak(R"({"run": -3})"), {}, "its soak.run is -3, not a count from 1 to 1000000000"},
      {"a fractional run", soak(R"({"run": 2.5})"), {}, "its soak.run is 2.5, not a count from 1 to 1000000000"},
      {"run 0", soak(R"({"run": 0})"), {}, "its soak.run is 0, not a count from 1 to 1000000000"},
      {"no mode", soak(R"({"mode": null})"), {}, "its \"soak\" object lacks a run or a mode"},
      {"a mode no run has", soak(R"({"mode": "mixed"})"), {}, "its \"soak\" object lacks a run or a mode"},
      {"a forced run without its schedule", soak(R"({"schedule": null})"), {},
       "its \"soak\" object lacks a schedule"},
      {"a schedule that is no object", soak(R"({"schedule": ["listener"]})"), {},
       "its \"soak\" object lacks a schedule"},
      {"a schedule without its seed", soak(R"({"schedule": {"seed": null}})"), {},
       "its soak.schedule is not a schedule record: ", "\"seed\" is missing"},
      {"a schedule without its steps", soak(R"({"schedule": {"steps": null}})"), {},
       "its soak.schedule is not a schedule record: ", "\"steps\" is missing"},
      {"no failure kind", soak(R"({"failure_kind": "melted"})"), {},
       "its soak.failure_kind is \"melted\", not null, lost, doubled_stream, doubled_hook_check, both or "
       "no_verdict"},
      {"a list", std::string("[1, 2]"), {}, "not a JSON object"},
      // Nested 100,000 deep (200 KB): once a crash of --replay.
      {"nested past any record", "{\"soak\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}", {},
       "nested deeper than 64 levels"},
      {"no soak object", std::string(R"({"testsuites": []})"), {}, "no \"soak\" object: not a kept run"},
      {"a device", std::nullopt, "/dev/zero", "not a regular file (a character device)"},
      {"a FIFO", std::nullopt, fifo, "not a regular file (a FIFO)"},
      {"a directory", std::nullopt, dir.path(), "not a regular file (a directory)"},
  };
  // Past the bound, without the disk holding it: a sparse file, refused
  // before it is read.
  const fs::path huge = dir.path() / "huge.json";
  std::ofstream(huge) << "{";
  fs::resize_file(huge, (64u << 20) + 1);
  try {
    read_replay(huge);
    ADD_FAILURE() << "replayed";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot replay " + huge.string() + ": 67108865 bytes, more than the 67108864 bytes it may hold");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = c.file;
    if (c.text) {
      file = dir.path() / "run-3.json";
      std::ofstream(file) << *c.text;
    }
    try {
      read_replay(file);
      ADD_FAILURE() << "replayed";
    } catch (const std::runtime_error& error) {
      const std::string what = error.what();
      const std::string expected = "cannot replay " + file.string() + ": " + c.why;
      if (c.naming) {
        EXPECT_TRUE(what.starts_with(expected)) << what;
        EXPECT_NE(what.find(*c.naming), std::string::npos) << what;
      } else {
        EXPECT_EQ(what, expected);
      }
    }
  }
}

}  // namespace
