#include "mailbox_pickups.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vesk_double {
namespace {

// Past the listener's safety net by far, and well inside what a duration of
// the steady clock holds.
constexpr double kLongestPulseSeconds = 1e6;

}  // namespace

MailboxPickups::MailboxPickups(Clock::time_point start, Clock::duration interval)
    : start_(start), interval_(interval) {}

bool MailboxPickups::due(Clock::time_point now) {
  if (!pulsed()) return true;
  if (now < next()) return false;
  pulse_ = static_cast<unsigned long long>((now - start_) / interval_);
  return true;
}

MailboxPickups::Clock::time_point MailboxPickups::next() const {
  if (!pulsed()) return Clock::time_point::max();
  return start_ + interval_ * static_cast<Clock::rep>(pulse_ + 1);
}

std::chrono::steady_clock::duration pulse_interval(std::string_view seconds) {
  double value = 0;
  const char* end = seconds.data() + seconds.size();
  // Fixed notation: no exponent, and neither "inf" nor "nan" passes the range.
  const auto [stop, error] = std::from_chars(seconds.data(), end, value, std::chars_format::fixed);
  if (seconds.empty() || error != std::errc() || stop != end || !(value > 0) || value > kLongestPulseSeconds) {
    throw std::invalid_argument("--pulse-interval '" + std::string(seconds) +
                                "': expected a number of seconds above 0 and at most 1000000");
  }
  const auto interval =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(value));
  // A fraction too small for the clock still makes a pulse, not a zero one.
  return std::max(interval, std::chrono::steady_clock::duration(1));
}

}  // namespace vesk_double
