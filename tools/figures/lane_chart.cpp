#include "figures/lane_chart.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "figures/axis_ticks.hpp"
#include "figures/chart_legend.hpp"
#include "figures/html_text.hpp"
#include "figures/svg_number.hpp"

namespace shr::tools {
namespace {

constexpr double kLaneChartWidth = 720;
constexpr double kLaneLeft = 110;
constexpr double kLaneRight = 20;
constexpr double kLaneTop = 24;
constexpr double kLaneHeight = 30;
constexpr double kAxisHeight = 36;
constexpr double kLanePlotWidth = kLaneChartWidth - kLaneLeft - kLaneRight;
constexpr int kMostTimeTicks = 6;
constexpr const char* kLaneMarkColour = "#444";
constexpr const char* kLaneLineColour = "#000";

// Maps a time linearly to an x in the drawing: low lands on kLaneLeft and high on the right end of
// the plot. On an axis from 0 to 100, the time 50 gives 110 + 590 * 0.5 = 405. high must differ
// from low, or x() divides by zero; the defaults and lane_axis_of's margin see to that.
struct LaneTimeAxis {
  double low = 0;
  double high = 1;
  double x(double at) const { return kLaneLeft + kLanePlotWidth * (at - low) / (high - low); }
};

// From the earliest to the latest time, a little beyond both.
LaneTimeAxis lane_axis_of(const LaneChart& chart) {
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  const auto take = [&](double at) {
    low = std::min(low, at);
    high = std::max(high, at);
  };
  for (const Lane& lane : chart.lanes) {
    for (const LaneSpan& span : lane.spans) {
      take(span.from);
      take(span.to);
    }
    for (const LaneMark& mark : lane.marks) take(mark.at);
  }
  for (const LaneMark& line : chart.lines) take(line.at);
  // With no span, mark or line the two infinities are still crossed, and the default axis from 0
  // to 1 is used.
  if (low > high) return {};
  // The floor of 0.5 keeps the axis from having no width when all times are equal: a single moment
  // at 10 gives 9.5 to 10.5, while times from 0 to 100 give -5 to 105.
  const double margin = std::max((high - low) * 0.05, 0.5);
  return {.low = low - margin, .high = high + margin};
}

std::string span_svg(const LaneTimeAxis& axis, const Lane& lane, const LaneSpan& span, double y) {
  const double x = axis.x(span.from);
  // A span too short to see, or of no length, is still drawn 1.5 units wide; its data attributes
  // and title keep the real times.
  const double width = std::max(axis.x(span.to) - x, 1.5);
  return "<rect class=\"span\" x=\"" + svg_coordinate(x) + "\" y=\"" + svg_coordinate(y + 6) + "\" width=\"" +
         svg_coordinate(width) + "\" height=\"" + svg_coordinate(kLaneHeight - 12) + "\" fill=\"" +
         html_escaped(span.colour) + "\" data-lane=\"" + html_escaped(lane.name) + "\" data-from=\"" +
         svg_number(span.from) + "\" data-to=\"" + svg_number(span.to) + "\"><title>" +
         html_escaped(lane.name + ": " + span.label + " from " + svg_number(span.from) + " to " +
                      svg_number(span.to)) +
         "</title></rect>";
}

std::string mark_svg(const LaneTimeAxis& axis, const Lane& lane, const LaneMark& mark, double y) {
  const double x = axis.x(mark.at);
  return std::string("<path class=\"mark") + (mark.hollow ? " hollow" : "") + "\" d=\"M" + svg_coordinate(x) + " " +
         svg_coordinate(y + 4) + " l5 " + svg_coordinate(kLaneHeight / 2 - 4) + " l-5 " +
         svg_coordinate(kLaneHeight / 2 - 4) + " l-5 -" + svg_coordinate(kLaneHeight / 2 - 4) +
         " z\" fill=\"" + (mark.hollow ? "#fff" : kLaneMarkColour) + "\" stroke=\"" + kLaneMarkColour +
         "\" stroke-width=\"1.5\" data-lane=\"" + html_escaped(lane.name) + "\" data-at=\"" +
         svg_number(mark.at) + "\"><title>" +
         html_escaped(lane.name + ": " + mark.label + " at " + svg_number(mark.at)) + "</title></path>";
}

std::string lanes_svg(const LaneChart& chart, const LaneTimeAxis& axis) {
  std::string svg;
  double y = kLaneTop;
  for (const Lane& lane : chart.lanes) {
    svg += "<g class=\"lane\"><line class=\"grid\" x1=\"" + svg_coordinate(kLaneLeft) + "\" x2=\"" +
           svg_coordinate(kLaneLeft + kLanePlotWidth) + "\" y1=\"" + svg_coordinate(y + kLaneHeight / 2) +
           "\" y2=\"" + svg_coordinate(y + kLaneHeight / 2) + "\"/>" +
           svg_text(kLaneLeft - 8, y + kLaneHeight / 2 + 4, "end", lane.name);
    for (const LaneSpan& span : lane.spans) svg += span_svg(axis, lane, span, y);
    // SVG paints in document order, so marks come after the spans to lie on top of them.
    for (const LaneMark& mark : lane.marks) svg += mark_svg(axis, lane, mark, y);
    svg += "</g>";
    y += kLaneHeight;
  }
  return svg;
}

std::string lines_svg(const LaneChart& chart, const LaneTimeAxis& axis, double bottom) {
  std::string svg;
  for (const LaneMark& line : chart.lines) {
    // lane_axis_of takes the lines into account too, so x falls inside the plot even when a line
    // is earlier or later than every span.
    const double x = axis.x(line.at);
    svg += "<g class=\"marker\" data-at=\"" + svg_number(line.at) + "\"><line x1=\"" + svg_coordinate(x) +
           "\" x2=\"" + svg_coordinate(x) + "\" y1=\"" + svg_coordinate(kLaneTop - 10) + "\" y2=\"" +
           svg_coordinate(bottom) + "\"/>" + svg_text(x, kLaneTop - 12, "middle", line.label) + "<title>" +
           html_escaped(line.label + " at " + svg_number(line.at)) + "</title></g>";
  }
  return svg;
}

std::string axis_svg(const LaneChart& chart, const LaneTimeAxis& axis, double bottom) {
  std::string svg = "<g class=\"axes\"><line x1=\"" + svg_coordinate(kLaneLeft) + "\" x2=\"" +
                    svg_coordinate(kLaneLeft + kLanePlotWidth) + "\" y1=\"" + svg_coordinate(bottom) + "\" y2=\"" +
                    svg_coordinate(bottom) + "\"/>";
  for (const double at : round_ticks(axis.low, axis.high, kMostTimeTicks)) {
    svg += "<line x1=\"" + svg_coordinate(axis.x(at)) + "\" x2=\"" + svg_coordinate(axis.x(at)) + "\" y1=\"" +
           svg_coordinate(bottom) + "\" y2=\"" + svg_coordinate(bottom + 4) + "\"/>" +
           svg_text(axis.x(at), bottom + 16, "middle", svg_number(at), " class=\"tick\"");
  }
  return svg + svg_text(kLaneLeft + kLanePlotWidth / 2, bottom + 32, "middle", chart.unit) + "</g>";
}

void add_legend_entry(std::vector<LegendEntry>& entries, LegendEntry entry) {
  const bool known = std::any_of(entries.begin(), entries.end(), [&](const LegendEntry& e) {
    return e.shape == entry.shape && e.colour == entry.colour && e.text == entry.text;
  });
  if (!known) entries.push_back(std::move(entry));
}

// One entry for each kind of span, mark and line drawn, in that order.
std::vector<LegendEntry> lane_legend_entries(const LaneChart& chart) {
  std::vector<LegendEntry> entries;
  for (const Lane& lane : chart.lanes) {
    for (const LaneSpan& span : lane.spans) {
      add_legend_entry(entries, {.shape = LegendShape::swatch, .colour = span.colour, .text = span.kind});
    }
  }
  for (const bool hollow : {false, true}) {
    for (const Lane& lane : chart.lanes) {
      for (const LaneMark& mark : lane.marks) {
        if (mark.hollow != hollow) continue;
        add_legend_entry(entries, {.shape = hollow ? LegendShape::hollow_diamond : LegendShape::filled_diamond,
                                   .colour = kLaneMarkColour,
                                   .text = mark.kind});
      }
    }
  }
  for (const LaneMark& line : chart.lines) {
    add_legend_entry(entries, {.shape = LegendShape::dashed_line, .colour = kLaneLineColour, .text = line.kind});
  }
  return entries;
}

// What of `chart` lies in `window`: spans that reach into it, cut at its
// ends, and the marks and lines inside it.
LaneChart within(const LaneChart& chart, const LaneWindow& window) {
  LaneChart part{.title = chart.title, .unit = chart.unit, .lanes = {}, .lines = {}, .focus = std::nullopt};
  const auto inside = [&](const LaneMark& mark) { return mark.at >= window.from && mark.at <= window.to; };
  for (const Lane& lane : chart.lanes) {
    Lane kept{.name = lane.name, .spans = {}, .marks = {}};
    for (LaneSpan span : lane.spans) {
      if (span.to < window.from || span.from > window.to) continue;
      span.from = std::max(span.from, window.from);
      span.to = std::min(span.to, window.to);
      kept.spans.push_back(std::move(span));
    }
    std::copy_if(lane.marks.begin(), lane.marks.end(), std::back_inserter(kept.marks), inside);
    part.lanes.push_back(std::move(kept));
  }
  std::copy_if(chart.lines.begin(), chart.lines.end(), std::back_inserter(part.lines), inside);
  return part;
}

std::string whole_lane_chart_svg(const LaneChart& chart, const std::string& id) {
  const LaneTimeAxis axis = lane_axis_of(chart);
  const double bottom = kLaneTop + kLaneHeight * static_cast<double>(chart.lanes.size());
  const LegendSvg legend = legend_svg(lane_legend_entries(chart), kLaneLeft, bottom + kAxisHeight + 6, kLanePlotWidth);
  const double height = bottom + kAxisHeight + 6 + legend.height + 8;
  return "<svg class=\"chart timeline\" id=\"" + html_escaped(id) + "\" role=\"img\" aria-label=\"" +
         html_escaped(chart.title) + "\" viewBox=\"0 0 " + svg_coordinate(kLaneChartWidth) + " " +
         svg_coordinate(height) + "\" width=\"" + svg_coordinate(kLaneChartWidth) + "\" height=\"" +
         svg_coordinate(height) + "\"><title>" + html_escaped(chart.title) + "</title>" + lanes_svg(chart, axis) +
         lines_svg(chart, axis, bottom) + axis_svg(chart, axis, bottom) + legend.svg + "</svg>";
}

}  // namespace

std::string lane_chart_svg(const LaneChart& chart, const std::string& id, std::optional<LaneWindow> window) {
  return window ? whole_lane_chart_svg(within(chart, *window), id) : whole_lane_chart_svg(chart, id);
}

namespace {

std::string lane_row(const std::string& lane, const std::string& what, double from, const std::string& to) {
  return "<tr><td class=\"text\">" + html_escaped(lane) + "</td><td class=\"text\">" + html_escaped(what) +
         "</td><td>" + svg_number(from) +
         "</td><td>" + to + "</td></tr>";
}

}  // namespace

std::string lane_table_html(const LaneChart& chart, const std::string& id) {
  std::string html = "<table class=\"figures\" data-chart=\"" + html_escaped(id) + "\"><caption>" +
                     html_escaped(chart.title) +
                     "</caption><thead><tr><th scope=\"col\" class=\"text\">lane</th><th "
                     "scope=\"col\" class=\"text\">what</th><th scope=\"col\">from or at (" +
                     html_escaped(chart.unit) + ")</th><th scope=\"col\">to</th></tr></thead><tbody>";
  for (const Lane& lane : chart.lanes) {
    for (const LaneSpan& span : lane.spans) html += lane_row(lane.name, span.label, span.from, svg_number(span.to));
    for (const LaneMark& mark : lane.marks) html += lane_row(lane.name, mark.label, mark.at, "");
  }
  for (const LaneMark& line : chart.lines) html += lane_row("every lane", line.label, line.at, "");
  return html + "</tbody></table>";
}

}  // namespace shr::tools
