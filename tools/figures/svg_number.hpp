// Numbers and labels as the HTML report writes them into its charts.
#pragma once

#include <string>

namespace shr::tools {

// A figure as a reader sees it (a data-value, a label): up to six
// significant digits, "12", "0.5", "1e+06".
std::string svg_number(double value);

// A coordinate: one decimal, enough for a screen and short in the file.
std::string svg_coordinate(double value);

// A label at (x, y), escaped; `anchor` is "start", "middle" or "end", and
// `extra` holds further attributes, each led by a blank.
std::string svg_text(double x, double y, const std::string& anchor, const std::string& text,
                     const std::string& extra = {});

}  // namespace shr::tools
