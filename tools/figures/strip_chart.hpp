// A strip chart as inline SVG: every sample as a dot on one value axis, a
// row for each series, so that where one row's dots end and another's begin
// shows to the sample, as no bucketed chart can; and optionally a dashed
// vertical line at a value, where something changes.
//
// Every dot carries its numbers (data-series, data-value) and a <title>
// that names them; every text is html_escaped (html_text.hpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shr::tools {

struct StripRow {
  std::string name;
  std::string colour;  // a CSS colour
  std::vector<double> values;
};

struct StripLine {
  double at = 0;
  std::string label;
};

// The part of the value axis drawn: a sample outside it is drawn hollow at
// the edge it lies beyond (class "dot beyond"), its title and data-value
// still its own.
struct StripWindow {
  double low = 0;
  double high = 0;
};

struct StripChart {
  std::string title;  // the SVG's accessible name
  std::string x_title;
  std::vector<StripRow> rows;
  std::optional<StripLine> line;
  // nullopt: from the lowest sample (or line) to the highest.
  std::optional<StripWindow> window;
};

// The <svg> element, with class "chart strip" and the given id.
std::string strip_chart_svg(const StripChart& chart, const std::string& id);

}  // namespace shr::tools
