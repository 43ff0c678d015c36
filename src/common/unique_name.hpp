// Run-unique names: "<prefix>_<process id>_<wall-clock nanoseconds>". The pair
// of process id and time tells apart runs of the check, and checks that run
// at the same time in separate processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace shr::common {

// The nanosecond count is unsigned and 128 bits wide: 64 bits would overflow
// in the year 2554.
__extension__ using Nanoseconds128 = unsigned __int128;

// Reads the wall clock, then the process id, and names them after `prefix`.
std::string unique_name(std::string_view prefix);

// The name for a given nanosecond count and process id.
std::string unique_name_at(std::string_view prefix, Nanoseconds128 nanoseconds, std::uint32_t pid);

// The value in decimal, without sign, leading zeros or grouping.
std::string to_decimal(Nanoseconds128 value);

// Whole seconds since the Unix epoch times 10^9 plus the nanoseconds of the
// last, incomplete second; 0 for a time before the epoch. Takes any precision
// so that times past the range of the clock's own 64-bit count can be named.
template <typename Duration>
Nanoseconds128 nanoseconds_since_epoch(std::chrono::sys_time<Duration> time) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const auto since = time.time_since_epoch();
  if (since < Duration::zero()) return 0;
  const auto whole = std::chrono::floor<seconds>(since);
  const auto rest = std::chrono::duration_cast<nanoseconds>(since - whole);
  return static_cast<Nanoseconds128>(whole.count()) * 1'000'000'000u +
         static_cast<Nanoseconds128>(rest.count());
}

}  // namespace shr::common
