// The soak's summary as one HTML page to look at (soak --html, soak merge
// --html), drawn from the same summary as its text and JSON: it loads
// nothing from elsewhere (inline CSS and SVG, no script; its
// Content-Security-Policy forbids any, so that a page opened from a CI
// artifact can neither run nor fetch anything), and every text that the soak
// did not write itself, from the target or from a file, stands as
// html_shown gives it (html_text.hpp).
//
// It reads top down: what was soaked, how, the verdict and how sure it is
// first, then the charts, then the kept failures, indexed and folded. Its
// parts, and the numbers each carries for a reader without the picture (and
// for tests):
//   #verdict   data-verdict "passed", "failed" (a run failed, or something
//              was left behind) or "interrupted"; data-runs, data-failed;
//              a heading with the verdict's badge and the soaks' scope
//              ("one soak on host-a", "3 soaks on 2 machines", also in the
//              <title>); then <dl id="origin">, what was soaked and how:
//              the vesk (<code class="target">) and the check, each with
//              its content's SHA-256 (<code class="sha256">), the build's
//              name when given (dd.target-id), the runs, how they were
//              treated (dd.how: plain, scheduled, staged), the scheduling
//              line of the summary (dd.scheduling), the seeds, the soaks
//              and machines (dd.soaks data-soaks data-machines), what was
//              left behind, the run a replay replays; then one <p
//              class="how-sure"> for each line of "how sure" the text gives
//              (all runs, or plain and forced apart) with data-group,
//              data-runs, data-failures, and data-low and data-high the
//              95 % bounds on the failure rate (failure_rate.hpp; empty
//              without runs); the deciding pair; warnings
//   #contents  links to the sections below
//   #schedules how the runs were scheduled (data-scheduled, data-staged:
//              the scheduled runs, and those that staged the race), and
//              "schedule-chart" with its table (bar_chart.hpp): plain,
//              forced and not-staged runs by the path that delivered
//   #latency   the delivery latency of each path apart, plain and forced
//              runs apart: <table id="latency-table"> with a <tr data-path
//              data-group> ("stream" or "hook-check", and "plain", "forced"
//              or "not staged" when there are any; last "any" and "all",
//              every run's latency mixed) holding <td data-stat> p50, p90,
//              p99, max and runs (percentiles.hpp; empty without samples);
//              then for each path "latency-stream-chart" or
//              "latency-hook-check-chart" and its table: the groups side
//              by side over shared_latency_buckets (latency_histogram.hpp)
//   #phases    the check's phases (the latency aside), p50, p90, p99 and
//              max: "phase-chart" on a logarithmic scale, and a table of
//              <tr data-phase> with <td data-stat> for p50, p90, p99, max
//              and runs
//   #failures  failed runs by kind: "kind-chart" and its table; the runs
//              that ended before a verdict, by what their failure names
//   #kept      where the failing runs were kept; <table id="kept-index">,
//              a <tr data-card> for each kept failure found
//              (kept_failure_record.hpp) whose link leads to its card; each
//              card an <article class="kept-failure" id="kept-<i>" data-run
//              data-kind>: a headline, then folded in a <details> (the
//              first open) whose summary is its failure line: its replay
//              command, <code class="replay">, as replay_command gives it;
//              what the scheduler did to it; its mailbox operations as lanes
//              (failure_timeline.hpp, "timeline-<i>", and when the race lies
//              late in the run, that stretch first and "timeline-<i>-whole"
//              after it) and their table; then #kept-unread, each place that
//              could not be read
// Every chart has a legend entry for each kind of mark it draws
// (chart_legend.hpp) and its ticks on round numbers (axis_ticks.hpp); each
// chart's table of figures is folded under it.
#pragma once

#include <string>

#include "soak/kept_failure_record.hpp"
#include "soak/soak_summary.hpp"

namespace shr::tools {

// "passed", "failed" or "interrupted", as #verdict says it.
std::string report_verdict(const SoakSummary& summary);

// The whole page.
std::string html_report(const SoakSummary& summary, const KeptFailuresFound& kept);

}  // namespace shr::tools
