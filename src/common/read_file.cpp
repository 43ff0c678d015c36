#include "common/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "process/fd.hpp"

namespace shr::common {

std::string read_file(const std::filesystem::path& path) {
  const auto fail = [&path] {
    throw std::system_error(errno, std::generic_category(), path.string());
  };
  process::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) fail();
  std::string bytes;
  char chunk[8192];
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail();
    if (got == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace shr::common
