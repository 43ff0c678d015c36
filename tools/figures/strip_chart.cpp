/*
 * Draws a StripChart as SVG, one row of dots for each series on a shared value axis. strip_axis_of
 * settles the axis first, from the window if there is a usable one and otherwise from the samples
 * and the line. The rows are then built from the top down, and the position reached after the last
 * one becomes the bottom edge for the line, the axis and the total height.
 */
#include "strip_chart.hpp"

#include <algorithm>
#include <limits>

#include "html_text.hpp"
#include "svg_number.hpp"

namespace shr::tools {
namespace {

constexpr double kStripWidth = 720;
constexpr double kStripLeft = 90;
constexpr double kStripRight = 20;
constexpr double kStripTop = 24;
constexpr double kStripRowHeight = 28;
constexpr double kStripAxisHeight = 40;
constexpr double kStripPlotWidth = kStripWidth - kStripLeft - kStripRight;
// Dots of one row spread over this many heights, so that runs at nearly
// the same value do not hide each other.
constexpr int kStripLevels = 5;

// Maps a value linearly onto the 720 - 90 - 20 = 610 units of the plot. low and high must differ,
// or x() divides by zero.
struct StripAxis {
  double low = 0;
  double high = 1;
  double x(double value) const { return kStripLeft + kStripPlotWidth * (value - low) / (high - low); }
};

StripAxis strip_axis_of(const StripChart& chart) {
  if (chart.window && chart.window->low < chart.window->high) {
    // The 3 % on each side leaves room for the dots held at the window's edges: a window from 0 to
    // 100 gives an axis from -3 to 103.
    const double margin = (chart.window->high - chart.window->low) * 0.03;
    return {.low = chart.window->low - margin, .high = chart.window->high + margin};
  }
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const StripRow& row : chart.rows) {
    for (const double value : row.values) {
      low = std::min(low, value);
      high = std::max(high, value);
    }
  }
  if (chart.line) {
    low = std::min(low, chart.line->at);
    high = std::max(high, chart.line->at);
  }
  // Neither a sample nor a line was seen, so the default axis from 0 to 1 serves.
  if (low > high) return {};
  // At least 0.5, so that samples that are all equal still get an axis with a width.
  const double margin = std::max((high - low) * 0.05, 0.5);
  return {.low = low - margin, .high = high + margin};
}

std::string row_svg(const StripChart& chart, const StripAxis& axis, const StripRow& row, double top) {
  std::string svg = "<g class=\"row\"><line class=\"grid\" x1=\"" + svg_coordinate(kStripLeft) + "\" x2=\"" +
                    svg_coordinate(kStripLeft + kStripPlotWidth) + "\" y1=\"" +
                    svg_coordinate(top + kStripRowHeight / 2) + "\" y2=\"" +
                    svg_coordinate(top + kStripRowHeight / 2) + "\"/>" +
                    svg_text(kStripLeft - 8, top + kStripRowHeight / 2 + 4, "end", row.name);
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    // The level runs through -2, -1, 0, 1, 2 by the sample's place in the row, not by its value,
    // and each level is 4 units high. The outermost dots thus sit 8 units off the row's middle
    // and, with a radius of 3.5, stay within its half height of 14. The remainder is cast to int
    // before the subtraction because unsigned arithmetic would wrap below zero.
    const double level = static_cast<double>(static_cast<int>(i % kStripLevels) - kStripLevels / 2);
    const double value = row.values[i];
    // Compared with the window itself, not with the slightly wider axis. With a window from 0 to
    // 100, a sample of 250 is drawn hollow at 100, while its data-value still says 250.
    const bool beyond = chart.window && (value < chart.window->low || value > chart.window->high);
    const double drawn_at = chart.window ? std::clamp(value, chart.window->low, chart.window->high) : value;
    const std::string paint = beyond ? "fill=\"none\" stroke=\"" + html_escaped(row.colour) + "\""
                                     : "fill=\"" + html_escaped(row.colour) + "\"";
    svg += std::string("<circle class=\"") + (beyond ? "dot beyond" : "dot") + "\" cx=\"" +
           svg_coordinate(axis.x(drawn_at)) + "\" cy=\"" + svg_coordinate(top + kStripRowHeight / 2 + level * 4) +
           "\" r=\"3.5\" " + paint + " data-series=\"" + html_escaped(row.name) + "\" data-value=\"" +
           svg_number(value) + "\"><title>" + html_escaped(row.name + " at " + svg_number(value)) +
           "</title></circle>";
  }
  return svg + "</g>";
}

std::string strip_axis_svg(const StripChart& chart, const StripAxis& axis, double bottom) {
  std::string svg = "<g class=\"axes\"><line x1=\"" + svg_coordinate(kStripLeft) + "\" x2=\"" +
                    svg_coordinate(kStripLeft + kStripPlotWidth) + "\" y1=\"" + svg_coordinate(bottom) +
                    "\" y2=\"" + svg_coordinate(bottom) + "\"/>";
  // The ticks divide the widened axis, so the outer two lie beyond the window or the extreme
  // samples.
  for (int tick = 0; tick <= 4; ++tick) {
    const double at = axis.low + (axis.high - axis.low) * tick / 4;
    svg += svg_text(axis.x(at), bottom + 16, "middle", svg_coordinate(at));
  }
  return svg + svg_text(kStripLeft + kStripPlotWidth / 2, bottom + 34, "middle", chart.x_title) + "</g>";
}

std::string strip_line_svg(const StripChart& chart, const StripAxis& axis, double bottom) {
  if (!chart.line) return {};
  // A window may leave the line outside the axis; it is then drawn at the axis's end instead of
  // off the plot. Without a window the axis already includes it.
  const double x = axis.x(std::clamp(chart.line->at, axis.low, axis.high));
  return "<g class=\"marker\"><line x1=\"" + svg_coordinate(x) + "\" x2=\"" + svg_coordinate(x) + "\" y1=\"" +
         svg_coordinate(kStripTop - 8) + "\" y2=\"" + svg_coordinate(bottom) + "\"/>" +
         svg_text(x, kStripTop - 10, "middle", chart.line->label) + "</g>";
}

}  // namespace

std::string strip_chart_svg(const StripChart& chart, const std::string& id) {
  const StripAxis axis = strip_axis_of(chart);
  std::string rows;
  double top = kStripTop;
  for (const StripRow& row : chart.rows) {
    // The rows are gathered before the <svg> tag is written, because its height depends on where
    // they end: two rows end at 80, which gives a height of 128.
    rows += row_svg(chart, axis, row, top);
    top += kStripRowHeight;
  }
  const double height = top + kStripAxisHeight + 8;
  // The line follows the rows so that it is painted over their dots.
  return "<svg class=\"chart strip\" id=\"" + html_escaped(id) + "\" role=\"img\" aria-label=\"" +
         html_escaped(chart.title) + "\" viewBox=\"0 0 " + svg_coordinate(kStripWidth) + " " +
         svg_coordinate(height) + "\" width=\"" + svg_coordinate(kStripWidth) + "\" height=\"" +
         svg_coordinate(height) + "\"><title>" + html_escaped(chart.title) + "</title>" + rows +
         strip_line_svg(chart, axis, top) + strip_axis_svg(chart, axis, top) + "</svg>";
}

}  // namespace shr::tools
