// The soak's HTML report as a page drawn from a summary: the numbers on it
// (the charts' bars and the tables beside them) are the summary's; a
// hostile target's text, wherever it reaches the page, shows as text and
// never becomes markup or a terminal's control code; and a merged summary's
// page draws the kept failures it can read and names those it cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "common/text.hpp"
#include "soak/content_hash.hpp"
#include "statistics/failure_rate.hpp"
#include "soak/failure_timeline.hpp"
#include "soak/html_report.hpp"
#include "figures/axis_ticks.hpp"
#include "figures/html_text.hpp"
#include "soak/kept_failure_record.hpp"
#include "soak/kept_run.hpp"
#include "forcing/schedule_record.hpp"
#include "soak/soak_identity.hpp"
#include "soak/soak_merge.hpp"
#include "soak/soak_summary.hpp"

namespace {

namespace fs = std::filesystem;
using shr::tools::RunRecord;
using shr::tools::SoakSummary;
using shr::tools::SoakTally;

// This is a plain substring search, so a match anywhere counts; tests that mean one row or article
// cut it out with page_part first.
bool on_page(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How the soak treated a run: left it alone, staged its race, or scheduled
// it without the consumers ever meeting.
enum class PageGroup { plain, forced, not_staged };

RunRecord page_run(int index, const std::string& verdict, std::map<std::string, double> ms,
                   PageGroup group = PageGroup::plain) {
  const bool failed = verdict == "both" || verdict == "neither";
  RunRecord record{.index = index,
                   .failed = failed,
                   .verdict = verdict,
                   .ms = std::move(ms),
                   .failure = failed ? "exactly-once invariant violated" : "",
                   .scheduled = std::nullopt};
  if (group != PageGroup::plain) {
    shr::tools::ScheduleRecord schedule;
    schedule.send_started_ms = 500;
    if (group == PageGroup::forced) {
      schedule.message_there_ms = 503;
      schedule.hook_check_arrived_ms = 550;
      schedule.met = true;
      schedule.choices = {shr::tools::Consumer::hook_check};
      schedule.preempted = {false};
      schedule.other_preempts = {false};
    }
    record.scheduled = schedule;
  }
  return record;
}

// A soak's summary of `records`, made as the soak makes it.
SoakSummary page_summary(const std::vector<RunRecord>& records, const std::string& host = "host-a") {
  const std::string id = shr::tools::new_soak_id();
  SoakSummary summary = shr::tools::empty_summary(id);
  for (const RunRecord& record : records) shr::tools::count_run(summary, record);
  summary.perturb = shr::tools::Perturb::mixed;
  summary.seconds = 2;
  summary.seed = 7;
  summary.origin = {.soaks = 1,
                    .hosts = {host},
                    .seeds = {7},
                    .check = "stream_hook_race",
                    .target = "/v/vesk",
                    .soak_id = id,
                    .soak_ids = {id},
                    .machines = {"boot-" + host},
                    .check_sha256 = shr::tools::sha256_hex("the check's bytes"),
                    .target_sha256 = shr::tools::sha256_hex("the vesk's bytes"),
                    .target_kind = shr::tools::TargetKind::program,
                    .target_id = std::nullopt,
                    .soak_command = {"/opt/shr/bin/soak"}};
  return summary;
}

// Plain, forced and not-staged runs and latencies whose figures the page
// must show.
SoakSummary known_summary() {
  return page_summary({
      page_run(1, "stream", {{"send", 5}, {"delivery_latency", -1}}),
      page_run(2, "stream", {{"send", 1}, {"delivery_latency", 0.5}}, PageGroup::forced),
      page_run(3, "stream", {{"send", 9}, {"delivery_latency", 3}}, PageGroup::forced),
      page_run(4, "stream", {{"send", 3}, {"delivery_latency", 3}}, PageGroup::not_staged),
      page_run(5, "hook-check", {{"delivery_latency", 40}}, PageGroup::forced),
      page_run(6, "both", {}, PageGroup::forced),
      page_run(7, "hook-check", {}, PageGroup::not_staged),
      page_run(8, "neither", {}, PageGroup::forced),
  });
}

// The part of `page` from the first `start` to the next `end` after it.
std::string page_part(const std::string& page, const std::string& start, const std::string& end) {
  const auto from = page.find(start);
  if (from == std::string::npos) return {};
  // The search begins where `start` begins, not after it, so `start` must not itself contain
  // `end`.
  const auto to = page.find(end, from);
  // The result includes both markers. In "a<p>x</p>b" with "<p>" and "</p>", from is 1 and to is
  // 5, so 5 + 4 - 1 = 8 characters give "<p>x</p>". A missing `end` yields the rest of the page,
  // and a missing `start` the empty string.
  return page.substr(from, to == std::string::npos ? std::string::npos : to + end.size() - from);
}

using PageCells = std::map<std::string, std::map<std::string, std::string>>;

// A figures table (bar_chart.hpp) as category -> series -> value.
PageCells page_table_cells(const std::string& page, const std::string& chart) {
  // Works in two passes, first the rows and then the cells inside each. A chart that is not on the
  // page gives an empty map, which fails the comparison with any expected figures.
  PageCells cells;
  const std::string table = page_part(page, "<table class=\"figures\" data-chart=\"" + chart + "\">", "</table>");
  // The lazy group stops at the first closing tag, so one match cannot swallow several rows. The
  // dot does not match a line feed, so a row is found only if it stands on one line.
  const std::regex row("<tr data-category=\"([^\"]*)\">(.*?)</tr>");
  const std::regex cell("<td data-series=\"([^\"]*)\">([^<]*)</td>");
  for (std::sregex_iterator r(table.begin(), table.end(), row), end; r != end; ++r) {
    // The inner iterator keeps pointing into the string it searches, so the row's text needs a
    // named copy that outlives the loop over its cells.
    const std::string inside = (*r)[2];
    // A repeated category and series overwrites the earlier value, so the last one on the page is
    // what gets compared.
    for (std::sregex_iterator c(inside.begin(), inside.end(), cell); c != end; ++c) cells[(*r)[1]][(*c)[1]] = (*c)[2];
  }
  return cells;
}

// The bars of a chart (bar_chart.hpp) as category -> series -> value.
PageCells page_bar_values(const std::string& page, const std::string& chart) {
  PageCells cells;
  const std::string svg = page_part(page, "<svg class=\"chart\" id=\"" + chart + "\"", "</svg>");
  // The three attributes must stand next to each other in this order. A change to how the chart
  // writes its bars has to be matched here, or no bars are found.
  const std::regex bar("data-category=\"([^\"]*)\" data-series=\"([^\"]*)\" data-value=\"([^\"]*)\"");
  for (std::sregex_iterator b(svg.begin(), svg.end(), bar), end; b != end; ++b) cells[(*b)[1]][(*b)[2]] = (*b)[3];
  return cells;
}

// The value of attribute `name` in the first tag that starts with `tag`.
std::string page_attribute(const std::string& page, const std::string& tag, const std::string& name) {
  // The tag is cut at its first ">", so an attribute is never taken from a later element. A raw
  // ">" inside a quoted value would end it early.
  const std::string element = page_part(page, tag, ">");
  std::smatch found;
  // The leading space keeps `name` from matching the tail of a longer attribute name. The fallback
  // text tells a missing attribute from an empty one and equals no value the tests expect.
  if (!std::regex_search(element, found, std::regex(" " + name + "=\"([^\"]*)\""))) return "<absent>";
  return found[1];
}

// Six significant digits without trailing zeros, so 0.25 stays "0.25" and 0.123456789 becomes
// "0.123457". The page's data-low and data-high are compared as text, so they must be written the
// same way.
std::string figure_text(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

TEST(HtmlReport, ChartsAndTablesShowTheSummarysFigures) {
  const SoakSummary summary = known_summary();
  const std::string page = shr::tools::html_report(summary, {});

  const PageCells schedules = {
      {"plain", {{"stream", "1"}, {"hook-check", "0"}, {"both", "0"}, {"neither", "0"}}},
      {"forced", {{"stream", "2"}, {"hook-check", "1"}, {"both", "1"}, {"neither", "1"}}},
      {"not staged", {{"stream", "1"}, {"hook-check", "1"}, {"both", "0"}, {"neither", "0"}}},
  };
  // Each path's latency apart, the groups side by side over the same
  // buckets from [0, 1) on; a group without a run is a column of zeros,
  // but runs never staged only show when there are any.
  const auto stream_bucket = [](const char* plain, const char* forced, const char* not_staged) {
    return std::map<std::string, std::string>{
        {"plain runs", plain}, {"forced runs", forced}, {"not staged runs", not_staged}};
  };
  const PageCells stream_latency = {{"below 0 ms", stream_bucket("1", "0", "0")},
                                    {"[0, 1) ms", stream_bucket("0", "1", "0")},
                                    {"[1, 2) ms", stream_bucket("0", "0", "0")},
                                    {"[2, 4) ms", stream_bucket("0", "1", "1")}};
  const auto hook_bucket = [](const char* forced) {
    return std::map<std::string, std::string>{{"plain runs", "0"}, {"forced runs", forced}};
  };
  const PageCells hook_check_latency = {
      {"[0, 1) ms", hook_bucket("0")},  {"[1, 2) ms", hook_bucket("0")},   {"[2, 4) ms", hook_bucket("0")},
      {"[4, 8) ms", hook_bucket("0")},  {"[8, 16) ms", hook_bucket("0")},  {"[16, 32) ms", hook_bucket("0")},
      {"[32, 64) ms", hook_bucket("1")}};
  const PageCells kinds = {{"lost", {{"failed runs", "1"}}},
                           {"doubled_stream", {{"failed runs", "0"}}},
                           {"doubled_hook_check", {{"failed runs", "0"}}},
                           {"both", {{"failed runs", "1"}}},
                           {"no_verdict", {{"failed runs", "0"}}}};
  // Nearest rank of send's 1, 3, 5, 9; the latency has a section of its own.
  const PageCells phases = {{"send", {{"p50", "3"}, {"p90", "9"}, {"p99", "9"}, {"max", "9"}}}};
  const struct {
    const char* chart;
    PageCells expected;
  } charts[] = {{"schedule-chart", schedules},
                {"latency-stream-chart", stream_latency},
                {"latency-hook-check-chart", hook_check_latency},
                {"kind-chart", kinds}};
  for (const auto& c : charts) {
    SCOPED_TRACE(c.chart);
    EXPECT_EQ(page_table_cells(page, c.chart), c.expected);
    EXPECT_EQ(page_bar_values(page, c.chart), c.expected);
  }
  EXPECT_EQ(page_bar_values(page, "phase-chart"), phases);
  for (const auto& [phase, stats] : phases) {
    SCOPED_TRACE(phase);
    const std::string row = page_part(page, "<tr data-phase=\"" + phase + "\">", "</tr>");
    for (const auto& [stat, value] : stats) {
      EXPECT_TRUE(on_page(row, "<td data-stat=\"" + stat + "\">" + value + "</td>")) << stat << " in " << row;
    }
  }
  // p50, p90 and max by path and group; every latency mixed last.
  const struct {
    const char* path;
    const char* group;
    const char* p50;
    const char* p90;
    const char* max;
    const char* runs;
  } latency_rows[] = {
      {"stream", "plain", "-1", "-1", "-1", "1"},     {"stream", "forced", "0.5", "3", "3", "2"},
      {"stream", "not staged", "3", "3", "3", "1"},   {"hook-check", "plain", "", "", "", "0"},
      {"hook-check", "forced", "40", "40", "40", "1"}, {"any", "all", "3", "40", "40", "5"},
  };
  const std::string latency_table = page_part(page, "<table id=\"latency-table\">", "</table>");
  std::size_t rows = 0;
  for (std::size_t at = latency_table.find("<tr data-path"); at != std::string::npos;
       at = latency_table.find("<tr data-path", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, std::size(latency_rows)) << latency_table;
  for (const auto& r : latency_rows) {
    SCOPED_TRACE(std::string(r.path) + " " + r.group);
    const std::string row = page_part(
        latency_table, std::string("<tr data-path=\"") + r.path + "\" data-group=\"" + r.group + "\">", "</tr>");
    ASSERT_FALSE(row.empty()) << latency_table;
    for (const auto& [stat, value] : {std::pair{"p50", r.p50}, std::pair{"p90", r.p90}, std::pair{"max", r.max},
                                      std::pair{"runs", r.runs}}) {
      EXPECT_TRUE(on_page(row, std::string("<td data-stat=\"") + stat + "\">" + value + "</td>")) << row;
    }
  }

  EXPECT_EQ(page_attribute(page, "<section id=\"verdict\"", "data-verdict"), "failed");
  EXPECT_EQ(page_attribute(page, "<section id=\"verdict\"", "data-runs"), "8");
  EXPECT_EQ(page_attribute(page, "<section id=\"verdict\"", "data-failed"), "2");
  EXPECT_EQ(page_attribute(page, "<section id=\"schedules\"", "data-scheduled"), "7");
  EXPECT_EQ(page_attribute(page, "<section id=\"schedules\"", "data-staged"), "5");
  EXPECT_TRUE(on_page(page_part(page, "<section id=\"verdict\"", "</section>"),
                      "<p class=\"warning\">warning: 2 of the 7 runs scheduled (28.6 %) never staged the race: the "
                      "forced figures cover only the runs that did</p>"))
      << page;
  for (const auto& [group, tally] : {std::pair{"plain", &summary.plain}, std::pair{"forced", &summary.forced}}) {
    SCOPED_TRACE(group);
    const std::string tag = std::string("<p class=\"how-sure\" data-group=\"") + group + "\"";
    const auto rate = shr::tools::failure_rate_95(tally->failed(), tally->runs());
    ASSERT_TRUE(rate.has_value());
    EXPECT_EQ(page_attribute(page, tag, "data-runs"), std::to_string(tally->runs()));
    EXPECT_EQ(page_attribute(page, tag, "data-failures"), std::to_string(tally->failed()));
    EXPECT_EQ(page_attribute(page, tag, "data-low"), figure_text(rate->low));
    EXPECT_EQ(page_attribute(page, tag, "data-high"), figure_text(rate->high));
    EXPECT_TRUE(on_page(page_part(page, tag, "</p>"), shr::tools::failure_rate_text(tally->failed(), tally->runs())));
  }
}

// A soak whose scheduled runs never staged the race says so where the
// verdict stands, and draws its runs as not staged.
TEST(HtmlReport, ASoakThatNeverStagedTheRaceSaysSoBesideItsVerdict) {
  const SoakSummary summary = page_summary({page_run(1, "stream", {}), page_run(2, "stream", {}, PageGroup::not_staged),
                                            page_run(3, "hook-check", {}, PageGroup::not_staged)});
  const std::string page = shr::tools::html_report(summary, {});
  const std::string verdict = page_part(page, "<section id=\"verdict\"", "</section>");
  EXPECT_TRUE(on_page(verdict, std::string("<p class=\"warning\">") + shr::tools::kNeverStaged +
                                   ": in none of the 2 scheduled runs did both consumers reach the mailbox"))
      << verdict;
  EXPECT_EQ(page_attribute(page, "<section id=\"schedules\"", "data-scheduled"), "2");
  EXPECT_EQ(page_attribute(page, "<section id=\"schedules\"", "data-staged"), "0");
  EXPECT_EQ(page_table_cells(page, "schedule-chart").at("not staged"),
            (std::map<std::string, std::string>{
                {"stream", "1"}, {"hook-check", "1"}, {"both", "0"}, {"neither", "0"}}));
}

// The cases also fix which verdict wins: a leftover process fails a soak whose runs all passed,
// and an interrupt outranks a failed run, since the last case has both.
TEST(HtmlReport, VerdictSaysPassedFailedOrInterrupted) {
  const struct {
    const char* name;
    std::vector<RunRecord> runs;
    int leftover_processes;
    std::optional<int> interrupted_by;
    const char* verdict;
  } cases[] = {
      {"every run passed", {page_run(1, "stream", {})}, 0, std::nullopt, "passed"},
      {"a run failed", {page_run(1, "stream", {}), page_run(2, "both", {})}, 0, std::nullopt, "failed"},
      {"a process left behind", {page_run(1, "stream", {})}, 1, std::nullopt, "failed"},
      {"interrupted", {page_run(1, "both", {})}, 0, SIGINT, "interrupted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoakSummary summary = page_summary(c.runs);
    summary.leftover_processes = c.leftover_processes;
    summary.interrupted_by = c.interrupted_by;
    const std::string page = shr::tools::html_report(summary, {});
    EXPECT_EQ(page_attribute(page, "<section id=\"verdict\"", "data-verdict"), c.verdict);
    EXPECT_TRUE(on_page(page, "<span class=\"badge\">" + std::string(c.verdict) + "</span>"));
  }
}

// Every byte of the page outside markup the page writes itself: no control
// character but the line feed, and UTF-8 throughout.
void expect_inert(const std::string& page) {
  std::string lower = page;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* markup : {"<script", "<img", "<iframe", "<object", "<b>", "<i>", "<svg onload"}) {
    EXPECT_FALSE(on_page(lower, markup)) << markup;
  }
  // The page's own links lead only within it.
  for (std::size_t at = lower.find("<a "); at != std::string::npos; at = lower.find("<a ", at + 1)) {
    EXPECT_EQ(lower.substr(at, 10), "<a href=\"#") << page.substr(at, 40);
  }
  for (const char c : page) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\n') << "control byte " << int(byte);
    if (byte < 0x20 && c != '\n') break;
  }
  EXPECT_EQ(shr::common::decode_utf8_lossy(page), page);
}

// html_escaped replaces markup characters and leaves other bytes alone. html_shown first puts text
// with quotes, control codes or invalid bytes into a quoted, backslashed form and then escapes
// that, so the added quotes themselves appear as &quot;. Ordinary text comes out the same from
// both.
TEST(HtmlText, EscapesMarkupAndShowsControlCodes) {
  const struct {
    const char* text;
    const char* escaped;  // html_escaped
    const char* shown;    // html_shown
  } cases[] = {
      {"plain text", "plain text", "plain text"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a & b", "a &amp; b", "a &amp; b"},
      {"x\" onmouseover='y", "x&quot; onmouseover=&#39;y", "&quot;x\\&quot; onmouseover=&#39;y&quot;"},
      {"\x1b]0;owned\x07\x1b[2J", "\x1b]0;owned\x07\x1b[2J", "&quot;\\u{1b}]0;owned\\u{7}\\u{1b}[2J&quot;"},
      {"line\nbreak", "line\nbreak", "&quot;line\\nbreak&quot;"},
      {"latin1 \xff", "latin1 \xff", "&quot;latin1 \xef\xbf\xbd&quot;"},
  };
  for (const auto& c : cases) {
    // The name of the case is quoted too, since some texts hold escape sequences that would
    // otherwise reach the terminal running the tests.
    SCOPED_TRACE(shr::common::quoted(c.text));
    EXPECT_EQ(shr::tools::html_escaped(c.text), c.escaped);
    EXPECT_EQ(shr::tools::html_shown(c.text), c.shown);
  }
}

// A kept failure's mailbox operations as the scheduler records them: the
// send makes the message and writes it, the hook-check looks after a hold
// the schedule chose, the listener takes the message when its hold ran
// out, and the stop cleans up. `listener_path` is the file the listener
// renames.
std::vector<shr::tools::Step> page_steps(const std::string& listener_path) {
  using shr::tools::Effect;
  using shr::tools::MailboxCall;
  using shr::tools::ReleaseReason;
  using shr::tools::TargetRole;
  return {
      {.role = TargetRole::send, .call = MailboxCall::create, .effect = Effect::change,
       .path = "tolvery/S/pending/X", .at_ms = 516, .waited_ms = 0, .reason = ReleaseReason::free},
      {.role = TargetRole::send, .call = MailboxCall::write, .effect = Effect::change,
       .path = "tolvery/S/pending/X", .at_ms = 519.5, .waited_ms = 0, .reason = ReleaseReason::free},
      {.role = TargetRole::hook_check, .call = MailboxCall::list, .effect = Effect::look,
       .path = "tolvery/S/pending", .at_ms = 573.5, .waited_ms = 2.5, .reason = ReleaseReason::chosen},
      {.role = TargetRole::listener, .call = MailboxCall::rename, .effect = Effect::change,
       .path = listener_path, .at_ms = 576, .waited_ms = 4, .reason = ReleaseReason::bound},
      {.role = TargetRole::stop, .call = MailboxCall::unlink, .effect = Effect::change,
       .path = "tolvery/S/lock", .at_ms = 600, .waited_ms = 0, .reason = ReleaseReason::free},
  };
}

shr::tools::ScheduleRecord page_kept_schedule(const std::string& listener_path) {
  shr::tools::ScheduleRecord schedule;
  schedule.seed = 7;
  schedule.run = 6;
  schedule.send_started_ms = 515;
  schedule.message_there_ms = 516;
  schedule.hook_check_arrived_ms = 571;
  schedule.met = true;
  schedule.choices = {shr::tools::Consumer::hook_check, shr::tools::Consumer::listener};
  schedule.preempted = {false, true};
  schedule.other_preempts = {false, false};
  schedule.preemptions = 1;
  schedule.holds_ran_out = 1;
  schedule.held_ms = 6.5;
  schedule.steps = page_steps(listener_path);
  return schedule;
}

// A kept failure's run-N.json as the soak writes it, its report failing
// with `failure`, its listener renaming `listener_path`.
fs::path write_page_kept_run(const fs::path& dir, int index, const std::string& failure,
                             const std::string& listener_path) {
  fs::create_directories(dir);
  const nlohmann::json report = {{"testsuites",
                                  {{{"name", "integration"},
                                    {"testsuite",
                                     {{{"name", "exactly_once"},
                                       {"delivered_on", "both"},
                                       {"ms_delivery_latency", "7"},
                                       {"failures", {{{"failure", "check.cpp:1\n" + failure}}}}}}}}}}};
  const fs::path file = dir / ("run-" + std::to_string(index) + ".json");
  std::ofstream(file) << shr::tools::kept_report_text(report.dump(), {.run = index,
                                                                      .seed = 7,
                                                                      .scheduled = page_kept_schedule(listener_path),
                                                                      .kind = shr::tools::FailureKind::both,
                                                                      .environment = {}});
  return file;
}

TEST(HtmlReport, HostileTextShowsAsTextWhereverItReachesThePage) {
  const shr::common::TempDir dir;
  const std::string script = "<script>alert(1)</script>";
  const std::string escape = "\x1b]0;owned\x07\x1b[2J";
  const fs::path keep = dir.path() / "k<i>";
  write_page_kept_run(keep, 4, "exactly-once invariant violated: " + script, "<img src=x onerror=alert(2)>");
  SoakSummary summary = page_summary({page_run(1, "stream", {{"<b>send</b>", 3}}), page_run(2, "both", {}),
                                      RunRecord{.index = 3,
                                                .failed = true,
                                                .verdict = std::nullopt,
                                                .ms = {},
                                                .failure = "info.json missing: " + escape,
                                                .scheduled = std::nullopt}},
                                     "<svg onload=alert(3)>");
  summary.origin.check = "check\"><a href=x>";
  summary.origin.target = "/opt/<b>v&k\"\x01/vesk";
  summary.origin.target_id = "build <i>&";
  summary.scheduling.held_by = escape;
  summary.replay = shr::tools::ReplayOf{
      .run = 4, .file = keep / "run-4.json", .forcing = "a plain run", .kind = std::nullopt, .deciding_pair = escape, .deciding_choice = {}, .environment_differs = {}};
  summary.kept_failures = {{.soak_id = summary.origin.soak_id, .host = "<iframe>", .directory = keep, .first_run = std::nullopt}};
  const std::string page = shr::tools::html_report(summary, shr::tools::find_kept_failures(summary.kept_failures));

  const struct {
    const char* where;
    std::string shown;
  } cases[] = {
      {"host", "&lt;svg onload=alert(3)&gt;"},
      {"phase name", "&lt;b&gt;send&lt;/b&gt;"},
      {"check", "&quot;check\\&quot;&gt;&lt;a href=x&gt;&quot;"},
      {"vesk path", "<code class=\"target\">&quot;/opt/&lt;b&gt;v&amp;k\\&quot;\\u{1}/vesk&quot;</code>"},
      {"the build's name", "<dd class=\"target-id\">build &lt;i&gt;&amp;</dd>"},
      {"failure before a verdict", "&quot;info.json missing: \\u{1b}]0;owned\\u{7}\\u{1b}[2J&quot;"},
      {"a replay's deciding pair", "Deciding pair: &quot;\\u{1b}]0;owned\\u{7}\\u{1b}[2J&quot;"},
      {"what held the mailbox operations", "mailbox operations held by &quot;\\u{1b}]0;owned\\u{7}\\u{1b}[2J&quot;"},
      {"kept failure's failure line", "exactly-once invariant violated: &lt;script&gt;alert(1)&lt;/script&gt;"},
      {"kept failure's mailbox path", "step 4: rename &lt;img src=x onerror=alert(2)&gt;"},
      {"kept directory in the replay command",
       "<code class=\"replay\">/opt/shr/bin/soak --replay &#39;" + shr::tools::html_escaped(keep.string()) +
           "/run-4.json&#39;</code>"},
      {"kept failures' host", "&lt;iframe&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_TRUE(on_page(page, c.shown)) << c.shown;
  }
  expect_inert(page);
  EXPECT_TRUE(on_page(page, "<article class=\"kept-failure\" id=\"kept-0\" data-run=\"4\" data-kind=\"both\">"));
}

// The page says how the runs were scheduled in the very words of the text
// summary, at the top with what was soaked: what held the mailbox
// operations and which schedule ordered them.
TEST(HtmlReport, SaysHowRunsWereScheduledAsTheTextDoes) {
  const struct {
    const char* name;
    shr::tools::SoakScheduling scheduling;
    bool said;
  } cases[] = {
      {"exhaustive",
       {.held_by = "the kernel's seccomp notifications", .schedule = "exhaustive", .max_preemptions = 2,
        .schedules_total = 9, .schedules_run = 3},
       true},
      {"looks-first",
       {.held_by = "the kernel's seccomp notifications", .schedule = "looks-first", .max_preemptions = 0,
        .schedules_total = std::nullopt, .schedules_run = 0},
       true},
      {"nothing scheduled", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoakSummary summary = page_summary({page_run(1, "stream", {}), page_run(2, "hook-check", {}, PageGroup::forced)});
    summary.scheduling = c.scheduling;
    const std::string text = shr::tools::summary_text(summary);
    const std::string page = shr::tools::html_report(summary, {});
    const std::string origin = page_part(page, "<dl id=\"origin\"", "</dl>");
    const std::size_t start = text.find("mailbox operations held by ");
    if (!c.said) {
      EXPECT_EQ(start, std::string::npos) << text;
      EXPECT_FALSE(on_page(page, "mailbox operations held by")) << page;
      continue;
    }
    ASSERT_NE(start, std::string::npos) << text;
    const std::string line = text.substr(start, text.find('\n', start) - start);
    EXPECT_TRUE(on_page(line, "; schedule " + c.scheduling.schedule)) << line;
    EXPECT_TRUE(on_page(origin, "<dd class=\"scheduling\">" + shr::tools::html_escaped(line) + "</dd>")) << origin;
  }
}

// A kept failure's timeline: each mailbox operation a mark in the lane of
// the command that made it, named by its number in the run's order; each
// hold a span from the operation's arrival to its release; the token's
// arrival across every lane, the run's latency after the send's last
// operation. Nothing is drawn for a plain run or a run without operations.
TEST(FailureTimeline, DrawsStepsAsMarksPerLaneAndHoldsAsSpans) {
  const auto record = [](std::optional<shr::tools::ScheduleRecord> schedule, std::optional<double> latency) {
    shr::tools::KeptFailureRecord kept;
    kept.run = 6;
    kept.scheduled = std::move(schedule);
    kept.delivery_latency_ms = latency;
    return kept;
  };
  const std::vector<std::string> drawn = {
      "send: mark 516 step 1: create tolvery/S/pending/X",
      "send: mark 519.5 step 2: write tolvery/S/pending/X",
      "listener: span 572 to 576 held: rename tolvery/S/pending/X (bound ran out)",
      "listener: mark 576 step 4: rename tolvery/S/pending/X",
      "hook-check: span 571 to 573.5 held: list tolvery/S/pending (chosen)",
      "hook-check: mark 573.5 step 3: list tolvery/S/pending",
      "stop: mark 600 step 5: unlink tolvery/S/lock",
  };
  shr::tools::ScheduleRecord without_send = page_kept_schedule("tolvery/S/pending/X");
  without_send.steps.erase(without_send.steps.begin(), without_send.steps.begin() + 2);
  shr::tools::ScheduleRecord without_steps = page_kept_schedule("tolvery/S/pending/X");
  without_steps.steps.clear();
  const struct {
    const char* name;
    shr::tools::KeptFailureRecord kept;
    std::optional<std::vector<std::string>> drawn;  // nullopt: no timeline
  } cases[] = {
      {"every lane, the token's arrival", record(page_kept_schedule("tolvery/S/pending/X"), 7),
       [&] {
         std::vector<std::string> lines = drawn;
         lines.push_back("every lane: token arrived at 526.5");
         return lines;
       }()},
      {"a token that arrived before the send's exit", record(page_kept_schedule("tolvery/S/pending/X"), -2.5),
       [&] {
         std::vector<std::string> lines = drawn;
         lines.push_back("every lane: token arrived at 517");
         return lines;
       }()},
      {"no latency recorded", record(page_kept_schedule("tolvery/S/pending/X"), std::nullopt), drawn},
      {"no operation of the send's",
       record(without_send, 7),
       std::vector<std::string>{
           "listener: span 572 to 576 held: rename tolvery/S/pending/X (bound ran out)",
           "listener: mark 576 step 2: rename tolvery/S/pending/X",
           "hook-check: span 571 to 573.5 held: list tolvery/S/pending (chosen)",
           "hook-check: mark 573.5 step 1: list tolvery/S/pending",
           "stop: mark 600 step 3: unlink tolvery/S/lock",
       }},
      {"no operation at all", record(without_steps, 7), std::nullopt},
      {"a plain run", record(std::nullopt, 7), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto timeline = shr::tools::failure_timeline(c.kept);
    ASSERT_EQ(timeline.has_value(), c.drawn.has_value());
    if (!timeline) continue;
    std::vector<std::string> names;
    std::vector<std::string> lines;
    for (const shr::tools::Lane& lane : timeline->lanes) {
      names.push_back(lane.name);
      for (const shr::tools::LaneSpan& span : lane.spans) {
        lines.push_back(lane.name + ": span " + figure_text(span.from) + " to " + figure_text(span.to) + " " +
                        span.label);
      }
      for (const shr::tools::LaneMark& mark : lane.marks) {
        lines.push_back(lane.name + ": mark " + figure_text(mark.at) + " " + mark.label);
      }
    }
    for (const shr::tools::LaneMark& line : timeline->lines) {
      lines.push_back("every lane: " + line.label + " at " + figure_text(line.at));
    }
    EXPECT_EQ(names, (std::vector<std::string>{shr::tools::kSendLane, shr::tools::kListenerLane,
                                               shr::tools::kHookCheckLane, shr::tools::kStopLane}));
    EXPECT_EQ(lines, *c.drawn);
  }
}

// Saves a summary as JSON, so the merge test passes through the written form and back instead of
// handing over objects in memory.
fs::path write_page_summary(const fs::path& dir, const std::string& name, const SoakSummary& summary) {
  const fs::path file = dir / (name + ".json");
  std::ofstream(file) << shr::tools::summary_json(summary).dump();
  return file;
}

// Two soaks merged: the page counts both soaks' runs, draws the kept
// failure it can read, with its replay command and its timeline (the
// token's arrival being the send's last operation plus the run's latency),
// and names the other soak's kept failures, which lie on another machine.
TEST(HtmlReport, MergedPageDrawsTheKeptFailuresItCanReadAndNamesTheOthers) {
  const shr::common::TempDir dir;
  const fs::path here = dir.path() / "keep-a";
  const fs::path kept = write_page_kept_run(here, 6, "exactly-once invariant violated: stream_count=1 hook_count=1",
                                            "tolvery/S/pending/X");
  SoakSummary a = page_summary(
      {page_run(1, "stream", {{"send", 2}}), page_run(6, "both", {{"send", 4}}, PageGroup::forced)}, "host-a");
  a.kept_failures = {{.soak_id = a.origin.soak_id, .host = "host-a", .directory = here, .first_run = std::nullopt}};
  SoakSummary b = page_summary({page_run(1, "both", {{"send", 8}}),
                                page_run(2, "hook-check", {{"send", 6}}, PageGroup::forced),
                                page_run(3, "stream", {{"send", 6}}, PageGroup::not_staged)},
                               "host-b");
  b.kept_failures = {{.soak_id = b.origin.soak_id, .host = "host-b", .directory = "/elsewhere/keep-b", .first_run = std::nullopt}};
  const SoakSummary merged =
      shr::tools::merge_soaks({write_page_summary(dir.path(), "a", a), write_page_summary(dir.path(), "b", b)});
  const std::string page = shr::tools::html_report(merged, shr::tools::find_kept_failures(merged.kept_failures));

  EXPECT_EQ(page_attribute(page, "<section id=\"verdict\"", "data-runs"), "5");
  EXPECT_EQ(page_attribute(page, "<section id=\"verdict\"", "data-failed"), "2");
  EXPECT_EQ(page_attribute(page, "<section id=\"schedules\"", "data-scheduled"), "3");
  EXPECT_EQ(page_attribute(page, "<section id=\"schedules\"", "data-staged"), "2");
  EXPECT_EQ(page_table_cells(page, "schedule-chart"),
            (PageCells{{"plain", {{"stream", "1"}, {"hook-check", "0"}, {"both", "1"}, {"neither", "0"}}},
                       {"forced", {{"stream", "0"}, {"hook-check", "1"}, {"both", "1"}, {"neither", "0"}}},
                       {"not staged", {{"stream", "1"}, {"hook-check", "0"}, {"both", "0"}, {"neither", "0"}}}}));
  const std::string article =
      page_part(page, "<article class=\"kept-failure\" id=\"kept-0\" data-run=\"6\"", "</article>");
  ASSERT_FALSE(article.empty()) << page;
  EXPECT_TRUE(on_page(article, "<code class=\"replay\">/opt/shr/bin/soak --replay " + kept.string() + "</code>"))
      << article;
  EXPECT_TRUE(on_page(article, " on host-a:")) << article;
  EXPECT_TRUE(on_page(article,
                      "What the soak did: the listener and the hook-check met at the mailbox: 5 operations in the "
                      "order of looks-first (seed 7, run 6), 2 choices, 1 hold ran out"))
      << article;
  const std::string text_cell = "<td class=\"text\">";
  for (const std::string& row : {
           text_cell + "send</td>" + text_cell + "step 2: write tolvery/S/pending/X</td><td>519.5</td><td></td>",
           text_cell + "listener</td>" + text_cell +
               "held: rename tolvery/S/pending/X (bound ran out)</td><td>572</td><td>576</td>",
           text_cell + "hook-check</td>" + text_cell + "step 3: list tolvery/S/pending</td><td>573.5</td><td></td>",
           text_cell + "every lane</td>" + text_cell + "token arrived</td><td>526.5</td><td></td>",
       }) {
    EXPECT_TRUE(on_page(article, row)) << row << " in " << article;
  }
  const std::string unread = page_part(page, "<ul id=\"kept-unread\">", "</ul>");
  EXPECT_TRUE(
      on_page(unread, "/elsewhere/keep-b (soak " + b.origin.soak_id + ", host host-b): not found on this machine"))
      << unread;
  EXPECT_EQ(std::count(page.begin(), page.end(), '\0'), 0);
}

}  // namespace

namespace {

// A replay's deciding choice is marked in each kept run's lanes: the chosen
// consumer's operation and the other's change that came too late for it.
TEST(FailureTimeline, MarksTheDecidingPairOfAReplay) {
  shr::tools::KeptFailureRecord kept;
  kept.run = 6;
  kept.scheduled = page_kept_schedule("tolvery/S/pending/X");
  kept.scheduled->choice_steps = {2, 3};
  const auto marks = [&kept](std::optional<std::size_t> choice) {
    std::vector<std::string> lines;
    const auto timeline = shr::tools::failure_timeline(kept, choice);
    for (const shr::tools::LaneMark& line : timeline->lines) {
      lines.push_back(line.label + " at " + figure_text(line.at));
    }
    return lines;
  };
  EXPECT_EQ(marks(std::nullopt), std::vector<std::string>{});
  EXPECT_EQ(marks(0), (std::vector<std::string>{"deciding pair: step 3 at 573.5", "deciding pair: step 4 at 576"}));
  // A choice the record does not hold marks nothing.
  EXPECT_EQ(marks(7), std::vector<std::string>{});
}

}  // namespace

namespace {

// Ticks fall on round numbers: steps of 1, 2 or 5 times a power of ten,
// however odd the ends of the range; a logarithmic axis ticks at 1, 2 and 5
// of each decade, or at the decades alone when that would be too many.
TEST(AxisTicks, FallOnOneTwoOrFiveTimesAPowerOfTen) {
  const struct {
    const char* name;
    double low;
    double high;
    int most;
    double least;
    std::vector<double> ticks;
  } linear[] = {
      {"a lane's odd ends", 497.8, 521.2, 5, 0, {500, 505, 510, 515, 520}},
      {"from 0 to a count", 0, 15, 5, 1, {0, 5, 10, 15}},
      {"few runs: whole ticks only", 0, 3, 5, 1, {0, 1, 2, 3}},
      {"tenths, exactly", 0.1, 0.7, 6, 0, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}},
      {"below zero", -0.9, 3.1, 4, 0, {0, 1, 2, 3}},
      {"a range of one value", 18.5, 18.5, 5, 0, {18.5}},
      {"an empty range", 3, 2, 5, 0, {}},
  };
  for (const auto& c : linear) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shr::tools::round_ticks(c.low, c.high, c.most, c.least), c.ticks);
  }
  const struct {
    double span;
    int most;
    double step;
  } steps[] = {{500, 5, 100}, {0.37, 4, 0.1}, {23.4, 5, 5}, {1, 5, 0.2}, {0, 5, 1}, {7, 0, 1}};
  for (const auto& c : steps) {
    SCOPED_TRACE(c.span);
    EXPECT_DOUBLE_EQ(shr::tools::round_step(c.span, c.most), c.step);
  }
  EXPECT_DOUBLE_EQ(shr::tools::round_up_to(497.8, 100), 500);
  EXPECT_DOUBLE_EQ(shr::tools::round_up_to(500, 100), 500);
  const struct {
    double low;
    double high;
    int most;
    std::vector<double> ticks;
  } logarithmic[] = {
      {1, 100, 12, {1, 2, 5, 10, 20, 50, 100}},
      {0.1, 1000, 12, {0.1, 1, 10, 100, 1000}},
      {3, 40, 12, {5, 10, 20}},
      {0, 10, 12, {}},
  };
  for (const auto& c : logarithmic) {
    SCOPED_TRACE(c.high);
    EXPECT_EQ(shr::tools::log_ticks(c.low, c.high, c.most), c.ticks);
  }
}

// The tick labels of every chart on `page`, chart by chart.
std::map<std::string, std::vector<double>> page_ticks(const std::string& page) {
  std::map<std::string, std::vector<double>> ticks;
  const std::regex svg("<svg class=\"chart[^\"]*\" id=\"([^\"]*)\"(.*?)</svg>");
  const std::regex tick("class=\"tick\">([^<]*)</text>");
  for (std::sregex_iterator s(page.begin(), page.end(), svg), end; s != end; ++s) {
    const std::string inside = (*s)[2];
    auto& these = ticks[(*s)[1]];
    for (std::sregex_iterator t(inside.begin(), inside.end(), tick); t != end; ++t) {
      these.push_back(std::stod((*t)[1]));
    }
  }
  return ticks;
}

bool page_is_round(double value) {
  if (value == 0) return true;
  const double scale = std::pow(10.0, std::floor(std::log10(std::fabs(value))));
  const double mantissa = std::fabs(value) / scale;
  return std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 || std::fabs(mantissa - 5) < 1e-9;
}

// Each chart's ticks, as a reader reads them: evenly spaced by a round step
// and each a multiple of it, or on a logarithmic axis each itself round.
void expect_round_ticks(const std::string& page, const std::vector<std::string>& logarithmic) {
  for (const auto& [chart, ticks] : page_ticks(page)) {
    SCOPED_TRACE(chart);
    EXPECT_GE(ticks.size(), 2U);
    const bool log_axis = std::find(logarithmic.begin(), logarithmic.end(), chart) != logarithmic.end();
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      if (log_axis) {
        EXPECT_TRUE(page_is_round(ticks[i])) << ticks[i];
        continue;
      }
      if (i == 0) continue;
      const double step = ticks[1] - ticks[0];
      EXPECT_TRUE(page_is_round(step)) << step;
      EXPECT_NEAR(ticks[i] - ticks[i - 1], step, step * 1e-6) << ticks[i];
      EXPECT_NEAR(ticks[i] / step, std::round(ticks[i] / step), 1e-6) << ticks[i];
    }
  }
}

// What the legend of each chart on `page` holds: "shape colour" for each
// entry; and what the chart draws, in the same words.
struct PageMarks {
  std::set<std::string> drawn;
  std::set<std::string> legend;
};

std::map<std::string, PageMarks> page_marks(const std::string& page) {
  std::map<std::string, PageMarks> charts;
  const std::regex svg("<svg class=\"chart[^\"]*\" id=\"([^\"]*)\"(.*?)</svg>");
  const std::regex bar("<rect class=\"(?:bar|span)\"[^>]* fill=\"([^\"]*)\"");
  const std::regex mark("<path class=\"mark( hollow)?\"");
  const std::regex entry("<g class=\"legend-entry\" data-shape=\"([^\"]*)\"[^>]*>(?:<rect[^>]* fill=\"([^\"]*)\")?");
  for (std::sregex_iterator s(page.begin(), page.end(), svg), end; s != end; ++s) {
    const std::string inside = (*s)[2];
    PageMarks& marks = charts[(*s)[1]];
    for (std::sregex_iterator b(inside.begin(), inside.end(), bar); b != end; ++b) {
      marks.drawn.insert("swatch " + (*b)[1].str());
    }
    for (std::sregex_iterator m(inside.begin(), inside.end(), mark); m != end; ++m) {
      marks.drawn.insert((*m)[1].matched ? "hollow diamond" : "filled diamond");
    }
    if (on_page(inside, "<g class=\"marker\"")) marks.drawn.insert("dashed line");
    for (std::sregex_iterator e(inside.begin(), inside.end(), entry); e != end; ++e) {
      marks.legend.insert((*e)[1].str() + ((*e)[2].matched ? " " + (*e)[2].str() : ""));
    }
  }
  return charts;
}

// Every kind of mark a chart draws, a bar's colour, a hollow or a filled
// diamond, a dashed line, has its entry in that chart's legend; and every
// axis ticks on round numbers.
TEST(HtmlReport, EveryMarkHasALegendEntryAndEveryAxisRoundTicks) {
  const shr::common::TempDir dir;
  const fs::path keep = dir.path() / "keep";
  write_page_kept_run(keep, 4, "exactly-once invariant violated: stream_count=1 hook_count=1",
                      "tolvery/S/pending/X");
  SoakSummary summary = known_summary();
  summary.kept_failures = {{.soak_id = summary.origin.soak_id, .host = "host-a", .directory = keep, .first_run = std::nullopt}};
  const std::string page = shr::tools::html_report(summary, shr::tools::find_kept_failures(summary.kept_failures));

  const auto charts = page_marks(page);
  for (const char* chart : {"schedule-chart", "latency-stream-chart", "latency-hook-check-chart", "phase-chart",
                            "kind-chart", "timeline-0"}) {
    EXPECT_TRUE(charts.contains(chart)) << chart;
  }
  ASSERT_TRUE(charts.contains("timeline-0"));
  EXPECT_EQ(charts.at("timeline-0").drawn,
            (std::set<std::string>{"swatch #c0392b", "filled diamond", "hollow diamond", "dashed line"}));
  for (const auto& [chart, marks] : charts) {
    SCOPED_TRACE(chart);
    EXPECT_FALSE(marks.drawn.empty());
    for (const std::string& drawn : marks.drawn) EXPECT_TRUE(marks.legend.contains(drawn)) << drawn;
  }
  expect_round_ticks(page, {"phase-chart"});
  EXPECT_EQ(page_ticks(page).at("timeline-0"), (std::vector<double>{520, 540, 560, 580, 600}));
}

// The bar heights in chart `chart` on `page`, by category and series.
std::map<std::string, double> page_bar_heights(const std::string& page, const std::string& chart) {
  std::map<std::string, double> heights;
  const std::string svg = page_part(page, "<svg class=\"chart\" id=\"" + chart + "\"", "</svg>");
  const std::regex bar("height=\"([^\"]*)\" fill=\"[^\"]*\" data-category=\"([^\"]*)\" data-series=\"([^\"]*)\"");
  for (std::sregex_iterator b(svg.begin(), svg.end(), bar), end; b != end; ++b) {
    heights[(*b)[2].str() + " " + (*b)[3].str()] = std::stod((*b)[1]);
  }
  return heights;
}

// A fixed wait of 500 ms beside phases of a few ms: the phases chart still
// shows the short ones, with bars a good part of the long one's height.
TEST(HtmlReport, ThePhasesChartShowsShortPhasesBesideALongOne) {
  std::vector<RunRecord> runs;
  for (int i = 1; i <= 4; ++i) {
    runs.push_back(page_run(i, "stream", {{"session_id", 500 + i}, {"send", 2}, {"shutdown", 0.4 * i}}));
  }
  const std::string page = shr::tools::html_report(page_summary(runs), {});
  const auto heights = page_bar_heights(page, "phase-chart");
  ASSERT_TRUE(heights.contains("session_id max") && heights.contains("send p50") && heights.contains("shutdown p50"))
      << page;
  EXPECT_GT(heights.at("session_id max"), 0);
  for (const char* short_phase : {"send p50", "shutdown p50"}) {
    SCOPED_TRACE(short_phase);
    EXPECT_GT(heights.at(short_phase), heights.at("session_id max") / 5);
  }
  expect_round_ticks(page, {"phase-chart"});
}

// What was soaked, how and how sure stand at the top, before any chart:
// the vesk and its content's hash, the check, the runs, the seeds, the
// soaks; and a merge says how many soaks on how many machines in its
// heading.
TEST(HtmlReport, SaysWhatWasSoakedAndHowSureAtTheTop) {
  const shr::common::TempDir dir;
  const SoakSummary one = page_summary({page_run(1, "stream", {}), page_run(2, "both", {}, PageGroup::forced)});
  const SoakSummary other = page_summary({page_run(1, "hook-check", {}, PageGroup::forced)}, "host-b");
  const SoakSummary merged =
      shr::tools::merge_soaks({write_page_summary(dir.path(), "a", one),
                               write_page_summary(dir.path(), "b", other)});
  const struct {
    const char* name;
    const SoakSummary& summary;
    std::string scope;
    std::string soaks;
    std::string seeds;
    std::string how;
  } cases[] = {
      {"one soak", one, "one soak on host-a", "1 soak on 1 machine, host host-a", "<dt>seed</dt><dd>7</dd>",
       "1 run left alone (plain); 1 run scheduled, 1 of which staged the race (forced)"},
      {"two soaks merged", merged, "2 soaks on 2 machines", "2 soaks on 2 machines, hosts host-a, host-b",
       "<dt>seeds</dt><dd>7, 7</dd>",
       "1 run left alone (plain); 2 runs scheduled, 2 of which staged the race (forced)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = shr::tools::html_report(c.summary, {});
    const std::string heading = page_part(page, "<h1>", "</h1>");
    EXPECT_TRUE(on_page(heading, "<span class=\"scope\">" + c.scope + "</span>")) << heading;
    if (c.summary.origin.soaks > 1) {
      EXPECT_TRUE(on_page(page_part(page, "<title>", "</title>"), c.scope));
    }
    const std::string top = page.substr(0, page.find("<h2>"));
    const std::string origin = page_part(top, "<dl id=\"origin\"", "</dl>");
    ASSERT_FALSE(origin.empty()) << page;
    for (const std::string& fact : {
             "<code class=\"target\">/v/vesk</code> (SHA-256 <code class=\"sha256\">" +
                 shr::tools::sha256_hex("the vesk's bytes") + "</code>)",
             "<code>stream_hook_race</code> (SHA-256 <code class=\"sha256\">" +
                 shr::tools::sha256_hex("the check's bytes") + "</code>)",
             std::string("<dt>runs</dt><dd>") + std::to_string(c.summary.tally.runs()) + " runs in ",
             c.seeds,
             c.soaks + "</dd>",
         }) {
      EXPECT_TRUE(on_page(origin, fact)) << fact << " in " << origin;
    }
    EXPECT_TRUE(on_page(origin, "<dd class=\"how\">" + c.how + " (--perturb mixed)</dd>")) << origin;
    for (const char* group : {"plain", "forced"}) {
      EXPECT_TRUE(on_page(top, std::string("<p class=\"how-sure\" data-group=\"") + group + "\"")) << group;
    }
  }
}

// The kept failures are listed first, each a link to its card; each card
// shows its headline and folds what follows (the first open, as an
// example), the replay command and the timeline among it.
TEST(HtmlReport, KeptFailuresHaveAnIndexAndFoldedCards) {
  const shr::common::TempDir dir;
  const fs::path keep = dir.path() / "keep";
  const std::string failure = "exactly-once invariant violated: stream_count=1 hook_count=1";
  write_page_kept_run(keep, 4, failure, "tolvery/S/pending/X");
  write_page_kept_run(keep, 9, failure, "tolvery/S/pending/X");
  SoakSummary summary = page_summary({page_run(4, "both", {}, PageGroup::forced),
                                      page_run(9, "both", {}, PageGroup::forced)});
  summary.kept_failures = {{.soak_id = summary.origin.soak_id, .host = "host-a", .directory = keep, .first_run = std::nullopt}};
  const auto kept = shr::tools::find_kept_failures(summary.kept_failures);
  ASSERT_EQ(kept.records.size(), 2U);
  const std::string page = shr::tools::html_report(summary, kept);

  const std::string section = page_part(page, "<section id=\"kept\"", "</section>");
  const std::string index = page_part(section, "<table id=\"kept-index\">", "</table>");
  ASSERT_FALSE(index.empty()) << section;
  EXPECT_LT(section.find("<table id=\"kept-index\">"), section.find("<article"));
  for (std::size_t i = 0; i < kept.records.size(); ++i) {
    const shr::tools::KeptFailureRecord& record = kept.records[i];
    SCOPED_TRACE(record.run);
    const std::string card = "kept-" + std::to_string(i);
    const std::string row = page_part(index, "<tr data-card=\"" + card + "\">", "</tr>");
    EXPECT_TRUE(on_page(row, "<a href=\"#" + card + "\">Run " + std::to_string(record.run) + "</a>")) << row;
    EXPECT_TRUE(on_page(row, "delivered on both paths")) << row;
    EXPECT_TRUE(on_page(row, "exactly-once invariant violated")) << row;
    const std::string article =
        page_part(section, "<article class=\"kept-failure\" id=\"" + card + "\"", "</article>");
    ASSERT_FALSE(article.empty()) << section;
    const std::string headline = "<h3>Run " + std::to_string(record.run) + ": delivered on both paths</h3>";
    const std::string fold = i == 0 ? "<details open><summary>" : "<details><summary>";
    EXPECT_TRUE(on_page(article, headline + fold)) << article;
    const std::string folded = page_part(article, fold, "</details>");
    for (const std::string& inside : {std::string("<code class=\"replay\">"),
                                      "<svg class=\"chart timeline\" id=\"timeline-" + std::to_string(i) + "\""}) {
      EXPECT_TRUE(on_page(folded, inside)) << inside;
    }
  }
}

}  // namespace
