// The soak's HTML report as a page drawn from a summary: the numbers on it
// (the charts' bars and the tables beside them) are the summary's; a
// hostile target's text, wherever it reaches the page, shows as text and
// never becomes markup or a terminal's control code; and a merged summary's
// page draws the kept failures it can read and names those it cannot.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "common/text.hpp"
#include "content_hash.hpp"
#include "failure_rate.hpp"
#include "html_report.hpp"
#include "html_text.hpp"
#include "kept_failure_record.hpp"
#include "kept_run.hpp"
#include "soak_identity.hpp"
#include "soak_merge.hpp"
#include "soak_summary.hpp"

namespace {

namespace fs = std::filesystem;
using shr::tools::RunRecord;
using shr::tools::SoakSummary;
using shr::tools::SoakTally;

// This is a plain substring search, so a match anywhere counts; tests that mean one row or article
// cut it out with page_part first.
bool on_page(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Builds one run's record from its verdict, its phase timings and, for a forced run, its offset.
// Without an offset `forced` stays empty and the run has no place among the offsets.
RunRecord page_run(int index, const std::string& verdict, std::map<std::string, double> ms,
                   std::optional<double> offset = std::nullopt) {
  // Failure follows from the verdict alone: "both" and "neither" break exactly-once, while
  // "stream" and "hook-check" each mean a single delivery and pass.
  const bool failed = verdict == "both" || verdict == "neither";
  RunRecord record{.index = index,
                   .failed = failed,
                   .verdict = verdict,
                   .ms = std::move(ms),
                   .failure = failed ? "exactly-once invariant violated" : "",
                   .forced = std::nullopt};
  // This tests whether an offset was given, not its value, so an offset of 0 would still make a
  // forced run.
  if (offset) {
    record.forced = shr::tools::aimed_at(*offset);
    record.forced->stopped_at_ms = 500;
    record.forced->hook_check_started_at_ms = 550;
    record.forced->offset_origin = shr::tools::kFromExec;
    // The resume is placed relative to the hook check's start at 550: an offset of -12 gives 538,
    // before the check starts, and 3 gives 553, after it.
    record.forced->resumed_at_ms = 550 + *offset;
    record.forced->resumed_because = shr::tools::kAtOffset;
  }
  return record;
}

// A soak's summary of `records`, made as the soak makes it.
SoakSummary page_summary(const std::vector<RunRecord>& records, const std::string& host = "host-a") {
  SoakSummary summary;
  // One id goes to all four tallies and to the origin below, so the whole summary speaks of a
  // single soak. Each call asks for a new id, which lets the merge test tell its two soaks apart.
  const std::string id = shr::tools::new_soak_id();
  summary.tally = SoakTally(id);
  summary.plain = SoakTally(id);
  summary.forced = SoakTally(id);
  summary.not_stopped = SoakTally(id);
  for (const RunRecord& record : records) {
    // Every record enters the overall tally and then the tally of its group, so the group counts
    // add up to the total. A new group needs its own case here, or its runs would be counted in
    // the total alone.
    summary.tally.add(record);
    switch (shr::tools::group_of(record)) {
      case shr::tools::RunGroup::plain: summary.plain.add(record); break;
      case shr::tools::RunGroup::forced: summary.forced.add(record); break;
      case shr::tools::RunGroup::not_stopped: summary.not_stopped.add(record); break;
    }
  }
  summary.perturb = shr::tools::Perturb::mixed;
  summary.seconds = 2;
  summary.seed = 7;
  // The machine name derives from the host, so summaries for two hosts also name two machines. The
  // check and target hashes come from fixed text, so all summaries built here agree on what was
  // tested.
  summary.origin = {.soaks = 1,
                    .hosts = {host},
                    .seeds = {7},
                    .check = "stream_hook_race",
                    .target = "/v/vesk",
                    .soak_id = id,
                    .soak_ids = {id},
                    .machines = {"boot-" + host},
                    .check_sha256 = shr::tools::sha256_hex("the check's bytes"),
                    .target_sha256 = shr::tools::sha256_hex("the vesk's bytes")};
  return summary;
}

// The forced runs, offsets and latencies whose figures the page must show.
SoakSummary known_summary() {
  // Run 1 has no offset, so it counts in the latency figures but not in the offset chart. Offsets
  // and latencies repeat (-3 twice, 3 ms twice) and one offset has two verdicts, so a bucket that
  // lost a duplicate or mixed up its series would show.
  SoakSummary summary = page_summary({
      page_run(1, "stream", {{"send", 5}, {"delivery_latency", -1}}),
      page_run(2, "stream", {{"send", 1}, {"delivery_latency", 0.5}}, -12),
      page_run(3, "stream", {{"send", 9}, {"delivery_latency", 3}}, -3),
      page_run(4, "stream", {{"send", 3}, {"delivery_latency", 3}}, -3),
      page_run(5, "hook-check", {{"delivery_latency", 40}}, 0.5),
      page_run(6, "both", {}, 0.5),
      page_run(7, "hook-check", {}, 3),
      page_run(8, "neither", {}, 3),
  });
  summary.flip_offset_ms = 0.25;
  return summary;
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

  // Run 2 at -12 falls below the lowest edge, runs 3 and 4 at -3 share [-5, -2), runs 5 and 6 at
  // 0.5 share [0, 1), and runs 7 and 8 at 3 share [2, 5). Run 8's "neither" counts as "other".
  // Empty buckets between used ones are drawn with zeros, and none follows the last used one.
  const PageCells offsets = {
      {"below -10", {{"stream", "1"}, {"hook-check", "0"}, {"both", "0"}, {"other", "0"}}},
      {"[-10, -5)", {{"stream", "0"}, {"hook-check", "0"}, {"both", "0"}, {"other", "0"}}},
      {"[-5, -2)", {{"stream", "2"}, {"hook-check", "0"}, {"both", "0"}, {"other", "0"}}},
      {"[-2, -1)", {{"stream", "0"}, {"hook-check", "0"}, {"both", "0"}, {"other", "0"}}},
      {"[-1, 0)", {{"stream", "0"}, {"hook-check", "0"}, {"both", "0"}, {"other", "0"}}},
      {"[0, 1)", {{"stream", "0"}, {"hook-check", "1"}, {"both", "1"}, {"other", "0"}}},
      {"[1, 2)", {{"stream", "0"}, {"hook-check", "0"}, {"both", "0"}, {"other", "0"}}},
      {"[2, 5)", {{"stream", "0"}, {"hook-check", "1"}, {"both", "0"}, {"other", "1"}}},
  };
  // Five runs carry a delivery latency: -1, 0.5, 3, 3 and 40. From 1 ms on each bucket is twice as
  // wide as the one before, so 40 lands in [32, 64), where the chart ends.
  const PageCells latency = {{"below 0 ms", {{"runs", "1"}}},  {"[0, 1) ms", {{"runs", "1"}}},
                             {"[1, 2) ms", {{"runs", "0"}}},   {"[2, 4) ms", {{"runs", "2"}}},
                             {"[4, 8) ms", {{"runs", "0"}}},   {"[8, 16) ms", {{"runs", "0"}}},
                             {"[16, 32) ms", {{"runs", "0"}}}, {"[32, 64) ms", {{"runs", "1"}}}};
  // Two runs failed: run 8, with "neither", counts as lost, and run 6 as both. Kinds that did not
  // occur still appear with a zero.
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
  } charts[] = {{"offset-chart", offsets}, {"latency-chart", latency}, {"kind-chart", kinds}};
  for (const auto& c : charts) {
    SCOPED_TRACE(c.chart);
    // Table and bars are held to the same expected map, so neither can drift from the summary or
    // from the other.
    EXPECT_EQ(page_table_cells(page, c.chart), c.expected);
    EXPECT_EQ(page_bar_values(page, c.chart), c.expected);
  }
  // For send's four values p50 takes rank 2, which is 3, and p90 takes rank 3.6 rounded up to 4,
  // which is 9. For the latencies -1, 0.5, 3, 3, 40 the ranks are 3 and 5, giving 3 and 40. The
  // table for this chart has other attributes, so it is read separately below.
  EXPECT_EQ(page_bar_values(page, "phase-chart"), phases);
  // Each forced run a dot at its own offset, in its path's row.
  const std::string strip = page_part(page, "<svg class=\"chart strip\" id=\"offset-strip\"", "</svg>");
  // A vector keeps duplicates and page order, so the two runs at -3 must give two dots, and dots
  // in another order within a row would fail.
  std::map<std::string, std::vector<std::string>> dots;
  // Extra class names and other attributes are allowed, but the match cannot run past the end of
  // one circle tag.
  const std::regex dot("<circle class=\"dot[^\"]*\" [^>]* data-series=\"([^\"]*)\" data-value=\"([^\"]*)\"");
  for (std::sregex_iterator d(strip.begin(), strip.end(), dot), end; d != end; ++d) dots[(*d)[1]].push_back((*d)[2]);
  EXPECT_EQ(dots,
            (std::map<std::string, std::vector<std::string>>{
                {"stream", {"-12", "-3", "-3"}}, {"hook-check", {"0.5", "3"}}, {"both", {"0.5"}}, {"other", {"3"}}}));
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
  // The attribute carries the exact 0.25, while the label has one decimal. 0.25 lies midway
  // between 0.2 and 0.3, so the check below accepts either rounding.
  EXPECT_EQ(page_attribute(page, "<section id=\"offsets\"", "data-flip-ms"), "0.25");
  // The flip lies a quarter into [0, 1), the sixth bucket drawn.
  EXPECT_TRUE(on_page(page, ">flip 0.2 ms</text>") || on_page(page, ">flip 0.3 ms</text>")) << page;
  // The plain group has 1 run and no failure, the forced group 7 runs and 2 failures, so the rate
  // is checked both at zero and above it.
  for (const auto& [group, tally] : {std::pair{"plain", &summary.plain}, std::pair{"forced", &summary.forced}}) {
    SCOPED_TRACE(group);
    const std::string tag = std::string("<p class=\"how-sure\" data-group=\"") + group + "\"";
    const auto rate = shr::tools::failure_rate_95(tally->failed(), tally->runs());
    // The rate is optional, so this must stop the test before the lines below read it.
    ASSERT_TRUE(rate.has_value());
    EXPECT_EQ(page_attribute(page, tag, "data-runs"), std::to_string(tally->runs()));
    EXPECT_EQ(page_attribute(page, tag, "data-failures"), std::to_string(tally->failed()));
    EXPECT_EQ(page_attribute(page, tag, "data-low"), figure_text(rate->low));
    EXPECT_EQ(page_attribute(page, tag, "data-high"), figure_text(rate->high));
    EXPECT_TRUE(on_page(page_part(page, tag, "</p>"), shr::tools::failure_rate_text(tally->failed(), tally->runs())));
  }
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
  // Lower case catches tags in any mix of cases. The unsigned parameter matters because
  // std::tolower is undefined for negative values, which bytes above 0x7f may be as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // These are the tags the hostile inputs try to plant, so the page's own markup may not use them
  // either. The svg entry includes its attribute because the page draws charts with svg.
  for (const char* markup : {"<script", "<img", "<iframe", "<object", "<b>", "<svg onload", "<a "}) {
    EXPECT_FALSE(on_page(lower, markup)) << markup;
  }
  for (const char c : page) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\n') << "control byte " << int(byte);
    // One bad byte is enough to fail, and stopping here avoids a report for every later one.
    if (byte < 0x20 && c != '\n') break;
  }
  // Lossy decoding puts U+FFFD in place of invalid bytes, so the page comes back unchanged only if
  // it was valid UTF-8 already.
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

// A kept failure's run-N.json as the soak writes it, its report failing
// with `failure`, its ledger naming `whom`.
fs::path write_page_kept_run(const fs::path& dir, int index, const std::string& failure, const std::string& whom) {
  fs::create_directories(dir);
  shr::tools::ForcedRaceRecord forced = shr::tools::aimed_at(2.5);
  forced.stopped_at_ms = 516;
  forced.stopped_processes = 1;
  forced.send_exited_at_ms = 519.5;
  forced.hook_check_started_at_ms = 571;
  // Here the offset counts from the moment the hook check looked, not from its start as in
  // page_run: 573.5 + 2.5 = 576, the resume time below.
  forced.hook_check_looked_at_ms = 573.5;
  forced.offset_origin = shr::tools::kFromLook;
  forced.resumed_at_ms = 576;
  forced.resumed_because = shr::tools::kAtOffset;
  // The ledger repeats the stop and resume times set above, so the two accounts of the run agree.
  // `whom` is free text, which lets a caller pass hostile markup.
  forced.ledger = {{.at_ms = 516, .action = shr::tools::LedgerEntry::Action::stop, .whom = whom, .processes = 1},
                   {.at_ms = 576, .action = shr::tools::LedgerEntry::Action::resume, .whom = whom, .processes = 1}};
  // The JSON library reads a braced list as an object when every element is a pair starting with a
  // string, and otherwise as an array, so the number of braces decides the shape. The failure text
  // follows a first line with the source location.
  const nlohmann::json report = {{"testsuites",
                                  {{{"name", "integration"},
                                    {"testsuite",
                                     {{{"name", "exactly_once"},
                                       {"delivered_on", "both"},
                                       {"ms_delivery_latency", "7"},
                                       {"failures", {{{"failure", "check.cpp:1\n" + failure}}}}}}}}}}};
  const fs::path file = dir / ("run-" + std::to_string(index) + ".json");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the caller looks for it.
  std::ofstream(file) << shr::tools::kept_report_text(
      report.dump(), {.run = index, .seed = 7, .forced = forced, .kind = shr::tools::FailureKind::both});
  return file;
}

TEST(HtmlReport, HostileTextShowsAsTextWhereverItReachesThePage) {
  const shr::common::TempDir dir;
  const std::string script = "<script>alert(1)</script>";
  const std::string escape = "\x1b]0;owned\x07\x1b[2J";
  // The directory's own name holds markup, because its path reaches the page in the replay
  // command.
  const fs::path keep = dir.path() / "k<i>";
  write_page_kept_run(keep, 4, "exactly-once invariant violated: " + script, "<img src=x onerror=alert(2)>");
  // The third record is built by hand because page_run requires a verdict, and this run failed
  // before it had one.
  SoakSummary summary = page_summary({page_run(1, "stream", {{"<b>send</b>", 3}}), page_run(2, "both", {}),
                                      RunRecord{.index = 3,
                                                .failed = true,
                                                .verdict = std::nullopt,
                                                .ms = {},
                                                .failure = "info.json missing: " + escape,
                                                .forced = std::nullopt}},
                                     "<svg onload=alert(3)>");
  summary.origin.check = "check\"><a href=x>";
  summary.watching.commands_from = escape;
  summary.kept_failures = {{.soak_id = summary.origin.soak_id, .host = "<iframe>", .directory = keep}};
  const std::string page = shr::tools::html_report(summary, shr::tools::find_kept_failures(summary.kept_failures));

  // Each row names a place where hostile text enters and the exact form it must take. Text with
  // quotes or control codes appears in the quoted form. The replay path stands in single quotes,
  // which themselves appear as &#39;.
  const struct {
    const char* where;
    std::string shown;
  } cases[] = {
      {"host", "&lt;svg onload=alert(3)&gt;"},
      {"phase name", "&lt;b&gt;send&lt;/b&gt;"},
      {"check", "&quot;check\\&quot;&gt;&lt;a href=x&gt;&quot;"},
      {"failure before a verdict", "&quot;info.json missing: \\u{1b}]0;owned\\u{7}\\u{1b}[2J&quot;"},
      {"watching", "&quot;\\u{1b}]0;owned\\u{7}\\u{1b}[2J&quot;"},
      {"kept failure's failure line", "exactly-once invariant violated: &lt;script&gt;alert(1)&lt;/script&gt;"},
      {"kept failure's ledger", "SIGSTOP to &lt;img src=x onerror=alert(2)&gt;"},
      {"kept directory in the replay command",
       "soak --replay &#39;" + shr::tools::html_escaped(keep.string()) + "/run-4.json&#39;"},
      {"kept failures' host", "&lt;iframe&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_TRUE(on_page(page, c.shown)) << c.shown;
  }
  // Finding the escaped form does not rule out a raw copy elsewhere, so the whole page is searched
  // as well.
  expect_inert(page);
  // The article shows that run 4's file was found and read, so the kept-failure rows above come
  // from a drawn failure.
  EXPECT_TRUE(on_page(page, "<article class=\"kept-failure\" data-run=\"4\" data-kind=\"both\">"));
}

// The page says how forced runs were watched in the very words of the text
// summary: how commands and offsets were learnt, the watchers' priority and
// what bounds the stops.
TEST(HtmlReport, SaysHowForcedRunsWereWatchedAsTheTextDoes) {
  SoakSummary summary = page_summary({page_run(1, "stream", {})});
  summary.watching = {.commands_from = "the kernel's process events",
                      .offsets_from = shr::tools::kOffsetsFromLook,
                      .watchers_raised = true,
                      .stops_bounded_by = "a guard at real-time priority",
                      .runs_with_events_lost = 0};
  const std::string text = shr::tools::summary_text(summary);
  const std::size_t start = text.find("forcing watched by ");
  // Taking a substring from npos would throw, so the test stops here with the text shown.
  ASSERT_NE(start, std::string::npos) << text;
  // If no line feed follows, the count becomes very large and substr simply takes the rest of the
  // text.
  const std::string line = text.substr(start, text.find('\n', start) - start);
  EXPECT_TRUE(line.ends_with("; watchers above the copies' priority; stops bounded by a guard at real-time priority"))
      << line;
  const std::string page = shr::tools::html_report(summary, shr::tools::find_kept_failures(summary.kept_failures));
  // The line holds apostrophes, as in "kernel's", so it must be escaped before it can match the
  // page.
  EXPECT_TRUE(on_page(page, "<li>" + shr::tools::html_escaped(line) + "</li>")) << page;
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
// token's arrival being the send's exit plus the run's latency), and names
// the other soak's kept failures, which lie on another machine.
TEST(HtmlReport, MergedPageDrawsTheKeptFailuresItCanReadAndNamesTheOthers) {
  const shr::common::TempDir dir;
  const fs::path here = dir.path() / "keep-a";
  // Index 6 and offset 2.5 match the failed forced run in the first soak's summary below.
  const fs::path kept = write_page_kept_run(here, 6, "exactly-once invariant violated: stream_count=1 hook_count=1",
                                            "the listener's tree");
  SoakSummary a =
      page_summary({page_run(1, "stream", {{"send", 2}}), page_run(6, "both", {{"send", 4}}, 2.5)}, "host-a");
  a.kept_failures = {{.soak_id = a.origin.soak_id, .host = "host-a", .directory = here}};
  // Both soaks have a run 1, and the merged page must still count four runs, so equal indexes from
  // different soaks may not collapse into one.
  SoakSummary b =
      page_summary({page_run(1, "both", {{"send", 8}}), page_run(2, "hook-check", {{"send", 6}}, 4)}, "host-b");
  b.kept_failures = {{.soak_id = b.origin.soak_id, .host = "host-b", .directory = "/elsewhere/keep-b"}};
  const SoakSummary merged =
      shr::tools::merge_soaks({write_page_summary(dir.path(), "a", a), write_page_summary(dir.path(), "b", b)});
  const std::string page = shr::tools::html_report(merged, shr::tools::find_kept_failures(merged.kept_failures));

  EXPECT_EQ(page_attribute(page, "<section id=\"verdict\"", "data-runs"), "4");
  EXPECT_EQ(page_attribute(page, "<section id=\"verdict\"", "data-failed"), "2");
  // Offsets 2.5 and 4 fall in the same bucket, so the merged chart has a single row holding one
  // run from each soak. The second soak's failed run has no offset and is left out.
  EXPECT_EQ(page_table_cells(page, "offset-chart"),
            (PageCells{{"[2, 5)", {{"stream", "0"}, {"hook-check", "1"}, {"both", "1"}, {"other", "0"}}}}));
  const std::string article = page_part(page, "<article class=\"kept-failure\" data-run=\"6\"", "</article>");
  ASSERT_FALSE(article.empty()) << page;
  // This path appears without quotes, unlike the one with markup in its name in the hostile test.
  EXPECT_TRUE(on_page(article, "<code class=\"replay\">soak --replay " + kept.string() + "</code>")) << article;
  EXPECT_TRUE(on_page(article, " on host-a:")) << article;
  // The send exited at 519.5 and the report gives a latency of 7 ms, hence 526.5.
  EXPECT_TRUE(on_page(article, "<td>every lane</td><td>token arrived</td><td>526.5</td>")) << article;
  EXPECT_TRUE(on_page(article,
                      "<td>listener</td><td>held stopped until its resume (the chosen offset)</td><td>516</td>"
                      "<td>576</td>"))
      << article;
  const std::string unread = page_part(page, "<ul id=\"kept-unread\">", "</ul>");
  // The entry gives directory, soak id and host, enough to find the failures on the machine that
  // kept them.
  EXPECT_TRUE(
      on_page(unread, "/elsewhere/keep-b (soak " + b.origin.soak_id + ", host host-b): not found on this machine"))
      << unread;
  EXPECT_EQ(std::count(page.begin(), page.end(), '\0'), 0);
}

}  // namespace
