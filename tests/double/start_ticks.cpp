#include "start_ticks.hpp"

#include <sstream>
#include <string>

#include "files.hpp"

namespace vesk_double {

std::optional<unsigned long long> own_start_ticks() {
  const auto stat = read_file("/proc/self/stat");
  if (!stat) return std::nullopt;
  // The name, in parentheses, may hold anything: the fields follow its last ')'.
  const auto after_name = stat->rfind(')');
  if (after_name == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(after_name + 1));
  std::string skipped;
  for (int field = 3; field < 22; ++field) fields >> skipped;
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  return ticks;
}

}  // namespace vesk_double
