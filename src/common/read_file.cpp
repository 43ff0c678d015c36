/*
 * Both readers open a descriptor, then share one loop that appends chunks until read returns 0.
 * The stricter one checks type and size before the loop, and the loop checks the limit again as
 * bytes arrive. Failures leave as exceptions that name the path.
 */
#include "common/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/file_kind.hpp"
#include "process/fd.hpp"

namespace shr::common {

namespace {

// Reads errno, so call it directly after the failed call, before anything else can change it.
[[noreturn]] void fail(const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), path.string());
}

[[noreturn]] void refuse_size(const std::filesystem::path& path, std::uintmax_t size,
                             std::size_t max_bytes) {
  throw std::runtime_error(path.string() + ": " + std::to_string(size) + " bytes, more than the " +
                           std::to_string(max_bytes) + " bytes it may hold");
}

std::string read_all(const std::filesystem::path& path, const process::Fd& file,
                     std::size_t max_bytes = static_cast<std::size_t>(-1)) {
  std::string bytes;
  char chunk[8192];
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(path);
    if (got == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(got));
    // Checked after the append, so the string can pass the limit by up to one chunk: with
    // max_bytes 10000, a second full chunk makes 16384 bytes and is refused.
    if (bytes.size() > max_bytes) refuse_size(path, bytes.size(), max_bytes);
  }
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  process::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) fail(path);
  return read_all(path, file);
}

std::string read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  process::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) fail(path);
  struct stat info {};
  // Asks the open descriptor, not the path, so the file checked is the file read even if the path
  // is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0) fail(path);
  if (!S_ISREG(info.st_mode)) {
    throw std::runtime_error(path.string() + ": not a regular file (" +
                             std::string(file_kind(info.st_mode)) + ")");
  }
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    refuse_size(path, static_cast<std::uintmax_t>(info.st_size), max_bytes);
  }
  return read_all(path, file, max_bytes);
}

}  // namespace shr::common
