// The key to a chart's marks: every kind of mark a chart draws (a bar's
// colour, a filled or a hollow diamond, a dashed line) has an entry that
// says what it stands for, drawn as the chart draws it, so that no mark on
// the soak's page is left for the reader to guess.
#pragma once

#include <string>
#include <vector>

namespace shr::tools {

enum class LegendShape { swatch, filled_diamond, hollow_diamond, dashed_line };

struct LegendEntry {
  LegendShape shape = LegendShape::swatch;
  std::string colour;  // a CSS colour
  std::string text;
};

struct LegendSvg {
  std::string svg;      // a <g class="legend">, each entry a <g class="legend-entry" data-shape data-text>
  double height = 0;    // the rows it takes, from the `top` it was given
};

// The entries from left to right at (left, top), a row at a time within
// `width`, each text html_escaped.
LegendSvg legend_svg(const std::vector<LegendEntry>& entries, double left, double top, double width);

// "swatch", "filled diamond", "hollow diamond", "dashed line".
const char* text(LegendShape shape);

}  // namespace shr::tools
