/*
 * Fills a 32-bit value from getrandom, asking again until one call yields all four bytes; errors
 * other than EINTR throw.
 */
#include "random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace vesk_double {

std::uint32_t random_u32() {
  std::uint32_t value = 0;
  for (;;) {
    const ssize_t got = ::getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) return value;
    if (got < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "getrandom");
  }
}

}  // namespace vesk_double
