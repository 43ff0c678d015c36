#include "statistics/counted.hpp"

namespace shr::tools {

std::string counted(long long count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace shr::tools
