// The soak's HTML report as a page drawn from a summary: the numbers on it
// (the charts' bars and the tables beside them) are the summary's; a
// hostile target's text, wherever it reaches the page, shows as text and
// never becomes markup or a terminal's control code; and a merged summary's
// page draws the kept failures it can read and names those it cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "common/text.hpp"
#include "soak/content_hash.hpp"
#include "statistics/failure_rate.hpp"
#include "soak/failure_timeline.hpp"
#include "soak/html_report.hpp"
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
  SoakSummary summary;
  const std::string id = shr::tools::new_soak_id();
  summary.tally = SoakTally(id);
  summary.plain = SoakTally(id);
  summary.forced = SoakTally(id);
  summary.not_staged = SoakTally(id);
  for (const RunRecord& record : records) {
    summary.tally.add(record);
    switch (shr::tools::group_of(record)) {
      case shr::tools::RunGroup::plain: summary.plain.add(record); break;
      case shr::tools::RunGroup::forced: summary.forced.add(record); break;
      case shr::tools::RunGroup::not_staged: summary.not_staged.add(record); break;
    }
  }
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
  const auto to = page.find(end, from);
  return page.substr(from, to == std::string::npos ? std::string::npos : to + end.size() - from);
}

using PageCells = std::map<std::string, std::map<std::string, std::string>>;

// A figures table (bar_chart.hpp) as category -> series -> value.
PageCells page_table_cells(const std::string& page, const std::string& chart) {
  PageCells cells;
  const std::string table = page_part(page, "<table class=\"figures\" data-chart=\"" + chart + "\">", "</table>");
  const std::regex row("<tr data-category=\"([^\"]*)\">(.*?)</tr>");
  const std::regex cell("<td data-series=\"([^\"]*)\">([^<]*)</td>");
  for (std::sregex_iterator r(table.begin(), table.end(), row), end; r != end; ++r) {
    const std::string inside = (*r)[2];
    for (std::sregex_iterator c(inside.begin(), inside.end(), cell); c != end; ++c) cells[(*r)[1]][(*c)[1]] = (*c)[2];
  }
  return cells;
}

// The bars of a chart (bar_chart.hpp) as category -> series -> value.
PageCells page_bar_values(const std::string& page, const std::string& chart) {
  PageCells cells;
  const std::string svg = page_part(page, "<svg class=\"chart\" id=\"" + chart + "\"", "</svg>");
  const std::regex bar("data-category=\"([^\"]*)\" data-series=\"([^\"]*)\" data-value=\"([^\"]*)\"");
  for (std::sregex_iterator b(svg.begin(), svg.end(), bar), end; b != end; ++b) cells[(*b)[1]][(*b)[2]] = (*b)[3];
  return cells;
}

// The value of attribute `name` in the first tag that starts with `tag`.
std::string page_attribute(const std::string& page, const std::string& tag, const std::string& name) {
  const std::string element = page_part(page, tag, ">");
  std::smatch found;
  if (!std::regex_search(element, found, std::regex(" " + name + "=\"([^\"]*)\""))) return "<absent>";
  return found[1];
}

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
  const PageCells latency = {{"below 0 ms", {{"runs", "1"}}},  {"[0, 1) ms", {{"runs", "1"}}},
                             {"[1, 2) ms", {{"runs", "0"}}},   {"[2, 4) ms", {{"runs", "2"}}},
                             {"[4, 8) ms", {{"runs", "0"}}},   {"[8, 16) ms", {{"runs", "0"}}},
                             {"[16, 32) ms", {{"runs", "0"}}}, {"[32, 64) ms", {{"runs", "1"}}}};
  const PageCells kinds = {{"lost", {{"failed runs", "1"}}},
                           {"doubled_stream", {{"failed runs", "0"}}},
                           {"doubled_hook_check", {{"failed runs", "0"}}},
                           {"both", {{"failed runs", "1"}}},
                           {"no_verdict", {{"failed runs", "0"}}}};
  // Nearest rank of send's 1, 3, 5, 9; and of delivery_latency's five.
  const PageCells phases = {{"send", {{"p50", "3"}, {"p90", "9"}, {"p99", "9"}, {"max", "9"}}},
                            {"delivery_latency", {{"p50", "3"}, {"p90", "40"}, {"p99", "40"}, {"max", "40"}}}};
  const struct {
    const char* chart;
    PageCells expected;
  } charts[] = {{"schedule-chart", schedules}, {"latency-chart", latency}, {"kind-chart", kinds}};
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
  for (const char* markup : {"<script", "<img", "<iframe", "<object", "<b>", "<svg onload", "<a "}) {
    EXPECT_FALSE(on_page(lower, markup)) << markup;
  }
  for (const char c : page) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\n') << "control byte " << int(byte);
    if (byte < 0x20 && c != '\n') break;
  }
  EXPECT_EQ(shr::common::decode_utf8_lossy(page), page);
}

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
  summary.scheduling.held_by = escape;
  summary.replay = shr::tools::ReplayOf{
      .run = 4, .file = keep / "run-4.json", .forcing = "a plain run", .kind = std::nullopt, .deciding_pair = escape, .deciding_choice = {}, .environment_differs = {}};
  summary.kept_failures = {{.soak_id = summary.origin.soak_id, .host = "<iframe>", .directory = keep}};
  const std::string page = shr::tools::html_report(summary, shr::tools::find_kept_failures(summary.kept_failures));

  const struct {
    const char* where;
    std::string shown;
  } cases[] = {
      {"host", "&lt;svg onload=alert(3)&gt;"},
      {"phase name", "&lt;b&gt;send&lt;/b&gt;"},
      {"check", "&quot;check\\&quot;&gt;&lt;a href=x&gt;&quot;"},
      {"failure before a verdict", "&quot;info.json missing: \\u{1b}]0;owned\\u{7}\\u{1b}[2J&quot;"},
      {"a replay's deciding pair", "Deciding pair: &quot;\\u{1b}]0;owned\\u{7}\\u{1b}[2J&quot;"},
      {"what held the mailbox operations", "mailbox operations held by &quot;\\u{1b}]0;owned\\u{7}\\u{1b}[2J&quot;"},
      {"kept failure's failure line", "exactly-once invariant violated: &lt;script&gt;alert(1)&lt;/script&gt;"},
      {"kept failure's mailbox path", "step 4: rename &lt;img src=x onerror=alert(2)&gt;"},
      {"kept directory in the replay command",
       "soak --replay &#39;" + shr::tools::html_escaped(keep.string()) + "/run-4.json&#39;"},
      {"kept failures' host", "&lt;iframe&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_TRUE(on_page(page, c.shown)) << c.shown;
  }
  expect_inert(page);
  EXPECT_TRUE(on_page(page, "<article class=\"kept-failure\" data-run=\"4\" data-kind=\"both\">"));
}

// The page says how the runs were scheduled in the very words of the text
// summary: what held the mailbox operations and which schedule ordered
// them, beside the schedules' chart and where the runs were made.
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
    const std::string schedules = page_part(page, "<section id=\"schedules\"", "</section>");
    const std::string origin = page_part(page, "<section id=\"origin\"", "</section>");
    const std::size_t start = text.find("mailbox operations held by ");
    if (!c.said) {
      EXPECT_EQ(start, std::string::npos) << text;
      EXPECT_FALSE(on_page(page, "mailbox operations held by")) << page;
      continue;
    }
    ASSERT_NE(start, std::string::npos) << text;
    const std::string line = text.substr(start, text.find('\n', start) - start);
    EXPECT_TRUE(on_page(line, "; schedule " + c.scheduling.schedule)) << line;
    EXPECT_TRUE(on_page(schedules, "<p>" + shr::tools::html_escaped(line) + "</p>")) << schedules;
    EXPECT_TRUE(on_page(origin, "<li>" + shr::tools::html_escaped(line) + "</li>")) << origin;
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
  a.kept_failures = {{.soak_id = a.origin.soak_id, .host = "host-a", .directory = here}};
  SoakSummary b = page_summary({page_run(1, "both", {{"send", 8}}),
                                page_run(2, "hook-check", {{"send", 6}}, PageGroup::forced),
                                page_run(3, "stream", {{"send", 6}}, PageGroup::not_staged)},
                               "host-b");
  b.kept_failures = {{.soak_id = b.origin.soak_id, .host = "host-b", .directory = "/elsewhere/keep-b"}};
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
  const std::string article = page_part(page, "<article class=\"kept-failure\" data-run=\"6\"", "</article>");
  ASSERT_FALSE(article.empty()) << page;
  EXPECT_TRUE(on_page(article, "<code class=\"replay\">soak --replay " + kept.string() + "</code>")) << article;
  EXPECT_TRUE(on_page(article, " on host-a:")) << article;
  EXPECT_TRUE(on_page(article,
                      "What the soak did: the listener and the hook-check met at the mailbox: 5 operations in the "
                      "order of looks-first (seed 7, run 6), 2 choices, 1 hold ran out"))
      << article;
  for (const std::string& row : {
           std::string("<td>send</td><td>step 2: write tolvery/S/pending/X</td><td>519.5</td><td></td>"),
           std::string("<td>listener</td><td>held: rename tolvery/S/pending/X (bound ran out)</td><td>572</td>"
                       "<td>576</td>"),
           std::string("<td>hook-check</td><td>step 3: list tolvery/S/pending</td><td>573.5</td><td></td>"),
           std::string("<td>every lane</td><td>token arrived</td><td>526.5</td><td></td>"),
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
