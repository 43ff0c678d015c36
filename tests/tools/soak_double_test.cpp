// The soak against the check built on the scripted double: what its summary
// counts must agree with what the double's log shows the runs did.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "common/read_file.hpp"
#include "support/run_program.hpp"
#include "tools/soak_scratch.hpp"

namespace {

using shr::testing::ProgramRun;
using shr::testing::run_program;
using shr::tools_test::SoakScratch;
using vesk_double::testing::calls_of;
using Env = shr::tools_test::Env;
namespace fs = std::filesystem;

using shr::tools_test::contains;

// Each run of the check starts one listener, so the log counts the runs the
// soak started.
int listeners(const SoakScratch& scratch) { return static_cast<int>(calls_of(scratch.calls(), "poll").size()); }

// Listeners whose coin made them deliver on both paths.
int deliveries_on_both(const SoakScratch& scratch) {
  const auto calls = calls_of(scratch.calls(), "poll");
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [](const auto& call) { return call.deliver_both.value_or(false); }));
}

int kept_outputs(const SoakScratch& scratch) { return static_cast<int>(scratch.kept_files(".txt").size()); }

int verdict_sum(const nlohmann::json& summary) {
  int sum = 0;
  for (const auto& [verdict, count] : summary.at("verdicts").items()) sum += count.get<int>();
  return sum;
}

TEST(SoakAgainstDouble, CountsDeliveriesOnBothPathsAsTheDoubleLogsThem) {
  const SoakScratch scratch;
  const auto run = run_program(SOAK_PATH, scratch.args({"--runs", "12", "--parallel", "2"}),
                               scratch.env({{"VESK_DOUBLE_DELIVER_BOTH_ONE_IN", "3"}}));
  ASSERT_FALSE(run.timed_out);
  const nlohmann::json summary = scratch.summary();
  const int both = deliveries_on_both(scratch);

  EXPECT_EQ(run.status, both > 0 ? 1 : 0) << run.report();
  EXPECT_EQ(listeners(scratch), 12);
  EXPECT_EQ(summary.at("runs"), 12);
  EXPECT_EQ(verdict_sum(summary), 12) << summary.dump(2);
  EXPECT_EQ(summary.at("verdicts").at("both"), both) << summary.dump(2);
  EXPECT_EQ(summary.at("verdicts").at("stream"), 12 - both) << summary.dump(2);
  EXPECT_EQ(summary.at("failed"), both);
  EXPECT_EQ(kept_outputs(scratch), both);
  for (const char* phase : {"session_id", "send", "hook_check", "delivery_poll", "shutdown"}) {
    SCOPED_TRACE(phase);
    const auto& p = summary.at("phases_ms").at(phase);
    EXPECT_EQ(p.at("samples"), 12);
    EXPECT_LE(p.at("p50").get<double>(), p.at("p90").get<double>());
    EXPECT_LE(p.at("p90").get<double>(), p.at("p99").get<double>());
    EXPECT_LE(p.at("p99").get<double>(), p.at("max").get<double>());
  }
  EXPECT_EQ(summary.at("leftover_isolated_homes"), 0);
  EXPECT_EQ(summary.at("leftover_processes"), 0);
  EXPECT_EQ(scratch.entries_in_tmpdir(), 0) << "the soak's scratch directory stayed";
  EXPECT_TRUE(contains(run.out, "soak: 12 runs in ")) << run.out;
}

TEST(SoakAgainstDouble, StopsStartingRunsAtTheFirstFailure) {
  const SoakScratch scratch;
  // Every run delivers on both paths, so the first run to end fails; only
  // the other copy's run can still be going then.
  const auto run = run_program(SOAK_PATH, scratch.args({"--runs", "20", "--parallel", "2", "--stop-on-failure"}),
                               scratch.env({{"VESK_DOUBLE_DELIVER_BOTH_ONE_IN", "1"}}));
  ASSERT_FALSE(run.timed_out);
  const nlohmann::json summary = scratch.summary();
  const int runs = summary.at("runs");

  EXPECT_EQ(run.status, 1) << run.report();
  EXPECT_GE(runs, 1);
  EXPECT_LE(runs, 2);
  EXPECT_EQ(listeners(scratch), runs) << "every run started is counted";
  EXPECT_EQ(summary.at("failed"), runs);
  EXPECT_EQ(summary.at("verdicts").at("both"), runs);
}

TEST(SoakAgainstDouble, SoaksForATimeAndSaysWhichPathWasNeverExercised) {
  const SoakScratch scratch;
  const auto run = run_program(SOAK_PATH, scratch.args({"--seconds", "1", "--parallel", "2", "--perturb", "none"}),
                               scratch.env({}));
  ASSERT_FALSE(run.timed_out);
  const nlohmann::json summary = scratch.summary();
  const int runs = summary.at("runs");

  EXPECT_EQ(run.status, 0) << run.report();
  EXPECT_GE(runs, 1);
  EXPECT_EQ(listeners(scratch), runs) << "every run started is counted";
  EXPECT_EQ(summary.at("verdicts").at("stream"), runs);
  EXPECT_TRUE(contains(run.out, "every run with a verdict delivered on the stream: the hook-check path "
                                "was never exercised, so a fault on it cannot show\n"))
      << run.out;
}

// The double's hook-check never delivers, but it looks at its mailbox while
// the listener's operations are held: the forced runs stage the race, and
// the summary says so right under its verdict.
TEST(SoakAgainstDouble, SaysInHowManyForcedRunsTheRaceWasStaged) {
  const SoakScratch scratch;
  const auto run = run_program(SOAK_PATH, scratch.args({"--runs", "4", "--parallel", "2"}), scratch.env({}));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0) << run.report();
  const nlohmann::json summary = scratch.summary();
  EXPECT_EQ(summary.at("by_perturbation").at("contend").at("runs"), 2) << summary.dump(2);
  EXPECT_EQ(summary.at("staged"), 2) << summary.dump(2);
  EXPECT_TRUE(contains(run.out, "\nrace staged in 2 of 2 scheduled runs: both consumers at the mailbox while the "
                                "message was there (looks-first)\n"))
      << run.out;
  EXPECT_TRUE(contains(run.out, "every plain run with a verdict delivered on the stream: natural timing never "
                                "exercised the hook-check path\n"))
      << run.out;
  EXPECT_FALSE(contains(run.out, "so a fault on it cannot show")) << "a note about all runs, untrue of forced ones";
}

TEST(SoakAgainstDouble, GroupsRunsWithoutVerdictByTheStepTheyName) {
  const SoakScratch scratch;
  const auto run = run_program(SOAK_PATH, scratch.args({"--runs", "3", "--parallel", "2"}),
                               scratch.env({{"VESK_DOUBLE_INFO", "missing"}}));
  ASSERT_FALSE(run.timed_out);
  const nlohmann::json summary = scratch.summary();

  EXPECT_EQ(run.status, 1) << run.report();
  EXPECT_EQ(summary.at("verdicts").at("none"), 3);
  EXPECT_EQ(summary.at("no_verdict").at("info.json missing").at("runs"), 3) << summary.dump(2);
  EXPECT_TRUE(contains(run.out, "       3  info.json missing   e.g. run ")) << run.out;
  EXPECT_FALSE(contains(run.out, "was never exercised")) << run.out;
}

// Every failure a soak kept says what the soak did to it, in its output and
// in the record a replay reads.
void expect_kept_failures_say_what_was_done(const SoakScratch& scratch, int failed) {
  const auto outputs = scratch.kept_files(".txt");
  ASSERT_EQ(static_cast<int>(outputs.size()), failed);
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.string());
    const std::string kept = shr::common::read_file(output);
    const nlohmann::json soak =
        nlohmann::json::parse(shr::common::read_file(fs::path(output).replace_extension(".json"))).at("soak");
    EXPECT_EQ(soak.at("mode"), "contend");
    EXPECT_TRUE(soak.at("schedule").at("staged").get<bool>()) << soak.dump();
    EXPECT_TRUE(contains(kept, "\nsoak: forced run: the listener and the hook-check met at the mailbox: ")) << kept;
    EXPECT_FALSE(soak.at("schedule").at("steps").empty()) << soak.dump();
  }
}

// A target whose consumers look, then act, with no atomic claim between:
// plain runs deliver exactly once (on the stream, but for a listener a busy
// machine keeps from its message until the hook-check takes it); in forced
// runs the scheduler lets both look before either acts, so every one fails.
TEST(SoakAgainstDouble, ALookThenActTargetPassesPlainRunsAndFailsForcedOnes) {
  const Env look_then_act = {{"VESK_DOUBLE_LOOK_THEN_ACT_MS", "3"}};
  {
    const SoakScratch scratch;
    const auto run = run_program(SOAK_PATH, scratch.args({"--runs", "10", "--parallel", "2", "--perturb", "none"}),
                                 scratch.env(look_then_act));
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.report();
    const nlohmann::json verdicts = scratch.summary().at("verdicts");
    EXPECT_EQ(verdicts.at("stream").get<int>() + verdicts.at("hook-check").get<int>(), 10) << run.out;
  }
  const SoakScratch scratch;
  const auto run = run_program(SOAK_PATH, scratch.args({"--runs", "4", "--parallel", "2", "--perturb", "contend"}),
                               scratch.env(look_then_act));
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 1) << run.report();
  const nlohmann::json summary = scratch.summary();
  EXPECT_EQ(summary.at("failure_kinds").at("both"), 4) << summary.dump(2);
  EXPECT_TRUE(contains(run.out, "failed runs by kind:\n")) << run.out;
  EXPECT_TRUE(contains(run.out, "  delivered on both paths\n")) << run.out;
  expect_kept_failures_say_what_was_done(scratch, 4);
}

// The reference vesk hands a message over exactly once whoever looks first:
// forced, the hook-check wins the runs whose schedule lets it claim first,
// and nothing fails. The seed fixes the schedules.
TEST(SoakAgainstReferenceVesk, ForcedRunsDeliverOnBothPathsAndPass) {
#ifdef SHR_SANITIZED_VESK
  GTEST_SKIP() << "a reference vesk built with a sanitizer starts too slowly to write info.json within 500 ms";
#endif
  const SoakScratch scratch;
  std::vector<std::string> args =
      scratch.args({"--runs", "40", "--parallel", "4", "--perturb", "contend", "--seed", "7"});
  args.at(1) = STREAM_HOOK_RACE_PATH;  // the check built against the reference vesk
  const auto run = run_program(SOAK_PATH, args, scratch.env({}));
  ASSERT_FALSE(run.timed_out);
  const nlohmann::json summary = scratch.summary();
  // A saturated machine may starve the target past the check's window.
  if (summary.at("failed").get<int>() > 0) {
    EXPECT_TRUE(shr::tools_test::failed_only_for_a_starved_machine(run.out, summary)) << run.report();
  } else {
    EXPECT_EQ(run.status, 0) << run.report();
  }
  const auto& forced = summary.at("by_perturbation").at("contend");
  EXPECT_GT(forced.at("verdicts").at("stream"), 0) << summary.dump(2);
  EXPECT_GT(forced.at("verdicts").at("hook-check"), 0) << summary.dump(2);
  EXPECT_EQ(summary.at("leftover_processes"), 0);
  EXPECT_EQ(forced.at("runs"), 40) << "every run staged the race: " << summary.dump(2);
  EXPECT_FALSE(contains(run.out, "warning: the race was never staged")) << run.out;
}

}  // namespace

namespace {

// Three soaks on this machine as the shards of one, each with a seed of its
// own, then merged: the merge's counts and percentiles are those of all the
// shards' runs together.
TEST(SoakMergeOfShards, CountsWhatTheShardsCounted) {
  const SoakScratch scratch;
  std::vector<std::string> shards;
  std::vector<nlohmann::json> summaries;
  for (const char* seed : {"1", "2", "3"}) {
    std::vector<std::string> args = scratch.args({"--runs", "4", "--parallel", "2", "--seed", seed});
    const fs::path json = scratch.tmpdir() / (std::string("shard-") + seed + ".json");
    args.at(3) = json.string();  // the --json value
    const auto run = run_program(SOAK_PATH, args, scratch.env({{"VESK_DOUBLE_DELIVER_BOTH_ONE_IN", "3"}}));
    ASSERT_FALSE(run.timed_out);
    shards.push_back(json.string());
    summaries.push_back(nlohmann::json::parse(shr::common::read_file(json)));
  }
  std::vector<std::string> merge_args = {"merge"};
  merge_args.insert(merge_args.end(), shards.begin(), shards.end());
  merge_args.insert(merge_args.end(), {"--json", scratch.summary_path().string()});
  const auto merge = run_program(SOAK_PATH, merge_args, {});
  const nlohmann::json merged = scratch.summary();

  int runs = 0, failed = 0, both = 0;
  std::vector<double> send;
  for (const nlohmann::json& shard : summaries) {
    runs += shard.at("runs").get<int>();
    failed += shard.at("failed").get<int>();
    both += shard.at("verdicts").at("both").get<int>();
    for (const char* group : {"none", "contend", "not_staged"}) {
      const auto samples = shard.at("parts").at(group).at("ms_samples").value("send", std::vector<double>{});
      send.insert(send.end(), samples.begin(), samples.end());
    }
  }
  EXPECT_EQ(merge.status, failed > 0 ? 1 : 0) << merge.report();
  EXPECT_EQ(merged.at("runs"), runs);
  EXPECT_EQ(merged.at("failed"), failed);
  EXPECT_EQ(merged.at("verdicts").at("both"), both);
  EXPECT_EQ(merged.at("seeds"), nlohmann::json::array({1, 2, 3}));
  std::sort(send.begin(), send.end());
  ASSERT_EQ(send.size(), static_cast<std::size_t>(runs));
  // Nearest rank, as the soak's own percentiles.
  EXPECT_EQ(merged.at("phases_ms").at("send").at("max").get<double>(), send.back());
  EXPECT_EQ(merged.at("phases_ms").at("send").at("p50").get<double>(), send.at((runs + 1) / 2 - 1));
  EXPECT_TRUE(contains(merge.out, "merged: 3 soaks on 1 machine (")) << merge.out;
}

}  // namespace
