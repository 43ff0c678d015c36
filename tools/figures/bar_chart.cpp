#include "figures/bar_chart.hpp"

#include <algorithm>
#include <cmath>

#include "figures/html_text.hpp"
#include "figures/svg_number.hpp"

namespace shr::tools {
namespace {

constexpr double kBarChartWidth = 720;
constexpr double kBarChartHeight = 300;
constexpr double kBarLeft = 64;
constexpr double kBarRight = 16;
constexpr double kBarTop = 36;
constexpr double kBarBottom = 64;
constexpr double kBarPlotWidth = kBarChartWidth - kBarLeft - kBarRight;
constexpr double kBarPlotHeight = kBarChartHeight - kBarTop - kBarBottom;

double bar_value_at(const BarChart& chart, std::size_t category, std::size_t series) {
  if (category >= chart.values.size() || series >= chart.values[category].size()) return 0;
  return std::max(0.0, chart.values[category][series]);
}

// The top of the value axis: the largest bar, never less than 1.
double bar_axis_top(const BarChart& chart) {
  double top = 1;
  for (std::size_t c = 0; c < chart.categories.size(); ++c) {
    double sum = 0;
    for (std::size_t s = 0; s < chart.series.size(); ++s) {
      sum = chart.stacked ? sum + bar_value_at(chart, c, s) : std::max(sum, bar_value_at(chart, c, s));
    }
    top = std::max(top, sum);
  }
  return top;
}

std::string bar_axes(const BarChart& chart, double top) {
  std::string svg = "<g class=\"axes\">";
  for (const double share : {0.0, 0.5, 1.0}) {
    const double y = kBarTop + kBarPlotHeight * (1 - share);
    svg += "<line x1=\"" + svg_coordinate(kBarLeft) + "\" x2=\"" + svg_coordinate(kBarLeft + kBarPlotWidth) +
           "\" y1=\"" + svg_coordinate(y) + "\" y2=\"" + svg_coordinate(y) + "\" class=\"grid\"/>";
    svg += svg_text(kBarLeft - 6, y + 4, "end", svg_number(top * share));
  }
  svg += svg_text(kBarLeft + kBarPlotWidth / 2, kBarChartHeight - 8, "middle", chart.x_title);
  svg += svg_text(14, kBarTop + kBarPlotHeight / 2, "middle", chart.y_title,
                     " transform=\"rotate(-90 14 " + svg_coordinate(kBarTop + kBarPlotHeight / 2) + ")\"");
  return svg + "</g>";
}

std::string bar_legend(const BarChart& chart) {
  std::string svg = "<g class=\"legend\">";
  double x = kBarLeft;
  for (const BarSeries& series : chart.series) {
    svg += "<rect x=\"" + svg_coordinate(x) + "\" y=\"10\" width=\"12\" height=\"12\" fill=\"" +
           html_escaped(series.colour) + "\"/>";
    svg += svg_text(x + 16, 20, "start", series.name);
    x += 28 + 7.5 * static_cast<double>(series.name.size());
  }
  return svg + "</g>";
}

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

std::string bars_svg(const BarChart& chart, double top) {
  std::string svg = "<g class=\"bars\">";
  const double slot = kBarPlotWidth / static_cast<double>(std::max<std::size_t>(chart.categories.size(), 1));
  const double group = slot * 0.8;
  const double each =
      chart.stacked ? group : group / static_cast<double>(std::max<std::size_t>(chart.series.size(), 1));
  for (std::size_t c = 0; c < chart.categories.size(); ++c) {
    const double left = kBarLeft + slot * static_cast<double>(c) + (slot - group) / 2;
    double base = kBarTop + kBarPlotHeight;
    for (std::size_t s = 0; s < chart.series.size(); ++s) {
      const double height = kBarPlotHeight * bar_value_at(chart, c, s) / top;
      const double x = chart.stacked ? left : left + each * static_cast<double>(s);
      const double y = chart.stacked ? base - height : kBarTop + kBarPlotHeight - height;
      svg += bar_svg(chart, c, s, x, y, each, height);
      if (chart.stacked) base -= height;
    }
    svg += svg_text(kBarLeft + slot * (static_cast<double>(c) + 0.5), kBarTop + kBarPlotHeight + 18, "middle",
                       chart.categories[c], " class=\"category\"");
  }
  return svg + "</g>";
}

std::string marker_svg(const BarChart& chart) {
  if (!chart.marker) return {};
  const double slot = kBarPlotWidth / static_cast<double>(std::max<std::size_t>(chart.categories.size(), 1));
  const double x = kBarLeft + slot * std::clamp(chart.marker->at, 0.0, static_cast<double>(chart.categories.size()));
  return "<g class=\"marker\"><line x1=\"" + svg_coordinate(x) + "\" x2=\"" + svg_coordinate(x) + "\" y1=\"" +
         svg_coordinate(kBarTop - 4) + "\" y2=\"" + svg_coordinate(kBarTop + kBarPlotHeight) + "\"/>" +
         svg_text(x + 4, kBarTop + 8, "start", chart.marker->label) + "</g>";
}

}  // namespace

std::string bar_chart_svg(const BarChart& chart, const std::string& id) {
  const double top = bar_axis_top(chart);
  return "<svg class=\"chart\" id=\"" + html_escaped(id) + "\" role=\"img\" aria-label=\"" + html_escaped(chart.title) +
         "\" viewBox=\"0 0 " + svg_coordinate(kBarChartWidth) + " " + svg_coordinate(kBarChartHeight) + "\" width=\"" +
         svg_coordinate(kBarChartWidth) + "\" height=\"" + svg_coordinate(kBarChartHeight) + "\"><title>" +
         html_escaped(chart.title) + "</title>" + bar_axes(chart, top) + bars_svg(chart, top) + marker_svg(chart) +
         bar_legend(chart) + "</svg>";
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
    for (std::size_t s = 0; s < chart.series.size(); ++s) {
      html += "<td data-series=\"" + html_escaped(chart.series[s].name) + "\">" +
              svg_number(bar_value_at(chart, c, s)) + "</td>";
    }
    html += "</tr>";
  }
  return html + "</tbody></table>";
}

}  // namespace shr::tools
