// A timeline as inline SVG, one lane for each actor (as Jepsen's timeline
// draws each process): spans of time as bars, moments as diamonds on a lane
// (filled or hollow), and moments that concern every lane as dashed lines
// across them all, on one time axis from the earliest to the latest time
// given, its ticks on round numbers (axis_ticks.hpp); under it a legend
// (chart_legend.hpp) with an entry for each kind of span, mark and line
// drawn, in the words of its `kind`.
//
// Every span and mark carries its numbers (data-lane, data-from and data-to,
// or data-at) and a <title> that names them; every text is html_escaped
// (html_text.hpp). lane_table_html gives the same times as a table.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shr::tools {

struct LaneSpan {
  double from = 0;
  double to = 0;
  std::string label;
  std::string colour;  // a CSS colour
  std::string kind;    // what spans of this colour are, in the legend
};

struct LaneMark {
  double at = 0;
  std::string label;
  std::string kind;     // what marks of this kind are, in the legend
  bool hollow = false;  // drawn as an outline (a mark on a lane)
};

struct Lane {
  std::string name;
  std::vector<LaneSpan> spans;
  std::vector<LaneMark> marks;
};

// A stretch of the time axis, from `from` to `to`.
struct LaneWindow {
  double from = 0;
  double to = 0;
};

struct LaneChart {
  std::string title;  // the SVG's accessible name
  std::string unit;   // of the time axis, e.g. "ms"
  std::vector<Lane> lanes;
  std::vector<LaneMark> lines;  // across every lane
  // The stretch worth a closer look, when it is a small part of the whole.
  std::optional<LaneWindow> focus;
};

// The <svg> element, with class "chart timeline" and the given id. With
// `window`, only what lies in it (spans cut at its ends) on an axis over it.
std::string lane_chart_svg(const LaneChart& chart, const std::string& id,
                           std::optional<LaneWindow> window = std::nullopt);

// The same times as a <table class="figures" data-chart="<id>">, one row
// for each span, mark and line, lane by lane, the lines last: lane, what,
// from (or at), to (empty for a moment).
std::string lane_table_html(const LaneChart& chart, const std::string& id);

}  // namespace shr::tools
