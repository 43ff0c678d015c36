#include "figures/bar_chart.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "figures/axis_ticks.hpp"
#include "figures/chart_legend.hpp"
#include "figures/html_text.hpp"
#include "figures/svg_number.hpp"

namespace shr::tools {
namespace {

constexpr double kBarChartWidth = 720;
constexpr double kBarPlotHeight = 210;
constexpr double kBarLeft = 64;
constexpr double kBarRight = 16;
constexpr double kBarLegendTop = 8;
constexpr double kBarBottom = 64;
constexpr double kBarPlotWidth = kBarChartWidth - kBarLeft - kBarRight;
constexpr int kMostLinearTicks = 5;
constexpr int kMostLogTicks = 12;
// What a character of a 12 px label takes, about: to tell when the
// categories' labels would run into each other.
constexpr double kBarCharacter = 6.8;
constexpr const char* kMarkerColour = "#000";

// Rows of values may be missing or shorter than the series list; the gaps read as 0. A negative
// value or a NaN also becomes 0, since a rect cannot have a negative height.
double bar_value_at(const BarChart& chart, std::size_t category, std::size_t series) {
  if (category >= chart.values.size() || series >= chart.values[category].size()) return 0;
  return std::max(0.0, chart.values[category][series]);
}

bool all_whole(const BarChart& chart) {
  for (const auto& row : chart.values) {
    for (const double value : row) {
      if (value != std::floor(value)) return false;
    }
  }
  return true;
}

// The value axis: where its ends lie and its ticks, and the height of a value.
struct ValueAxis {
  BarScale scale = BarScale::linear;
  double low = 0;
  double high = 1;
  std::vector<double> ticks;
  double share(double value) const {
    if (scale == BarScale::linear) return std::clamp(value / high, 0.0, 1.0);
    if (value <= 0) return 0;
    return std::clamp(std::log10(value / low) / std::log10(high / low), 0.0, 1.0);
  }
};

double bar_largest(const BarChart& chart) {
  double top = 0;
  for (std::size_t c = 0; c < chart.categories.size(); ++c) {
    double sum = 0;
    for (std::size_t s = 0; s < chart.series.size(); ++s) {
      sum = chart.stacked ? sum + bar_value_at(chart, c, s) : std::max(sum, bar_value_at(chart, c, s));
    }
    top = std::max(top, sum);
  }
  return top;
}

double bar_smallest_positive(const BarChart& chart) {
  double low = std::numeric_limits<double>::infinity();
  for (std::size_t c = 0; c < chart.categories.size(); ++c) {
    for (std::size_t s = 0; s < chart.series.size(); ++s) {
      if (bar_value_at(chart, c, s) > 0) low = std::min(low, bar_value_at(chart, c, s));
    }
  }
  return low;
}

// Linear: from 0 to the first round tick at or above the largest bar (1 at
// least); counts get whole ticks. Logarithmic: a decade at least.
ValueAxis value_axis_of(const BarChart& chart) {
  const double largest = bar_largest(chart);
  if (chart.scale == BarScale::logarithmic && largest > 0) {
    // Below the smallest bar, so that it shows: 1 ms on an axis from 1 ms
    // would draw no bar at all.
    const double smallest = bar_smallest_positive(chart);
    const double below = power_of_ten_below(smallest);
    const double low = below < smallest ? below : below / 10;
    const double high = std::max(power_of_ten_above(largest), low * 10);
    return {.scale = BarScale::logarithmic, .low = low, .high = high, .ticks = log_ticks(low, high, kMostLogTicks)};
  }
  const double least = all_whole(chart) ? 1 : 0;
  const double span = largest > 0 ? largest : 1;
  const double step = round_step(span, kMostLinearTicks, least);
  const double high = round_up_to(span, step);
  return {.scale = BarScale::linear, .low = 0, .high = high, .ticks = round_ticks(0, high, kMostLinearTicks, least)};
}

std::string bar_axes(const BarChart& chart, const ValueAxis& axis, double top) {
  std::string svg = "<g class=\"axes\">";
  const double bottom = top + kBarPlotHeight;
  for (const double tick : axis.ticks) {
    const double y = bottom - kBarPlotHeight * axis.share(tick);
    svg += "<line x1=\"" + svg_coordinate(kBarLeft) + "\" x2=\"" + svg_coordinate(kBarLeft + kBarPlotWidth) +
           "\" y1=\"" + svg_coordinate(y) + "\" y2=\"" + svg_coordinate(y) + "\" class=\"grid\"/>";
    svg += svg_text(kBarLeft - 6, y + 4, "end", svg_number(tick), " class=\"tick\"");
  }
  svg += "<line x1=\"" + svg_coordinate(kBarLeft) + "\" x2=\"" + svg_coordinate(kBarLeft) + "\" y1=\"" +
         svg_coordinate(top) + "\" y2=\"" + svg_coordinate(bottom) + "\"/>";
  svg += "<line x1=\"" + svg_coordinate(kBarLeft) + "\" x2=\"" + svg_coordinate(kBarLeft + kBarPlotWidth) +
         "\" y1=\"" + svg_coordinate(bottom) + "\" y2=\"" + svg_coordinate(bottom) + "\"/>";
  svg += svg_text(kBarLeft + kBarPlotWidth / 2, bottom + kBarBottom - 8, "middle", chart.x_title);
  const std::string y_title =
      chart.scale == BarScale::logarithmic ? chart.y_title + " (logarithmic scale)" : chart.y_title;
  svg += svg_text(14, top + kBarPlotHeight / 2, "middle", y_title,
                  " transform=\"rotate(-90 14 " + svg_coordinate(top + kBarPlotHeight / 2) + ")\"");
  return svg + "</g>";
}

std::vector<LegendEntry> bar_legend_entries(const BarChart& chart) {
  std::vector<LegendEntry> entries;
  for (const BarSeries& series : chart.series) {
    entries.push_back({.shape = LegendShape::swatch, .colour = series.colour, .text = series.name});
  }
  if (chart.marker) {
    entries.push_back({.shape = LegendShape::dashed_line, .colour = kMarkerColour, .text = chart.marker->label});
  }
  return entries;
}

// c and s must be valid indexes into categories and series; only the value itself may be missing.
std::string bar_svg(const BarChart& chart, std::size_t c, std::size_t s, double x, double y, double width,
                    double height) {
  const std::string& category = chart.categories[c];
  const BarSeries& series = chart.series[s];
  const double value = bar_value_at(chart, c, s);
  return "<rect class=\"bar\" x=\"" + svg_coordinate(x) + "\" y=\"" + svg_coordinate(y) + "\" width=\"" +
         svg_coordinate(width) + "\" height=\"" + svg_coordinate(height) + "\" fill=\"" + html_escaped(series.colour) +
         "\" data-category=\"" + html_escaped(category) + "\" data-series=\"" + html_escaped(series.name) +
         "\" data-value=\"" + svg_number(value) + "\"><title>" +
         html_escaped(category + ": " + series.name + " " + svg_number(value)) + "</title></rect>";
}

double slot_width(const BarChart& chart) {
  return kBarPlotWidth / static_cast<double>(std::max<std::size_t>(chart.categories.size(), 1));
}

// A category's label under its bars, turned aslant when the labels would
// run into each other side by side.
std::string category_label(const BarChart& chart, std::size_t c, double bottom) {
  std::size_t longest = 0;
  for (const std::string& category : chart.categories) longest = std::max(longest, category.size());
  const double x = kBarLeft + slot_width(chart) * (static_cast<double>(c) + 0.5);
  if (kBarCharacter * static_cast<double>(longest) < slot_width(chart) - 4) {
    return svg_text(x, bottom + 18, "middle", chart.categories[c], " class=\"category\"");
  }
  return svg_text(x + 4, bottom + 14, "end", chart.categories[c],
                  " class=\"category\" transform=\"rotate(-30 " + svg_coordinate(x + 4) + " " +
                      svg_coordinate(bottom + 14) + ")\"");
}

std::string bars_svg(const BarChart& chart, const ValueAxis& axis, double top) {
  std::string svg = "<g class=\"bars\">";
  const double slot = slot_width(chart);
  const double group = slot * 0.8;
  const double each =
      chart.stacked ? group : group / static_cast<double>(std::max<std::size_t>(chart.series.size(), 1));
  const double bottom = top + kBarPlotHeight;
  for (std::size_t c = 0; c < chart.categories.size(); ++c) {
    const double left = kBarLeft + slot * static_cast<double>(c) + (slot - group) / 2;
    double sum = 0;
    for (std::size_t s = 0; s < chart.series.size(); ++s) {
      const double value = bar_value_at(chart, c, s);
      // Stacked: each piece spans from the sum below it to the sum with it,
      // so that a logarithmic scale stacks true totals.
      const double from = chart.stacked ? axis.share(sum) : 0;
      const double to = chart.stacked ? axis.share(sum + value) : axis.share(value);
      if (chart.stacked) sum += value;
      const double height = kBarPlotHeight * (to - from);
      const double x = chart.stacked ? left : left + each * static_cast<double>(s);
      svg += bar_svg(chart, c, s, x, bottom - kBarPlotHeight * to, each, height);
    }
    svg += category_label(chart, c, bottom);
  }
  return svg + "</g>";
}

std::string marker_svg(const BarChart& chart, double top) {
  if (!chart.marker) return {};
  const double x =
      kBarLeft + slot_width(chart) * std::clamp(chart.marker->at, 0.0, static_cast<double>(chart.categories.size()));
  return "<g class=\"marker\"><line x1=\"" + svg_coordinate(x) + "\" x2=\"" + svg_coordinate(x) + "\" y1=\"" +
         svg_coordinate(top - 4) + "\" y2=\"" + svg_coordinate(top + kBarPlotHeight) + "\"/></g>";
}

}  // namespace

std::string bar_chart_svg(const BarChart& chart, const std::string& id) {
  const ValueAxis axis = value_axis_of(chart);
  const LegendSvg legend = legend_svg(bar_legend_entries(chart), kBarLeft, kBarLegendTop, kBarPlotWidth);
  const double top = kBarLegendTop + legend.height + 14;
  const double height = top + kBarPlotHeight + kBarBottom;
  return "<svg class=\"chart\" id=\"" + html_escaped(id) + "\" role=\"img\" aria-label=\"" + html_escaped(chart.title) +
         "\" viewBox=\"0 0 " + svg_coordinate(kBarChartWidth) + " " + svg_coordinate(height) + "\" width=\"" +
         svg_coordinate(kBarChartWidth) + "\" height=\"" + svg_coordinate(height) + "\"><title>" +
         html_escaped(chart.title) + "</title>" + bar_axes(chart, axis, top) + bars_svg(chart, axis, top) +
         marker_svg(chart, top) + legend.svg + "</svg>";
}

std::string bar_table_html(const BarChart& chart, const std::string& id) {
  std::string html = "<table class=\"figures\" data-chart=\"" + html_escaped(id) + "\"><caption>" +
                     html_escaped(chart.title) + "</caption><thead><tr><th scope=\"col\">" +
                     html_escaped(chart.x_title) + "</th>";
  for (const BarSeries& series : chart.series) html += "<th scope=\"col\">" + html_escaped(series.name) + "</th>";
  html += "</tr></thead><tbody>";
  for (std::size_t c = 0; c < chart.categories.size(); ++c) {
    html += "<tr data-category=\"" + html_escaped(chart.categories[c]) + "\"><th scope=\"row\">" +
            html_escaped(chart.categories[c]) + "</th>";
    // Counts over the series, not the row's own length, so each row has as many cells as the
    // header has series.
    for (std::size_t s = 0; s < chart.series.size(); ++s) {
      html += "<td data-series=\"" + html_escaped(chart.series[s].name) + "\">" +
              svg_number(bar_value_at(chart, c, s)) + "</td>";
    }
    html += "</tr>";
  }
  return html + "</tbody></table>";
}

}  // namespace shr::tools
