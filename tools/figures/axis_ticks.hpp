// Where a chart's axis puts its ticks: on round numbers, 1, 2 or 5 times a
// power of ten, so that a reader reads a value off the axis at a glance (a
// tick at 497.8 or 521.2 says nothing a tick at 500 would not say better).
// Every chart of the soak's page takes its ticks from here.
#pragma once

#include <vector>

namespace shr::tools {

// The smallest step of 1, 2 or 5 × 10^n, and at least `least`, that
// divides `span` into at most `most` steps: round_step(500, 5) is 100,
// round_step(0.37, 4) is 0.1. 1 for a span that is not positive or not
// finite, or for a `most` below 1.
double round_step(double span, int most, double least = 0);

// `value` rounded up to a multiple of `step` (a step from round_step).
double round_up_to(double value, double step);

// Every multiple of round_step(high - low, most) from `low` to `high`,
// both included, lowest first: round_ticks(497.8, 521.2, 5) is 500, 505,
// 510, 515, 520. Multiples of a step below 1 are worked out by division,
// so that 0.3 is the double nearest 0.3, not 3 × 0.1.
std::vector<double> round_ticks(double low, double high, int most, double least = 0);

// Ticks of a logarithmic axis from `low` to `high` (both positive): every 1,
// 2 and 5 × 10^n between them, both included; or, when that would be more
// than `most` ticks, only the powers of ten. Empty unless 0 < low <= high.
std::vector<double> log_ticks(double low, double high, int most);

// The largest power of ten not above a positive `value`, and the smallest
// not below it: where a logarithmic axis that holds the value may begin and
// end. 1 and 10 for a value that is not positive or not finite.
double power_of_ten_below(double value);
double power_of_ten_above(double value);

}  // namespace shr::tools
