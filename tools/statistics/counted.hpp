// A count with its noun, as the tools' reports print it.
#pragma once

#include <string>
#include <string_view>

namespace shr::tools {

// "1 run", "0 runs", "12 runs": the noun takes an "s" unless the count is 1.
std::string counted(long long count, std::string_view noun);

}  // namespace shr::tools
