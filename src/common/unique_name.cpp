/*
 * Joins a prefix, a process id and a time into a name. unique_name takes the two readings, and
 * unique_name_at only formats, so equal inputs give equal names.
 */
#include "common/unique_name.hpp"

#include <unistd.h>

#include <algorithm>

namespace shr::common {

std::string to_decimal(Nanoseconds128 value) {
  std::string digits;
  // Digits come out lowest first, 120 as "021", hence the reversal below. Testing after the body
  // lets 0 yield one digit.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string unique_name_at(std::string_view prefix, Nanoseconds128 nanoseconds, std::uint32_t pid) {
  std::string name(prefix);
  name += '_';
  name += std::to_string(pid);
  name += '_';
  name += to_decimal(nanoseconds);
  return name;
}

std::string unique_name(std::string_view prefix) {
  const Nanoseconds128 now = nanoseconds_since_epoch(std::chrono::system_clock::now());
  return unique_name_at(prefix, now, static_cast<std::uint32_t>(::getpid()));
}

}  // namespace shr::common
