// The soak's summary as one HTML page to look at (soak --html, soak merge
// --html), drawn from the same summary as its text and JSON: it loads
// nothing from elsewhere (inline CSS and SVG, no script; its
// Content-Security-Policy forbids any, so that a page opened from a CI
// artifact can neither run nor fetch anything), and every text that the soak
// did not write itself, from the target or from a file, stands as
// html_shown gives it (html_text.hpp).
//
// Its parts, and the numbers each carries for a reader without the picture
// (and for tests):
//   #verdict   data-verdict "passed", "failed" (a run failed, or something
//              was left behind) or "interrupted"; data-runs, data-failed;
//              one <p class="how-sure"> for each line of "how sure" the text
//              gives (all runs, or plain and forced apart) with
//              data-group, data-runs, data-failures, and data-low and
//              data-high the 95 % bounds on the failure rate
//              (failure_rate.hpp; empty without runs); warnings
//   #schedules how the runs were scheduled (data-scheduled, data-staged:
//              the scheduled runs, and those that staged the race), the
//              scheduling line of the summary, and "schedule-chart" with
//              its table (bar_chart.hpp): plain, forced and not-staged runs
//              by the path that delivered
//   #latency   the delivery latency: "latency-chart" and its table of
//              latency_buckets (latency_histogram.hpp)
//   #phases    each phase's p50, p90, p99 and max: "phase-chart", and a
//              table of <tr data-phase> with <td data-stat> for p50, p90,
//              p99, max and runs (percentiles.hpp)
//   #failures  failed runs by kind: "kind-chart" and its table; the runs
//              that ended before a verdict, by what their failure names
//   #kept      each kept failure found (kept_failure_record.hpp) as an
//              <article class="kept-failure" data-run data-kind>: how it
//              failed, what the scheduler did to it, its mailbox operations as lanes
//              (failure_timeline.hpp, "timeline-<i>" and its table), and
//              its replay command, <code class="replay">soak --replay
//              FILE</code>; then #kept-unread, each place that could not be
//              read
//   #origin    the check, the vesk, hosts, seeds, soaks, how mailbox
//              operations were held, leftovers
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
