#include "soak_summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "counted.hpp"
#include "latency_histogram.hpp"
#include "percentiles.hpp"

namespace shr::tools {
namespace {

constexpr std::string_view kLatency = "delivery_latency";
// The check's phases in the order they happen; other names follow alphabetically.
constexpr std::string_view kPhaseOrder[] = {"session_id", "send", "hook_check", "delivery_poll",
                                            "shutdown", kLatency};

bool is_whole(double value) { return std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15; }

std::string format_ms(double ms) {
  char text[64];
  std::snprintf(text, sizeof text, is_whole(ms) ? "%.0f" : "%.1f", ms);
  return text;
}

nlohmann::json json_number(double value) {
  if (is_whole(value)) return static_cast<long long>(value);
  return value;
}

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
    if (!listed) line += separator + verdict + " " + std::to_string(count);
  }
  return line + "; ended before a verdict " +
         std::to_string(tally.verdicts().at(std::string(kNoVerdict))) + "\n";
}

std::string no_verdict_lines(const SoakTally& tally) {
  if (tally.no_verdict().empty()) return {};
  std::string text = "ended before a verdict, by what the failure message names first:\n";
  for (const auto& [head, group] : tally.no_verdict()) {
    char count[32];
    std::snprintf(count, sizeof count, "  %6d  ", group.runs);
    text += count + head + "   e.g. run " + std::to_string(group.example_index) + ": " + group.example + "\n";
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
    const Percentiles p = *percentiles(tally.ms_samples().at(name));
    std::snprintf(line, sizeof line, "  %-18s %8s %8s %8s %8s %8zu\n", name.c_str(), format_ms(p.p50).c_str(),
                  format_ms(p.p90).c_str(), format_ms(p.p99).c_str(), format_ms(p.max).c_str(), p.samples);
    text += line;
  }
  return text;
}

std::string latency_lines(const SoakTally& tally) {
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

std::optional<std::string> single_path_note(const SoakTally& tally) {
  const int with_verdict = tally.runs() - tally.verdicts().at(std::string(kNoVerdict));
  if (with_verdict == 0) return std::nullopt;
  if (tally.verdicts().at("stream") == with_verdict) {
    return "every run with a verdict delivered on the stream: the hook-check path was never "
           "exercised, so a fault on it cannot show";
  }
  if (tally.verdicts().at("hook-check") == with_verdict) {
    return "every run with a verdict delivered on the hook-check: the stream path was never "
           "exercised, so a fault on it cannot show";
  }
  return std::nullopt;
}

std::string summary_text(const SoakSummary& summary) {
  const SoakTally& tally = summary.tally;
  std::string text = headline(summary) + verdict_line(tally);
  if (const auto note = single_path_note(tally)) text += *note + "\n";
  return text + no_verdict_lines(tally) + phase_table(tally) + latency_lines(tally) +
         leftover_lines(summary);
}

nlohmann::json summary_json(const SoakSummary& summary) {
  const SoakTally& tally = summary.tally;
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
  return {{"runs", tally.runs()},
          {"failed", tally.failed()},
          {"verdicts", tally.verdicts()},
          {"no_verdict", no_verdict},
          {"phases_ms", phases},
          {"seconds", summary.seconds},
          {"interrupted_by", summary.interrupted_by ? nlohmann::json(signal_name(*summary.interrupted_by)) : nlohmann::json()},
          {"leftover_isolated_homes", summary.leftover_homes},
          {"leftover_processes", summary.leftover_processes}};
}

}  // namespace shr::tools
