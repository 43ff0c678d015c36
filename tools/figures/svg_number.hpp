// Numbers as the HTML report writes them into its charts.
#pragma once

#include <string>

namespace shr::tools {

// A figure as a reader sees it (a data-value, a label): up to six
// significant digits, "12", "0.5", "1e+06".
std::string svg_number(double value);

// A coordinate: one decimal, enough for a screen and short in the file.
std::string svg_coordinate(double value);

}  // namespace shr::tools
