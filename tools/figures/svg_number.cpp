#include "svg_number.hpp"

#include <cstdio>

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

}  // namespace shr::tools
