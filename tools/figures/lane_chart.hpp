// A timeline as inline SVG, one lane for each actor (as Jepsen's timeline
// draws each process): spans of time as bars, moments as ticks on a lane,
// and moments that concern every lane as dashed lines across them all, on
// one time axis from the earliest to the latest time given.
//
// Every span and mark carries its numbers (data-lane, data-from and data-to,
// or data-at) and a <title> that names them; every text is html_escaped
// (html_text.hpp). lane_table_html gives the same times as a table.
#pragma once

#include <string>
#include <vector>

namespace shr::tools {

struct LaneSpan {
  double from = 0;
  double to = 0;
  std::string label;
  std::string colour;  // a CSS colour
};

struct LaneMark {
  double at = 0;
  std::string label;
};

struct Lane {
  std::string name;
  std::vector<LaneSpan> spans;
  std::vector<LaneMark> marks;
};

struct LaneChart {
  std::string title;  // the SVG's accessible name
  std::string unit;   // of the time axis, e.g. "ms"
  std::vector<Lane> lanes;
  std::vector<LaneMark> lines;  // across every lane
};

// The <svg> element, with class "chart timeline" and the given id.
std::string lane_chart_svg(const LaneChart& chart, const std::string& id);

// The same times as a <table class="figures" data-chart="<id>">, one row
// for each span, mark and line, lane by lane, the lines last: lane, what,
// from (or at), to (empty for a moment).
std::string lane_table_html(const LaneChart& chart, const std::string& id);

}  // namespace shr::tools
