#include "soak/soak_summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "statistics/counted.hpp"
#include "soak/cpu_pressure.hpp"
#include "soak/failure_kind.hpp"
#include "statistics/failure_rate.hpp"
#include "figures/latency_histogram.hpp"
#include "statistics/percentiles.hpp"
#include "common/text.hpp"

namespace shr::tools {
namespace {

constexpr std::string_view kLatency = "delivery_latency";
// The check's phases in the order they happen; other names follow alphabetically.
constexpr std::string_view kPhaseOrder[] = {"session_id", "send", "hook_check", "delivery_poll",
                                            "shutdown", kLatency, kStreamLatency, kHookCheckLatency};

// The bound keeps whole values well under 2^53, where a double still holds each integer exactly,
// and makes the cast to long long in json_number well defined. NaN and infinities fail the first
// test and never reach the cast.
bool is_whole(double value) { return std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15; }

// The test looks at the value before rounding: 3.0 gives "3", 3.84 gives "3.8", and 2.96 gives
// "3.0" rather than "3", so a decimal marks a value that was not whole.
std::string format_ms(double ms) {
  char text[64];
  std::snprintf(text, sizeof text, is_whole(ms) ? "%.0f" : "%.1f", ms);
  return text;
}

// An empty result marks the first element, which works because a seed adds at least one digit. The
// separator is thus put before later seeds and none trails.
std::string seed_list(const SoakOrigin& origin) {
  std::string seeds;
  for (const std::uint64_t seed : origin.seeds) seeds += (seeds.empty() ? "" : ", ") + std::to_string(seed);
  return seeds;
}

// For soaks merged: how many, on how many machines (by boot id, so that the
// pods of one node are one machine) under which host names, with which seeds.
std::string origin_line(const SoakOrigin& origin) {
  if (origin.soaks <= 1) return {};
  std::string hosts;
  for (const std::string& host : origin.hosts) hosts += (hosts.empty() ? "" : ", ") + common::shown(host);
  return "merged: " + counted(origin.soaks, "soak") + " on " +
         counted(static_cast<long long>(origin.machines.size()), "machine") + " (" +
         (origin.hosts.size() == 1 ? "host " : "hosts ") + hosts + "), seeds " + seed_list(origin) + "\n";
}

// In how many scheduled runs the race was staged, right under the verdict.
std::string staging_line(const SoakSummary& summary) {
  const int scheduled = chosen_for_forcing(summary);
  if (scheduled == 0) return {};
  std::string line = "race staged in " + std::to_string(summary.forced.runs()) + " of " +
                     counted(scheduled, "scheduled run") +
                     ": both consumers at the mailbox while the message was there";
  if (!summary.scheduling.schedule.empty()) line += " (" + common::shown(summary.scheduling.schedule) + ")";
  return line + "\n";
}

// How sure a green result is: of all runs, or of the plain and the forced
// apart when the soak forced any.
std::string how_sure_lines(const SoakSummary& summary) {
  if (!runs_told_apart(summary)) {
    return "how sure: " + failure_rate_text(summary.tally.failed(), summary.tally.runs()) + "\n";
  }
  return "how sure:\n  plain:  " + failure_rate_text(summary.plain.failed(), summary.plain.runs()) +
         "\n  forced: " + failure_rate_text(summary.forced.failed(), summary.forced.runs()) + "\n";
}

// What a user reads first: the runs and how many failed, how sure that is,
// whether the race was staged, and whether the soak ran to its end.
std::string headline(const SoakSummary& summary) {
  char text[160];
  const double rate = summary.seconds > 0 ? summary.tally.runs() / summary.seconds : 0;
  std::snprintf(text, sizeof text, " in %.1f s (%.1f runs/s), %d failed\n", summary.seconds, rate,
                summary.tally.failed());
  std::string line = "soak: " + counted(summary.tally.runs(), "run") + text;
  line += how_sure_lines(summary);
  line += staging_line(summary);
  if (summary.interrupted_by) {
    line += "interrupted by " + signal_name(*summary.interrupted_by) +
            ": runs it cut short are not counted\n";
  }
  return line;
}

std::string digest_text(const std::string& digest) {
  return digest.empty() ? "of unknown content" : "of SHA-256 " + digest.substr(0, 12) + "...";
}

// Which build the runs tried, as a merge tells builds apart: the check's
// and the vesk's content, what that hash covers, and the name the user gave.
std::string identity_line(const SoakOrigin& origin) {
  std::string line = "identity: check " + common::shown(origin.check) + " " + digest_text(origin.check_sha256) + "; ";
  if (origin.target.empty()) {
    line += "no vesk named by the check";
  } else {
    line += "vesk " + common::shown(origin.target) + " " + digest_text(origin.target_sha256);
    if (origin.target_kind == TargetKind::script) {
      line += ", a script: the hash covers it alone, not the program behind its interpreter";
    }
  }
  line += "; target id " + (origin.target_id ? common::shown(*origin.target_id) : std::string("none (--target-id)"));
  return line + "\n";
}

// The path every run with a verdict delivered on, when they all used the
// same one: "stream" or "hook-check".
std::optional<std::string_view> single_path(const SoakTally& tally) {
  // Runs with "both" or "neither" count as having a verdict, so a single one of them rules out a
  // single path: of 10 runs with 1 "none", 8 "stream" and 1 "both", 9 have a verdict, 8 is not 9,
  // and the result is nullopt.
  const int with_verdict = tally.runs() - tally.verdicts().at(std::string(kNoVerdict));
  // Without this test a tally in which no run reached a verdict would match "stream", as 0 equals
  // 0. The views returned below point at string literals, so they outlive the tally.
  if (with_verdict == 0) return std::nullopt;
  for (const std::string_view path : {std::string_view("stream"), std::string_view("hook-check")}) {
    if (tally.verdicts().at(std::string(path)) == with_verdict) return path;
  }
  return std::nullopt;
}

// These two take only what single_path returns: whatever is not "stream" is treated as the
// hook-check path, so "both" or "neither" would be misnamed.
std::string_view path_name(std::string_view path) { return path == "stream" ? "stream" : "hook-check"; }
std::string_view other_path(std::string_view path) { return path == "stream" ? "hook-check" : "stream"; }

std::string verdict_line(const SoakTally& tally) {
  std::string line = "delivered on:";
  std::string separator = " ";
  for (const std::string_view verdict : kVerdicts) {
    line += separator + std::string(verdict) + " " + std::to_string(tally.verdicts().at(std::string(verdict)));
    separator = ", ";
  }
  for (const auto& [verdict, count] : tally.verdicts()) {
    const bool listed = verdict == kNoVerdict ||
                        std::find(std::begin(kVerdicts), std::end(kVerdicts), verdict) != std::end(kVerdicts);
    if (!listed) line += separator + common::shown(verdict) + " " + std::to_string(count);
  }
  return line + "; ended before a verdict " +
         std::to_string(tally.verdicts().at(std::string(kNoVerdict))) + "\n";
}

// Beside runs that failed before a verdict, most of them a window run out:
// on a saturated machine the machine, not the target, may have starved them.
std::string saturation_note(const SoakSummary& summary) {
  // An unknown share is treated like a low one and adds no note. The threshold itself counts as
  // saturated. The share is a fraction, so 0.42 is printed as 42 %.
  const auto share = summary.cpu_stalled_share;
  if (!share || *share < kSaturatedShare) return {};
  char text[320];
  std::snprintf(text, sizeof text,
                "  the machine was saturated: some task waited for a CPU %.0f %% of the soak's time "
                "(/proc/pressure/cpu); a run that missed a time window may have been starved by the machine, not "
                "slowed by the target\n",
                *share * 100);
  return text;
}

// Which run an example is: for soaks merged, run numbers are each soak's
// own, so the soak is named too, by the start of its soak_id.
std::string example_run(const SoakSummary& summary, const FailureGroup& group) {
  std::string run = "run " + std::to_string(group.example_index);
  if (summary.origin.soaks > 1) run += " of soak " + common::shown(group.example_soak.substr(0, 8));
  return run;
}

std::string no_verdict_lines(const SoakSummary& summary) {
  const SoakTally& tally = summary.tally;
  if (tally.no_verdict().empty()) return {};
  std::string text = "ended before a verdict, by what the failure message names first:\n";
  for (const auto& [head, group] : tally.no_verdict()) {
    char count[32];
    std::snprintf(count, sizeof count, "  %6d  ", group.runs);
    text += count + common::shown(head) + "   e.g. " + example_run(summary, group) + ": " + common::shown(group.example) + "\n";
  }
  return text + saturation_note(summary);
}

// Walks the fixed list of kinds rather than the map, which sets the order of the lines. Kinds with
// no runs are skipped, while the lookup before that still needs their key to exist.
std::string failure_kind_lines(const SoakTally& tally) {
  if (tally.failed() == 0) return {};
  std::string text = "failed runs by kind:\n";
  for (const FailureKind kind : kFailureKinds) {
    const int runs = tally.failure_kinds().at(std::string(failure_kind_key(kind)));
    if (runs == 0) continue;
    char count[32];
    std::snprintf(count, sizeof count, "  %6d  ", runs);
    text += count + std::string(failure_kind_text(kind)) + "\n";
  }
  return text;
}

std::string mode_row(const std::string& name, const std::string& plain, const std::string& forced,
                     const std::string& not_staged) {
  char line[160];
  std::snprintf(line, sizeof line, "  %-24s %8s %8s %12s\n", name.c_str(), plain.c_str(), forced.c_str(),
                not_staged.c_str());
  return line;
}

int verdict_count(const SoakTally& tally, std::string_view verdict) {
  return tally.verdicts().at(std::string(verdict));
}

// One row of the three groups side by side.
std::string mode_row(const SoakSummary& summary, const std::string& name, int (*count)(const SoakTally&)) {
  return mode_row(name, std::to_string(count(summary.plain)), std::to_string(count(summary.forced)),
                  std::to_string(count(summary.not_staged)));
}

std::string verdict_row(const SoakSummary& summary, const std::string& name, std::string_view verdict) {
  return mode_row(name, std::to_string(verdict_count(summary.plain, verdict)),
                  std::to_string(verdict_count(summary.forced, verdict)),
                  std::to_string(verdict_count(summary.not_staged, verdict)));
}

// Plain, forced and not-staged runs side by side, and how sure each is.
std::string mode_lines(const SoakSummary& summary) {
  const SoakTally& forced = summary.forced;
  if (!runs_told_apart(summary)) return {};
  char heading[128];
  std::snprintf(heading, sizeof heading, "%-26s %8s %8s %12s\n", "plain and forced runs:", "plain", "forced",
                "not staged");
  std::string text = heading;
  text += mode_row(summary, "runs", [](const SoakTally& t) { return t.runs(); });
  text += mode_row(summary, "failed", [](const SoakTally& t) { return t.failed(); });
  for (const std::string_view verdict : kVerdicts) {
    text += verdict_row(summary, "delivered on " + std::string(verdict), verdict);
  }
  text += verdict_row(summary, "ended before a verdict", kNoVerdict);
  for (const auto& [why, runs] : summary.not_staged.not_staged()) {
    text += "scheduled runs in which the consumers never met: " + std::to_string(runs) + ", " + common::shown(why) + "\n";
  }
  if (forced.runs() > 0) {
    text += "holds in forced runs: " + format_ms(forced.held_ms() / forced.runs()) + " ms a run added in all";
    if (forced.holds_ran_out() > 0) {
      text += "; " + std::to_string(forced.holds_ran_out()) +
              " ran out (each waited its bound; the order after it was the machine's)";
    }
    text += "\n";
  }
  return text;
}

// Notes on a path that was never exercised, each only when it is true.
std::string path_notes(const SoakSummary& summary) {
  std::string text;
  // With no forcing, the whole tally is judged. With forcing, just the plain runs are, because the
  // forced ones had their timing altered and say nothing about natural timing; a forced side that
  // never reached the hook-check is left to summary_warnings.
  if (chosen_for_forcing(summary) == 0) {
    if (const auto note = single_path_note(summary.tally)) text += *note + "\n";
    return text;
  }
  if (const auto path = single_path(summary.plain)) {
    text += "every plain run with a verdict delivered on the " + std::string(path_name(*path)) +
            ": natural timing never exercised the " + std::string(other_path(*path)) + " path\n";
  }
  return text;
}

std::string warning_lines(const SoakSummary& summary) {
  std::string text;
  for (const std::string& line : summary_warnings(summary)) text += line + "\n";
  return text;
}

// The replay's outcome against the run it replays:
//   "replay of run 17 (resumed 3.8 ms after the hook-check started): failed 37 of 50, 37 of them the same kind
//   (delivered on both paths)"
std::string replay_line(const SoakSummary& summary) {
  if (!summary.replay) return {};
  const ReplayOf& replay = *summary.replay;
  std::string line = "replay of run " + std::to_string(replay.run) + " (" + common::shown(replay.forcing) + "): failed " +
                     std::to_string(summary.tally.failed()) + " of " + std::to_string(summary.tally.runs());
  if (replay.kind) {
    const int same = summary.tally.failure_kinds().at(std::string(failure_kind_key(*replay.kind)));
    line += ", " + std::to_string(same) + " of them the same kind (" + std::string(failure_kind_text(*replay.kind)) +
            ")";
  }
  line += "\n";
  if (replay.deciding_pair) line += "deciding pair: " + common::shown(*replay.deciding_pair) + "\n";
  if (replay.environment_differs && !replay.environment_differs->empty()) {
    line += "environment: the kept run's differs here in " + common::shown(*replay.environment_differs) + "\n";
  }
  return line;
}

// A row of the phase table: its first cell left-aligned in `width`
// characters, each figure right-aligned in 8 after a blank.
std::string format_row(int width, const std::string& first, const std::vector<std::string>& figures) {
  std::string row = first;
  row.resize(std::max(row.size(), static_cast<std::size_t>(width)), ' ');
  for (const std::string& figure : figures) {
    row += ' ' + std::string(figure.size() < 8 ? 8 - figure.size() : 0, ' ') + figure;
  }
  return row + "\n";
}

std::string phase_table(const SoakTally& tally) {
  const std::vector<std::string> names = phase_names(tally);
  if (names.empty()) return "phases: none recorded\n";
  // The name column fits the longest name shown, so that the figures of a
  // long one (delivery_latency_hook_check) stay under their heads.
  std::vector<std::string> shown_names;
  int width = 18;
  for (const std::string& name : names) {
    shown_names.push_back(common::shown(name));
    width = std::max(width, static_cast<int>(shown_names.back().size()));
  }
  std::string text = format_row(width + 2, "phase (ms)", {"p50", "p90", "p99", "max", "runs"});
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Percentiles p = *percentiles(tally.ms_samples().at(names[i]));
    text += format_row(width + 2, "  " + shown_names[i],
                       {format_ms(p.p50), format_ms(p.p90), format_ms(p.p99), format_ms(p.max),
                        std::to_string(p.samples)});
  }
  return text;
}

std::string latency_lines(const SoakTally& tally) {
  // Uses find() rather than at() because, unlike the fixed verdicts, this entry is absent when no
  // run recorded a latency.
  const auto samples = tally.ms_samples().find(std::string(kLatency));
  if (samples == tally.ms_samples().end()) {
    return "delivery latency: not recorded (no run's report has ms_delivery_latency)\n";
  }
  return "delivery latency, send's exit to the token's first arrival (" +
         counted(static_cast<long long>(samples->second.size()), "run") + " where it arrived):\n" +
         latency_histogram(samples->second);
}

std::string leftover_lines(const SoakSummary& summary) {
  std::string text = "leftover isolated homes: " + std::to_string(summary.leftover_homes) +
                     "; leftover processes: " + std::to_string(summary.leftover_processes) + "\n";
  if (summary.kept_failures.empty()) return text;
  // For soaks merged, each on the machine it ran on.
  const bool merged = summary.origin.soaks > 1;
  std::string places;
  for (const KeptFailures& kept : summary.kept_failures) {
    places += (places.empty() ? "" : ", ") + common::shown(kept.directory.string()) + (merged ? " on " + common::shown(kept.host) : "");
  }
  text += "failing runs' output and reports kept in " + places + "\n";
  // Where the soak ran here; a merge's kept runs lie on their own machines.
  if (const auto replay = first_replay(summary.origin, summary.kept_failures.front()); !merged && replay) {
    text += "replay the first: " + common::shown(*replay) + "\n";
  }
  return text;
}

}  // namespace

// Collects the known phases that have samples, then appends the map's other keys in map order.
// Samples for warmup, hook_check, delivery_latency and send come out as send, hook_check,
// delivery_latency, warmup.
std::vector<std::string> phase_names(const SoakTally& tally) {
  std::vector<std::string> names;
  for (const std::string_view name : kPhaseOrder) {
    if (tally.ms_samples().contains(std::string(name))) names.emplace_back(name);
  }
  for (const auto& [name, samples] : tally.ms_samples()) {
    // The search through the names gathered so far keeps a known phase from being listed a second
    // time.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

SoakSummary empty_summary(const std::string& soak_id) {
  SoakSummary summary;
  summary.tally = SoakTally(soak_id);
  summary.plain = SoakTally(soak_id);
  summary.forced = SoakTally(soak_id);
  summary.not_staged = SoakTally(soak_id);
  return summary;
}

void count_run(SoakSummary& summary, const RunRecord& record) {
  summary.tally.add(record);
  switch (group_of(record)) {
    case RunGroup::plain: summary.plain.add(record); break;
    case RunGroup::forced: summary.forced.add(record); break;
    case RunGroup::not_staged: summary.not_staged.add(record); break;
  }
}

int chosen_for_forcing(const SoakSummary& summary) { return summary.forced.runs() + summary.not_staged.runs(); }

bool runs_told_apart(const SoakSummary& summary) {
  return chosen_for_forcing(summary) > 0 || summary.perturb != Perturb::none;
}

// Returned without a line feed, which path_notes adds. It takes a tally rather than the summary,
// so it can be asked about one group of runs as well as the whole.
std::optional<std::string> single_path_note(const SoakTally& tally) {
  const auto path = single_path(tally);
  if (!path) return std::nullopt;
  return "every run with a verdict delivered on the " + std::string(path_name(*path)) + ": the " +
         std::string(other_path(*path)) + " path was never exercised, so a fault on it cannot show";
}

std::string scheduling_line(const SoakScheduling& scheduling) {
  if (scheduling.held_by.empty()) return {};
  std::string line = "mailbox operations held by " + common::shown(scheduling.held_by);
  if (!scheduling.schedule.empty()) line += "; schedule " + common::shown(scheduling.schedule);
  if (scheduling.schedules_total) {
    line += "; all " + std::to_string(*scheduling.schedules_total) + " schedules with at most " +
            std::to_string(scheduling.max_preemptions) + " preemptions run";
  } else if (scheduling.schedule == "exhaustive") {
    line += "; " + std::to_string(scheduling.schedules_run) + " schedules with at most " +
            std::to_string(scheduling.max_preemptions) + " preemptions run, and more were left: the runs ran out";
  }
  if (scheduling.held_by.starts_with("nothing")) return line;
  return line + "; io_uring_setup refused to target processes (ENOSYS), so their runtimes use calls the scheduler sees";
}

std::string summary_text(const SoakSummary& summary) {
  const SoakTally& tally = summary.tally;
  const std::string scheduling = scheduling_line(summary.scheduling);
  return headline(summary) + warning_lines(summary) + identity_line(summary.origin) + origin_line(summary.origin) +
         replay_line(summary) + verdict_line(tally) + path_notes(summary) + failure_kind_lines(tally) +
         no_verdict_lines(summary) +
         mode_lines(summary) + (scheduling.empty() ? "" : scheduling + "\n") + phase_table(tally) +
         latency_lines(tally) + leftover_lines(summary);
}

bool race_never_staged(const SoakSummary& summary) {
  if (summary.forced.runs() > 0) return false;
  if (chosen_for_forcing(summary) > 0) return true;
  return summary.perturb != Perturb::none && summary.scheduling.held_by.starts_with("nothing");
}

std::vector<std::string> summary_warnings(const SoakSummary& summary) {
  std::vector<std::string> lines;
  if (summary.interrupted_by) {
    lines.push_back("warning: " + std::string(summary.origin.soaks > 1 ? "a soak merged here was" : "the soak was") +
                    " interrupted by " + signal_name(*summary.interrupted_by) +
                    ": a soak cut short is no pass, whatever its runs say");
  }
  const int chosen = chosen_for_forcing(summary);
  const SoakTally& forced = summary.forced;
  if (chosen == 0 && race_never_staged(summary)) {
    lines.push_back(std::string(kNeverStaged) + ": no run could be scheduled, every run was plain: mailbox "
                    "operations held by " + common::shown(summary.scheduling.held_by));
    return lines;
  }
  if (chosen > 0 && forced.runs() == 0) {
    lines.push_back(std::string(kNeverStaged) + ": in none of the " + counted(chosen, "scheduled run") +
                    " did both consumers reach the mailbox while the message was there, so a fault in the hand-off "
                    "cannot show; the kept runs' reasons say why (a listener that takes no part, or a mailbox "
                    "outside NRV_HOME, is not scheduled)");
    return lines;
  }
  if (summary.not_staged.runs() * 10 > chosen) {
    char share[32];
    std::snprintf(share, sizeof share, "%.1f", 100.0 * summary.not_staged.runs() / chosen);
    lines.push_back("warning: " + std::to_string(summary.not_staged.runs()) + " of the " + counted(chosen, "run") +
                    " scheduled (" + share + " %) never staged the race: the forced figures cover only the runs that did");
  }
  return lines;
}

std::string shell_word(const std::string& word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789/._-+:,=@%") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::filesystem::path kept_record(const std::filesystem::path& directory, int run) {
  return directory / ("run-" + std::to_string(run) + ".json");
}

std::optional<std::string> first_replay(const SoakOrigin& origin, const KeptFailures& kept) {
  if (!kept.first_run) return std::nullopt;
  return replay_command(origin, kept_record(kept.directory, *kept.first_run));
}

std::string replay_command(const SoakOrigin& origin, const std::filesystem::path& kept_run) {
  std::string command;
  for (const std::string& word : origin.soak_command) command += shell_word(word) + " ";
  if (command.empty()) command = "soak ";
  return command + "--replay " + shell_word(kept_run.string());
}

}  // namespace shr::tools
