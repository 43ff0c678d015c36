#include "command_line_title.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vesk_double {

void overwrite_command_line(std::span<char*> argv, std::string_view title) {
  if (argv.empty()) return;
  char* const begin = argv.front();
  char* end = begin;
  for (char* const argument : argv) {
    if (argument != end) throw std::invalid_argument("the argument strings are not one block");
    end = argument + std::strlen(argument) + 1;
  }
  std::fill(begin, end, '\0');
  // The last byte stays NUL: the kernel then reads the block as it is, title first.
  const auto size = std::min(title.size(), static_cast<std::size_t>(end - begin - 1));
  std::copy_n(title.data(), size, begin);
}

}  // namespace vesk_double
