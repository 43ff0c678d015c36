// The soak's account of its runs and the summary made from it: counts that
// add up, failures grouped by the step they name, the note that a path was
// never exercised, the JSON form and the progress line.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cpu_pressure.hpp"
#include "progress_line.hpp"
#include "soak_summary.hpp"
#include "soak_tally.hpp"

namespace {

using shr::tools::RunRecord;
using shr::tools::SoakSummary;
using shr::tools::SoakTally;

// Builds the record of a run that reached a verdict. Whether it failed is derived from the
// verdict: "both" and "neither" break the exactly-once rule, and anything else passes, so an
// unknown name such as "a-new-verdict" counts as a passed run. A test that needs a failed run with
// a one-path verdict has to build its RunRecord by hand.
RunRecord with_verdict(int index, const std::string& verdict, std::map<std::string, double> ms = {}) {
  const bool failed = verdict == "both" || verdict == "neither";
  return RunRecord{.index = index,
                   .failed = failed,
                   .verdict = verdict,
                   .ms = std::move(ms),
                   .failure = failed ? "exactly-once invariant violated: stream_count=1 hook_count=1" : "",
                   .forced = std::nullopt};
}

// Builds a run whose step failed before any verdict came. The failure text matters here: the tally
// groups such runs by the part before its first colon and space.
RunRecord without_verdict(int index, const std::string& failure) {
  return RunRecord{
      .index = index, .failed = true, .verdict = std::nullopt, .ms = {}, .failure = failure, .forced = std::nullopt};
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

// Two runs with phases and one that ended early are enough to reach each part of the text. The
// expected lines include their padding, so a changed column width fails here.
TEST(SoakSummary, TextShowsCountsGroupsPhasesAndLatency) {
  // The phases sit in a map, which sorts them by name and would put delivery_latency before send.
  // The order checks at the end of the test therefore show that the table does not simply follow
  // the map.
  SoakSummary summary = summary_of(tally_of({
      with_verdict(1, "stream", {{"shutdown", 20}, {"send", 9}, {"delivery_latency", 0}}),
      with_verdict(2, "stream", {{"shutdown", 22}, {"send", 11}, {"delivery_latency", 3}}),
      without_verdict(3, "info.json missing: /tmp/c: gone"),
  }));
  // 3 runs in 2 seconds give the 1.5 runs/s expected below.
  summary.seconds = 2;
  summary.interrupted_by = SIGINT;
  summary.leftover_homes = 1;
  summary.leftover_processes = 2;
  // With a single soak the text names the directory and leaves out the host: the expected line
  // ends right after "/k". The host appears once several soaks are merged, as the escaping test
  // below shows.
  summary.kept_failures = {{.soak_id = "", .host = "vm", .directory = "/k"}};
  const std::string text = shr::tools::summary_text(summary);
  // The percentiles are samples that occurred, not values between them. For "send" with 9 and 11
  // the median is the first of the two, 9, and the higher percentiles and the maximum are 11; the
  // last column is the number of samples. The latency of 0 ms counts as a sample like the others.
  for (const std::string& part : {
           std::string("soak: 3 runs in 2.0 s (1.5 runs/s), 1 failed\n"),
           std::string("interrupted by SIGINT: runs it cut short are not counted\n"),
           std::string("delivered on: stream 2, hook-check 0, both 0, neither 0; ended before a verdict 1\n"),
           std::string("       1  info.json missing   e.g. run 3: info.json missing: /tmp/c: gone\n"),
           std::string("  send                      9       11       11       11        2\n"),
           std::string("  shutdown                 20       22       22       22        2\n"),
           std::string("  delivery_latency          0        3        3        3        2\n"),
           std::string("delivery latency, send's exit to the token's first arrival (2 runs where it arrived):\n"),
           std::string("leftover isolated homes: 1; leftover processes: 2\n"),
           std::string("failing runs' output and reports kept in /k\n"),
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

// A forced run resumed `offset` ms from the hook-check's start, or a run
// chosen for forcing but never stopped when `offset` is nullopt.
RunRecord forced_run(int index, const std::string& verdict, std::optional<double> offset,
                     const std::string& not_stopped = "the send was over before it was seen") {
  // The verdict decides about failure here too, so a forced run with "both" or "neither" is a
  // failed one.
  RunRecord record = with_verdict(index, verdict);
  shr::tools::ForcedRaceRecord forced;
  // Asks whether an offset was given, not whether it is nonzero: an offset of 0 is a run resumed
  // exactly when the hook-check started.
  if (offset) {
    forced.stopped_at_ms = 516;
    forced.hook_check_started_at_ms = 570;
    // An offset of -2.5 gives 567.5, before the hook-check's start at 570 but still after the stop
    // at 516. Offsets down to -54 keep the times in that order.
    forced.resumed_at_ms = 570 + *offset;
    forced.resumed_because = "the chosen offset";
  } else {
    // The times stay unset and the reason takes their place, which is what marks a run as chosen
    // but not stopped.
    forced.not_stopped_because = not_stopped;
  }
  // Set in both cases, since a record without it would be a plain run.
  record.forced = forced;
  return record;
}

// Each run counted in its group, as the soak counts it.
SoakSummary mixed_summary(const std::vector<RunRecord>& plain, const std::vector<RunRecord>& chosen) {
  // Each run is counted twice: once in the overall tally and once in the one group it belongs to.
  // The groups must therefore add up to the total, which a test below checks in the JSON.
  std::vector<RunRecord> all = plain;
  all.insert(all.end(), chosen.begin(), chosen.end());
  SoakSummary summary = summary_of(tally_of(all));
  for (const RunRecord& record : all) {
    // The grouping under test decides, not the parameter a record came in by, so a run passed as
    // chosen lands in not_stopped when its stop did not take.
    switch (shr::tools::group_of(record)) {
      case shr::tools::RunGroup::plain: summary.plain.add(record); break;
      case shr::tools::RunGroup::forced: summary.forced.add(record); break;
      case shr::tools::RunGroup::not_stopped: summary.not_stopped.add(record); break;
    }
  }
  summary.perturb = shr::tools::Perturb::mixed;
  summary.seed = 42;
  return summary;
}

TEST(SoakSummary, PlainAndForcedRunsSideBySide) {
  // Three plain runs, three forced ones and run 8, which was chosen but not stopped. Run 8 has its
  // own column and must not swell the forced figures, although it was delivered on the stream.
  SoakSummary summary = mixed_summary(
      {with_verdict(1, "stream"), with_verdict(3, "stream"), with_verdict(5, "stream")},
      {forced_run(2, "stream", -2.5), forced_run(4, "hook-check", 1.5), forced_run(6, "both", 0.5),
       forced_run(8, "stream", std::nullopt)});
  // The flip is handed to the summary, not worked out from the runs: the text prints this value.
  summary.flip_offset_ms = -0.5;
  const std::string text = shr::tools::summary_text(summary);
  // Without a failure the rate gets only an upper bound: 1 - 0.05^(1/3) = 0.632 for 3 runs. With a
  // failure it gets a Wilson interval, for 1 in 3 from 6.1 % to 79.2 %. The offset rows are half
  // open, so -2.5 falls in [-5, -2) and 1.5 in [1, 2). The note on the path never exercised looks
  // at plain runs alone, since forced ones did reach the hook-check.
  for (const std::string& part : {
           std::string("plain and forced runs:        plain   forced  not stopped\n"),
           std::string("  runs                            3        3            1\n"),
           std::string("  failed                          0        1            0\n"),
           std::string("  delivered on stream             3        1            1\n"),
           std::string("  delivered on hook-check         0        1            0\n"),
           std::string("  delivered on both               0        1            0\n"),
           std::string("  plain:  0 failures in 3 runs: failure rate below 1-0.05^(1/3) = 63.2 % per run (95 % "
                       "confidence)\n"),
           std::string("  forced: 1 failure in 3 runs: failure rate 6.1 % to 79.2 % per run (95 % confidence)\n"),
           std::string("runs chosen for forcing whose listener was not stopped: 1, the send was over before it was "
                       "seen\n"),
           std::string("flip offset: -0.5 ms from the hook-check's start: a listener resumed earlier took the "
                       "message, one resumed later left it to the hook-check (seed 42)\n"),
           std::string("  [ -5,  -2)            1           0      0      0\n"),
           std::string("  [  1,   2)            0           1      0      0\n"),
           std::string("every plain run with a verdict delivered on the stream: natural timing never exercised "
                       "the hook-check path\n"),
           std::string("failed runs by kind:\n       1  delivered on both paths\n"),
       }) {
    EXPECT_TRUE(contains(text, part)) << "missing: " << part << "in:\n" << text;
  }
  // 1 of the 4 chosen is 25 %, above the tenth that is tolerated. The list is compared whole, so
  // no further warning may appear.
  EXPECT_EQ(shr::tools::summary_warnings(summary),
            std::vector<std::string>{"warning: 1 of the 4 runs chosen for forcing (25.0 %) were not stopped: the "
                                     "forced figures cover only the runs that were"});
}

TEST(SoakSummary, CountsOnlyRunsReallyForcedAndWarnsInTextAndJson) {
  const std::string no_listener = "no child of the copy carried the listener's arguments";
  std::vector<RunRecord> one_in_ten;
  // Nine forced runs whose verdicts alternate, so that the hook-check wins some and the warning
  // about a perturbation that did not take stays away.
  for (int i = 1; i <= 9; ++i) one_in_ten.push_back(forced_run(i, i % 2 ? "stream" : "hook-check", 1.0 * i));
  // Copied before the first list gets its unstopped run, so both share the same nine forced ones.
  // This list then gets two more: 2 of 11 is 18.2 %, while the first ends at 1 of 10, exactly a
  // tenth, which does not warn yet.
  std::vector<RunRecord> two_in_ten = one_in_ten;
  one_in_ten.push_back(forced_run(10, "stream", std::nullopt));
  two_in_ten.push_back(forced_run(10, "stream", std::nullopt, no_listener));
  two_in_ten.push_back(forced_run(11, "stream", std::nullopt, no_listener));
  const struct {
    const char* name;
    std::vector<RunRecord> chosen;
    std::vector<std::string> warnings;
  } cases[] = {
      {"no stop took",
       {forced_run(2, "stream", std::nullopt, no_listener), forced_run(4, "stream", std::nullopt, no_listener),
        forced_run(6, "both", std::nullopt, no_listener)},
       {"warning: no stop took: none of the 3 runs chosen for forcing had its listener held stopped, so the race "
        "was never forced"}},
      {"one in ten not stopped", one_in_ten, {}},
      {"more than one in ten", two_in_ten,
       {"warning: 2 of the 11 runs chosen for forcing (18.2 %) were not stopped: the forced figures cover only the "
        "runs that were"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SoakSummary summary = mixed_summary({with_verdict(1, "stream")}, c.chosen);
    const std::string text = shr::tools::summary_text(summary);
    const nlohmann::json json = shr::tools::summary_json(summary);
    EXPECT_EQ(shr::tools::summary_warnings(summary), c.warnings);
    // Without warnings the JSON must hold an empty array, not null, for this comparison to pass.
    EXPECT_EQ(json.at("warnings"), nlohmann::json(c.warnings));
    for (const std::string& warning : c.warnings) EXPECT_TRUE(contains(text, warning + "\n")) << text;
    const auto& groups = json.at("by_perturbation");
    // The groups split the runs without overlap or remainder. In the last case that is 1 plain, 9
    // forced and 2 not stopped, 12 in all.
    EXPECT_EQ(groups.at("none").at("runs").get<int>() + groups.at("contend").at("runs").get<int>() +
                  groups.at("not_stopped").at("runs").get<int>(),
              json.at("runs").get<int>());
    int reasons = 0;
    for (const auto& [why, runs] : groups.at("not_stopped").at("reasons").items()) reasons += runs.get<int>();
    // Each run that was not stopped is counted under exactly one reason, so the reasons add up to
    // the group.
    EXPECT_EQ(reasons, groups.at("not_stopped").at("runs").get<int>());
  }
  // A run that was not stopped is no forced run: its failure bounds nothing
  // about forced runs.
  const nlohmann::json json = shr::tools::summary_json(mixed_summary({}, cases[0].chosen));
  EXPECT_EQ(json.at("by_perturbation").at("contend").at("runs"), 0);
  // Without a forced run there is no rate to bound, and the interval is null. The failure of run 6
  // shows in the not-stopped group instead.
  EXPECT_EQ(json.at("by_perturbation").at("contend").at("failure_rate_95"), nullptr);
  EXPECT_EQ(json.at("by_perturbation").at("not_stopped").at("failed"), 1);
  EXPECT_EQ(json.at("by_perturbation").at("not_stopped").at("reasons"), nlohmann::json({{no_listener, 3}}));
}

TEST(SoakSummary, NamesForcedFailuresWhoseListenerLeftOnItsOwn) {
  RunRecord left = forced_run(2, "neither", 0.5);
  // 571 lies after the resume at 570 + 0.5, so the listener left by itself once it ran again.
  left.forced->listener_exited_at_ms = 571;
  // Run 4 failed in the same way but its listener is not recorded as having left, and run 6 did
  // not fail. Only run 2 meets both conditions, hence the count of 1.
  const SoakSummary summary = mixed_summary({}, {left, forced_run(4, "neither", 0.5), forced_run(6, "stream", 1)});
  const std::string text = shr::tools::summary_text(summary);
  EXPECT_TRUE(contains(text, "forced runs that failed after their listener exited on its own once resumed: 1\n"))
      << text;
  // On Linux epoll_wait can return with EINTR when a stopped process is continued, even without a
  // signal handler. The text has to offer that as an explanation.
  EXPECT_TRUE(contains(text, "(EINTR from epoll_wait")) << text;
  EXPECT_EQ(shr::tools::summary_json(summary).at("by_perturbation").at("contend").at("listener_left_after_resume"), 1);
  // With nobody to count, the line is left out rather than printed with a zero.
  EXPECT_FALSE(contains(shr::tools::summary_text(mixed_summary({}, {forced_run(4, "neither", 0.5)})), "on its own"));
}

TEST(SoakSummary, AReplaySaysHowOftenTheKeptFailureCameBack) {
  // Runs 1, 3 and 4 fail, but only 1 and 3 in the way of the kept run, "both"; run 4 lost its
  // message. That is the 3 of 4 with 2 of the same kind expected below.
  SoakSummary summary = mixed_summary(
      {}, {forced_run(1, "both", 3.8), forced_run(2, "stream", 3.9), forced_run(3, "both", 3.8),
           forced_run(4, "neither", 3.7)});
  // The offset aimed at, which differs from the 3.7 to 3.9 ms at which the runs were resumed. With
  // it set, the text says that no flip was sought and names the aim, not what was reached.
  summary.fixed_offset_ms = 3.5;
  summary.replay = shr::tools::ReplayOf{.run = 17,
                                        .file = "/k/run-17.json",
                                        .forcing = "resumed 3.8 ms after the hook-check started",
                                        .kind = shr::tools::FailureKind::both};
  const std::string text = shr::tools::summary_text(summary);
  EXPECT_TRUE(contains(text, "replay of run 17 (resumed 3.8 ms after the hook-check started): failed 3 of 4, 2 of "
                             "them the same kind (delivered on both paths)\n"))
      << text;
  EXPECT_TRUE(contains(text, "flip offset: not sought: every forced run was aimed at 3.5 ms from the hook-check's "
                             "start\n"))
      << text;
  const nlohmann::json json = shr::tools::summary_json(summary);
  EXPECT_EQ(json.at("replay"), nlohmann::json({{"run", 17},
                                               {"file", "/k/run-17.json"},
                                               {"forcing", "resumed 3.8 ms after the hook-check started"},
                                               {"failure_kind", "both"},
                                               {"failed", 3},
                                               {"same_kind", 2}}));
  EXPECT_EQ(json.at("offset_ms"), 3.5);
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
  // A title sequence ended by a bell, then one that clears the screen. The characters after the
  // hex escapes are no hex digits, so each escape ends where it should.
  const std::string retitle_and_clear = "\x1b]0;pwned\x07\x1b[2J";
  // Each control byte becomes its hex code in braces without leading zeros, so the bell is 7 and
  // not 07. The printable characters between them stay as they are.
  const std::string escaped = "\\u{1b}]0;pwned\\u{7}\\u{1b}[2J";
  // Works on its own copy and makes it look like two soaks merged into one. That brings out the
  // line on machines, hosts and seeds, and the host beside the kept directory.
  const auto merged = [](SoakSummary summary) {
    summary.origin.soaks = 2;
    summary.origin.machines = {"m"};
    summary.origin.seeds = {1, 2};
    return summary;
  };
  // One case for each place where a foreign text reaches the output. A text that had to be escaped
  // is also put in quotes, as a whole: in the replay case the harmless words before the escape
  // codes are inside them too.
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
      {"a reason a run was not stopped",
       mixed_summary({}, {forced_run(2, "stream", std::nullopt, retitle_and_clear)}),
       "whose listener was not stopped: 1, \"" + escaped + "\"\n"},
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
         // The directory and the host are escaped separately, each in its own quotes.
         summary.kept_failures = {{.soak_id = "", .host = retitle_and_clear, .directory = "/k/" + retitle_and_clear}};
         return summary;
       }(),
       "kept in \"/k/" + escaped + "\" on \"" + escaped + "\"\n"},
      {"a replay's record",
       [&] {
         SoakSummary summary = summary_of(tally_of({with_verdict(1, "stream")}));
         // The kept run had no failure of its own, so there is no kind to compare with and the
         // line ends after "failed 0 of 1".
         summary.replay =
             shr::tools::ReplayOf{.run = 4,
                                  .file = "/k/run-4.json",
                                  .forcing = "chosen for forcing at 1.0 ms, not stopped: " + retitle_and_clear,
                                  .kind = std::nullopt};
         return summary;
       }(),
       "replay of run 4 (\"chosen for forcing at 1.0 ms, not stopped: " + escaped + "\"): failed 0 of 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = shr::tools::summary_text(c.summary);
    // Looks at the whole text, so a second mention printed raw elsewhere would fail as well.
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

TEST(SoakSummary, WarnsWhenTheHookCheckWonNoForcedRun) {
  const std::string warning = "warning: the hook-check won no forced run: the perturbation did not take";
  // No helper makes a forced run without a verdict, so the forcing record is borrowed from another
  // run. Such a run counts as forced but tells nothing about who won.
  RunRecord forced_without_verdict = without_verdict(2, "x");
  forced_without_verdict.forced = forced_run(2, "stream", 3).forced;
  const struct {
    const char* name;
    std::vector<RunRecord> forced;
    bool warned;
  } cases[] = {
      {"listener always won", {forced_run(2, "stream", 3), forced_run(4, "stream", std::nullopt)}, true},
      {"hook-check won once", {forced_run(2, "stream", 3), forced_run(4, "hook-check", 5)}, false},
      {"both delivered once", {forced_run(2, "stream", 3), forced_run(4, "both", 5)}, false},
      {"no verdict at all", {forced_without_verdict}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The plain run won by the hook-check is there to be ignored: natural timing does not show
    // that the perturbation worked.
    const std::string text = shr::tools::summary_text(mixed_summary({with_verdict(1, "hook-check")}, c.forced));
    EXPECT_EQ(contains(text, warning), c.warned) << text;
    // No case sets a flip offset, so the text says it was not learned, even when the runs went to
    // either path.
    EXPECT_TRUE(contains(text, "flip offset: not learned")) << text;
  }
}

TEST(SoakSummary, FailuresGroupedByKind) {
  // Run 4 is built by hand: it failed although its verdict names a single path, which is classed
  // as doubled on that path. with_verdict would have made it a passed run.
  const SoakSummary summary = summary_of(tally_of({
      with_verdict(1, "both"),
      with_verdict(2, "neither"),
      with_verdict(3, "both"),
      RunRecord{.index = 4, .failed = true, .verdict = "stream", .ms = {}, .failure = "x", .forced = std::nullopt},
      without_verdict(5, "info.json missing: /x"),
      with_verdict(6, "stream"),
  }));
  const std::string text = shr::tools::summary_text(summary);
  // The kinds come in a fixed order, not by count, and a kind that did not occur has no line:
  // nothing stands here for a doubling on the hook-check. The JSON below lists it with 0.
  EXPECT_TRUE(contains(text,
                       "failed runs by kind:\n"
                       "       1  lost (on neither path)\n"
                       "       1  doubled on the stream\n"
                       "       2  delivered on both paths\n"
                       "       1  no verdict (a step failed first)\n"))
      << text;
  // 1 + 1 + 2 + 1 = 5 failures; run 6 is the only one that passed.
  EXPECT_TRUE(contains(text, "how sure: 5 failures in 6 runs: failure rate ")) << text;
  const nlohmann::json json = shr::tools::summary_json(summary);
  EXPECT_EQ(json.at("failure_kinds"), nlohmann::json({{"lost", 1}, {"doubled_stream", 1}, {"doubled_hook_check", 0},
                                                       {"both", 2}, {"no_verdict", 1}}));
}

TEST(SoakSummary, JsonByPerturbationWithRatesAndTheFlip) {
  SoakSummary summary = mixed_summary({with_verdict(1, "stream"), with_verdict(3, "stream")},
                                      {forced_run(2, "hook-check", 2), forced_run(4, "both", 1)});
  nlohmann::json json = shr::tools::summary_json(summary);
  // The two forced runs do not make a flip by themselves: it stays null until it is set on the
  // summary.
  EXPECT_EQ(json.at("flip_offset_ms"), nullptr);
  const auto& none = json.at("by_perturbation").at("none");
  EXPECT_EQ(none.at("runs"), 2);
  EXPECT_EQ(none.at("failed"), 0);
  EXPECT_EQ(none.at("verdicts").at("stream"), 2);
  // Fatal, because indexing a constant JSON array past its end is undefined.
  ASSERT_EQ(none.at("failure_rate_95").size(), 2u);
  // No failure in two runs: the lower bound is exactly 0, and only the upper one says anything.
  EXPECT_EQ(none.at("failure_rate_95")[0], 0.0);
  EXPECT_NEAR(none.at("failure_rate_95")[1].get<double>(), 0.7763932, 1e-7);  // 1 - 0.05^(1/2)
  const auto& contend = json.at("by_perturbation").at("contend");
  EXPECT_EQ(contend.at("runs"), 2);
  EXPECT_EQ(contend.at("failed"), 1);
  EXPECT_EQ(contend.at("verdicts").at("hook-check"), 1);
  EXPECT_EQ(contend.at("verdicts").at("both"), 1);
  ASSERT_EQ(contend.at("failure_rate_95").size(), 2u);
  // The Wilson interval for 1 failure in 2 runs. It is symmetric about one half, so the two bounds
  // add up to 1.
  EXPECT_NEAR(contend.at("failure_rate_95")[0].get<double>(), 0.0945312, 1e-6);
  EXPECT_NEAR(contend.at("failure_rate_95")[1].get<double>(), 0.9054688, 1e-6);
  EXPECT_EQ(json.at("runs"), 4);
  EXPECT_EQ(json.at("seed"), 42);
  EXPECT_EQ(json.at("perturb"), "mixed");

  summary.flip_offset_ms = 1.25;
  // Asks for new JSON, since the one above was made before the flip was set.
  EXPECT_EQ(shr::tools::summary_json(summary).at("flip_offset_ms"), 1.25);
  // No runs of a kind: no interval.
  EXPECT_EQ(shr::tools::summary_json(summary_of(SoakTally())).at("by_perturbation").at("contend").at("failure_rate_95"),
            nullptr);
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

// How forced runs were watched heads the forced figures, the runs that
// lost events are named, and a soak that forced nothing says nothing of it.
TEST(SoakSummary, SaysHowForcedRunsWereWatched) {
  SoakSummary summary = mixed_summary({}, {forced_run(2, "stream", 0.5), forced_run(4, "hook-check", 2)});
  summary.flip_offset_ms = 1.2;
  // The constant for the offsets' origin does more than fill a line: with it, the offset table and
  // the flip line speak of the hook-check's look at its mailbox instead of its start.
  summary.watching = {.commands_from = "the kernel's process events",
                      .offsets_from = shr::tools::kOffsetsFromLook,
                      .watchers_raised = true,
                      .stops_bounded_by = "a guard at real-time priority",
                      .runs_with_events_lost = 1};
  const std::string text = shr::tools::summary_text(summary);
  EXPECT_TRUE(contains(text, "forcing watched by the kernel's process events; offsets from the hook-check's first "
                             "look under NRV_HOME (fanotify); watchers above the copies' priority; stops bounded "
                             "by a guard at real-time priority\n"))
      << text;
  // One run lost events, so the line is there and in the singular; with none lost, below, it is
  // left out.
  EXPECT_TRUE(contains(text, "events lost: the kernel dropped process events during 1 run chosen for forcing; "))
      << text;
  EXPECT_TRUE(contains(text, "forced runs by resume offset from the hook-check's look at its mailbox and the path"))
      << text;
  EXPECT_TRUE(contains(text, "flip offset: 1.2 ms from the hook-check's look at its mailbox: a listener resumed "
                             "earlier took the message"))
      << text;
  const nlohmann::json json = shr::tools::summary_json(summary);
  EXPECT_EQ(json.at("watching").at("commands_from"), "the kernel's process events");
  EXPECT_EQ(json.at("watching").at("runs_with_events_lost"), 1);
  EXPECT_EQ(json.at("watching").at("stops_bounded_by"), "a guard at real-time priority");

  // The same runs watched another way. This origin mentions the look at the mailbox too, yet the
  // table must be headed by the start, so finding those words in the string is not enough to
  // choose the heading.
  summary.watching = {.commands_from = "/proc, as asked (--watch proc)",
                      .offsets_from = "the hook-check's start: its look at its mailbox cannot be seen here",
                      .watchers_raised = false,
                      .stops_bounded_by = "a guard at the copies' priority",
                      .runs_with_events_lost = 0};
  const std::string by_proc = shr::tools::summary_text(summary);
  EXPECT_TRUE(contains(by_proc, "forcing watched by /proc, as asked (--watch proc); offsets from the hook-check's "
                                "start: its look at its mailbox cannot be seen here; watchers at the copies' "
                                "priority; stops bounded by a guard at the copies' priority\n"))
      << by_proc;
  EXPECT_FALSE(contains(by_proc, "events lost")) << by_proc;
  EXPECT_TRUE(contains(by_proc, "forced runs by resume offset from the hook-check's start and the path")) << by_proc;

  const SoakSummary plain = summary_of(tally_of({with_verdict(1, "stream")}));
  EXPECT_FALSE(contains(shr::tools::summary_text(plain), "forcing watched")) << shr::tools::summary_text(plain);
}

}  // namespace
