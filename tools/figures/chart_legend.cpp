#include "figures/chart_legend.hpp"

#include "figures/html_text.hpp"
#include "figures/svg_number.hpp"

namespace shr::tools {
namespace {

constexpr double kLegendRow = 18;
constexpr double kLegendSymbol = 14;
// What a character of the charts' 12 px labels takes, about: enough to
// keep entries from running into each other.
constexpr double kLegendCharacter = 6.8;

std::string legend_symbol(const LegendEntry& entry, double x, double y) {
  const std::string colour = html_escaped(entry.colour);
  const double middle = y + kLegendSymbol / 2;
  switch (entry.shape) {
    case LegendShape::swatch:
      return "<rect x=\"" + svg_coordinate(x) + "\" y=\"" + svg_coordinate(y + 1) +
             "\" width=\"12\" height=\"12\" fill=\"" + colour + "\"/>";
    case LegendShape::filled_diamond:
    case LegendShape::hollow_diamond: {
      const bool hollow = entry.shape == LegendShape::hollow_diamond;
      return "<path d=\"M" + svg_coordinate(x + 6) + " " + svg_coordinate(middle - 6) +
             " l6 6 l-6 6 l-6 -6 z\" fill=\"" + (hollow ? std::string("#fff") : colour) + "\" stroke=\"" + colour +
             "\" stroke-width=\"1.5\"/>";
    }
    case LegendShape::dashed_line:
      return "<line x1=\"" + svg_coordinate(x + 6) + "\" x2=\"" + svg_coordinate(x + 6) + "\" y1=\"" +
             svg_coordinate(y - 1) + "\" y2=\"" + svg_coordinate(y + kLegendSymbol + 1) + "\" stroke=\"" + colour +
             "\" stroke-dasharray=\"4 2\" stroke-width=\"1.5\"/>";
  }
  return {};
}

}  // namespace

const char* text(LegendShape shape) {
  switch (shape) {
    case LegendShape::swatch: return "swatch";
    case LegendShape::filled_diamond: return "filled diamond";
    case LegendShape::hollow_diamond: return "hollow diamond";
    case LegendShape::dashed_line: return "dashed line";
  }
  return "swatch";
}

LegendSvg legend_svg(const std::vector<LegendEntry>& entries, double left, double top, double width) {
  LegendSvg legend{.svg = "<g class=\"legend\">", .height = entries.empty() ? 0 : kLegendRow};
  double x = left;
  double y = top;
  for (const LegendEntry& entry : entries) {
    const double wide = kLegendSymbol + 6 + kLegendCharacter * static_cast<double>(entry.text.size()) + 16;
    if (x > left && x + wide > left + width) {
      x = left;
      y += kLegendRow;
      legend.height += kLegendRow;
    }
    legend.svg += std::string("<g class=\"legend-entry\" data-shape=\"") + text(entry.shape) + "\" data-text=\"" +
                  html_escaped(entry.text) + "\">" + legend_symbol(entry, x, y) +
                  svg_text(x + kLegendSymbol + 4, y + 11, "start", entry.text) + "</g>";
    x += wide;
  }
  legend.svg += "</g>";
  return legend;
}

}  // namespace shr::tools
