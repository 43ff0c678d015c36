// How starved for CPU the machine was while a soak ran, from the kernel's
// pressure stall information (/proc/pressure/cpu, Linux 4.20 and later): the
// share of the wall time during which at least one runnable task waited for
// a CPU. A soak whose copies fail a time window (info.json not written
// within 500 ms, a step past its bound) on a saturated machine may have been
// starved by the machine rather than slowed by the target.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace shr::tools {

// A share above this counts as saturated: runnable tasks waited for a CPU
// half of the time or more.
inline constexpr double kSaturatedShare = 0.5;

class CpuPressure {
 public:
  // Starts measuring now.
  CpuPressure();

  // The share of the time since the start during which some task waited for
  // a CPU, from 0 to 1; nullopt where the kernel offers no pressure
  // information.
  std::optional<double> stalled_share() const;

 private:
  std::optional<double> start_stalled_us_;
  std::chrono::steady_clock::time_point start_;
};

// The "total" of the "some" line of /proc/pressure/cpu, in microseconds;
// nullopt when it cannot be read. `text` is the file's content.
std::optional<double> some_total_us(const std::string& text);

}  // namespace shr::tools
