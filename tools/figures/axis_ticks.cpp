#include "figures/axis_ticks.hpp"

#include <algorithm>
#include <cmath>

namespace shr::tools {
namespace {

constexpr double kTickMantissas[] = {1, 2, 5};

// m × 10^e, by division when e is negative: 10^-1 has no exact double,
// and 3 × 0.1 is not 0.3.
double scaled(double m, int e) { return e >= 0 ? m * std::pow(10.0, e) : m / std::pow(10.0, -e); }

// A multiple k of a step m × 10^e, as exact as the step allows.
struct RoundStep {
  double mantissa = 1;
  int exponent = 0;
  double value() const { return scaled(mantissa, exponent); }
  double times(double k) const { return scaled(k * mantissa, exponent); }
};

RoundStep round_step_of(double span, int most, double least) {
  if (!(span > 0) || !std::isfinite(span) || most < 1) return {};
  const double wanted = std::max(span / most, least);
  int exponent = static_cast<int>(std::floor(std::log10(wanted)));
  for (;; ++exponent) {
    for (const double mantissa : kTickMantissas) {
      const RoundStep step{.mantissa = mantissa, .exponent = exponent};
      // A hair of slack: 500 / 5 is 100 even where the division rounds up.
      if (step.value() >= wanted * (1 - 1e-12)) return step;
    }
  }
}

}  // namespace

double round_step(double span, int most, double least) { return round_step_of(span, most, least).value(); }

double round_up_to(double value, double step) {
  if (!(step > 0) || !std::isfinite(value)) return value;
  return std::ceil(value / step * (1 - 1e-12)) * step;
}

std::vector<double> round_ticks(double low, double high, int most, double least) {
  std::vector<double> ticks;
  if (!std::isfinite(low) || !std::isfinite(high) || low > high) return ticks;
  if (low == high) return {low};
  const RoundStep step = round_step_of(high - low, most, least);
  const double first = std::ceil(low / step.value() - 1e-9);
  const double last = std::floor(high / step.value() + 1e-9);
  for (double k = first; k <= last; ++k) ticks.push_back(k == 0 ? 0.0 : step.times(k));
  return ticks;
}

std::vector<double> log_ticks(double low, double high, int most) {
  std::vector<double> ticks;
  if (!(low > 0) || !(high >= low) || !std::isfinite(high)) return ticks;
  const int from = static_cast<int>(std::floor(std::log10(low)));
  const int to = static_cast<int>(std::ceil(std::log10(high)));
  const auto within = [&](double tick) { return tick >= low * (1 - 1e-9) && tick <= high * (1 + 1e-9); };
  for (int e = from; e <= to; ++e) {
    for (const double mantissa : kTickMantissas) {
      if (within(scaled(mantissa, e))) ticks.push_back(scaled(mantissa, e));
    }
  }
  if (static_cast<int>(ticks.size()) <= most) return ticks;
  ticks.clear();
  for (int e = from; e <= to; ++e) {
    if (within(scaled(1, e))) ticks.push_back(scaled(1, e));
  }
  return ticks;
}

double power_of_ten_below(double value) {
  if (!(value > 0) || !std::isfinite(value)) return 1;
  return scaled(1, static_cast<int>(std::floor(std::log10(value) + 1e-12)));
}

double power_of_ten_above(double value) {
  if (!(value > 0) || !std::isfinite(value)) return 10;
  return scaled(1, static_cast<int>(std::ceil(std::log10(value) - 1e-12)));
}

}  // namespace shr::tools
