#include "figures/svg_number.hpp"

#include <cstdio>

#include "figures/html_text.hpp"

namespace shr::tools {

std::string svg_number(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string svg_coordinate(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Only `text` is escaped; `anchor` and `extra` go into the tag as they are, so they must already
// be valid markup.
std::string svg_text(double x, double y, const std::string& anchor, const std::string& text,
                     const std::string& extra) {
  return "<text x=\"" + svg_coordinate(x) + "\" y=\"" + svg_coordinate(y) + "\" text-anchor=\"" + anchor + "\"" +
         extra + ">" + html_escaped(text) + "</text>";
}

}  // namespace shr::tools
