#include "soak/html_report.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "figures/bar_chart.hpp"
#include "figures/html_text.hpp"
#include "figures/latency_histogram.hpp"
#include "figures/svg_number.hpp"
#include "soak/failure_timeline.hpp"
#include "statistics/counted.hpp"
#include "statistics/failure_rate.hpp"
#include "statistics/percentiles.hpp"

namespace shr::tools {
namespace {

// One colour for each path wherever it is drawn.
constexpr std::array<const char*, std::size(kVerdicts)> kPathColours = {"#1f77b4", "#ff7f0e", "#d62728", "#7f7f7f"};
constexpr const char* kKindColour = "#d62728";
constexpr std::array<const char*, 4> kPhaseStats = {"p50", "p90", "p99", "max"};
constexpr std::array<const char*, 4> kStatColours = {"#9ecae1", "#6baed6", "#2171b5", "#08306b"};
// The two paths whose latency the page draws apart, with the tally's key
// for each and the words of its heading.
struct LatencyPath {
  const char* path;
  std::string_view key;
  const char* heading;
  const char* runs;  // "delivered on the stream"
};
constexpr LatencyPath kLatencyPaths[] = {
    {"stream", kStreamLatency, "Delivered on the stream", "delivered on the stream"},
    {"hook-check", kHookCheckLatency, "Delivered by the hook-check", "delivered by the hook-check"}};

constexpr const char* kStyle =
    "body{font-family:system-ui,sans-serif;margin:1.5em auto;max-width:62em;color:#222;padding:0 1em}"
    "h1{font-size:1.5em;margin-bottom:.3em}h1 .scope{font-weight:normal;color:#555;font-size:.8em}"
    "h2{font-size:1.2em;border-bottom:1px solid #ccc;margin-top:2em}h3{font-size:1.05em;margin:.6em 0 .3em}"
    ".badge{display:inline-block;padding:.2em .7em;border-radius:.3em;color:#fff;font-weight:bold}"
    ".passed .badge{background:#2e7d32}.failed .badge{background:#c62828}.interrupted .badge{background:#ef6c00}"
    "dl.facts{display:grid;grid-template-columns:max-content 1fr;gap:.25em 1em;margin:.8em 0}"
    "dl.facts dt{font-weight:bold;color:#555}dl.facts dd{margin:0}"
    ".how-sure{font-weight:bold;margin:.3em 0}.sure{border-left:4px solid #888;padding:.2em .8em;margin:.8em 0}"
    ".passed .sure{border-color:#2e7d32}.failed .sure{border-color:#c62828}.interrupted .sure{border-color:#ef6c00}"
    "nav#contents{margin:1em 0;font-size:.9em}nav#contents a{margin-right:1.2em}"
    "table{border-collapse:collapse;margin:.8em 0;font-size:.9em}caption{text-align:left;font-weight:bold;white-space:nowrap}"
    "#kept-index th,table th.text{text-align:left}"
    "th,td{border:1px solid #ccc;padding:.2em .6em;text-align:right}th[scope=row],td.text{text-align:left}"
    "svg.chart{max-width:100%;height:auto;display:block;font-size:12px}"
    "svg .grid{stroke:#ddd}svg .axes line{stroke:#888}svg .marker line{stroke:#000;stroke-dasharray:5 3}"
    ".warning{color:#b71c1c}code{background:#f3f3f3;padding:.1em .3em;word-break:break-all}"
    "article.kept-failure{border:1px solid #ddd;padding:0 1em;margin:.6em 0}"
    "article.kept-failure summary{cursor:pointer;padding:.3em 0 .5em}"
    "details.figures{margin:.2em 0 1em;font-size:.9em}details.figures summary{cursor:pointer;color:#555}"
    "article.kept-failure summary .failure{font-family:monospace;word-break:break-all}";

// Starts with a space, so calls can be strung together after a tag's name. The value is escaped
// here, so callers pass it raw; the name is written as it is.
std::string report_attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + html_escaped(value) + "\"";
}

// Neither argument is escaped: html must be ready markup, and extra must be whole attributes with
// their leading space.
std::string report_paragraph(const std::string& html, const std::string& extra = {}) {
  return "<p" + extra + ">" + html + "</p>";
}

std::string fact(const std::string& term, const std::string& html, const std::string& extra = {}) {
  return "<dt>" + html_escaped(term) + "</dt><dd" + extra + ">" + html + "</dd>";
}

// Each item is made fit for HTML here, so the result goes into markup as it is and must not be
// escaped again. An empty list gives empty text.
std::string report_joined(const std::vector<std::string>& items) {
  std::string html;
  for (const std::string& item : items) html += (html.empty() ? "" : ", ") + html_shown(item);
  return html;
}

bool is_merged(const SoakSummary& summary) { return summary.origin.soaks > 1; }

// "3 soaks on 2 machines", or "one soak on host-a".
std::string scope_html(const SoakSummary& summary) {
  const SoakOrigin& origin = summary.origin;
  if (is_merged(summary)) {
    return html_escaped(counted(origin.soaks, "soak") + " on " +
                        counted(static_cast<long long>(origin.machines.size()), "machine"));
  }
  return "one soak" + (origin.hosts.empty() ? std::string() : " on " + report_joined(origin.hosts));
}

// One line of "how sure", with its numbers.
std::string how_sure_line(const std::string& group, const std::string& heading, int failures, int runs) {
  // Has no value when there is no rate to give; the two bounds are then written as empty
  // attributes rather than left out, so a reader finds the same attributes on each line.
  const auto rate = failure_rate_95(failures, runs);
  return report_paragraph(html_escaped(heading + failure_rate_text(failures, runs)),
                          " class=\"how-sure\"" + report_attribute("data-group", group) +
                              report_attribute("data-runs", std::to_string(runs)) +
                              report_attribute("data-failures", std::to_string(failures)) +
                              report_attribute("data-low", rate ? svg_number(rate->low) : "") +
                              report_attribute("data-high", rate ? svg_number(rate->high) : ""));
}

std::string how_sure_lines(const SoakSummary& summary) {
  if (!runs_told_apart(summary)) {
    return how_sure_line("all", "How sure: ", summary.tally.failed(), summary.tally.runs());
  }
  return how_sure_line("plain", "How sure, plain runs: ", summary.plain.failed(), summary.plain.runs()) +
         how_sure_line("forced", "How sure, forced runs: ", summary.forced.failed(), summary.forced.runs());
}

std::string report_headline(const SoakSummary& summary) {
  // snprintf cuts the text off at the buffer's end rather than write past it. The run count is put
  // in front by counted, which picks the form of the noun.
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

std::string sha256_html(const std::string& sha256) {
  return sha256.empty() ? std::string("(SHA-256 unknown)")
                        : "(SHA-256 <code class=\"sha256\">" + html_shown(sha256) + "</code>)";
}

// How the runs were treated: left alone, or scheduled and then staged or not.
std::string how_html(const SoakSummary& summary) {
  const int scheduled = chosen_for_forcing(summary);
  std::string line = counted(summary.plain.runs(), "run") + " left alone (plain)";
  if (runs_told_apart(summary)) {
    line += "; " + counted(scheduled, "run") + " scheduled, " + std::to_string(summary.forced.runs()) +
            " of which staged the race (forced)";
    if (summary.not_staged.runs() > 0) line += " and " + std::to_string(summary.not_staged.runs()) + " never did";
  }
  return html_escaped(line + " (--perturb " + perturb_name(summary.perturb) + ")");
}

// What was soaked and how: the check, the vesk, the runs, the seeds and
// where they were made.
std::string origin_facts(const SoakSummary& summary) {
  const SoakOrigin& origin = summary.origin;
  std::string seeds;
  for (const std::uint64_t seed : origin.seeds) seeds += (seeds.empty() ? "" : ", ") + std::to_string(seed);
  std::string html = "<dl id=\"origin\" class=\"facts\">";
  std::string covers;
  if (origin.target_kind == TargetKind::script) {
    covers = "; a script: its hash says nothing of the interpreter or the program it starts";
  }
  html += fact("vesk",
               (origin.target.empty() ? std::string("not named")
                                      : "<code class=\"target\">" + html_shown(origin.target) + "</code>") +
                   " " + sha256_html(origin.target_sha256) + html_escaped(covers),
               " class=\"target\"");
  if (origin.target_id) html += fact("build", html_shown(*origin.target_id), " class=\"target-id\"");
  html += fact("check", "<code>" + html_shown(origin.check) + "</code> " + sha256_html(origin.check_sha256));
  html += fact("runs", html_escaped(report_headline(summary)));
  html += fact("how", how_html(summary), " class=\"how\"");
  const std::string scheduling = scheduling_line(summary.scheduling);
  if (!scheduling.empty()) html += fact("scheduling", html_escaped(scheduling), " class=\"scheduling\"");
  html += fact(origin.seeds.size() == 1 ? "seed" : "seeds", html_escaped(seeds.empty() ? "none" : seeds));
  html += fact("soaks",
               html_escaped(counted(origin.soaks, "soak") + " on " +
                            counted(static_cast<long long>(origin.machines.size()), "machine")) +
                   (origin.hosts.empty() ? "" : std::string(origin.hosts.size() == 1 ? ", host " : ", hosts ") +
                                                    report_joined(origin.hosts)),
               " class=\"soaks\"" + report_attribute("data-soaks", std::to_string(origin.soaks)) +
                   report_attribute("data-machines", std::to_string(origin.machines.size())));
  html += fact("left behind", "isolated homes: " + std::to_string(summary.leftover_homes) +
                                  "; processes: " + std::to_string(summary.leftover_processes));
  if (summary.replay) {
    html += fact("replay of", "run " + std::to_string(summary.replay->run) + " (" +
                                  html_shown(summary.replay->forcing) + "), kept in " +
                                  html_shown(summary.replay->file.string()));
  }
  return html + "</dl>";
}

std::string verdict_section(const SoakSummary& summary) {
  const std::string verdict = report_verdict(summary);
  std::string html = "<section id=\"verdict\" class=\"" + verdict + "\"" + report_attribute("data-verdict", verdict) +
                     report_attribute("data-runs", std::to_string(summary.tally.runs())) +
                     report_attribute("data-failed", std::to_string(summary.tally.failed())) +
                     "><h1>Soak: <span class=\"badge\">" + verdict + "</span> <span class=\"scope\">" +
                     scope_html(summary) + "</span></h1>" + origin_facts(summary) + "<div class=\"sure\">" +
                     how_sure_lines(summary);
  if (summary.replay && summary.replay->deciding_pair) {
    html += report_paragraph("Deciding pair: " + html_shown(*summary.replay->deciding_pair), " class=\"deciding\"");
  }
  for (const std::string& warning : summary_warnings(summary)) {
    html += report_paragraph(html_escaped(warning), " class=\"warning\"");
  }
  if (chosen_for_forcing(summary) == 0) {
    if (const auto note = single_path_note(summary.tally)) html += report_paragraph(html_escaped(*note));
  }
  return html + "</div></section>";
}

std::string contents_nav(const SoakSummary& summary) {
  std::string html = "<nav id=\"contents\"><a href=\"#schedules\">Runs by schedule and path</a>"
                     "<a href=\"#latency\">Latency by path</a><a href=\"#phases\">Phases</a>"
                     "<a href=\"#failures\">Failed runs by kind</a>";
  if (!summary.kept_failures.empty()) html += "<a href=\"#kept\">Kept failures</a>";
  return html + "</nav>";
}

// A chart's table of figures, folded under it: the chart says it at a
// glance, and the page stays short enough to read top down.
std::string folded_table(const std::string& table) {
  return "<details class=\"figures\"><summary>The figures as a table</summary>" + table + "</details>";
}

std::string chart_and_table(const BarChart& chart, const std::string& id) {
  return bar_chart_svg(chart, id) + folded_table(bar_table_html(chart, id));
}

// Each group of runs by the path that delivered: whether the scheduled runs
// moved the token off the path natural timing took, and where it doubled.
std::string schedules_section(const SoakSummary& summary) {
  std::string html = "<section id=\"schedules\"" +
                     report_attribute("data-staged", std::to_string(summary.forced.runs())) +
                     report_attribute("data-scheduled", std::to_string(chosen_for_forcing(summary))) +
                     "><h2>Runs by how they were scheduled and the path that delivered</h2>";
  BarChart chart{.title = "Runs by group and the path that delivered",
                 .x_title = "group",
                 .y_title = "runs",
                 .categories = {"plain", "forced", "not staged"},
                 .series = {},
                 .values = {},
                 .stacked = true,
                 .marker = std::nullopt,
                 .scale = BarScale::linear};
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

// The samples of `key` in `tally`, none when it recorded none.
const std::vector<double>& samples_of(const SoakTally& tally, std::string_view key) {
  static const std::vector<double> kNone;
  const auto found = tally.ms_samples().find(std::string(key));
  return found == tally.ms_samples().end() ? kNone : found->second;
}

// A group of runs as the latency charts draw it, in a colour of its own.
struct LatencyGroup {
  const char* name;
  const SoakTally* tally;
  const char* colour;
};

std::vector<LatencyGroup> latency_groups(const SoakSummary& summary) {
  return {{"plain", &summary.plain, "#9467bd"},
          {"forced", &summary.forced, "#2ca02c"},
          {"not staged", &summary.not_staged, "#bcbd22"}};
}

std::string stat_cells(const std::optional<Percentiles>& p) {
  std::string html;
  const double values[] = {p ? p->p50 : 0, p ? p->p90 : 0, p ? p->p99 : 0, p ? p->max : 0};
  for (std::size_t i = 0; i < kPhaseStats.size(); ++i) {
    html += "<td" + report_attribute("data-stat", kPhaseStats[i]) + ">" + (p ? svg_number(values[i]) : "") + "</td>";
  }
  return html + "<td data-stat=\"runs\">" + std::to_string(p ? p->samples : 0) + "</td>";
}

std::string latency_row(const std::string& path, const std::string& group, const std::string& path_text,
                        const std::vector<double>& samples) {
  return "<tr" + report_attribute("data-path", path) + report_attribute("data-group", group) +
         "><th scope=\"row\">" + html_escaped(path_text) + "</th><th scope=\"row\">" + html_escaped(group) + "</th>" +
         stat_cells(percentiles(samples)) + "</tr>";
}

// Each path's and group's p50, p90, p99 and max, and last every run's
// latency mixed, as the text summary counts it.
std::string latency_table(const SoakSummary& summary) {
  std::string html =
      "<table id=\"latency-table\"><caption>Delivery latency (ms) by path and group</caption><thead><tr><th "
      "scope=\"col\" class=\"text\">path</th><th scope=\"col\" class=\"text\">group</th><th scope=\"col\">p50</th><th scope=\"col\">p90</th><th "
      "scope=\"col\">p99</th><th scope=\"col\">max</th><th scope=\"col\">runs</th></tr></thead><tbody>";
  for (const LatencyPath& path : kLatencyPaths) {
    for (const LatencyGroup& group : latency_groups(summary)) {
      const std::vector<double>& samples = samples_of(*group.tally, path.key);
      if (samples.empty() && std::string_view(group.name) == "not staged") continue;
      html += latency_row(path.path, group.name, path.path, samples);
    }
  }
  html += latency_row("any", "all", "any path, every run", samples_of(summary.tally, kDeliveryLatency));
  return html + "</tbody></table>";
}

// One path's latency, plain and forced runs side by side on one range of
// buckets from 0 ms; runs scheduled but never staged as a third series
// when there are any.
std::string latency_path_chart(const SoakSummary& summary, const LatencyPath& path) {
  std::vector<LatencyGroup> groups;
  std::vector<std::vector<double>> samples;
  for (const LatencyGroup& group : latency_groups(summary)) {
    const std::vector<double>& these = samples_of(*group.tally, path.key);
    if (these.empty() && std::string_view(group.name) == "not staged") continue;
    groups.push_back(group);
    samples.push_back(these);
  }
  std::size_t count = 0;
  for (const auto& these : samples) count += these.size();
  const std::string id = std::string("latency-") + path.path + "-chart";
  std::string html = "<h3>" + html_escaped(path.heading) + "</h3>";
  if (count == 0) {
    return html + report_paragraph("No run delivered here with its latency recorded.",
                                   report_attribute("data-chart", id) + " class=\"empty\"");
  }
  BarChart chart{.title = std::string("Delivery latency of the runs ") + path.runs + " (" +
                          counted(static_cast<long long>(count), "run") + ")",
                 .x_title = "latency, send's exit to the token's first arrival",
                 .y_title = "runs",
                 .categories = {},
                 .series = {},
                 .values = {},
                 .stacked = false,
                 .marker = std::nullopt,
                 .scale = BarScale::linear};
  const auto buckets = shared_latency_buckets(samples);
  for (const LatencyGroup& group : groups) {
    chart.series.push_back({.name = std::string(group.name) + " runs", .colour = group.colour});
  }
  for (std::size_t b = 0; b < buckets.front().size(); ++b) {
    chart.categories.push_back(latency_bucket_label(buckets.front()[b]));
    std::vector<double> row;
    for (const auto& group : buckets) row.push_back(static_cast<double>(group[b].samples));
    chart.values.push_back(row);
  }
  return html + chart_and_table(chart, id);
}

std::string latency_section(const SoakSummary& summary) {
  std::string html =
      "<section id=\"latency\"><h2>Delivery latency by path, send's exit to the token's first arrival</h2>";
  if (samples_of(summary.tally, kDeliveryLatency).empty()) {
    return html + report_paragraph("Not recorded: no run's report has ms_delivery_latency.") + "</section>";
  }
  html += report_paragraph(
      "Each path apart, for the stream's and the hook-check's latency lie far apart, and plain runs apart from "
      "forced ones, whose latency holds the scheduler's holds. Runs delivered on both paths or on neither count "
      "only in the last row.");
  html += latency_table(summary);
  for (const LatencyPath& path : kLatencyPaths) html += latency_path_chart(summary, path);
  return html + "</section>";
}

bool is_latency_name(const std::string& name) {
  return name == kDeliveryLatency || name == kStreamLatency || name == kHookCheckLatency;
}

std::string phase_row(const std::string& name, const Percentiles& p) {
  return "<tr" + report_attribute("data-phase", common::shown(name)) + "><th scope=\"row\">" + html_shown(name) +
         "</th>" + stat_cells(p) + "</tr>";
}

// The check's phases on a logarithmic scale: a fixed wait of hundreds of ms
// beside phases of a few ms would flatten them on a linear one.
std::string phases_section(const SoakTally& tally) {
  std::string html = "<section id=\"phases\"><h2>Phases (ms)</h2>";
  std::vector<std::string> names = phase_names(tally);
  std::erase_if(names, is_latency_name);
  if (names.empty()) return html + report_paragraph("None recorded.") + "</section>";
  BarChart chart{.title = "Phases: p50, p90, p99 and max (ms)",
                 .x_title = "phase",
                 .y_title = "ms",
                 .categories = {},
                 .series = {},
                 .values = {},
                 .stacked = false,
                 .marker = std::nullopt,
                 .scale = BarScale::logarithmic};
  for (std::size_t i = 0; i < kPhaseStats.size(); ++i)
    chart.series.push_back({.name = kPhaseStats[i], .colour = kStatColours[i]});
  std::string rows;
  bool some_zero = false;
  for (const std::string& name : names) {
    const Percentiles p = *percentiles(tally.ms_samples().at(name));
    chart.categories.push_back(common::shown(name));
    chart.values.push_back({p.p50, p.p90, p.p99, p.max});
    some_zero = some_zero || p.p50 <= 0;
    rows += phase_row(name, p);
  }
  html += bar_chart_svg(chart, "phase-chart");
  if (some_zero) html += report_paragraph("A figure of 0 ms draws no bar on this scale; the table holds every figure.");
  return html +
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
    if (is_merged(summary)) run += " of soak " + group.example_soak.substr(0, 8);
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
                 .marker = std::nullopt,
                 .scale = BarScale::linear};
  for (const FailureKind kind : kFailureKinds) {
    chart.categories.emplace_back(failure_kind_key(kind));
    chart.values.push_back(
        {static_cast<double>(summary.tally.failure_kinds().at(std::string(failure_kind_key(kind))))});
  }
  return html + chart_and_table(chart, "kind-chart") + no_verdict_table(summary) + "</section>";
}

std::string kept_card_id(std::size_t index) { return "kept-" + std::to_string(index); }

std::string kept_kind_text(const KeptFailureRecord& record) {
  return record.kind ? std::string(failure_kind_text(*record.kind)) : "failed";
}

// "Run 4", or for soaks merged "Run 4 of soak 1a2b3c4d on host-a".
std::string kept_run_html(const SoakSummary& summary, const KeptFailureRecord& record) {
  std::string html = "Run " + std::to_string(record.run);
  if (is_merged(summary)) {
    html += " of soak " + html_shown(record.soak_id.substr(0, 8)) + " on " + html_shown(record.host);
  }
  return html;
}

// A kept failure: its headline, and below it, folded, how it failed, what
// the scheduler did to it, its mailbox operations as lanes and the command
// that replays it. The first card is open, as an example.
std::string kept_article(const SoakSummary& summary, const KeptFailureRecord& record, std::size_t index) {
  const std::string kind = record.kind ? std::string(failure_kind_key(*record.kind)) : "";
  std::string html = "<article class=\"kept-failure\"" + report_attribute("id", kept_card_id(index)) +
                     report_attribute("data-run", std::to_string(record.run)) + report_attribute("data-kind", kind) +
                     "><h3>" + kept_run_html(summary, record) + ": " + html_escaped(kept_kind_text(record)) + "</h3>" +
                     (index == 0 ? "<details open>" : "<details>") + "<summary>" +
                     (record.failure.empty() ? std::string("No failure line recorded")
                                             : "Failure: <span class=\"failure\">" + html_shown(record.failure) +
                                                   "</span>") +
                     "</summary>";
  html += report_paragraph("Replay: <code class=\"replay\">" + html_shown(replay_command(summary.origin, record.file)) +
                           "</code>");
  html += report_paragraph("What the soak did: " + html_shown(record.forcing));
  const std::string id = "timeline-" + std::to_string(index);
  if (const auto timeline = failure_timeline(record, summary.replay ? summary.replay->deciding_choice : std::nullopt)) {
    if (timeline->focus) {
      html += report_paragraph("From the send's first operation on:") +
              lane_chart_svg(*timeline, id, timeline->focus) + report_paragraph("The whole run:") +
              lane_chart_svg(*timeline, id + "-whole");
    } else {
      html += lane_chart_svg(*timeline, id);
    }
    html += folded_table(lane_table_html(*timeline, id));
  } else {
    html += report_paragraph("No timeline: the soak recorded no time of this run (a plain run is left alone).");
  }
  return html + "</details></article>";
}

// The kept failures in a table, each row a link to its card.
std::string kept_index(const SoakSummary& summary, const KeptFailuresFound& kept) {
  std::string html =
      "<table id=\"kept-index\"><caption>Index of the kept failures</caption><thead><tr><th "
      "scope=\"col\">run</th><th scope=\"col\">how it failed</th><th scope=\"col\">failure</th></tr></thead><tbody>";
  for (std::size_t i = 0; i < kept.records.size(); ++i) {
    const KeptFailureRecord& record = kept.records[i];
    html += "<tr" + report_attribute("data-card", kept_card_id(i)) + "><td class=\"text\"><a href=\"#" +
            kept_card_id(i) + "\">" + kept_run_html(summary, record) + "</a></td><td class=\"text\">" +
            html_escaped(kept_kind_text(record)) + "</td><td class=\"text\">" +
            html_shown(failure_head(record.failure)) + "</td></tr>";
  }
  return html + "</tbody></table>";
}

std::string kept_places(const SoakSummary& summary) {
  std::string places;
  for (const KeptFailures& kept : summary.kept_failures) {
    places += (places.empty() ? "" : ", ") + html_shown(kept.directory.string()) + " on " + html_shown(kept.host);
  }
  return report_paragraph("Failing runs kept in " + places + ".", " class=\"kept-places\"");
}

std::string kept_section(const SoakSummary& summary, const KeptFailuresFound& kept) {
  std::string html = "<section id=\"kept\"><h2>Kept failures</h2>";
  if (summary.kept_failures.empty()) return html + report_paragraph("None kept.") + "</section>";
  html += kept_places(summary);
  if (!kept.records.empty()) html += kept_index(summary, kept);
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

}  // namespace

std::string report_verdict(const SoakSummary& summary) {
  // Asked first, so an interrupt outranks failures: with 3 failed runs the verdict is still
  // "interrupted", while data-failed says 3. Without an interrupt, one leftover process is enough
  // for "failed" even if every run passed.
  if (summary.interrupted_by) return "interrupted";
  const bool clean = summary.tally.failed() == 0 && summary.leftover_homes == 0 && summary.leftover_processes == 0;
  return clean ? "passed" : "failed";
}

std::string html_report(const SoakSummary& summary, const KeptFailuresFound& kept) {
  std::string title = "Soak: " + report_verdict(summary) + ", " + counted(summary.tally.runs(), "run");
  if (is_merged(summary)) {
    title += ", " + counted(summary.origin.soaks, "soak") + " on " +
             counted(static_cast<long long>(summary.origin.machines.size()), "machine");
  }
  return std::string(
             "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
             "style-src 'unsafe-inline'\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
             "<title>") +
         html_escaped(title) + "</title><style>" + kStyle + "</style></head><body>\n" + verdict_section(summary) +
         "\n" + contents_nav(summary) + "\n" + schedules_section(summary) + "\n" + latency_section(summary) + "\n" +
         phases_section(summary.tally) + "\n" + failures_section(summary) + "\n" + kept_section(summary, kept) +
         "\n</body></html>\n";
}

}  // namespace shr::tools
