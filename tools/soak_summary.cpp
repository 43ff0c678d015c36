/*
 * Renders a finished SoakSummary in two forms, text for people and a JSON object for programs.
 * Both draw on the same three tallies: the whole soak, the plain runs and the forced runs. The
 * text is put together from small helpers that each return complete lines, or nothing when there
 * is nothing to tell, and summary_text fixes their order. The helpers look verdicts and failure
 * kinds up with at(), so they rely on SoakTally having entered the known keys at 0. Nothing here
 * changes the summary.
 */
#include "soak_summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "counted.hpp"
#include "failure_kind.hpp"
#include "failure_rate.hpp"
#include "latency_histogram.hpp"
#include "offset_histogram.hpp"
#include "percentiles.hpp"

namespace shr::tools {
namespace {

// The sample name of the latency; phase_table lists it as the last known phase and latency_lines
// draws its histogram, so both must use the same key.
constexpr std::string_view kLatency = "delivery_latency";
// The check's phases in the order they happen; other names follow alphabetically.
constexpr std::string_view kPhaseOrder[] = {"session_id", "send", "hook_check", "delivery_poll",
                                            "shutdown", kLatency};

// True for a finite number without a fraction and below 1e15 in size. Doubles hold every whole
// number that small exactly, and it fits a long long, which json_number's cast depends on.
bool is_whole(double value) { return std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15; }

// Whole values lose the decimal: 12.0 gives "12", while 12.34 gives "12.3" and 12.04 gives "12.0".
std::string format_ms(double ms) {
  char text[64];
  std::snprintf(text, sizeof text, is_whole(ms) ? "%.0f" : "%.1f", ms);
  return text;
}

// A whole value is stored as an integer, so that 12.0 is written as 12 in the JSON; others stay
// doubles.
nlohmann::json json_number(double value) {
  if (is_whole(value)) return static_cast<long long>(value);
  return value;
}

// Works in two passes: the known phases that have samples, in kPhaseOrder, then the names not yet
// taken, in the map's order. A known phase no run recorded is left out, so each name returned has
// an entry in ms_samples().
std::vector<std::string> phase_names(const SoakTally& tally) {
  std::vector<std::string> names;
  for (const std::string_view name : kPhaseOrder) {
    if (tally.ms_samples().contains(std::string(name))) names.emplace_back(name);
  }
  for (const auto& [name, samples] : tally.ms_samples()) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::string headline(const SoakSummary& summary) {
  char text[160];
  // A soak of zero seconds shows a rate of 0 instead of dividing by zero; 120 runs in 60 s show
  // 2.0 runs/s.
  const double rate = summary.seconds > 0 ? summary.tally.runs() / summary.seconds : 0;
  std::snprintf(text, sizeof text, " in %.1f s (%.1f runs/s), %d failed\n", summary.seconds, rate,
                summary.tally.failed());
  std::string line = "soak: " + counted(summary.tally.runs(), "run") + text;
  if (summary.interrupted_by) {
    line += "interrupted by " + signal_name(*summary.interrupted_by) +
            ": runs it cut short are not counted\n";
  }
  return line;
}

// The path every run with a verdict delivered on, when they all used the
// same one: "stream" or "hook-check".
std::optional<std::string_view> single_path(const SoakTally& tally) {
  // Runs that ended early say nothing about a path, so they are taken out first. With 10 runs of
  // which 2 had no verdict, 8 must share one path: 8 on "stream" gives "stream", but 7 on "stream"
  // and 1 on "both" gives nullopt.
  const int with_verdict = tally.runs() - tally.verdicts().at(std::string(kNoVerdict));
  // Without this, a path count of 0 would equal with_verdict, and "stream" would be returned for a
  // soak with no verdict at all.
  if (with_verdict == 0) return std::nullopt;
  for (const std::string_view path : {std::string_view("stream"), std::string_view("hook-check")}) {
    if (tally.verdicts().at(std::string(path)) == with_verdict) return path;
  }
  return std::nullopt;
}

// Anything but "stream" counts as the hook-check here and in other_path, so pass only what
// single_path returned.
std::string_view path_name(std::string_view path) { return path == "stream" ? "stream" : "hook-check"; }
std::string_view other_path(std::string_view path) { return path == "stream" ? "hook-check" : "stream"; }

// Lists the verdicts of kVerdicts first, zeros included, then any other value the runs reported,
// and last the runs without a verdict, so that an unexpected verdict still shows.
std::string verdict_line(const SoakTally& tally) {
  std::string line = "delivered on:";
  std::string separator = " ";
  for (const std::string_view verdict : kVerdicts) {
    line += separator + std::string(verdict) + " " + std::to_string(tally.verdicts().at(std::string(verdict)));
    separator = ", ";
  }
  for (const auto& [verdict, count] : tally.verdicts()) {
    // kNoVerdict is skipped too, as it gets its own words at the end of the line.
    const bool listed = verdict == kNoVerdict ||
                        std::find(std::begin(kVerdicts), std::end(kVerdicts), verdict) != std::end(kVerdicts);
    if (!listed) line += separator + verdict + " " + std::to_string(count);
  }
  return line + "; ended before a verdict " +
         std::to_string(tally.verdicts().at(std::string(kNoVerdict))) + "\n";
}

std::string no_verdict_lines(const SoakTally& tally) {
  if (tally.no_verdict().empty()) return {};
  std::string text = "ended before a verdict, by what the failure message names first:\n";
  for (const auto& [head, group] : tally.no_verdict()) {
    // Only the number goes through the fixed buffer; the head and the example are appended as
    // strings, so a long failure message is not cut.
    char count[32];
    std::snprintf(count, sizeof count, "  %6d  ", group.runs);
    text += count + head + "   e.g. run " + std::to_string(group.example_index) + ": " + group.example + "\n";
  }
  return text;
}

std::string failure_kind_lines(const SoakTally& tally) {
  if (tally.failed() == 0) return {};
  std::string text = "failed runs by kind:\n";
  for (const FailureKind kind : kFailureKinds) {
    const int runs = tally.failure_kinds().at(std::string(failure_kind_key(kind)));
    // Kinds that did not occur are left out of the text, while the JSON keeps them with 0.
    if (runs == 0) continue;
    char count[32];
    std::snprintf(count, sizeof count, "  %6d  ", runs);
    text += count + std::string(failure_kind_text(kind)) + "\n";
  }
  return text;
}

// The indent of 2 and the name's 24 columns add up to the 26 of the heading in mode_lines, which
// keeps the numbers under their titles; change them together.
std::string mode_row(const std::string& name, const std::string& plain, const std::string& forced) {
  char line[128];
  std::snprintf(line, sizeof line, "  %-24s %8s %8s\n", name.c_str(), plain.c_str(), forced.c_str());
  return line;
}

std::string mode_row(const std::string& name, int plain, int forced) {
  return mode_row(name, std::to_string(plain), std::to_string(forced));
}

int verdict_count(const SoakTally& tally, std::string_view verdict) {
  return tally.verdicts().at(std::string(verdict));
}

// Plain and forced runs side by side, how sure each is, and what the forced
// runs showed about the flip.
std::string mode_lines(const SoakSummary& summary) {
  const SoakTally& plain = summary.plain;
  const SoakTally& forced = summary.forced;
  // A soak that forces nothing gets one failure rate for all its runs instead of a table with an
  // empty column. If forcing was asked for but no forced run was counted, the table still appears,
  // with zeros.
  if (forced.runs() == 0 && summary.perturb == Perturb::none) {
    return "how sure: " + failure_rate_text(summary.tally.failed(), summary.tally.runs()) + "\n";
  }
  char heading[128];
  std::snprintf(heading, sizeof heading, "%-26s %8s %8s\n", "plain and forced runs:", "plain", "forced");
  std::string text = heading;
  text += mode_row("runs", plain.runs(), forced.runs());
  text += mode_row("failed", plain.failed(), forced.failed());
  for (const std::string_view verdict : kVerdicts) {
    text += mode_row("delivered on " + std::string(verdict), verdict_count(plain, verdict),
                     verdict_count(forced, verdict));
  }
  text += mode_row("ended before a verdict", verdict_count(plain, kNoVerdict), verdict_count(forced, kNoVerdict));
  // The tally keeps these runs by reason. The table shows their sum, and each reason gets a line
  // of its own below. The plain column has "-" because only a run that carries a forced part can
  // be counted here.
  int not_stopped = 0;
  for (const auto& [why, runs] : forced.not_stopped()) not_stopped += runs;
  text += mode_row("listener not stopped", "-", std::to_string(not_stopped));
  text += "how sure:\n  plain:  " + failure_rate_text(plain.failed(), plain.runs()) + "\n  forced: " +
          failure_rate_text(forced.failed(), forced.runs()) + "\n";
  for (const auto& [why, runs] : forced.not_stopped()) {
    text += "forced runs whose listener was not stopped: " + std::to_string(runs) + ", " + why + "\n";
  }
  char seed[64];
  std::snprintf(seed, sizeof seed, " (seed %llu)", static_cast<unsigned long long>(summary.seed));
  // There are three outcomes: a learned offset, a line saying that it is not learned yet, and,
  // with no forced runs at all, no line.
  if (summary.flip_offset_ms) {
    char flip[200];
    std::snprintf(flip, sizeof flip,
                  "flip offset: %.1f ms from the hook-check's start: a listener resumed earlier took the message, "
                  "one resumed later left it to the hook-check",
                  *summary.flip_offset_ms);
    text += flip + std::string(seed) + "\n";
  } else if (forced.runs() > 0) {
    text += "flip offset: not learned: no forced runs yet with the listener winning at lower offsets and the "
            "hook-check at higher ones" + std::string(seed) + "\n";
  }
  // resumed() holds only forced runs with both an offset and a verdict, so the histogram can cover
  // fewer runs than the table's "runs" row.
  if (!forced.resumed().empty()) {
    text += "forced runs by resume offset from the hook-check's start and the path that delivered:\n" +
            offset_histogram(forced.resumed());
  }
  return text;
}

// Notes on a path that was never exercised, each only when it is true.
std::string path_notes(const SoakSummary& summary) {
  std::string text;
  // Without forced runs the whole tally is judged. With them, the first note looks at the plain
  // runs alone, since forcing would hide what natural timing did.
  if (summary.forced.runs() == 0) {
    if (const auto note = single_path_note(summary.tally)) text += *note + "\n";
    return text;
  }
  if (const auto path = single_path(summary.plain)) {
    text += "every plain run with a verdict delivered on the " + std::string(path_name(*path)) +
            ": natural timing never exercised the " + std::string(other_path(*path)) + " path\n";
  }
  const SoakTally& forced = summary.forced;
  const int with_verdict = forced.runs() - verdict_count(forced, kNoVerdict);
  // "both" means that the hook-check delivered too, so either count above 0 silences the warning.
  // With 20 forced runs, 3 of them without a verdict and 17 on "stream", it is printed; with no
  // verdict at all there is nothing to judge.
  if (with_verdict > 0 && verdict_count(forced, "hook-check") == 0 && verdict_count(forced, "both") == 0) {
    text += "warning: the hook-check won no forced run: the perturbation did not take, so a fault in the "
            "hand-off between the paths cannot show\n";
  }
  return text;
}

std::string phase_table(const SoakTally& tally) {
  const std::vector<std::string> names = phase_names(tally);
  if (names.empty()) return "phases: none recorded\n";
  char line[256];
  std::snprintf(line, sizeof line, "%-20s %8s %8s %8s %8s %8s\n", "phase (ms)", "p50", "p90", "p99", "max", "runs");
  std::string text = line;
  for (const std::string& name : names) {
    // The result is dereferenced unchecked. That holds because SoakTally::add creates a name's
    // entry only when it appends a sample, so no list is empty.
    const Percentiles p = *percentiles(tally.ms_samples().at(name));
    // The indent of 2 and the 18 columns match the heading's 20. The last column is the number of
    // samples, which differs between phases when some runs did not record one.
    std::snprintf(line, sizeof line, "  %-18s %8s %8s %8s %8s %8zu\n", name.c_str(), format_ms(p.p50).c_str(),
                  format_ms(p.p90).c_str(), format_ms(p.p99).c_str(), format_ms(p.max).c_str(), p.samples);
    text += line;
  }
  return text;
}

std::string latency_lines(const SoakTally& tally) {
  // Looked up with find, not at, because the entry is missing when no run recorded a latency.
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
  if (summary.kept_failures) {
    text += "failing runs' output and reports kept in " + summary.kept_failures->string() + "\n";
  }
  return text;
}

}  // namespace

// The returned line has no line end; path_notes adds one.
std::optional<std::string> single_path_note(const SoakTally& tally) {
  const auto path = single_path(tally);
  if (!path) return std::nullopt;
  return "every run with a verdict delivered on the " + std::string(path_name(*path)) + ": the " +
         std::string(other_path(*path)) + " path was never exercised, so a fault on it cannot show";
}

// The parts bring their own line ends, so they are joined with nothing between them, and a part
// with nothing to tell vanishes without leaving a blank line.
std::string summary_text(const SoakSummary& summary) {
  const SoakTally& tally = summary.tally;
  return headline(summary) + verdict_line(tally) + path_notes(summary) + failure_kind_lines(tally) +
         no_verdict_lines(tally) + mode_lines(summary) + phase_table(tally) + latency_lines(tally) +
         leftover_lines(summary);
}

// Gives one side of by_perturbation. Both branches of the rate are made json values, because the
// conditional needs one type for the pair and for null.
nlohmann::json mode_json(const SoakTally& tally) {
  const auto rate = failure_rate_95(tally.failed(), tally.runs());
  return {{"runs", tally.runs()},
          {"failed", tally.failed()},
          {"verdicts", tally.verdicts()},
          {"failure_kinds", tally.failure_kinds()},
          {"failure_rate_95", rate ? nlohmann::json::array({rate->low, rate->high}) : nlohmann::json()}};
}

const char* perturb_name(Perturb perturb) {
  switch (perturb) {
    case Perturb::none: return "none";
    case Perturb::contend: return "contend";
    case Perturb::mixed: return "mixed";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new Perturb is not handled.
  return "none";
}

nlohmann::json summary_json(const SoakSummary& summary) {
  const SoakTally& tally = summary.tally;
  // Started as an object because a default json is null: with no early ends the member is {} and
  // not null. The same goes for phases below.
  nlohmann::json no_verdict = nlohmann::json::object();
  for (const auto& [head, group] : tally.no_verdict()) {
    no_verdict[head] = {{"runs", group.runs}, {"example_run", group.example_index}, {"example", group.example}};
  }
  nlohmann::json phases = nlohmann::json::object();
  for (const auto& [name, samples] : tally.ms_samples()) {
    const Percentiles p = *percentiles(samples);
    phases[name] = {{"p50", json_number(p.p50)}, {"p90", json_number(p.p90)}, {"p99", json_number(p.p99)},
                    {"max", json_number(p.max)}, {"samples", p.samples}};
  }
  // The keys "none" and "contend" of by_perturbation tell how the runs were made, not what
  // --perturb said: a mixed soak can fill both, and its "perturb" is "mixed".
  return {{"runs", tally.runs()},
          {"failed", tally.failed()},
          {"verdicts", tally.verdicts()},
          {"no_verdict", no_verdict},
          {"phases_ms", phases},
          {"seconds", summary.seconds},
          {"interrupted_by", summary.interrupted_by ? nlohmann::json(signal_name(*summary.interrupted_by)) : nlohmann::json()},
          {"leftover_isolated_homes", summary.leftover_homes},
          {"leftover_processes", summary.leftover_processes},
          {"failure_kinds", tally.failure_kinds()},
          {"by_perturbation", {{"none", mode_json(summary.plain)}, {"contend", mode_json(summary.forced)}}},
          {"perturb", perturb_name(summary.perturb)},
          {"seed", summary.seed},
          {"flip_offset_ms", summary.flip_offset_ms ? nlohmann::json(*summary.flip_offset_ms) : nlohmann::json()}};
}

}  // namespace shr::tools
