// The soak's account of its runs and the summary made from it: counts that
// add up, failures grouped by the step they name, the note that a path was
// never exercised, forced runs only where the scheduler staged the race and
// the others by why it never did, how the runs were scheduled, the JSON
// form and the progress line.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "soak/cpu_pressure.hpp"
#include "soak/progress_line.hpp"
#include "soak/soak_summary.hpp"
#include "soak/soak_tally.hpp"

namespace {

using shr::tools::RunRecord;
using shr::tools::SoakSummary;
using shr::tools::SoakTally;

RunRecord with_verdict(int index, const std::string& verdict, std::map<std::string, double> ms = {}) {
  const bool failed = verdict == "both" || verdict == "neither";
  return RunRecord{.index = index,
                   .failed = failed,
                   .verdict = verdict,
                   .ms = std::move(ms),
                   .failure = failed ? "exactly-once invariant violated: stream_count=1 hook_count=1" : "",
                   .scheduled = std::nullopt};
}

RunRecord without_verdict(int index, const std::string& failure) {
  return RunRecord{
      .index = index, .failed = true, .verdict = std::nullopt, .ms = {}, .failure = failure, .scheduled = std::nullopt};
}

// Adds the records in the order given, not by index, so a test can hand them over shuffled and see
// whether the tally depends on the order.
SoakTally tally_of(const std::vector<RunRecord>& records, const std::string& soak_id = {}) {
  SoakTally tally(soak_id);
  for (const RunRecord& record : records) tally.add(record);
  return tally;
}

// Fills the overall tally alone. The plain, forced and not-stopped groups stay empty, so a test
// that reads figures by group must go through mixed_summary.
SoakSummary summary_of(SoakTally tally) {
  SoakSummary summary;
  summary.tally = std::move(tally);
  return summary;
}

// An exact substring match: column padding and line feeds in the expected part count too.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The records come out of index order on purpose, run 5 before run 3, both missing their
// info.json. Their paths differ (/tmp/a and /tmp/b), so they share a group only if it is keyed by
// the head of the failure and not by the whole line.
TEST(SoakTally, CountsAddUpAndGroupByWhatTheFailureNames) {
  const SoakTally tally = tally_of({
      with_verdict(1, "stream", {{"send", 10}}),
      without_verdict(5, "info.json missing: /tmp/a/info.json: No such file or directory"),
      with_verdict(2, "both", {{"send", 30}, {"delivery_latency", 1}}),
      without_verdict(3, "info.json missing: /tmp/b/info.json: No such file or directory"),
      without_verdict(4, "send did not exit within 3 s; killed it"),
      with_verdict(6, "a-new-verdict"),
  });
  EXPECT_EQ(tally.runs(), 6);
  // Run 2 failed by its verdict "both"; runs 3, 4 and 5 failed without one.
  EXPECT_EQ(tally.failed(), 4);
  // The four known verdicts are listed even at zero, while an unknown one gets an entry under its
  // own name. With "none" for runs that ended early the counts add up to the runs: 1 + 0 + 1 + 0 +
  // 3 + 1 = 6.
  EXPECT_EQ(tally.verdicts(), (std::map<std::string, int>{{"stream", 1}, {"hook-check", 0}, {"both", 1},
                                                          {"neither", 0}, {"none", 3}, {"a-new-verdict", 1}}));
  // Two groups from three runs without verdict. Run 2 failed as well, but it has a verdict and so
  // belongs to neither group. The check is fatal because the lookups below rely on the groups
  // being there.
  ASSERT_EQ(tally.no_verdict().size(), 2u);
  const auto& missing = tally.no_verdict().at("info.json missing");
  EXPECT_EQ(missing.runs, 2);
  // The example is the run with the lowest index, not the first one added: run 5 was added before
  // run 3. That keeps the example the same whatever order the runs end in.
  EXPECT_EQ(missing.example_index, 3);
  EXPECT_EQ(missing.example, "info.json missing: /tmp/b/info.json: No such file or directory");
  EXPECT_EQ(tally.no_verdict().at("send did not exit within 3 s; killed it").runs, 1);
  // A phase gets a sample only from runs that recorded it: "send" from runs 1 and 2, the latency
  // from run 2 alone.
  EXPECT_EQ(tally.ms_samples().at("send"), (std::vector<double>{10, 30}));
  EXPECT_EQ(tally.ms_samples().at("delivery_latency"), (std::vector<double>{1}));
}

TEST(SoakTally, FailureHeadIsTheTextBeforeTheFirstColonSpace) {
  // The cut needs a colon followed by a space, and the first such pair decides. So "stderr:
  // refused: full" is cut after "stderr", the colons of 10:30:00 cut nothing, and a line without
  // the pair is its own head, the empty line included.
  const struct {
    const char* line;
    const char* head;
  } cases[] = {
      {"info.json missing: /x: No such file", "info.json missing"},
      {"send must exit 0; stderr: refused: full", "send must exit 0; stderr"},
      {"hook-check must always exit 0", "hook-check must always exit 0"},
      {"at 10:30:00 it broke", "at 10:30:00 it broke"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(shr::tools::failure_head(c.line), c.head);
  }
}

TEST(SoakSummary, SaysWhenOnlyOnePathWasExercised) {
  // Only the start of the note is pinned: the test compares with starts_with, so the note may go
  // on after these words.
  const std::string stream_only =
      "every run with a verdict delivered on the stream: the hook-check path was never exercised";
  const std::string hook_only =
      "every run with a verdict delivered on the hook-check: the stream path was never exercised";
  // A note needs at least one verdict, and all the verdicts on the same single path. Runs without
  // a verdict are left out of the question, while "both" shows that the two paths were exercised
  // and so silences the note.
  const struct {
    const char* name;
    std::vector<RunRecord> records;
    std::optional<std::string> note;
  } cases[] = {
      {"stream only", {with_verdict(1, "stream"), with_verdict(2, "stream")}, stream_only},
      {"stream, and a run without verdict", {with_verdict(1, "stream"), without_verdict(2, "x")}, stream_only},
      {"hook-check only", {with_verdict(1, "hook-check")}, hook_only},
      {"both paths", {with_verdict(1, "stream"), with_verdict(2, "hook-check")}, std::nullopt},
      {"stream and both", {with_verdict(1, "stream"), with_verdict(2, "both")}, std::nullopt},
      {"no verdict at all", {without_verdict(1, "x")}, std::nullopt},
      {"no runs", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SoakSummary summary = summary_of(tally_of(c.records));
    const auto note = shr::tools::single_path_note(summary.tally);
    const std::string text = shr::tools::summary_text(summary);
    if (c.note) {
      ASSERT_TRUE(note.has_value());
      EXPECT_TRUE(note->starts_with(*c.note)) << *note;
      // The text must carry the whole note as returned, ending its line, not just the prefix
      // checked above.
      EXPECT_TRUE(contains(text, *note + "\n")) << text;
    } else {
      EXPECT_EQ(note, std::nullopt);
      // The absence is checked on the words the two notes share, so neither of them can slip into
      // the text.
      EXPECT_FALSE(contains(text, "was never exercised")) << text;
    }
  }
}

TEST(SoakSummary, TextShowsCountsGroupsPhasesAndLatency) {
  SoakSummary summary = summary_of(tally_of({
      with_verdict(1, "stream", {{"shutdown", 20}, {"send", 9}, {"delivery_latency", 0}}),
      with_verdict(2, "stream", {{"shutdown", 22}, {"send", 11}, {"delivery_latency", 3}}),
      without_verdict(3, "info.json missing: /tmp/c: gone"),
  }));
  summary.seconds = 2;
  summary.interrupted_by = SIGINT;
  summary.leftover_homes = 1;
  summary.leftover_processes = 2;
  summary.kept_failures = {{.soak_id = "", .host = "vm", .directory = "/k", .first_run = 3}};
  summary.origin.soak_command = {"/opt/shr/bin/soak"};
  const std::string text = shr::tools::summary_text(summary);
  for (const std::string& part : {
           std::string("soak: 3 runs in 2.0 s (1.5 runs/s), 1 failed\n"),
           std::string("interrupted by SIGINT: runs it cut short are not counted\n"),
           std::string("delivered on: stream 2, hook-check 0, both 0, neither 0; ended before a verdict 1\n"),
           std::string("       1  info.json missing   e.g. run 3: info.json missing: /tmp/c: gone\n"),
           std::string("  send                           9       11       11       11        2\n"),
           std::string("  shutdown                      20       22       22       22        2\n"),
           std::string("  delivery_latency               0        3        3        3        2\n"),
           std::string("  delivery_latency_stream        0        3        3        3        2\n"),
           std::string("delivery latency, send's exit to the token's first arrival (2 runs where it arrived):\n"),
           std::string("leftover isolated homes: 1; leftover processes: 2\n"),
           std::string("failing runs' output and reports kept in /k\n"),
           std::string("replay the first: /opt/shr/bin/soak --replay /k/run-3.json\n"),
       }) {
    EXPECT_TRUE(contains(text, part)) << "missing: " << part << "in:\n" << text;
  }
  // The check's phases in the order they happen, the latency after them.
  EXPECT_LT(text.find("  send "), text.find("  shutdown "));
  EXPECT_LT(text.find("  shutdown "), text.find("  delivery_latency "));
}

TEST(SoakSummary, OneRunIsOneRun) {
  // One run with one latency sample reaches both places where the text must choose between "run"
  // and "runs".
  SoakSummary summary =
      summary_of(tally_of({with_verdict(1, "stream", {{"send", 9}, {"delivery_latency", 2}})}));
  // Half a second makes the rate 1 / 0.5 = 2.0, so that the rate's own "runs/s" does not read as a
  // plural after a lone 1.
  summary.seconds = 0.5;
  const std::string text = shr::tools::summary_text(summary);
  for (const std::string& part : {
           std::string("soak: 1 run in 0.5 s (2.0 runs/s), 0 failed\n"),
           std::string("(1 run where it arrived):\n"),
       }) {
    EXPECT_TRUE(contains(text, part)) << "missing: " << part << "in:\n" << text;
  }
  // Guards the rest of the text against a plural after one. The leading space keeps a number that
  // merely ends in 1, such as 11, from matching.
  EXPECT_FALSE(contains(text, " 1 runs")) << text;
}

TEST(SoakSummary, TextSaysWhenNoLatencyWasRecorded) {
  // The run has a phase but no latency, so the text must say that the latency is missing, not that
  // nothing was measured.
  const SoakSummary summary = summary_of(tally_of({with_verdict(1, "stream", {{"send", 9}})}));
  const std::string text = shr::tools::summary_text(summary);
  EXPECT_TRUE(contains(text, "delivery latency: not recorded (no run's report has ms_delivery_latency)\n")) << text;
  // Neither an interruption nor a kept failure was set, and such lines are left out rather than
  // printed with an empty value.
  EXPECT_FALSE(contains(text, "interrupted")) << text;
  EXPECT_FALSE(contains(text, "kept in")) << text;
}

TEST(SoakSummary, JsonHasCountsThatAddUpAndPercentilesPerPhase) {
  std::vector<RunRecord> records;
  // The samples for "send" are 1 to 10, which makes the percentiles easy to check by hand. Run 4
  // alone fails with a verdict.
  for (int i = 1; i <= 10; ++i) records.push_back(with_verdict(i, i == 4 ? "both" : "stream", {{"send", i * 1.0}}));
  records.push_back(without_verdict(11, "hook-check must always exit 0"));
  // A run that stopped before its verdict may still have timed a phase, and that sample has to
  // reach the percentiles.
  records.back().ms = {{"session_id", 500.5}};
  // A group of two whose lowest-numbered run is neither 1 nor 2: its example
  // is told apart from its count.
  records.push_back(without_verdict(13, "info.json missing: /b"));
  records.push_back(without_verdict(12, "info.json missing: /a"));
  const std::string soak_id = "00112233445566778899aabbccddeeff";
  // The soak's id is given to the tally, which hands it on with each example, so that a run number
  // can be traced to its soak.
  SoakSummary summary = summary_of(tally_of(records, soak_id));
  summary.seconds = 3.5;
  summary.interrupted_by = SIGTERM;
  summary.leftover_homes = 1;
  summary.leftover_processes = 2;
  const nlohmann::json json = shr::tools::summary_json(summary);

  EXPECT_EQ(json.at("runs"), 13);
  // Run 4 with "both" and runs 11, 12 and 13 without a verdict.
  EXPECT_EQ(json.at("failed"), 4);
  // 9 + 0 + 1 + 0 + 3 = 13, the number of runs: verdicts at zero are written out and "none" closes
  // the sum.
  EXPECT_EQ(json.at("verdicts"),
            nlohmann::json({{"stream", 9}, {"hook-check", 0}, {"both", 1}, {"neither", 0}, {"none", 3}}));
  // Run 13 was added before run 12, yet 12 is the example, as the lowest index in the group.
  EXPECT_EQ(json.at("no_verdict").at("info.json missing"),
            nlohmann::json({{"runs", 2},
                            {"example_run", 12},
                            {"example", "info.json missing: /a"},
                            {"example_soak", soak_id}}));
  // Nearest rank over ten samples: p50 is the 5th, p90 the 9th and p99 rounds up to the 10th.
  // Interpolating would give 5.5 for the median. The library compares numbers by value, so 5 here
  // equals 5.0.
  EXPECT_EQ(json.at("phases_ms").at("send"),
            nlohmann::json({{"p50", 5}, {"p90", 9}, {"p99", 10}, {"max", 10}, {"samples", 10}}));
  // One sample is its own median, and its fraction of a millisecond survives.
  EXPECT_EQ(json.at("phases_ms").at("session_id").at("p50"), 500.5);
  EXPECT_EQ(json.at("no_verdict").at("hook-check must always exit 0").at("runs"), 1);
  EXPECT_EQ(json.at("interrupted_by"), "SIGTERM");
  EXPECT_EQ(json.at("seconds"), 3.5);
  EXPECT_EQ(json.at("leftover_isolated_homes"), 1);
  EXPECT_EQ(json.at("leftover_processes"), 2);
}

// The schedule of a run in which both consumers met at the mailbox while
// the message was there, `holds_ran_out` of its holds running out.
shr::tools::ScheduleRecord staged_schedule(int holds_ran_out = 0) {
  shr::tools::ScheduleRecord schedule;
  schedule.send_started_ms = 500;
  schedule.message_there_ms = 503;
  schedule.hook_check_arrived_ms = 571;
  schedule.met = true;
  schedule.choices = {shr::tools::Consumer::listener, shr::tools::Consumer::hook_check};
  schedule.preempted = {false, true};
  schedule.other_preempts = {false, false};
  schedule.preemptions = 1;
  schedule.holds_ran_out = holds_ran_out;
  schedule.held_ms = 60;
  return schedule;
}

// How far a scheduled run came before it was clear the consumers would
// never meet.
enum class NeverMet { send_unseen, nothing_changed, hook_check_away, listener_away };

shr::tools::ScheduleRecord never_met_schedule(NeverMet where, int holds_ran_out = 0) {
  shr::tools::ScheduleRecord schedule;
  if (where != NeverMet::send_unseen) schedule.send_started_ms = 500;
  if (where == NeverMet::hook_check_away || where == NeverMet::listener_away) schedule.message_there_ms = 503;
  if (where == NeverMet::listener_away) schedule.hook_check_arrived_ms = 571;
  schedule.holds_ran_out = holds_ran_out;
  return schedule;
}

// A scheduled run that the scheduler never ran, for `because`.
shr::tools::ScheduleRecord not_scheduled_schedule(const std::string& because) {
  shr::tools::ScheduleRecord schedule;
  schedule.not_scheduled_because = because;
  return schedule;
}

RunRecord scheduled_run(int index, const std::string& verdict, shr::tools::ScheduleRecord schedule) {
  RunRecord record = with_verdict(index, verdict);
  record.scheduled = std::move(schedule);
  return record;
}

// A forced run: its race staged.
RunRecord forced_run(int index, const std::string& verdict, int holds_ran_out = 0) {
  return scheduled_run(index, verdict, staged_schedule(holds_ran_out));
}

// A run the soak scheduled in which the send was never seen.
RunRecord unstaged_run(int index, const std::string& verdict, int holds_ran_out = 0) {
  return scheduled_run(index, verdict, never_met_schedule(NeverMet::send_unseen, holds_ran_out));
}

// Each run counted in its group, as the soak counts it.
SoakSummary mixed_summary(const std::vector<RunRecord>& plain, const std::vector<RunRecord>& chosen) {
  std::vector<RunRecord> all = plain;
  all.insert(all.end(), chosen.begin(), chosen.end());
  SoakSummary summary = summary_of(tally_of(all));
  for (const RunRecord& record : all) {
    switch (shr::tools::group_of(record)) {
      case shr::tools::RunGroup::plain: summary.plain.add(record); break;
      case shr::tools::RunGroup::forced: summary.forced.add(record); break;
      case shr::tools::RunGroup::not_staged: summary.not_staged.add(record); break;
    }
  }
  summary.perturb = shr::tools::Perturb::mixed;
  summary.seed = 42;
  return summary;
}

// A run is forced only when its race was staged: the consumers met and the
// scheduler ran. Every other scheduled run is counted apart, by why they
// never met, and its holds are none of the forced runs'.
TEST(SoakTally, CountsAsForcedOnlyRunsWhoseRaceWasStaged) {
  using shr::tools::RunGroup;
  shr::tools::ScheduleRecord met_unscheduled = staged_schedule(1);
  met_unscheduled.not_scheduled_because = "the soak was interrupted";
  const struct {
    const char* name;
    RunRecord record;
    RunGroup group;
    int forced;
    int holds_ran_out;
    std::map<std::string, int> not_staged;
  } cases[] = {
      {"plain", with_verdict(1, "stream"), RunGroup::plain, 0, 0, {}},
      {"staged", forced_run(1, "hook-check", 2), RunGroup::forced, 1, 2, {}},
      {"the send never seen", scheduled_run(1, "stream", never_met_schedule(NeverMet::send_unseen, 3)),
       RunGroup::not_staged, 0, 0, {{"the send was not seen", 1}}},
      {"the send changed nothing", scheduled_run(1, "stream", never_met_schedule(NeverMet::nothing_changed)),
       RunGroup::not_staged, 0, 0, {{"the send changed nothing under NRV_HOME", 1}}},
      {"the hook-check never at the mailbox",
       scheduled_run(1, "stream", never_met_schedule(NeverMet::hook_check_away)), RunGroup::not_staged, 0, 0,
       {{"the hook-check made no mailbox operation", 1}}},
      {"the listener away while the hook-check was there",
       scheduled_run(1, "hook-check", never_met_schedule(NeverMet::listener_away)), RunGroup::not_staged, 0, 0,
       {{"the listener made no mailbox operation while the hook-check was at the mailbox", 1}}},
      {"never scheduled", scheduled_run(1, "stream", not_scheduled_schedule("the copy under the filter did not start")),
       RunGroup::not_staged, 0, 0, {{"the copy under the filter did not start", 1}}},
      {"met, but the scheduler did not run to the end", scheduled_run(1, "both", met_unscheduled),
       RunGroup::not_staged, 0, 0, {{"the soak was interrupted", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shr::tools::group_of(c.record), c.group);
    const SoakTally tally = tally_of({c.record});
    EXPECT_EQ(tally.forced(), c.forced);
    EXPECT_EQ(tally.holds_ran_out(), c.holds_ran_out);
    EXPECT_EQ(tally.not_staged(), c.not_staged);
  }
}

TEST(SoakSummary, PlainAndForcedRunsSideBySide) {
  SoakSummary summary = mixed_summary(
      {with_verdict(1, "stream"), with_verdict(3, "stream"), with_verdict(5, "stream")},
      {forced_run(2, "stream", 2), forced_run(4, "hook-check"), forced_run(6, "both", 1),
       unstaged_run(8, "stream", 4)});
  summary.scheduling.schedule = "looks-first";
  const std::string text = shr::tools::summary_text(summary);
  for (const std::string& part : {
           // What a user needs first: the runs and failures, how sure, whether the race was staged.
           std::string("soak: 7 runs in 0.0 s (0.0 runs/s), 1 failed\nhow sure:\n"
                       "  plain:  0 failures in 3 runs: failure rate below 1-0.05^(1/3) = 63.2 % per run (95 % "
                       "confidence)\n"
                       "  forced: 1 failure in 3 runs: failure rate 6.1 % to 79.2 % per run (95 % confidence)\n"
                       "race staged in 3 of 4 scheduled runs: both "
                       "consumers at the mailbox while the message was there (looks-first)\n"),
           std::string("plain and forced runs:        plain   forced   not staged\n"),
           std::string("  runs                            3        3            1\n"),
           std::string("  failed                          0        1            0\n"),
           std::string("  delivered on stream             3        1            1\n"),
           std::string("  delivered on hook-check         0        1            0\n"),
           std::string("  delivered on both               0        1            0\n"),
           std::string("  plain:  0 failures in 3 runs: failure rate below 1-0.05^(1/3) = 63.2 % per run (95 % "
                       "confidence)\n"),
           std::string("  forced: 1 failure in 3 runs: failure rate 6.1 % to 79.2 % per run (95 % confidence)\n"),
           std::string("scheduled runs in which the consumers never met: 1, the send was not seen\n"),
           // The run that never met held its operations too; those are not the forced runs'.
           std::string("holds in forced runs: 60 ms a run added in all; 3 ran out (each waited its bound; the order after "
                       "it was the "
                       "machine's)\n"),
           std::string("every plain run with a verdict delivered on the stream: natural timing never exercised "
                       "the hook-check path\n"),
           std::string("failed runs by kind:\n       1  delivered on both paths\n"),
       }) {
    EXPECT_TRUE(contains(text, part)) << "missing: " << part << "in:\n" << text;
  }
  EXPECT_EQ(shr::tools::summary_warnings(summary),
            std::vector<std::string>{"warning: 1 of the 4 runs scheduled (25.0 %) never staged the race: the "
                                     "forced figures cover only the runs that did"});
  // Without a hold that ran out there is nothing to say of holds.
  const SoakSummary no_hold_ran_out = mixed_summary({}, {forced_run(2, "stream"), unstaged_run(4, "stream", 3)});
  EXPECT_FALSE(contains(shr::tools::summary_text(no_hold_ran_out), "holds that ran out"));
}

TEST(SoakSummary, WarnsWhenScheduledRunsDidNotStageTheRaceInTextAndJson) {
  const std::string no_listener = "the listener made no mailbox operation while the hook-check was at the mailbox";
  const auto listener_away = [](int index, const std::string& verdict) {
    return scheduled_run(index, verdict, never_met_schedule(NeverMet::listener_away));
  };
  std::vector<RunRecord> one_in_ten;
  for (int i = 1; i <= 9; ++i) one_in_ten.push_back(forced_run(i, i % 2 ? "stream" : "hook-check"));
  std::vector<RunRecord> two_in_ten = one_in_ten;
  one_in_ten.push_back(unstaged_run(10, "stream"));
  two_in_ten.push_back(listener_away(10, "stream"));
  two_in_ten.push_back(listener_away(11, "stream"));
  const struct {
    const char* name;
    std::vector<RunRecord> chosen;
    int staged;
    std::vector<std::string> warnings;
  } cases[] = {
      {"none scheduled", {}, 0, {}},
      {"never staged",
       {listener_away(2, "stream"), listener_away(4, "stream"), listener_away(6, "both")},
       0,
       {std::string(shr::tools::kNeverStaged) +
        ": in none of the 3 scheduled runs did both consumers reach the mailbox while the message was there, so a "
        "fault in the hand-off cannot show; the kept runs' reasons say why (a listener that takes no part, or a "
        "mailbox outside NRV_HOME, is not scheduled)"}},
      // A race staged is staged whoever took the message.
      {"staged, the listener always first", {forced_run(2, "stream"), forced_run(4, "stream")}, 2, {}},
      {"one in ten not staged", one_in_ten, 9, {}},
      {"more than one in ten", two_in_ten, 9,
       {"warning: 2 of the 11 runs scheduled (18.2 %) never staged the race: the forced figures cover only the runs "
        "that did"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SoakSummary summary = mixed_summary({with_verdict(1, "stream")}, c.chosen);
    const std::string text = shr::tools::summary_text(summary);
    const nlohmann::json json = shr::tools::summary_json(summary);
    EXPECT_EQ(shr::tools::summary_warnings(summary), c.warnings);
    EXPECT_EQ(json.at("warnings"), nlohmann::json(c.warnings));
    for (const std::string& warning : c.warnings) EXPECT_TRUE(contains(text, warning + "\n")) << text;
    EXPECT_EQ(json.at("staged"), c.staged);
    const auto& groups = json.at("by_perturbation");
    EXPECT_EQ(groups.at("contend").at("runs"), c.staged);
    EXPECT_EQ(groups.at("none").at("runs").get<int>() + groups.at("contend").at("runs").get<int>() +
                  groups.at("not_staged").at("runs").get<int>(),
              json.at("runs").get<int>());
    int reasons = 0;
    for (const auto& [why, runs] : groups.at("not_staged").at("reasons").items()) reasons += runs.get<int>();
    EXPECT_EQ(reasons, groups.at("not_staged").at("runs").get<int>());
  }
  // A run that never staged the race is no forced run: its failure bounds
  // nothing about forced runs.
  const nlohmann::json json = shr::tools::summary_json(mixed_summary({}, cases[1].chosen));
  EXPECT_EQ(json.at("by_perturbation").at("contend").at("runs"), 0);
  EXPECT_EQ(json.at("by_perturbation").at("contend").at("failure_rate_95"), nullptr);
  EXPECT_EQ(json.at("by_perturbation").at("not_staged").at("failed"), 1);
  EXPECT_EQ(json.at("by_perturbation").at("not_staged").at("reasons"), nlohmann::json({{no_listener, 3}}));
}

TEST(SoakSummary, AReplaySaysHowOftenTheKeptFailureCameBack) {
  const std::string forcing =
      "the listener and the hook-check met at the mailbox: 12 operations in the order of looks-first (seed 7, run "
      "3), 4 choices, 0 holds ran out";
  const std::string pair =
      "the listener's read tolvery/S/pending/X (step 7) went before the hook-check's unlink tolvery/S/pending/X "
      "(step 8)";
  const struct {
    const char* name;
    std::optional<shr::tools::FailureKind> kind;
    std::optional<std::string> deciding_pair;
    std::string lines;
    nlohmann::json same_kind;
  } cases[] = {
      {"delivered on both", shr::tools::FailureKind::both, std::nullopt,
       "replay of run 17 (" + forcing + "): failed 3 of 4, 2 of them the same kind (delivered on both paths)\n", 2},
      {"lost, and the pair that decides it", shr::tools::FailureKind::lost, pair,
       "replay of run 17 (" + forcing + "): failed 3 of 4, 1 of them the same kind (lost (on neither path))\n"
       "deciding pair: " + pair + "\n",
       1},
      {"a kind the record does not say", std::nullopt, std::nullopt,
       "replay of run 17 (" + forcing + "): failed 3 of 4\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoakSummary summary = mixed_summary({}, {forced_run(1, "both"), forced_run(2, "stream"), forced_run(3, "both"),
                                             forced_run(4, "neither")});
    summary.replay = shr::tools::ReplayOf{
        .run = 17, .file = "/k/run-17.json", .forcing = forcing, .kind = c.kind, .deciding_pair = c.deciding_pair, .deciding_choice = {}, .environment_differs = {}};
    const std::string text = shr::tools::summary_text(summary);
    EXPECT_TRUE(contains(text, c.lines)) << text;
    EXPECT_EQ(contains(text, "deciding pair"), c.deciding_pair.has_value()) << text;
    const nlohmann::json json = shr::tools::summary_json(summary);
    EXPECT_EQ(json.at("replay"),
              nlohmann::json({{"run", 17},
                              {"file", "/k/run-17.json"},
                              {"forcing", forcing},
                              {"failure_kind", c.kind ? nlohmann::json(std::string(
                                                                shr::tools::failure_kind_key(*c.kind)))
                                                      : nlohmann::json()},
                              {"failed", 3},
                              {"deciding_pair", c.deciding_pair ? nlohmann::json(*c.deciding_pair) : nlohmann::json()},
                              {"deciding_choice", nullptr},
                              {"environment_differs", nullptr},
                              {"same_kind", c.same_kind}}));
  }
}

// Whether the text holds a byte a terminal acts on: a control character
// other than the line feed that ends each line.
bool holds_control_codes(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Plain char may be signed, and then the bytes of UTF-8 text above 0x7f would be negative and
    // pass for control characters.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\n') || byte == 0x7f;
  });
}

// Texts the soak did not write (the target's standard error in a failure
// line, names and reasons read back from a file) are printed escaped: a
// send's stderr of "\e]0;...\a\e[2J" once retitled and cleared the terminal.
TEST(SoakSummary, ShowsWhatItDidNotWriteEscaped) {
  const std::string retitle_and_clear = "\x1b]0;pwned\x07\x1b[2J";
  const std::string escaped = "\\u{1b}]0;pwned\\u{7}\\u{1b}[2J";
  const auto merged = [](SoakSummary summary) {
    summary.origin.soaks = 2;
    summary.origin.machines = {"m"};
    summary.origin.seeds = {1, 2};
    return summary;
  };
  const struct {
    const char* name;
    SoakSummary summary;
    std::string shown;
  } cases[] = {
      {"a send's stderr in a failure line",
       summary_of(tally_of({without_verdict(3, "send must exit 0; stderr: " + retitle_and_clear)})),
       "   e.g. run 3: \"send must exit 0; stderr: " + escaped + "\"\n"},
      {"a failure's head", summary_of(tally_of({without_verdict(3, retitle_and_clear + ": x")})),
       "  \"" + escaped + "\"   e.g. run 3: \"" + escaped + ": x\"\n"},
      {"a phase's name", summary_of(tally_of({with_verdict(1, "stream", {{retitle_and_clear, 4}})})),
       "  \"" + escaped + "\""},
      {"a verdict the check never gave", summary_of(tally_of({with_verdict(1, retitle_and_clear)})),
       ", \"" + escaped + "\" 1; ended before a verdict 0\n"},
      {"why a scheduled run's consumers never met",
       mixed_summary({}, {scheduled_run(2, "stream", not_scheduled_schedule(retitle_and_clear))}),
       "scheduled runs in which the consumers never met: 1, \"" + escaped + "\"\n"},
      {"what held the mailbox operations",
       [&] {
         SoakSummary summary = mixed_summary({}, {forced_run(2, "stream")});
         summary.scheduling.held_by = retitle_and_clear;
         return summary;
       }(),
       "mailbox operations held by \"" + escaped + "\"; "},
      {"the schedule's name",
       [&] {
         SoakSummary summary = mixed_summary({}, {forced_run(2, "stream")});
         summary.scheduling.schedule = retitle_and_clear;
         return summary;
       }(),
       "while the message was there (\"" + escaped + "\")\n"},
      {"a host's name",
       [&] {
         SoakSummary summary = merged(summary_of(tally_of({with_verdict(1, "stream")})));
         summary.origin.hosts = {retitle_and_clear};
         return summary;
       }(),
       "on 1 machine (host \"" + escaped + "\"), seeds 1, 2\n"},
      {"where failures were kept",
       [&] {
         SoakSummary summary = merged(summary_of(tally_of({with_verdict(1, "both")})));
         summary.kept_failures = {{.soak_id = "", .host = retitle_and_clear, .directory = "/k/" + retitle_and_clear, .first_run = std::nullopt}};
         return summary;
       }(),
       "kept in \"/k/" + escaped + "\" on \"" + escaped + "\"\n"},
      {"a replay's record",
       [&] {
         SoakSummary summary = summary_of(tally_of({with_verdict(1, "stream")}));
         summary.replay =
             shr::tools::ReplayOf{.run = 4,
                                  .file = "/k/run-4.json",
                                  .forcing = "the consumers never met at the mailbox: " + retitle_and_clear,
                                  .kind = std::nullopt,
                                  .deciding_pair = "the listener's read " + retitle_and_clear + " (step 2)",
                                  .deciding_choice = {}, .environment_differs = {}};
         return summary;
       }(),
       "replay of run 4 (\"the consumers never met at the mailbox: " + escaped + "\"): failed 0 of 1\n"
       "deciding pair: \"the listener's read " + escaped + " (step 2)\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = shr::tools::summary_text(c.summary);
    EXPECT_FALSE(holds_control_codes(text)) << text;
    EXPECT_TRUE(contains(text, c.shown)) << "missing: " << c.shown << "\nin:\n" << text;
  }
}

// The note needs two things together: a high share of stalled time and a run that failed before
// its verdict. A run that fails with "both" did get its verdict, so a busy machine is no excuse
// for it.
TEST(SoakSummary, SaysBesideWindowFailuresWhenTheMachineWasSaturated) {
  const std::string note = "  the machine was saturated: some task waited for a CPU 83 % of the soak's time";
  const struct {
    const char* name;
    std::vector<RunRecord> records;
    // An unknown share differs from a share of zero: it brings no note and is null in the JSON.
    std::optional<double> share;
    bool noted;
  } cases[] = {
      {"saturated, a window missed", {without_verdict(1, "info.json missing: /x")}, 0.83, true},
      {"idle, a window missed", {without_verdict(1, "info.json missing: /x")}, 0.2, false},
      {"unknown pressure", {without_verdict(1, "info.json missing: /x")}, std::nullopt, false},
      {"saturated, every run with a verdict", {with_verdict(1, "both")}, 0.83, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoakSummary summary = summary_of(tally_of(c.records));
    summary.cpu_stalled_share = c.share;
    EXPECT_EQ(contains(shr::tools::summary_text(summary), note), c.noted) << shr::tools::summary_text(summary);
    // The JSON gives the share whether or not the text remarks on it.
    EXPECT_EQ(shr::tools::summary_json(summary).at("cpu_stalled_share"),
              c.share ? nlohmann::json(*c.share) : nlohmann::json());
  }
}

TEST(CpuPressure, ReadsTheTotalOfTheSomeLine) {
  // The "full" line has a total as well and must not be taken for the one wanted. A total of 0 is
  // a reading, while a missing number, trailing characters or an empty text give no value. The
  // line feed at the end may be absent.
  const struct {
    const char* text;
    std::optional<double> total;
  } cases[] = {
      {"some avg10=0.59 avg60=0.24 avg300=4.46 total=287168581\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
       287168581},
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0", 0},
      {"full avg10=0.00 avg60=0.00 avg300=0.00 total=5\n", std::nullopt},
      {"some avg10=0.00 total=\n", std::nullopt},
      {"some avg10=0.00 total=12x\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shr::tools::some_total_us(c.text), c.total);
  }
}

TEST(SoakSummary, FailuresGroupedByKind) {
  const SoakSummary summary = summary_of(tally_of({
      with_verdict(1, "both"),
      with_verdict(2, "neither"),
      with_verdict(3, "both"),
      RunRecord{.index = 4, .failed = true, .verdict = "stream", .ms = {}, .failure = "x", .scheduled = std::nullopt},
      without_verdict(5, "info.json missing: /x"),
      with_verdict(6, "stream"),
  }));
  const std::string text = shr::tools::summary_text(summary);
  EXPECT_TRUE(contains(text,
                       "failed runs by kind:\n"
                       "       1  lost (on neither path)\n"
                       "       1  doubled on the stream\n"
                       "       2  delivered on both paths\n"
                       "       1  no verdict (a step failed first)\n"))
      << text;
  EXPECT_TRUE(contains(text, "how sure: 5 failures in 6 runs: failure rate ")) << text;
  const nlohmann::json json = shr::tools::summary_json(summary);
  EXPECT_EQ(json.at("failure_kinds"), nlohmann::json({{"lost", 1}, {"doubled_stream", 1}, {"doubled_hook_check", 0},
                                                       {"both", 2}, {"no_verdict", 1}}));
}

TEST(SoakSummary, JsonByPerturbationWithRatesAndWhatWasStaged) {
  SoakSummary summary =
      mixed_summary({with_verdict(1, "stream"), with_verdict(3, "stream")},
                    {forced_run(2, "hook-check", 1), forced_run(4, "both", 2), unstaged_run(5, "neither", 6)});
  const nlohmann::json json = shr::tools::summary_json(summary);
  const auto& none = json.at("by_perturbation").at("none");
  EXPECT_EQ(none.at("runs"), 2);
  EXPECT_EQ(none.at("failed"), 0);
  EXPECT_EQ(none.at("verdicts").at("stream"), 2);
  ASSERT_EQ(none.at("failure_rate_95").size(), 2u);
  EXPECT_EQ(none.at("failure_rate_95")[0], 0.0);
  EXPECT_NEAR(none.at("failure_rate_95")[1].get<double>(), 0.7763932, 1e-7);  // 1 - 0.05^(1/2)
  const auto& contend = json.at("by_perturbation").at("contend");
  EXPECT_EQ(contend.at("runs"), 2);
  EXPECT_EQ(contend.at("failed"), 1);
  EXPECT_EQ(contend.at("verdicts").at("hook-check"), 1);
  EXPECT_EQ(contend.at("verdicts").at("both"), 1);
  EXPECT_EQ(contend.at("failure_kinds").at("both"), 1);
  ASSERT_EQ(contend.at("failure_rate_95").size(), 2u);
  EXPECT_NEAR(contend.at("failure_rate_95")[0].get<double>(), 0.0945312, 1e-6);
  EXPECT_NEAR(contend.at("failure_rate_95")[1].get<double>(), 0.9054688, 1e-6);
  EXPECT_EQ(contend.at("holds_ran_out"), 3);
  const auto& not_staged = json.at("by_perturbation").at("not_staged");
  EXPECT_EQ(not_staged.at("runs"), 1);
  EXPECT_EQ(not_staged.at("failed"), 1);
  EXPECT_EQ(not_staged.at("verdicts").at("neither"), 1);
  EXPECT_EQ(not_staged.at("failure_kinds").at("lost"), 1);
  EXPECT_EQ(not_staged.at("reasons"), nlohmann::json({{"the send was not seen", 1}}));
  EXPECT_EQ(json.at("staged"), 2);
  EXPECT_EQ(json.at("runs"), 5);
  EXPECT_EQ(json.at("seed"), 42);
  EXPECT_EQ(json.at("perturb"), "mixed");
  // Each group's whole tally, to be merged: what it staged travels with it.
  const auto& parts = json.at("parts");
  EXPECT_EQ(parts.at("contend").at("forced"), 2);
  EXPECT_EQ(parts.at("contend").at("holds_ran_out"), 3);
  EXPECT_EQ(parts.at("not_staged").at("forced"), 0);
  EXPECT_EQ(parts.at("not_staged").at("not_staged"), nlohmann::json({{"the send was not seen", 1}}));
  EXPECT_EQ(parts.at("none").at("runs"), 2);

  // No runs of a kind: no interval.
  const nlohmann::json empty = shr::tools::summary_json(summary_of(SoakTally()));
  for (const char* group : {"none", "contend", "not_staged"}) {
    SCOPED_TRACE(group);
    EXPECT_EQ(empty.at("by_perturbation").at(group).at("failure_rate_95"), nullptr);
  }
}

// How the mailbox operations were held and ordered follows the forced
// figures in the text and stands in the JSON as it is; the race's staging
// heads the summary; a soak that scheduled nothing says nothing of either.
TEST(SoakSummary, SaysHowRunsWereScheduled) {
  const std::string seccomp = "the kernel's seccomp notifications";
  const std::string io_uring =
      "; io_uring_setup refused to target processes (ENOSYS), so their runtimes use calls the scheduler sees\n";
  const struct {
    const char* name;
    std::vector<RunRecord> chosen;
    shr::tools::SoakScheduling scheduling;
    std::optional<std::string> line;     // nullopt: no line of how operations were held
    std::optional<std::string> staging;  // nullopt: no line of staging
    nlohmann::json json;
  } cases[] = {
      {"every schedule within the bound",
       {forced_run(2, "stream"), forced_run(4, "hook-check")},
       {.held_by = seccomp, .schedule = "exhaustive", .max_preemptions = 2, .schedules_total = 14,
        .schedules_run = 14},
       "mailbox operations held by " + seccomp + "; schedule exhaustive; all 14 schedules with at most 2 "
       "preemptions run" + io_uring,
       "race staged in 2 of 2 scheduled runs: both consumers at the mailbox while the message was there "
       "(exhaustive)\n",
       {{"held_by", seccomp}, {"schedule", "exhaustive"}, {"max_preemptions", 2}, {"schedules_total", 14},
        {"schedules_run", 14}, {"notifications", 0}}},
      {"runs ran out before the schedules did",
       {forced_run(2, "stream"), forced_run(4, "hook-check")},
       {.held_by = seccomp, .schedule = "exhaustive", .max_preemptions = 3, .schedules_total = std::nullopt,
        .schedules_run = 5},
       "mailbox operations held by " + seccomp + "; schedule exhaustive; 5 schedules with at most 3 preemptions "
       "run, and more were left: the runs ran out" + io_uring,
       "race staged in 2 of 2 scheduled runs: both consumers at the mailbox while the message was there "
       "(exhaustive)\n",
       {{"held_by", seccomp}, {"schedule", "exhaustive"}, {"max_preemptions", 3}, {"schedules_total", nullptr},
        {"schedules_run", 5}, {"notifications", 0}}},
      {"looks-first",
       {forced_run(2, "stream"), unstaged_run(4, "stream")},
       {.held_by = seccomp, .schedule = "looks-first", .max_preemptions = 0, .schedules_total = std::nullopt,
        .schedules_run = 0},
       "mailbox operations held by " + seccomp + "; schedule looks-first" + io_uring,
       "race staged in 1 of 2 scheduled runs: both consumers at the mailbox while the message was there "
       "(looks-first)\n",
       {{"held_by", seccomp}, {"schedule", "looks-first"}, {"max_preemptions", 0}, {"schedules_total", nullptr},
        {"schedules_run", 0}, {"notifications", 0}}},
      {"nothing scheduled", {}, {}, std::nullopt, std::nullopt,
       {{"held_by", ""}, {"schedule", ""}, {"max_preemptions", 0}, {"schedules_total", nullptr},
        {"schedules_run", 0}, {"notifications", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoakSummary summary = mixed_summary({with_verdict(1, "stream")}, c.chosen);
    summary.scheduling = c.scheduling;
    const std::string text = shr::tools::summary_text(summary);
    if (c.line) {
      EXPECT_TRUE(contains(text, "\n" + *c.line)) << text;
      // After the figures of the groups it describes.
      EXPECT_LT(text.find("plain and forced runs:"), text.find(*c.line)) << text;
    } else {
      EXPECT_FALSE(contains(text, "mailbox operations held by")) << text;
    }
    if (c.staging) {
      // Right under the headline and how sure it is, before how operations were held.
      EXPECT_TRUE(contains(text, "(95 % confidence)\n" + *c.staging)) << text;
      EXPECT_LT(text.find(*c.staging), text.find("plain and forced runs:")) << text;
    } else {
      EXPECT_FALSE(contains(text, "race staged")) << text;
    }
    EXPECT_EQ(shr::tools::summary_json(summary).at("scheduling"), c.json);
  }
}

// A tally read back counts what the soak staged as the soak counted it, and
// refuses forced and not-staged runs that no soak could have counted.
TEST(SoakTally, ReadsBackWhatWasStagedAndRefusesCountsThatDoNotAddUp) {
  const SoakTally tally = tally_of({
      with_verdict(1, "stream"),
      forced_run(2, "hook-check", 2),
      forced_run(3, "both", 1),
      unstaged_run(4, "stream", 5),
      scheduled_run(5, "stream", never_met_schedule(NeverMet::hook_check_away)),
  });
  const nlohmann::json written = tally.to_json();
  const SoakTally read = SoakTally::from_json(written, "parts.contend");
  EXPECT_EQ(read.forced(), 2);
  EXPECT_EQ(read.holds_ran_out(), 3);
  EXPECT_EQ(read.not_staged(), (std::map<std::string, int>{{"the send was not seen", 1},
                                                           {"the hook-check made no mailbox operation", 1}}));

  const struct {
    const char* name;
    const char* members;  // each replaces the tally's own, or removes it when null
    std::optional<std::string> refusal;
  } cases[] = {
      {"every run not forced never staged it", R"({"not_staged": {"x": 3}})", std::nullopt},
      {"every run forced", R"({"forced": 5, "not_staged": {}})", std::nullopt},
      {"more forced than runs", R"({"forced": 6})", "parts.contend.forced is 6, more than its 5 runs"},
      {"more never staged than runs not forced", R"({"not_staged": {"the send was not seen": 4}})",
       "parts.contend.not_staged add up to 4, more than its 3 runs not forced"},
      {"reasons that add up past the runs not forced", R"({"not_staged": {"x": 3, "y": 2}})",
       "parts.contend.not_staged add up to 5, more than its 3 runs not forced"},
      {"every run forced and one never staged", R"({"forced": 5, "not_staged": {"x": 1}})",
       "parts.contend.not_staged add up to 1, more than its 0 runs not forced"},
      {"a negative count", R"({"not_staged": {"x": -1}})",
       "parts.contend.not_staged.x is -1, not a count from 0 to 1000000000"},
      {"a count past any soak", R"({"not_staged": {"x": 1e10}})",
       "parts.contend.not_staged.x is 10000000000.0, not a count from 0 to 1000000000"},
      {"reasons that are no object", R"({"not_staged": ["the send was not seen"]})",
       "parts.contend.not_staged is [\"the send was not seen\"], not an object"},
      {"no reasons", R"({"not_staged": null})", "parts.contend.not_staged missing"},
      {"holds that ran out below none", R"({"holds_ran_out": -2})",
       "parts.contend.holds_ran_out is -2, not a count from 0 to 1000000000"},
      {"forced runs that are no count", R"({"forced": "2"})",
       "parts.contend.forced is \"2\", not a count from 0 to 1000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json crafted = written;
    const nlohmann::json members = nlohmann::json::parse(c.members);
    for (const auto& [key, value] : members.items()) {
      if (value.is_null()) {
        crafted.erase(key);
      } else {
        crafted[key] = value;
      }
    }
    try {
      SoakTally::from_json(crafted, "parts.contend");
      EXPECT_EQ(c.refusal, std::nullopt) << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::optional<std::string>(error.what()), c.refusal);
    }
  }
}

TEST(ProgressText, RunsFailuresRateAndTimeLeft) {
  using std::chrono::seconds;
  // A made-up start and a now ten seconds later, so the rates do not hang on the real clock.
  const auto start = shr::tools::Clock::time_point() + seconds(1000);
  const auto now = start + seconds(10);
  const struct {
    const char* name;
    shr::tools::Progress progress;
    const char* text;
  } cases[] = {
      {"by runs", {50, 1, 4, 200, std::nullopt, start, ""},
       "soak: 50/200 runs, 1 failed, 5.0 runs/s, 30 s left"},
      {"before the first run ends", {0, 0, 4, 200, std::nullopt, start, ""},
       "soak: 0/200 runs, 0 failed, 0.0 runs/s, ? s left"},
      {"for a time", {20, 0, 2, std::nullopt, start + seconds(25), start, ""},
       "soak: 20 runs, 0 failed, 2.0 runs/s, 15 s left"},
      {"one run of one", {1, 0, 1, 1, std::nullopt, start, ""},
       "soak: 1/1 run, 0 failed, 0.1 runs/s, 0 s left"},
      {"one run, for a time", {1, 0, 2, std::nullopt, start + seconds(25), start, ""},
       "soak: 1 run, 0 failed, 0.1 runs/s, 15 s left"},
      {"interrupted", {20, 2, 3, 200, std::nullopt, start, "interrupted by SIGINT"},
       "soak: 20/200 runs, 2 failed, 2.0 runs/s, interrupted by SIGINT: waiting for 3 running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shr::tools::progress_text(c.progress, now), c.text);
  }
}

}  // namespace

namespace {

// A soak asked to force the race that staged it in no run is no pass:
// neither one whose scheduled runs never met, nor one whose kernel refused
// the filter, so that every run was plain.
TEST(SoakSummary, ASoakThatStagedTheRaceInNoRunIsNoPass) {
  const auto refused = [](SoakSummary summary) {
    summary.scheduling.held_by = "nothing: the kernel refused the mailbox filter: Operation not permitted";
    return summary;
  };
  const auto unforced = [](SoakSummary summary) {
    summary.perturb = shr::tools::Perturb::none;
    return summary;
  };
  const struct {
    const char* name;
    SoakSummary summary;
    bool never_staged;
    std::string warning;  // the first warning's start; "" for none of this kind
  } cases[] = {
      {"staged in one run", mixed_summary({with_verdict(1, "stream")}, {forced_run(2, "hook-check")}), false, ""},
      {"scheduled, never staged", mixed_summary({with_verdict(1, "stream")}, {unstaged_run(2, "stream")}), true,
       "warning: the race was never staged: in none of the 1 scheduled run"},
      {"the filter refused, every run plain", refused(mixed_summary({with_verdict(1, "stream")}, {})), true,
       "warning: the race was never staged: no run could be scheduled, every run was plain: mailbox operations "
       "held by nothing: the kernel refused the mailbox filter: Operation not permitted"},
      {"plain runs asked for", unforced(mixed_summary({with_verdict(1, "stream")}, {})), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shr::tools::race_never_staged(c.summary), c.never_staged);
    const auto warnings = shr::tools::summary_warnings(c.summary);
    const bool warned = !warnings.empty() && warnings.front().starts_with("warning: the race was never staged");
    EXPECT_EQ(warned, !c.warning.empty());
    if (warned) {
      EXPECT_TRUE(warnings.front().starts_with(c.warning)) << warnings.front();
    }
  }
}

}  // namespace

namespace {

// A summary as one soak writes it, every member set: its groups, where it
// ran, the build it tried and how to start it again.
SoakSummary written_summary() {
  SoakSummary summary = mixed_summary({with_verdict(1, "stream", {{"send", 2.5}}), without_verdict(3, "info.json missing: /a")},
                                      {forced_run(2, "both", 1), unstaged_run(4, "hook-check")});
  const std::string id = "0123456789abcdef0123456789abcdef";
  summary.seconds = 12.5;
  summary.scheduling = {.held_by = "the kernel's seccomp notifications", .schedule = "looks-first",
                        .max_preemptions = 2, .schedules_total = std::nullopt, .schedules_run = 0,
                        .notifications = 40};
  summary.origin = {.soaks = 1, .hosts = {"host"}, .seeds = {42}, .check = "stream_hook_race", .target = "/v/vesk",
                    .soak_id = id, .soak_ids = {id}, .machines = {"boot"},
                    .check_sha256 = std::string(64, 'c'), .target_sha256 = std::string(64, 'd'),
                    .target_kind = shr::tools::TargetKind::script, .target_id = "vesk 3.2 on node 20",
                    .soak_command = {"/opt/shr/bin/soak", "--check", "/opt/shr/bin/stream_hook_race"}};
  summary.kept_failures = {{.soak_id = id, .host = "host", .directory = "/k", .first_run = std::nullopt}};
  summary.cpu_stalled_share = 0.25;
  return summary;
}

// The writer and the reader are one definition: what is written reads back
// to the same summary, every key of it.
TEST(SoakSummaryJson, ReadsBackWhatItWrites) {
  const SoakSummary summary = written_summary();
  const nlohmann::json written = shr::tools::summary_json(summary);
  EXPECT_EQ(written.at("target_id"), "vesk 3.2 on node 20");
  EXPECT_EQ(written.at("target_sha256_covers"), "script");
  EXPECT_EQ(written.at("soak_command"),
            nlohmann::json::array({"/opt/shr/bin/soak", "--check", "/opt/shr/bin/stream_hook_race"}));
  const SoakSummary read = nlohmann::json::parse(written.dump()).get<SoakSummary>();
  EXPECT_EQ(shr::tools::summary_json(read), written);
  EXPECT_EQ(shr::tools::replay_command(read.origin, "/k/run-2.json"),
            "/opt/shr/bin/soak --check /opt/shr/bin/stream_hook_race --replay /k/run-2.json");
  EXPECT_EQ(shr::tools::summary_text(read), shr::tools::summary_text(summary));
}

// The text names the build, what its hash covers and the name the user gave.
TEST(SoakSummary, SaysWhichBuildItTried) {
  SoakSummary summary = written_summary();
  const std::string script = shr::tools::summary_text(summary);
  EXPECT_TRUE(contains(script, "\nidentity: check stream_hook_race of SHA-256 cccccccccccc...; vesk /v/vesk of "
                               "SHA-256 dddddddddddd..., a script: the hash covers it alone, not the program behind "
                               "its interpreter; target id vesk 3.2 on node 20\n"))
      << script;
  summary.origin.target_kind = shr::tools::TargetKind::program;
  summary.origin.target_id.reset();
  EXPECT_TRUE(contains(shr::tools::summary_text(summary),
                       "; vesk /v/vesk of SHA-256 dddddddddddd...; target id none (--target-id)\n"));
}

// A soak cut short is no pass: its summary says so among its warnings, and
// the JSON carries it.
TEST(SoakSummary, AnInterruptedSoakIsNoPass) {
  SoakSummary summary = written_summary();
  summary.interrupted_by = SIGTERM;
  const std::string warning = "warning: the soak was interrupted by SIGTERM: a soak cut short is no pass, whatever "
                              "its runs say";
  EXPECT_EQ(shr::tools::summary_warnings(summary).front(), warning);
  EXPECT_EQ(shr::tools::summary_json(summary).at("warnings").front(), warning);
  summary.origin.soaks = 2;
  EXPECT_TRUE(shr::tools::summary_warnings(summary).front().starts_with("warning: a soak merged here was interrupted"));
}

}  // namespace
