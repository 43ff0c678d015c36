#include "soak/cpu_pressure.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace shr::tools {
namespace {

std::optional<double> read_stalled_us() {
  std::ifstream file("/proc/pressure/cpu");
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return some_total_us(text.str());
}

}  // namespace

std::optional<double> some_total_us(const std::string& text) {
  // "some avg10=0.59 avg60=0.24 avg300=4.46 total=287168581"
  if (!text.starts_with("some ")) return std::nullopt;
  // Only the first line is searched, so a total on a later line is never taken by mistake.
  const std::string line = text.substr(0, text.find('\n'));
  const std::size_t at = line.find(" total=");
  if (at == std::string::npos) return std::nullopt;
  const char* first = line.data() + at + 7;
  const char* last = line.data() + line.size();
  unsigned long long total = 0;
  const auto [end, error] = std::from_chars(first, last, total);
  // The digits must run to the end of the line; a trailing character or an overflow gives nullopt.
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return static_cast<double>(total);
}

CpuPressure::CpuPressure() : start_stalled_us_(read_stalled_us()), start_(std::chrono::steady_clock::now()) {}

std::optional<double> CpuPressure::stalled_share() const {
  const auto now_stalled_us = read_stalled_us();
  if (!start_stalled_us_ || !now_stalled_us) return std::nullopt;
  const double elapsed_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_).count();
  if (elapsed_us <= 0) return std::nullopt;
  // A counter that grew by 500000 us over 2 s gives 0.25. The counter and the clock are read one
  // after the other, not together, so the clamp keeps a slight mismatch within 0 to 1.
  return std::clamp((*now_stalled_us - *start_stalled_us_) / elapsed_us, 0.0, 1.0);
}

}  // namespace shr::tools
