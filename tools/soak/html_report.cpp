#include "soak/html_report.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "figures/bar_chart.hpp"
#include "statistics/counted.hpp"
#include "statistics/failure_rate.hpp"
#include "soak/failure_timeline.hpp"
#include "figures/html_text.hpp"
#include "figures/svg_number.hpp"
#include "figures/latency_histogram.hpp"
#include "statistics/percentiles.hpp"
#include "common/text.hpp"

namespace shr::tools {
namespace {

// One colour for each path wherever it is drawn.
constexpr std::array<const char*, std::size(kVerdicts)> kPathColours = {"#1f77b4", "#ff7f0e", "#d62728", "#7f7f7f"};
constexpr const char* kLatencyColour = "#9467bd";
constexpr const char* kKindColour = "#d62728";
constexpr std::array<const char*, 4> kPhaseStats = {"p50", "p90", "p99", "max"};
constexpr std::array<const char*, 4> kStatColours = {"#9ecae1", "#6baed6", "#2171b5", "#08306b"};
constexpr std::string_view kLatencyPhase = "delivery_latency";

constexpr const char* kStyle =
    "body{font-family:system-ui,sans-serif;margin:1.5em auto;max-width:62em;color:#222;padding:0 1em}"
    "h1{font-size:1.5em}h2{font-size:1.2em;border-bottom:1px solid #ccc;margin-top:2em}"
    ".badge{display:inline-block;padding:.2em .7em;border-radius:.3em;color:#fff;font-weight:bold}"
    ".passed .badge{background:#2e7d32}.failed .badge{background:#c62828}.interrupted .badge{background:#ef6c00}"
    "table{border-collapse:collapse;margin:.8em 0;font-size:.9em}caption{text-align:left;font-weight:bold}"
    "th,td{border:1px solid #ccc;padding:.2em .6em;text-align:right}th[scope=row],td.text{text-align:left}"
    "svg.chart{max-width:100%;height:auto;display:block;font-size:12px}"
    "svg .grid{stroke:#ddd}svg .axes line{stroke:#888}svg .marker line{stroke:#000;stroke-dasharray:5 3}"
    "svg .mark{fill:#444}.warning{color:#b71c1c}code{background:#f3f3f3;padding:.1em .3em;word-break:break-all}"
    "article.kept-failure{border:1px solid #ddd;padding:0 1em;margin:1em 0}";

std::string report_attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + html_escaped(value) + "\"";
}

std::string report_paragraph(const std::string& html, const std::string& extra = {}) {
  return "<p" + extra + ">" + html + "</p>";
}

// One line of "how sure", with its numbers.
std::string how_sure_line(const std::string& group, const std::string& heading, int failures, int runs) {
  const auto rate = failure_rate_95(failures, runs);
  return report_paragraph(html_escaped(heading + failure_rate_text(failures, runs)),
                          " class=\"how-sure\"" + report_attribute("data-group", group) +
                              report_attribute("data-runs", std::to_string(runs)) +
                              report_attribute("data-failures", std::to_string(failures)) +
                              report_attribute("data-low", rate ? svg_number(rate->low) : "") +
                              report_attribute("data-high", rate ? svg_number(rate->high) : ""));
}

std::string how_sure_lines(const SoakSummary& summary) {
  if (chosen_for_forcing(summary) == 0 && summary.perturb == Perturb::none) {
    return how_sure_line("all", "How sure: ", summary.tally.failed(), summary.tally.runs());
  }
  return how_sure_line("plain", "How sure, plain runs: ", summary.plain.failed(), summary.plain.runs()) +
         how_sure_line("forced", "How sure, forced runs: ", summary.forced.failed(), summary.forced.runs());
}

std::string report_headline(const SoakSummary& summary) {
  char text[160];
  std::snprintf(text, sizeof text, " in %.1f s, %d failed", summary.seconds, summary.tally.failed());
  std::string line = counted(summary.tally.runs(), "run") + text;
  if (summary.interrupted_by) {
    line += "; interrupted by " + signal_name(summary.interrupted_by.value()) + ": runs it cut short are not counted";
  }
  if (summary.leftover_homes > 0 || summary.leftover_processes > 0) {
    line += "; left behind: " + counted(summary.leftover_homes, "isolated home") + ", " +
            counted(summary.leftover_processes, "process");
  }
  return line;
}

std::string verdict_section(const SoakSummary& summary) {
  const std::string verdict = report_verdict(summary);
  std::string html = "<section id=\"verdict\" class=\"" + verdict + "\"" + report_attribute("data-verdict", verdict) +
                     report_attribute("data-runs", std::to_string(summary.tally.runs())) +
                     report_attribute("data-failed", std::to_string(summary.tally.failed())) +
                     "><h1>Soak: <span "
                     "class=\"badge\">" +
                     verdict + "</span></h1>" + report_paragraph(html_escaped(report_headline(summary)));
  if (summary.replay) {
    html += report_paragraph("Replay of run " + std::to_string(summary.replay->run) + " (" +
                             html_shown(summary.replay->forcing) + "), kept in " +
                             html_shown(summary.replay->file.string()));
    if (summary.replay->deciding_pair) {
      html += report_paragraph("Deciding pair: " + html_shown(*summary.replay->deciding_pair), " class=\"deciding\"");
    }
  }
  html += how_sure_lines(summary);
  for (const std::string& warning : summary_warnings(summary)) {
    html += report_paragraph(html_escaped(warning), " class=\"warning\"");
  }
  if (chosen_for_forcing(summary) == 0) {
    if (const auto note = single_path_note(summary.tally)) html += report_paragraph(html_escaped(*note));
  }
  return html + "</section>";
}

std::string chart_and_table(const BarChart& chart, const std::string& id) {
  return bar_chart_svg(chart, id) + bar_table_html(chart, id);
}

// Each group of runs by the path that delivered: whether the scheduled runs
// moved the token off the path natural timing took, and where it doubled.
std::string schedules_section(const SoakSummary& summary) {
  std::string html = "<section id=\"schedules\"" +
                     report_attribute("data-staged", std::to_string(summary.forced.runs())) +
                     report_attribute("data-scheduled", std::to_string(chosen_for_forcing(summary))) +
                     "><h2>Runs by how they were scheduled and the path that delivered</h2>";
  const std::string scheduling = scheduling_line(summary.scheduling);
  if (!scheduling.empty()) html += report_paragraph(html_escaped(scheduling));
  BarChart chart{.title = "Runs by group and the path that delivered",
                 .x_title = "group",
                 .y_title = "runs",
                 .categories = {"plain", "forced", "not staged"},
                 .series = {},
                 .values = {},
                 .stacked = true,
                 .marker = std::nullopt};
  for (std::size_t path = 0; path < std::size(kVerdicts); ++path) {
    chart.series.push_back({.name = std::string(kVerdicts[path]), .colour = kPathColours[path]});
  }
  for (const SoakTally* group : {&summary.plain, &summary.forced, &summary.not_staged}) {
    std::vector<double> row;
    for (const std::string_view verdict : kVerdicts) {
      const auto found = group->verdicts().find(std::string(verdict));
      row.push_back(found == group->verdicts().end() ? 0 : found->second);
    }
    chart.values.push_back(row);
  }
  return html + chart_and_table(chart, "schedule-chart") + "</section>";
}

std::string latency_section(const SoakTally& tally) {
  std::string html = "<section id=\"latency\"><h2>Delivery latency, send's exit to the token's first arrival</h2>";
  const auto samples = tally.ms_samples().find(std::string(kLatencyPhase));
  if (samples == tally.ms_samples().end()) {
    return html + report_paragraph("Not recorded: no run's report has ms_delivery_latency.") + "</section>";
  }
  BarChart chart{.title = "Delivery latency (" + counted(static_cast<long long>(samples->second.size()), "run") +
                          " where the token arrived)",
                 .x_title = "latency",
                 .y_title = "runs",
                 .categories = {},
                 .series = {{.name = "runs", .colour = kLatencyColour}},
                 .values = {},
                 .stacked = true,
                 .marker = std::nullopt};
  for (const LatencyBucket& bucket : latency_buckets(samples->second)) {
    chart.categories.push_back(latency_bucket_label(bucket));
    chart.values.push_back({static_cast<double>(bucket.samples)});
  }
  return html + chart_and_table(chart, "latency-chart") + "</section>";
}

std::string phase_row(const std::string& name, const Percentiles& p) {
  std::string html =
      "<tr" + report_attribute("data-phase", common::shown(name)) + "><th scope=\"row\">" + html_shown(name) + "</th>";
  const double values[] = {p.p50, p.p90, p.p99, p.max};
  for (std::size_t i = 0; i < kPhaseStats.size(); ++i) {
    html += "<td" + report_attribute("data-stat", kPhaseStats[i]) + ">" + svg_number(values[i]) + "</td>";
  }
  return html + "<td data-stat=\"runs\">" + std::to_string(p.samples) + "</td></tr>";
}

std::string phases_section(const SoakTally& tally) {
  std::string html = "<section id=\"phases\"><h2>Phases (ms)</h2>";
  const std::vector<std::string> names = phase_names(tally);
  if (names.empty()) return html + report_paragraph("None recorded.") + "</section>";
  BarChart chart{.title = "Phases: p50, p90, p99 and max (ms)",
                 .x_title = "phase",
                 .y_title = "ms",
                 .categories = {},
                 .series = {},
                 .values = {},
                 .stacked = false,
                 .marker = std::nullopt};
  for (std::size_t i = 0; i < kPhaseStats.size(); ++i)
    chart.series.push_back({.name = kPhaseStats[i], .colour = kStatColours[i]});
  std::string rows;
  for (const std::string& name : names) {
    const Percentiles p = *percentiles(tally.ms_samples().at(name));
    chart.categories.push_back(common::shown(name));
    chart.values.push_back({p.p50, p.p90, p.p99, p.max});
    rows += phase_row(name, p);
  }
  return html + bar_chart_svg(chart, "phase-chart") +
         "<table class=\"figures\" id=\"phase-table\"><thead><tr><th scope=\"col\">phase (ms)</th><th "
         "scope=\"col\">p50</th><th scope=\"col\">p90</th><th scope=\"col\">p99</th><th scope=\"col\">max</th><th "
         "scope=\"col\">runs</th></tr></thead><tbody>" +
         rows + "</tbody></table></section>";
}

std::string no_verdict_table(const SoakSummary& summary) {
  if (summary.tally.no_verdict().empty()) return {};
  std::string html =
      "<table id=\"no-verdict\"><caption>Ended before a verdict, by what the failure names "
      "first</caption><thead><tr><th scope=\"col\">runs</th><th scope=\"col\">failure</th><th "
      "scope=\"col\">example</th></tr></thead><tbody>";
  for (const auto& [head, group] : summary.tally.no_verdict()) {
    std::string run = "run " + std::to_string(group.example_index);
    if (summary.origin.soaks > 1) run += " of soak " + group.example_soak.substr(0, 8);
    html += "<tr><td>" + std::to_string(group.runs) + "</td><td class=\"text\">" + html_shown(head) +
            "</td><td class=\"text\">" + html_shown(run) + ": " + html_shown(group.example) + "</td></tr>";
  }
  return html + "</tbody></table>";
}

std::string failures_section(const SoakSummary& summary) {
  std::string html = "<section id=\"failures\"><h2>Failed runs by kind</h2>";
  if (summary.tally.failed() == 0) return html + report_paragraph("No run failed.") + "</section>";
  BarChart chart{.title = "Failed runs by kind (lost: on neither path; no_verdict: a step failed first)",
                 .x_title = "kind",
                 .y_title = "failed runs",
                 .categories = {},
                 .series = {{.name = "failed runs", .colour = kKindColour}},
                 .values = {},
                 .stacked = true,
                 .marker = std::nullopt};
  for (const FailureKind kind : kFailureKinds) {
    chart.categories.emplace_back(failure_kind_key(kind));
    chart.values.push_back(
        {static_cast<double>(summary.tally.failure_kinds().at(std::string(failure_kind_key(kind))))});
  }
  return html + chart_and_table(chart, "kind-chart") + no_verdict_table(summary) + "</section>";
}


std::string kept_article(const SoakSummary& summary, const KeptFailureRecord& record, std::size_t index) {
  const std::string kind = record.kind ? std::string(failure_kind_key(*record.kind)) : "";
  std::string html = "<article class=\"kept-failure\"" + report_attribute("data-run", std::to_string(record.run)) +
                     report_attribute("data-kind", kind) + "><h3>Run " + std::to_string(record.run);
  if (summary.origin.soaks > 1)
    html += " of soak " + html_shown(record.soak_id.substr(0, 8)) + " on " + html_shown(record.host);
  html += ": " + html_escaped(record.kind ? std::string(failure_kind_text(*record.kind)) : "failed") + "</h3>";
  if (!record.failure.empty()) html += report_paragraph("Failure: " + html_shown(record.failure), " class=\"failure\"");
  html += report_paragraph("What the soak did: " + html_shown(record.forcing));
  const std::string id = "timeline-" + std::to_string(index);
  if (const auto timeline = failure_timeline(record, summary.replay ? summary.replay->deciding_choice : std::nullopt)) {
    html += lane_chart_svg(*timeline, id) + lane_table_html(*timeline, id);
  } else {
    html += report_paragraph("No timeline: the soak recorded no time of this run (a plain run is left alone).");
  }
  return html +
         report_paragraph("Replay: <code class=\"replay\">" +
                          html_shown(replay_command(summary.origin, record.file)) + "</code>") +
         "</article>";
}

std::string kept_section(const SoakSummary& summary, const KeptFailuresFound& kept) {
  std::string html = "<section id=\"kept\"><h2>Kept failures</h2>";
  if (summary.kept_failures.empty()) return html + report_paragraph("None kept.") + "</section>";
  for (std::size_t i = 0; i < kept.records.size(); ++i) html += kept_article(summary, kept.records[i], i);
  if (kept.not_drawn > 0) {
    html += report_paragraph(counted(static_cast<long long>(kept.not_drawn), "more kept failure") +
                             " not drawn (at most " + std::to_string(kMostKeptFailuresDrawn) + " are).");
  }
  if (!kept.unread.empty()) {
    html += "<p>Not read:</p><ul id=\"kept-unread\">";
    for (const std::string& line : kept.unread) html += "<li>" + html_shown(line) + "</li>";
    html += "</ul>";
  }
  return html + "</section>";
}

std::string report_joined(const std::vector<std::string>& items) {
  std::string html;
  for (const std::string& item : items) html += (html.empty() ? "" : ", ") + html_shown(item);
  return html;
}

std::string origin_section(const SoakSummary& summary) {
  const SoakOrigin& origin = summary.origin;
  std::string seeds;
  for (const std::uint64_t seed : origin.seeds) seeds += (seeds.empty() ? "" : ", ") + std::to_string(seed);
  std::string html = "<section id=\"origin\"><h2>Where the runs were made</h2><ul>";
  html += "<li>check: " + html_shown(origin.check) + "</li>";
  html += "<li>vesk: " + (origin.target.empty() ? std::string("not named") : html_shown(origin.target)) + "</li>";
  html += "<li>" + html_escaped(counted(origin.soaks, "soak")) + " on " +
          html_escaped(counted(static_cast<long long>(origin.machines.size()), "machine")) + ", hosts " +
          report_joined(origin.hosts) + "; seeds " + seeds + "</li>";
  if (!summary.scheduling.held_by.empty()) {
    html += "<li>" + html_escaped(scheduling_line(summary.scheduling)) + "</li>";
  }
  std::string places;
  for (const KeptFailures& kept : summary.kept_failures) {
    places += (places.empty() ? "" : ", ") + html_shown(kept.directory.string()) + " on " + html_shown(kept.host);
  }
  if (!places.empty()) html += "<li>failing runs kept in " + places + "</li>";
  html += "<li>leftover isolated homes: " + std::to_string(summary.leftover_homes) +
          "; leftover processes: " + std::to_string(summary.leftover_processes) + "</li>";
  return html + "</ul></section>";
}

}  // namespace

std::string report_verdict(const SoakSummary& summary) {
  if (summary.interrupted_by) return "interrupted";
  const bool clean = summary.tally.failed() == 0 && summary.leftover_homes == 0 && summary.leftover_processes == 0;
  return clean ? "passed" : "failed";
}

std::string html_report(const SoakSummary& summary, const KeptFailuresFound& kept) {
  return std::string(
             "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
             "style-src 'unsafe-inline'\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
             "<title>Soak: ") +
         report_verdict(summary) + ", " + html_escaped(counted(summary.tally.runs(), "run")) + "</title><style>" +
         kStyle + "</style></head><body>\n" + verdict_section(summary) + "\n" + schedules_section(summary) + "\n" +
         latency_section(summary.tally) + "\n" + phases_section(summary.tally) + "\n" + failures_section(summary) +
         "\n" + kept_section(summary, kept) + "\n" + origin_section(summary) + "\n</body></html>\n";
}

}  // namespace shr::tools
