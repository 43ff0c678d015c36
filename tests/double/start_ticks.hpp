// When this process started, as /proc/self/stat says it (field 22, clock
// ticks since boot): with its pid, it tells the process apart from any later
// one given the same pid, so that a test can ask whether this very process
// still runs long after it may have been reaped.
#pragma once

#include <optional>

namespace vesk_double {

// nullopt when /proc/self/stat cannot be read or parsed.
std::optional<unsigned long long> own_start_ticks();

}  // namespace vesk_double
