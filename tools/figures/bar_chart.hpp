// A bar chart as inline SVG, for a page that loads nothing from elsewhere
// (the soak's HTML report): one group of bars for each category along the
// bottom, one bar (or one piece of a stacked bar) for each series, a value
// axis with its ticks on round numbers (axis_ticks.hpp) from 0 to the
// largest value, or on a logarithmic scale for values that lie orders of
// magnitude apart, a legend with an entry for each series and for the
// marker (chart_legend.hpp), and optionally a dashed vertical line between
// categories, where something changes.
//
// Every bar carries its numbers (data-category, data-series, data-value) and
// a <title> that names them, so that a reader without the picture, and a
// test, can read them back; every text is html_escaped (html_text.hpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace shr::tools {

struct BarSeries {
  std::string name;
  std::string colour;  // a CSS colour, e.g. "#1f77b4"
};

// A dashed line at `at`, in categories from the left edge of the first
// (0) to the right edge of the last (categories.size()), with its label.
struct BarMarker {
  double at = 0;
  std::string label;
};

// How values map to heights. Logarithmic: from the power of ten below the
// smallest positive value to the one above the largest, so that a 2 ms
// phase shows beside a 500 ms one; a value of 0 draws no bar.
enum class BarScale { linear, logarithmic };

struct BarChart {
  std::string title;  // the SVG's accessible name
  std::string x_title;
  std::string y_title;
  std::vector<std::string> categories;
  std::vector<BarSeries> series;
  // values[category][series]; a missing value is 0. None may be negative.
  std::vector<std::vector<double>> values;
  // Stacked: a category's series on top of each other; else side by side.
  bool stacked = true;
  std::optional<BarMarker> marker;
  BarScale scale = BarScale::linear;
};

// The <svg> element, with class "chart" and the given id.
std::string bar_chart_svg(const BarChart& chart, const std::string& id);

// The same numbers as a <table class="figures" data-chart="<id>">: a row
// for each category (<tr data-category="...">), a column for each series
// (<td data-series="...">), each cell the value as data-value gives it.
std::string bar_table_html(const BarChart& chart, const std::string& id);

}  // namespace shr::tools
